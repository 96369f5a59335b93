"""Reading and writing the saved state of a graph in plain Python, so that tests can alter a real
state and seal it again with a valid checksum: what is left to catch is the content itself."""

import struct

import ventrel

MAGIC = b"ventrelG"
MASK = (1 << 64) - 1


def checksum(data):
    mix, spread = 0x9E3779B97F4A7C15, 0xC2B2AE3D27D4EB4F

    def round_(h, word):
        h ^= (word * spread) & MASK
        h = ((h << 31) | (h >> 33)) & MASK
        return (h * mix) & MASK

    h = (len(data) * mix) & MASK
    whole = len(data) // 8 * 8
    for i in range(0, whole, 8):
        h = round_(h, int.from_bytes(data[i:i + 8], "little"))
    h = round_(h, int.from_bytes(data[whole:], "little"))
    return h ^ (h >> 29)


class _In:
    def __init__(self, data):
        self.data, self.at, self.names = data, 0, []

    def count(self):
        value = shift = 0
        while True:
            b = self.data[self.at]
            self.at += 1
            value |= (b & 0x7F) << shift
            shift += 7
            if not b & 0x80:
                return value

    def id(self):
        z = self.count()
        return (z >> 1) ^ -(z & 1)

    def number(self):
        self.at += 8
        return struct.unpack("<d", self.data[self.at - 8:self.at])[0]

    def name(self):
        number = self.count()
        if number == len(self.names):
            size = self.count()
            self.names.append(bytes(self.data[self.at:self.at + size]))
            self.at += size
        return self.names[number]

    def attrs(self):
        return [(self.name(), self.number()) for _ in range(self.count())]

    def store(self):
        return [(self.id(), [(self.id(), self.attrs()) for _ in range(self.count())]) for _ in range(self.count())]

    def sets(self):
        return [(self.id(), [self.id() for _ in range(self.count())]) for _ in range(self.count())]

    def rows(self):
        return [(self.id(), [(self.id(), self.number()) for _ in range(self.count())]) for _ in range(self.count())]

    def dense(self):
        return [[(self.count(), self.number()) for _ in range(self.count())] for _ in range(self.count())]


class _Out:
    def __init__(self):
        self.data, self.names = bytearray(), {}

    def count(self, value):
        while value >= 0x80:
            self.data.append(value & 0x7F | 0x80)
            value >>= 7
        self.data.append(value)

    def id(self, value):
        self.count(((value << 1) ^ (value >> 63)) & MASK)

    def number(self, value):
        self.data += struct.pack("<d", value)

    def name(self, name):
        if name in self.names:
            self.count(self.names[name])
            return
        self.names[name] = len(self.names)
        self.count(self.names[name])
        self.count(len(name))
        self.data += name

    def attrs(self, attrs):
        self.count(len(attrs))
        for name, value in attrs:
            self.name(name)
            self.number(value)

    def store(self, store):
        self.count(len(store))
        for tail, heads in store:
            self.id(tail)
            self.count(len(heads))
            for head, attrs in heads:
                self.id(head)
                self.attrs(attrs)

    def sets(self, sets):
        self.count(len(sets))
        for owner, members in sets:
            self.id(owner)
            self.count(len(members))
            for m in members:
                self.id(m)

    def rows(self, rows):
        self.count(len(rows))
        for owner, arcs in rows:
            self.id(owner)
            self.count(len(arcs))
            for other, weight in arcs:
                self.id(other)
                self.number(weight)

    def dense(self, dense):
        self.count(len(dense))
        for row in dense:
            self.count(len(row))
            for head, weight in row:
                self.count(head)
                self.number(weight)


def unpack(state):
    """The sections of a saved graph, as lists in the order they are written. Names are bytes.
    A route cache (GraphTavrin) is kept as raw bytes in "rest"."""
    assert state[:8] == MAGIC
    body = _In(state)
    body.at = 8
    header = (body.count(), body.data[body.at])
    body.at += 1
    s = {"header": header}
    s["numbering"] = [body.id() for _ in range(body.count())]
    s["node_attrs"] = [(body.id(), body.attrs()) for _ in range(body.count())]
    s["edge_map"], s["centroid_out"], s["centroid_in"] = body.store(), body.store(), body.store()
    s["link_count"] = body.count()
    s["in_neighbors"], s["successors"] = body.sets(), body.sets()
    s["counts"] = [(body.name(), body.count()) for _ in range(body.count())]
    s["full"] = [(body.name(), body.rows(), body.rows(), body.dense()) for _ in range(body.count())]
    s["rest"] = bytes(state[body.at:-8])
    return s


def pack(s):
    """A sealed state of the sections, with its checksum."""
    out = _Out()
    out.data += MAGIC
    out.count(s["header"][0])
    out.data.append(s["header"][1])
    out.count(len(s["numbering"]))
    for node in s["numbering"]:
        out.id(node)
    out.count(len(s["node_attrs"]))
    for node, attrs in s["node_attrs"]:
        out.id(node)
        out.attrs(attrs)
    for store in ("edge_map", "centroid_out", "centroid_in"):
        out.store(s[store])
    out.count(s["link_count"])
    out.sets(s["in_neighbors"])
    out.sets(s["successors"])
    out.count(len(s["counts"]))
    for name, count in s["counts"]:
        out.name(name)
        out.count(count)
    out.count(len(s["full"]))
    for name, forward, reverse, dense in s["full"]:
        out.name(name)
        out.rows(forward)
        out.rows(reverse)
        out.dense(dense)
    out.data += s["rest"]
    out.data += checksum(bytes(out.data)).to_bytes(8, "little")
    return bytes(out.data)


def restored(state, cls=ventrel.GraphAlgorithmInterface):
    """A new object of a graph class filled from `state`, as unpickling makes it."""
    graph = cls.__new__(cls)
    graph.__setstate__(state)
    return graph

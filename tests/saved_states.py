"""Reading and writing saved states in plain Python, so that tests can alter a real graph state (or
build a route index state) and seal it with a valid checksum: what is left to catch is the content
itself. Every state is framed alike: a magic, the format version as a varint, the body, and a
64-bit checksum of everything before it."""

import struct

import ventrel

MAGIC = b"ventrelG"
INDEX_MAGIC, INDEX_VERSION = b"VRIX", 2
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

    def dense(self, dense):
        self.count(len(dense))
        for row in dense:
            self.count(len(row))
            for head, weight in row:
                self.count(head)
                self.number(weight)

    def array(self, fmt, values):
        """Plain values as the machine lays them out: a count, then each value packed by `fmt`."""
        self.count(len(values))
        for v in values:
            self.data += struct.pack(fmt, *v) if isinstance(v, tuple) else struct.pack(fmt, v)

    def sealed(self):
        self.data += checksum(bytes(self.data)).to_bytes(8, "little")
        return bytes(self.data)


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
    s["full"] = [(body.name(), body.dense()) for _ in range(body.count())]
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
    for name, dense in s["full"]:
        out.name(name)
        out.dense(dense)
    out.data += s["rest"]
    return out.sealed()


def index_state(n, upward, downward, name=b"l", centroid=None, centroid_out=None, centroid_out_offsets=None):
    """A RouteIndex state over nodes 0..n-1, node i at rank i; rows are lists of (other, middle,
    weight) with middle None for an original arc. `centroid_out_offsets` replaces the row offsets
    of the centroid out-edges that their rows give."""
    out = _Out()

    def links(rows, given_offsets=None):
        offsets, heads, weights = [0], [], []
        for row in rows:
            heads += [h for h, _ in row]
            weights += [w for _, w in row]
            offsets.append(len(heads))
        out.array("<Q", offsets if given_offsets is None else given_offsets)
        out.array("<i", heads)
        out.array("<d", weights)

    def hierarchy(rows):
        offsets, arcs = [0], []
        for row in rows:
            arcs += [(other, 0xFFFFFFFF if middle is None else middle, weight) for other, middle, weight in row]
            offsets.append(len(arcs))
        out.array("<Q", offsets)
        out.array("<IId", arcs)

    empty = [[] for _ in range(n)]
    out.data += INDEX_MAGIC
    out.count(INDEX_VERSION)
    out.count(len(name))
    out.data += name
    out.number(0.0)  # build seconds
    out.count(0)  # graph arcs
    out.array("<i", list(range(n)))
    out.array("<b", centroid or [0] * n)
    links(centroid_out or empty, centroid_out_offsets)
    links(empty)
    out.array("<I", list(range(n)))
    hierarchy(upward)
    hierarchy(downward)
    return out.sealed()


def restored(state, cls=ventrel.GraphAlgorithmInterface):
    """A new object of a graph class filled from `state`, as unpickling makes it."""
    graph = cls.__new__(cls)
    graph.__setstate__(state)
    return graph

"""Saved states whose framing and checksum are right but whose content is not a graph (or an index)
this module could have made: they are refused with ValueError when loaded, never taken in to fail
later in a query, in the next pickle or in a path that doubles at every level."""

import copy
import pickle

import pytest

import ventrel
from saved_states import index_state, pack, restored, unpack


def saved_graph():
    """Eleven edges under "l" (one also under "t"), node 9 a centroid with edges both ways, and
    10 -> 9 added after the marking, so that the dense rows of "l" list a centroid edge too."""
    g = ventrel.GraphAlgorithmInterface()
    g.add_edges([(1, 2, {"l": 1.0, "t": 2.0}), (2, 3, {"l": 1.0}), (3, 4, {"l": 2.0}), (4, 1, {"l": 1.0}),
                 (2, 9, {"l": 1.0}), (9, 4, {"l": 1.0}), (3, 10, {"l": 1.0}), (10, 1, {"l": 3.0}),
                 (4, 8, {"l": 1.0}), (8, 3, {"l": 1.0})])
    g.set_centroid(9)
    g.add_edge(10, 9, {"l": 1.0})
    return g


def sections():
    return unpack(saved_graph().__getstate__())


def rename_weight(s, old, new):
    """The weight name `old` becomes `new` throughout: on the edges, in the counts and full names."""
    def renamed(pairs):
        return [(new if name == old else name, value) for name, value in pairs]
    for store in ("edge_map", "centroid_out", "centroid_in"):
        s[store] = [(tail, [(head, renamed(attrs)) for head, attrs in heads]) for tail, heads in s[store]]
    s["counts"] = renamed(s["counts"])
    s["full"] = [(new if name == old else name, *rest) for name, *rest in s["full"]]


def edit(change):
    s = sections()
    change(s)
    return s


def store_row(store, owner):
    return next(heads for tail, heads in store if tail == owner)


def move_edge_to_centroid_out(s):
    """1 -> 2 leaves edge_map for centroid_out under 1, which is no centroid."""
    row = store_row(s["edge_map"], 1)
    edge = next(e for e in row if e[0] == 2)
    row.remove(edge)
    s["centroid_out"].append((1, [edge]))


def mark_centroid(s, node):
    s["node_attrs"] = [(n, [(b"centroid_", 1.0)] if n == node else attrs) for n, attrs in s["node_attrs"]]


def dense_rows(s, name=b"l"):
    return next(dense for full_name, dense in s["full"] if full_name == name)


def dense_arc(s, tail, head):
    """The row and position of tail -> head in the dense rows of "l"."""
    numbering = s["numbering"]
    row = dense_rows(s)[numbering.index(tail)]
    return row, next(k for k, arc in enumerate(row) if arc[0] == numbering.index(head))


def change_dense_weight(s):
    row, k = dense_arc(s, 1, 2)
    row[k] = (row[k][0], 0.5)


def repeat_dense_arc(s):
    row, k = dense_arc(s, 1, 2)
    row.append(row[k])


def drop_dense_arc(s):
    row, k = dense_arc(s, 3, 4)
    del row[k]


def add_dense_arc_without_edge(s):
    row, _ = dense_arc(s, 1, 2)
    row.append((s["numbering"].index(3), 1.0))


FORGED = {
    # counts that disagree with the edges
    "link_count one more": (lambda s: s.update(link_count=s["link_count"] + 1), "link count"),
    "link_count one less": (lambda s: s.update(link_count=s["link_count"] - 1), "link count"),
    "weight count below its edges": (lambda s: s.update(counts=[(n, 0 if n == b"t" else c) for n, c in s["counts"]]),
                                     "weight count"),
    "weight count above its edges": (lambda s: s.update(counts=[(n, c + 5 if n == b"l" else c) for n, c in s["counts"]]),
                                     "weight count"),
    "weight carried but not counted": (lambda s: s.update(counts=[(n, c) for n, c in s["counts"] if n != b"t"]),
                                       "weight count"),
    # centroids and the stores of their edges
    "centroid owning ordinary edges": (lambda s: mark_centroid(s, 3), "centroid"),
    "ordinary node in a centroid store": (move_edge_to_centroid_out, "centroid"),
    # neighbour sets
    "in-neighbour without an edge": (lambda s: s.update(in_neighbors=[(o, m + [1] if o == 8 else m)
                                                                       for o, m in s["in_neighbors"]]), "neighbour"),
    "in-neighbour missing": (lambda s: s.update(in_neighbors=[(o, m) for o, m in s["in_neighbors"] if o != 2]),
                             "neighbour"),
    "successor without an edge": (lambda s: s.update(successors=[(o, m + [4] if o == 2 else m)
                                                                  for o, m in s["successors"]]), "neighbour"),
    # the dense rows of a weight carried by every edge
    "dense weight not the edge's": (change_dense_weight, "dense rows"),
    "dense arc listed twice": (repeat_dense_arc, "dense rows"),
    "dense arc of an ordinary edge missing": (drop_dense_arc, "dense rows"),
    "dense arc without an edge": (add_dense_arc_without_edge, "dense rows"),
    "dense arcs of a name not carried by every edge": (
        lambda s: s.update(full=[(n, dense_rows(s) if n == b"t" else d) for n, d in s["full"]]),
        "dense rows"),
    "full name listed twice": (lambda s: s["full"].append(s["full"][0]), "full weight"),
    # names that Python cannot read
    "weight name not UTF-8": (lambda s: rename_weight(s, b"t", b"\xff\xfe"), "UTF-8"),
}


@pytest.mark.parametrize("forge", FORGED.values(), ids=FORGED.keys())
def test_forged_graph_state_is_refused_at_load(forge):
    change, message = forge
    with pytest.raises(ValueError, match=message):
        restored(pack(edit(change)))


def test_edge_between_centroids_has_one_set_of_weights():
    # 10 -> 9 added after both became centroids sits in both centroid stores, with equal weights
    g = saved_graph()
    g.set_centroid(10)
    g.add_edge(10, 12, {"l": 1.0})
    g.set_centroid(12)
    g.add_edge(12, 9, {"l": 1.0})
    s = unpack(g.__getstate__())
    restored(pack(s))
    store_row(s["centroid_in"], 9)[:] = [(t, [(b"l", 7.0)] if t == 12 else a) for t, a in store_row(s["centroid_in"], 9)]
    with pytest.raises(ValueError, match="centroid stores"):
        restored(pack(s))


def test_unaltered_sections_load_as_the_graph():
    # the codec the forgeries go through changes nothing by itself
    original = saved_graph()
    reloaded = restored(pack(unpack(original.__getstate__())))
    assert reloaded.get_graph_info() == original.get_graph_info()
    assert reloaded.k_shortest_paths(1, 4, 3, "l") == original.k_shortest_paths(1, 4, 3, "l")


def test_checks_of_a_loaded_graph_accept_its_next_states():
    # A restored graph changed further saves states that load again: counts and rows stay in step.
    g = restored(saved_graph().__getstate__())
    g.remove_edge(4, 8)
    g.add_edge(5, 1, {"l": 1.0})
    g.set_centroid(10)
    g.remove_edge(10, 9)
    again = pickle.loads(pickle.dumps(g))
    assert again.get_graph_info() == g.get_graph_info() == {"number_of_node": 8, "number_of_link": 10}
    assert copy.deepcopy(again).k_shortest_paths(5, 4, 2, "l") == g.k_shortest_paths(5, 4, 2, "l")


# ---- route index ----

def doubling_hierarchy(levels):
    """Every pair of nodes joined both ways; an arc at rank r > 0 is a shortcut through r - 1, whose
    halves are shortcuts through r - 2 and so on: the arc r -> r + 1 stands for 2**r edges."""
    n = levels + 2
    def middle(r):
        return r - 1 if r > 0 else None
    up = [[(o, middle(r), 1.0) for o in range(r + 1, n)] for r in range(n)]
    return n, up, [list(row) for row in up]


def load_index(state):
    index = ventrel.RouteIndex.__new__(ventrel.RouteIndex)
    index.__setstate__(state)
    return index


def test_shortcuts_that_stand_for_more_edges_than_a_path_has_are_refused():
    n, up, down = doubling_hierarchy(16)
    with pytest.raises(ValueError, match="shortcut"):
        load_index(index_state(n, up, down))


def test_a_hierarchy_of_simple_paths_loads():
    # the same shape one level deep: each arc stands for at most two edges of three nodes
    n, up, down = doubling_hierarchy(1)
    assert load_index(index_state(n, up, down)).shortest_path(1, 2) == (1.0, [1, 0, 2])


@pytest.mark.parametrize("state, message", [
    (index_state(2, [[(1, None, 1.0)], []], [[(1, None, 1.0)], []], name=b"\xff"), "UTF-8"),
    (index_state(2, [[(1, None, 1.0)], []], [[(1, None, 1.0)], []], centroid=[1, 0]), "centroid"),
    (index_state(2, [[], []], [[], []], centroid_out=[[(1, 1.0)], []]), "centroid"),
], ids=["name not UTF-8", "centroid inside the hierarchy", "centroid edges of an ordinary node"])
def test_inconsistent_index_state_is_refused(state, message):
    with pytest.raises(ValueError, match=message):
        load_index(state)

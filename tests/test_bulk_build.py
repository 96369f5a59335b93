"""add_edges and add_edges_from_arrays fill an empty graph in one pass; the graph must be the one
that adding the same edges one at a time with add_edge gives: the same saved state (numbering,
stores, row orders, weight counts, maintained lists) and the same answers."""

import pickle

import numpy as np
import pytest
from hypothesis import given, settings
from hypothesis import strategies as st

import ventrel

NAMES = ["length", "time", "toll"]
IDS = st.one_of(st.integers(-2, 6), st.sampled_from([-1, 2**31 - 1, -(2**31), 10**6]))
ATTRIBUTES = st.dictionaries(st.sampled_from(NAMES), st.integers(0, 9).map(float), max_size=3)
EDGES = st.lists(st.tuples(IDS, IDS, ATTRIBUTES), max_size=30)


class IndexOnly:
    """An id that converts through __index__, which runs Python code."""

    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


def before_the_batch(graph, kind):
    if kind == "edges":
        graph.add_edges([(1, 2, {"length": 3.0}), (2, 5, {"length": 1.0, "time": 2.0})])
    elif kind == "centroid":
        graph.add_edges([(1, 2, {"length": 3.0}), (2, 5, {"length": 1.0})])
        graph.set_centroid(5)
    elif kind == "emptied":
        graph.add_edge(3, 4, {"time": 1.0})
        graph.remove_edge(3, 4)


def added_one_by_one(edges, kind):
    graph = ventrel.GraphAlgorithmInterface()
    before_the_batch(graph, kind)
    for start, end, attrs in edges:
        graph.add_edge(start, end, attrs)
    return graph


def assert_same_graph(built, reference, edges):
    assert pickle.dumps(built) == pickle.dumps(reference)
    assert built.get_graph_info() == reference.get_graph_info()
    ids = {node for start, end, _ in edges for node in (start, end)} | {1, 2, 5}
    for node in ids:
        assert built.get_node_info(node) == reference.get_node_info(node)
        for name in NAMES:
            assert built.single_source_cost(node, weight_name=name) == reference.single_source_cost(
                node, weight_name=name)
    for start, end, _ in edges:
        assert built.get_link_info(start, end) == reference.get_link_info(start, end)


@settings(max_examples=150, deadline=None)
@given(edges=EDGES, kind=st.sampled_from(["empty", "edges", "centroid", "emptied"]), as_lists=st.booleans())
def test_edge_list_as_one_by_one(edges, kind, as_lists):
    graph = ventrel.GraphAlgorithmInterface()
    before_the_batch(graph, kind)
    graph.add_edges([list(edge) if as_lists else edge for edge in edges])
    assert_same_graph(graph, added_one_by_one(edges, kind), edges)


@settings(max_examples=100, deadline=None)
@given(edges=st.lists(st.tuples(IDS, IDS, st.integers(0, 9), st.integers(0, 9)), max_size=30),
       kind=st.sampled_from(["empty", "centroid"]))
def test_columns_as_one_by_one(edges, kind):
    graph = ventrel.GraphAlgorithmInterface()
    before_the_batch(graph, kind)
    columns = np.array([(u, v) for u, v, _, _ in edges], dtype=np.int64).reshape(-1, 2)
    graph.add_edges_from_arrays(columns[:, 0], columns[:, 1],
                                {"time": [float(t) for *_, t in edges], "length": [float(w) for _, _, w, _ in edges]})
    as_tuples = [(u, v, {"time": float(t), "length": float(w)}) for u, v, w, t in edges]
    assert_same_graph(graph, added_one_by_one(as_tuples, kind), as_tuples)


# Elements the fast reading leaves to the general conversion, mixed in among plain ones: each must
# still be added in its place in the list.
UNUSUAL = [
    (np.int64(7), 1, {"length": 2.0}),
    (IndexOnly(8), IndexOnly(1), {"length": 2.0}),
    (True, 9, {"length": 1.0}),
    (1, 10, {"length": np.float32(4.0)}),
    (1, 11, {"length": True}),
    (12, 1, {"length": 2**70}),
    (1, 13, {"length": 2.0}, "a fourth item"),
    (1, 14),
    range(15, 17),
]


@pytest.mark.parametrize("unusual", UNUSUAL, ids=range(len(UNUSUAL)))
def test_unusual_element_keeps_its_place(unusual):
    edges = [(1, 2, {"length": 1.0}), (2, 1, {"length": 1.0}), unusual, (2, 3, {"length": 5.0}), (1, 2, {})]
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges(edges)
    reference = ventrel.GraphAlgorithmInterface()
    for edge in edges:
        edge = tuple(edge)
        reference.add_edge(edge[0], edge[1], edge[2] if len(edge) == 3 else {})
    assert pickle.dumps(graph) == pickle.dumps(reference)


@pytest.mark.parametrize("bad, raised", [
    (("a", 4), None),
    ((1, 2**31), None),
    ((1, 4, {"length": "x"}), None),
    ((1, 4, {2: 1.0}), None),
    ((1, 4, {"length": 10**400}), None),
    ((1,), IndexError),
    (5, TypeError),
])
def test_bad_element_stops_after_the_edges_before_it(capfd, bad, raised):
    edges = [(1, 2, {"length": 1.0}), (2, 3, {"length": 2.0}), bad, (3, 4, {"length": 1.0})]
    graph = ventrel.GraphAlgorithmInterface()
    if raised:
        with pytest.raises(raised):
            graph.add_edges(edges)
    else:
        graph.add_edges(edges)
    assert capfd.readouterr().out == ("" if raised else "Error: Invalid edge format.\n")
    assert pickle.dumps(graph) == pickle.dumps(added_one_by_one(edges[:2], "empty"))


def test_conversion_that_edits_the_graph_sees_the_edges_before_it():
    graph = ventrel.GraphAlgorithmInterface()
    seen = []

    class Spy:
        def __index__(self):
            seen.append(graph.get_graph_info()["number_of_link"])
            graph.add_edge(100, 101, {"length": 1.0})
            return 3

    graph.add_edges([(1, 2, {"length": 1.0}), (2, 1, {"length": 1.0}), (2, Spy(), {"length": 1.0}),
                     (3, 4, {"length": 1.0})])
    reference = ventrel.GraphAlgorithmInterface()
    for start, end in [(1, 2), (2, 1), (100, 101), (2, 3), (3, 4)]:
        reference.add_edge(start, end, {"length": 1.0})
    assert seen == [2]
    assert pickle.dumps(graph) == pickle.dumps(reference)


def test_hub_rows_and_repeats_in_a_large_batch():
    # A hub with more edges than a short row holds, repeated edges inside it, and a name that a
    # late edge lacks: the one-pass fill must still match edge by edge.
    edges = [(0, v, {"length": float(v), "time": 1.0}) for v in range(1, 80)]
    edges += [(0, v, {"length": 0.0}) for v in range(70, 90)] + [(v, 0, {"length": 2.0}) for v in range(60)]
    edges += [(5, 5, {"length": 1.0, "time": 3.0})]
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges(edges)
    assert_same_graph(graph, added_one_by_one(edges, "empty"), edges)

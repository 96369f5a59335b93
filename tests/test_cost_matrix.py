"""cost_matrix: origin-destination costs in which centroids begin or end routes but are never passed through."""

import math
import random

import networkx as nx
import numpy as np
import pytest

import ventrel
from random_graphs import random_arcs, twin_graphs

INF = math.inf

# Ordinary nodes 1..6; centroids:
#   C = 10  end reached through two predecessors, 3 (cost 5, edge 5) and 4 (cost 7, edge 0.5)
#   M = 20  sits on the only cheap route 1 -> 20 -> 5; it must never be passed through
#   Z = 30  has no incoming edge; leaves through 30 -> 1
#   Y = 40  entered only from 6, which no route reaches
C, M, Z, Y = 10, 20, 30, 40


@pytest.fixture
def centroid_graph():
    g = ventrel.GraphAlgorithmInterface()
    for u, v, w in [
        (1, 2, 2.0), (2, 3, 3.0), (1, 4, 7.0), (3, C, 5.0),
        (1, M, 1.0), (M, 5, 1.0), (1, 5, 100.0), (5, 3, 1.0),
        (Z, 1, 1.0), (6, 1, 1.0), (6, Y, 1.0),
    ]:
        g.add_edge(u, v, {"l": w})
    g.set_centroids([C, M, Z, Y])
    # Added after C became a centroid: stored with the centroid's incoming edges.
    g.add_edge(4, C, {"l": 0.5})
    return g


def test_centroid_end_takes_cheapest_predecessor(centroid_graph):
    m = centroid_graph.cost_matrix([1], [3, 4, C], weight_name="l")
    assert m.tolist() == [[5.0, 7.0, 7.5]]


@pytest.mark.parametrize("cut_off, expected", [
    (7.0, [5.0, 7.0, 7.5]),    # inclusive cut-off: predecessor 4 at exactly 7.0 still counts
    (6.0, [5.0, -1.0, 10.0]),  # 4 lies beyond: only 3 -> C counts, even though 10.0 > cut_off
    (4.0, [-1.0, -1.0, -1.0]),
])
def test_finite_cut_off_applies_to_predecessors(centroid_graph, cut_off, expected):
    m = centroid_graph.cost_matrix([1], [3, 4, C], cut_off=cut_off, weight_name="l")
    assert m.tolist() == [expected]


def test_centroid_is_never_passed_through(centroid_graph):
    # 1 -> 20 -> 5 costs 2.0, but 20 is a centroid: the direct edge 1 -> 5 is the only route.
    assert centroid_graph.cost_matrix([1], [5], weight_name="l").tolist() == [[100.0]]


@pytest.mark.parametrize("marked_first", [False, True])
@pytest.mark.parametrize("warm_up", [None, "single_source_cost", "cost_matrix"])
def test_centroid_on_the_cheap_route_is_passed_by(marked_first, warm_up):
    # A centroid's edges added after its marking also sit in the full weight's dense rows, which
    # the Dijkstra-family queries search; the matrix must still go round the centroid, whatever
    # views earlier queries left behind.
    g = ventrel.GraphAlgorithmInterface()
    g.add_edge(1, 5, {"l": 100.0})
    g.add_edge(5, 6, {"l": 1.0})
    g.add_edge(M, 6, {"l": 1.0})
    if marked_first:
        g.set_centroid(M)
    g.add_edge(1, M, {"l": 1.0})
    g.add_edge(M, 5, {"l": 1.0})
    if not marked_first:
        g.set_centroid(M)
    if warm_up == "single_source_cost":
        g.single_source_cost(1, weight_name="l")
    elif warm_up == "cost_matrix":
        g.cost_matrix([5], [6], weight_name="l")
    assert g.cost_matrix([1, M], [5, 6], weight_name="l").tolist() == [[100.0, 101.0], [1.0, 1.0]]


def test_centroid_start_leaves_through_its_own_edges(centroid_graph):
    m = centroid_graph.cost_matrix([M, Z], [5, 3, C], weight_name="l")
    assert m.tolist() == [
        [1.0, 2.0, 7.0],     # 20 -> 5 -> 3 -> C
        [101.0, 6.0, 8.5],   # 30 -> 1 -> 5 (not through 20), 30 -> 1 -> 2 -> 3, 30 -> 1 -> 4 -> C
    ]


def test_centroid_end_without_incoming_edges(centroid_graph):
    m = centroid_graph.cost_matrix([1, Z, 2], [Z], weight_name="l")
    assert m.tolist() == [[-1.0], [0.0], [-1.0]]


@pytest.mark.parametrize("cut_off, unreached", [(INF, INF), (1000.0, -1.0)])
def test_unreached_ends(centroid_graph, cut_off, unreached):
    # Ordinary end 6 that no route reaches: +inf under an infinite cut-off, -1.0 under a finite one.
    # Centroid end 40 whose predecessor is unreached: -1.0 in both cases.
    m = centroid_graph.cost_matrix([1], [6, Y], cut_off=cut_off, weight_name="l")
    assert m.tolist() == [[unreached, -1.0]]


def test_diagonal_is_zero_also_for_centroids_and_unknown_nodes(centroid_graph):
    nodes = [1, C, M, 99]
    m = centroid_graph.cost_matrix(nodes, nodes, weight_name="l")
    assert np.diag(m).tolist() == [0.0, 0.0, 0.0, 0.0]
    # 99 is no node: -1.0 as an end even under an infinite cut-off. As a start it reaches
    # nothing: +inf for the ordinary end, -1.0 for the centroid ends.
    assert m[0, 3] == -1.0
    assert m[3, :3].tolist() == [INF, -1.0, -1.0]


@pytest.mark.parametrize("starts, ends, shape", [([], [1, 2, 3], (0, 3)), ([1, 2], [], (2, 0)), ([], [], (0, 0))])
def test_empty_starts_or_ends(centroid_graph, starts, ends, shape):
    assert centroid_graph.cost_matrix(starts, ends, weight_name="l").shape == shape


def test_empty_starts_never_look_at_method_or_cut_off(centroid_graph):
    m = centroid_graph.cost_matrix([], [1], method=None, cut_off="far")
    assert m.shape == (0, 1)


def test_duplicates_repeat_rows_and_columns(centroid_graph):
    m = centroid_graph.cost_matrix([1, 2, 1], [C, 3, C, 99], weight_name="l")
    assert m.tolist() == [[7.5, 5.0, 7.5, -1.0], [8.0, 3.0, 8.0, -1.0], [7.5, 5.0, 7.5, -1.0]]


def test_result_array_layout(centroid_graph):
    m = centroid_graph.cost_matrix([1, 2, 3], [1, 2, 3, 4, 5], weight_name="l")
    assert m.dtype == np.float64
    assert m.flags["C_CONTIGUOUS"] and m.flags["WRITEABLE"]
    assert m.shape == (3, 5) and m.strides == (40, 8)


def test_missing_weight_falls_back_to_one_per_edge():
    g = ventrel.GraphAlgorithmInterface()
    # The first edge lacks "t", so "t" never becomes a full weight name.
    g.add_edge(2, 3, {"l": 1.0})
    g.add_edge(1, 2, {"l": 1.0, "t": 10.0})
    g.add_edge(2, 9, {"l": 1.0, "t": 4.0})
    g.add_edge(3, 9, {"l": 1.0})
    g.set_centroid(9)
    # Edges lacking "t" count 1.0, the others their value, also on the edges into the centroid end.
    assert g.cost_matrix([1], [3, 9], weight_name="t").tolist() == [[11.0, 12.0]]
    # The Dijkstra-family queries count hops for such a name instead.
    assert g.single_source_cost(1, weight_name="t")[3] == 2.0
    # No weight name at all: every edge counts 1.0.
    assert g.cost_matrix([1], [3, 9]).tolist() == [[2.0, 2.0]]


@pytest.mark.parametrize("method", ["BFS", "dijkstra", ""])
def test_other_method_skips_every_search(centroid_graph, method):
    m = centroid_graph.cost_matrix([1, 2, 99], [2, 1, 99], method=method, weight_name="l")
    assert m.tolist() == [[-1.0, 0.0, -1.0], [0.0, -1.0, -1.0], [-1.0, -1.0, 0.0]]


@pytest.mark.parametrize("kwargs", [
    {"starts": "12"},
    {"ends": [1, "2"]},
    {"method": 3},
    {"cut_off": "far"},
    {"weight_name": 1},
    {"num_thread": 1.5},
])
def test_arguments_that_do_not_convert(centroid_graph, kwargs):
    call = {"starts": [1], "ends": [2], **kwargs}
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        centroid_graph.cost_matrix(**call)


# ---- agreement with networkx on random graphs without centroids ----

def random_graph(seed, nodes=40, edges=160):
    return twin_graphs(random_arcs(seed, nodes, edges, max_weight=20), isolated=range(nodes))


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("num_thread", [1, 2, 0, -1])
@pytest.mark.parametrize("cut_off", [INF, 25.0])
def test_matches_networkx(seed, num_thread, cut_off):
    g, reference = random_graph(seed)
    rng = random.Random(seed + 100)
    # More starts than one chunk of rows, and node ids that are not in the graph.
    starts = rng.choices(range(45), k=33)
    ends = rng.choices(range(45), k=17)
    m = g.cost_matrix(starts, ends, cut_off=cut_off, weight_name="l", num_thread=num_thread)

    expected = np.empty((len(starts), len(ends)))
    for r, s in enumerate(starts):
        costs = nx.single_source_dijkstra_path_length(reference, s, weight="l") if s in reference else {}
        for c, e in enumerate(ends):
            if s == e:
                expected[r, c] = 0.0
            elif e not in reference:
                expected[r, c] = -1.0
            elif e in costs and costs[e] <= cut_off:
                expected[r, c] = costs[e]
            else:
                expected[r, c] = INF if cut_off == INF else -1.0
    np.testing.assert_array_equal(m, expected)

"""RouteIndex: contraction-hierarchy answers that equal the graph's own cost_matrix, cell for cell, up to
rounding (the index sums a path's weights in another order)."""

import math
import pickle
import random
import subprocess
import sys
import textwrap

import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import ventrel
import saved_states
from random_graphs import random_arcs
from test_properties import CUT_OFF, EDITS, MISSING, WEIGHT_NAMES, build

INF = math.inf
# How far an index's cost may be from the graph's: sums of the same weights taken in another order.
RTOL = 1e-12


def assert_same_costs(got, want):
    np.testing.assert_allclose(got, want, rtol=RTOL, atol=0)


def cell_by_cell(graph, starts, ends, cut_off=INF, name=""):
    """The graph's cost_matrix asked one cell per call, so no start or end of a call sways another's cell."""
    cells = [[graph.cost_matrix([s], [e], cut_off=cut_off, weight_name=name)[0, 0] for e in ends] for s in starts]
    return np.array(cells, dtype=float).reshape(len(starts), len(ends))


def step_weight(m, path, i, name):
    """Weight of step i of a path in the cost-matrix view: ordinary edges; a centroid only as the first
    node (its own out-edges) or the last (its in-edges)."""
    u, v = path[i], path[i + 1]
    if u in m.edge_map and v in m.edge_map[u]:
        attrs = m.edge_map[u][v]
    elif i == 0 and v in m.centroid_out.get(u, {}):
        attrs = m.centroid_out[u][v]
    elif i == len(path) - 2 and u in m.centroid_in.get(v, {}):
        attrs = m.centroid_in[v][u]
    else:
        raise AssertionError(f"{u} -> {v} is no usable edge of {path}")
    return attrs.get(name, 1.0)


def check_path(m, index, s, e, name, pair_cost):
    cost, path = index.shortest_path(s, e)
    if s == e:
        assert (cost, path) == (0.0, [s])
        return
    if pair_cost in (-1.0, INF):
        assert (cost, path) == (pair_cost, [])  # the matrix cell's no-path value
        return
    assert math.isclose(cost, pair_cost, rel_tol=RTOL) and path[0] == s and path[-1] == e
    # The one centroid a path may hold inside: p in [s, p, e], where a centroid start s has an edge to
    # p and p is a predecessor of the centroid end e (cost_matrix counts p's cost as reached).
    assert len(path) == 3 or not any(m.centroid.get(x) for x in path[1:-1]), path
    assert math.isclose(sum(step_weight(m, path, i, name) for i in range(len(path) - 1)), cost, rel_tol=RTOL)


@given(edits=EDITS, cut_off=CUT_OFF, data=st.data())
def test_index_answers_as_the_graph_does(edits, cut_off, data):
    """Random edits with centroids, removals, zero weights (ties), unreachable parts and missing ids."""
    graph, m = build(edits)
    ids = st.sampled_from([*m.centroid, MISSING])
    starts = data.draw(st.lists(ids, max_size=5))
    ends = data.draw(st.lists(ids, max_size=5))
    for name in WEIGHT_NAMES:
        if name and not any(name in attrs for _, _, attrs in m.current_edges()):
            with pytest.raises(ValueError, match=f"no edge carries the weight '{name}'"):
                graph.route_index(name)
            continue
        index = graph.route_index(name)
        want = cell_by_cell(graph, starts, ends, cut_off, name)
        assert_same_costs(index.cost_matrix(starts, ends, cut_off=cut_off), want)
        copy = pickle.loads(pickle.dumps(index, protocol=data.draw(st.integers(0, pickle.HIGHEST_PROTOCOL))))
        assert_same_costs(copy.cost_matrix(starts, ends, cut_off), want)

        pairs = list(zip(starts, ends))
        expected = [cell_by_cell(graph, [s], [e], INF, name)[0, 0] for s, e in pairs]
        got = index.pair_costs([s for s, _ in pairs], [e for _, e in pairs])
        assert_same_costs(got, np.array(expected, dtype=float))
        for (s, e), cost in zip(pairs, expected):
            check_path(m, index, s, e, name, cost)


@pytest.fixture(scope="module", params=[1, 2, 3])
def larger_graph(request):
    """300 nodes, weights 1..3 (many ties), some centroids and removed edges: big enough that few ends
    are answered by buckets and many by the sweep."""
    rng = random.Random(request.param)
    arcs = random_arcs(request.param, 300, 1000, 3)
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges([(u, v, {"l": w}) for (u, v), w in arcs.items() if rng.random() < 0.9]
                    + [(u, v, {}) for (u, v), w in arcs.items() if rng.random() < 0.05])
    graph.remove_edges(rng.sample(sorted(arcs), 50))
    centroids = rng.sample(range(300), 12)
    graph.set_centroids(centroids)
    return graph, centroids


@pytest.mark.parametrize("cut_off", [INF, 4.0])
@pytest.mark.parametrize("many_ends", [False, True], ids=["few_ends", "all_ends"])
def test_buckets_and_sweep_equal_cost_matrix(larger_graph, many_ends, cut_off):
    graph, centroids = larger_graph
    index = graph.route_index("l", num_thread=2)
    nodes = list(range(300))
    ends = nodes + [MISSING * 1000] if many_ends else [7, centroids[0], 7, MISSING * 1000, 150, centroids[1]]
    starts = nodes[::29] + centroids[:4] + [MISSING * 1000]
    want = cell_by_cell(graph, starts, ends, cut_off, "l")
    for num_thread in (1, 2, -1):
        got = index.cost_matrix(starts, ends, cut_off=cut_off, num_thread=num_thread)
        assert got.dtype == np.float64 and got.flags.c_contiguous
        assert_same_costs(got, want)


def test_threads_build_the_same_index():
    """A grid large enough that contraction rounds run on several threads: the hierarchy, and so every
    answer and path, does not depend on the thread count, and the answers are the graph's own."""
    rng = random.Random(4)
    side = 60
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges([(r * side + c, r * side + c + step, {"l": float(rng.randint(1, 4))})
                     for r in range(side) for c in range(side) for step in (1, side, -1, -side)
                     if 0 <= r * side + c + step < side * side and (step not in (1, -1) or 0 <= c + step < side)])
    one, two = graph.route_index("l", num_thread=1), graph.route_index("l", num_thread=2)
    assert {k: v for k, v in one.info().items() if k != "build_seconds"} == \
        {k: v for k, v in two.info().items() if k != "build_seconds"}
    nodes = list(range(side * side))
    starts = rng.sample(nodes, 12)
    want = graph.cost_matrix(starts, nodes, weight_name="l")
    assert_same_costs(one.cost_matrix(starts, nodes, num_thread=2), want)
    assert_same_costs(two.cost_matrix(starts, nodes), want)
    for s, e in zip(starts, rng.sample(nodes, 12)):
        assert one.shortest_path(s, e) == two.shortest_path(s, e)


C, M, Z, Y = 10, 20, 30, 40


@pytest.fixture
def centroid_graph():
    """Ordinary nodes 1..6; C is reached through 3 (edge 5) and 4 (edge 0.5); M lies on the only cheap
    route 1 -> M -> 5 and must not be passed through; Z has only an out-edge; Y is entered only from 6."""
    g = ventrel.GraphAlgorithmInterface()
    for u, v, w in [(1, 2, 2.0), (2, 3, 3.0), (1, 4, 7.0), (3, C, 5.0), (1, M, 1.0), (M, 5, 1.0), (1, 5, 100.0),
                    (5, 3, 1.0), (Z, 1, 1.0), (6, 1, 1.0), (6, Y, 1.0), (4, C, 0.5), (Z, C, 20.0)]:
        g.add_edge(u, v, {"l": w})
    g.set_centroids([C, M, Z, Y])
    return g


def test_centroids_begin_and_end_routes_but_are_never_passed(centroid_graph):
    index = centroid_graph.route_index("l")
    starts, ends = [1, Z, 6, M, Y], [C, 5, Y, Z, 1]
    np.testing.assert_array_equal(index.cost_matrix(starts, ends), [
        [7.5, 100.0, -1.0, -1.0, 0.0],
        [8.5, 101.0, -1.0, 0.0, 1.0],
        [8.5, 101.0, 1.0, -1.0, 1.0],
        [7.0, 1.0, -1.0, -1.0, INF],
        [-1.0, INF, 0.0, -1.0, INF],
    ])
    assert index.shortest_path(Z, C) == (8.5, [Z, 1, 4, C])
    assert index.shortest_path(1, 5) == (100.0, [1, 5])
    assert index.shortest_path(M, 3) == (2.0, [M, 5, 3])
    assert index.shortest_path(MISSING, MISSING) == (0.0, [MISSING])


@pytest.mark.parametrize("start, end", [
    (1, Y),  # a centroid end no path reaches
    (M, 1),  # an ordinary end no path reaches
    (1, MISSING),  # an unknown end
    (MISSING, 1),  # an unknown start, to an ordinary end
    (MISSING, C),  # an unknown start, to a centroid end
    (Y, Z),
])
def test_no_path_reads_as_the_matrix_cell(centroid_graph, start, end):
    index = centroid_graph.route_index("l")
    cell = centroid_graph.cost_matrix([start], [end], weight_name="l")[0, 0]
    assert cell in (-1.0, INF)
    assert index.cost_matrix([start], [end])[0, 0] == cell
    assert index.pair_costs([start], [end])[0] == cell
    assert index.shortest_path(start, end) == (cell, [])


def test_index_is_a_snapshot(centroid_graph):
    index = centroid_graph.route_index("l")
    centroid_graph.remove_edge(1, 4)
    centroid_graph.add_edge(1, 3, {"l": 0.5})
    assert centroid_graph.cost_matrix([1], [3, C], weight_name="l").tolist() == [[0.5, 5.5]]
    assert index.cost_matrix([1], [3, C]).tolist() == [[5.0, 7.5]]
    assert index.shortest_path(1, C) == (7.5, [1, 4, C])


def test_empty_lists_and_info(centroid_graph):
    index = centroid_graph.route_index("l")
    assert index.cost_matrix([], [1, 2]).shape == (0, 2)
    assert index.cost_matrix([1, 2], []).shape == (2, 0)
    assert index.pair_costs([], []).shape == (0,)
    info = index.info()
    assert info["weight_name"] == "l" and info["nodes"] == 10 and info["arcs"] == 13
    assert info["shortcuts"] >= 0 and info["bytes"] > 0 and info["build_seconds"] >= 0.0


@pytest.mark.parametrize("bad_weight", [-1.0, math.nan])
@pytest.mark.parametrize("on_centroid_edge", [False, True])
def test_negative_or_nan_weights_are_refused(centroid_graph, bad_weight, on_centroid_edge):
    u, v = (Z, 2) if on_centroid_edge else (2, 4)
    centroid_graph.add_edge(u, v, {"l": bad_weight})
    with pytest.raises(ValueError, match="non-negative"):
        centroid_graph.route_index("l")
    centroid_graph.route_index("")  # every edge weighs 1.0


@pytest.mark.parametrize("call, error, text", [
    (lambda ix: ix.pair_costs([1, 2], [3]), ValueError, "equal length: got 2 start nodes and 1 end nodes"),
    (lambda ix: ix.cost_matrix([1, "x"], [2]), RuntimeError, "Unable to cast"),
    (lambda ix: ix.cost_matrix([1], [2], cut_off="far"), RuntimeError, "Unable to cast"),
    (lambda ix: ix.shortest_path(1, None), RuntimeError, "Unable to cast"),
    (lambda ix: ix.cost_matrix([1], [2 ** 40]), RuntimeError, "Unable to cast"),
])
def test_bad_arguments(centroid_graph, call, error, text):
    with pytest.raises(error, match=text):
        call(centroid_graph.route_index("l"))


def test_weight_name_no_edge_carries_is_refused(centroid_graph):
    with pytest.raises(ValueError, match="no edge carries the weight 'missing'"):
        centroid_graph.route_index("missing")


@pytest.mark.parametrize("name", ["", "t"])
def test_edges_without_the_weight_count_one_like_cost_matrix(centroid_graph, name):
    """"" weighs every edge 1.0; a name some edges carry weighs the others 1.0."""
    centroid_graph.add_edges([(2, 6, {"t": 0.25}), (Z, 4, {"t": 3.0})])
    index = centroid_graph.route_index(name)
    nodes = [1, 2, 3, 4, 5, 6, C, M, Z, Y]
    assert_same_costs(index.cost_matrix(nodes, nodes), cell_by_cell(centroid_graph, nodes, nodes, name=name))


def state_of(graph):
    return graph.route_index("l").__getstate__()


@pytest.mark.parametrize("corrupt", [
    lambda b: b[:-1],
    lambda b: b + b"\0",
    lambda b: b[:10],
    lambda b: b"",
    lambda b: b"XXXX" + b[4:],
    lambda b: b[:4] + (99).to_bytes(4, "little") + b[8:],
    lambda b: b[:-16] + bytes([b[-16] ^ 1]) + b[-15:],  # the lowest bit of the last arc's weight
], ids=["truncated", "trailing", "cut short", "empty", "wrong tag", "unknown version", "flipped weight bit"])
def test_damaged_state_is_refused(centroid_graph, corrupt):
    index = ventrel.RouteIndex.__new__(ventrel.RouteIndex)
    with pytest.raises(ValueError, match="not a RouteIndex state"):
        index.__setstate__(corrupt(state_of(centroid_graph)))


def test_offsets_beyond_32_bits_are_refused():
    """Offsets are held in 32 bits: one off by 2**32 must be refused, not read as the one it wraps to."""
    rows, flat = [[(1, 1.0)], []], [[], []]
    good = saved_states.index_state(2, flat, flat, centroid=[1, 0], centroid_out=rows)
    assert saved_states.restored(good, ventrel.RouteIndex).info()["nodes"] == 2
    for k in range(3):
        offsets = [0, 1, 1]
        offsets[k] += 2**32
        state = saved_states.index_state(2, flat, flat, centroid=[1, 0], centroid_out=rows,
                                         centroid_out_offsets=offsets)
        index = ventrel.RouteIndex.__new__(ventrel.RouteIndex)
        with pytest.raises(ValueError, match="bad row offsets of centroid out-edges"):
            index.__setstate__(state)


def test_state_of_the_earlier_layout_is_refused_by_its_version(centroid_graph):
    # that layout put a fixed four-byte version 1 after the tag
    earlier = b"VRIX" + (1).to_bytes(4, "little") + state_of(centroid_graph)[5:]
    index = ventrel.RouteIndex.__new__(ventrel.RouteIndex)
    with pytest.raises(ValueError, match="not a RouteIndex state: .*format version 1; this ventrel reads version 2"):
        index.__setstate__(earlier)


def run_isolated(code):
    return subprocess.run([sys.executable, "-c", textwrap.dedent(code)], capture_output=True, text=True, timeout=120)


def test_flipped_bytes_never_crash():
    """Every single-byte change of a state loads and answers, or raises ValueError."""
    result = run_isolated("""
        import random, ventrel
        g = ventrel.GraphAlgorithmInterface()
        for u, v, w in [(1, 2, 2.0), (2, 3, 3.0), (3, 1, 1.0), (3, 4, 1.0), (4, 9, 2.0), (9, 1, 1.0)]:
            g.add_edge(u, v, {"l": w})
        g.set_centroids([9])
        good = g.route_index("l").__getstate__()
        rng = random.Random(5)
        refused = 0
        for position in range(len(good)):
            for value in (0, 255, good[position] ^ 1, rng.randrange(256)):
                state = bytearray(good)
                state[position] = value
                try:
                    index = ventrel.RouteIndex.__new__(ventrel.RouteIndex)
                    index.__setstate__(bytes(state))
                except ValueError:
                    refused += 1
                    continue
                nodes = [1, 2, 3, 4, 9, 7]
                index.cost_matrix(nodes, nodes)
                index.cost_matrix(nodes, nodes * 20)
                index.pair_costs(nodes, nodes[::-1])
                for s in nodes:
                    for e in nodes:
                        index.shortest_path(s, e)
        print("refused", refused)
    """)
    assert result.returncode == 0, result.stderr
    assert "refused" in result.stdout

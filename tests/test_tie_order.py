"""Exact results where many paths tie: costs, dict order, paths (the first equal-cost path found
wins), early stops and cut-offs, checked against a direct Python transcription of the search rules
(heap by (distance, dense index), strict relaxation, dense index = order of first appearance).
Weights of 1 and 2 and unit weights make ties everywhere; ids are shuffled so that dense order,
id order and any internal node order of the views all differ."""

import heapq
import random

import pytest

import ventrel

INF = float("inf")


def tied_graph(seed, nodes=60, edges=200, weights=(1.0, 2.0)):
    rng = random.Random(seed)
    ids = rng.sample(range(-5, 5000), nodes)
    arcs = {}
    while len(arcs) < edges:
        u, v = rng.choice(ids), rng.choice(ids)
        if u != v:
            arcs.setdefault((u, v), rng.choice(weights))
    return (*graph_of(arcs), ids, rng)


def graph_of(arcs):
    """The graph of {(u, v): weight "w"} added in order, its dense indices and its rows."""
    g = ventrel.GraphAlgorithmInterface()
    dense, rows = {}, {}
    for (u, v), w in arcs.items():
        g.add_edge(u, v, {"w": w})
        for n in (u, v):
            dense.setdefault(n, len(dense))
        rows.setdefault(u, []).append((v, w))
    return g, dense, rows


def reference(dense, rows, sources, target=-1, cut_off=INF, unit=False):
    """(costs in dict order, paths) of the documented search."""
    node_of = {i: n for n, i in dense.items()}
    dist, path, heap = {}, {}, []
    for s in sources:
        if s in dense:
            dist[s], path[s] = 0.0, [s]
            heapq.heappush(heap, (0.0, dense[s]))
    while heap:
        d, i = heapq.heappop(heap)
        u = node_of[i]
        if d > dist[u]:
            continue
        if u == target:
            break
        if d > cut_off:
            continue
        for v, w in rows.get(u, ()):
            nd = d + (1.0 if unit else w)
            if dist.get(v, INF) > nd:
                dist[v], path[v] = nd, path[u] + [v]
                heapq.heappush(heap, (nd, dense[v]))
    kept = sorted((n for n in dist if dist[n] <= cut_off), key=dense.get)
    return [(n, dist[n]) for n in kept], {n: path[n] for n in kept}


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("weight_name", ["w", ""], ids=["weighted", "hops"])
def test_costs_order_and_paths_follow_the_tie_rules(seed, weight_name):
    g, dense, rows, ids, rng = tied_graph(seed)
    unit = weight_name == ""
    for source in rng.sample(ids, 12):
        costs, paths = reference(dense, rows, [source], unit=unit)
        got = g.single_source_cost(source, weight_name=weight_name)
        assert list(got.items()) == costs
        both = g.single_source_all(source, weight_name=weight_name)
        assert {n: list(p) for n, p in both.paths.items()} == paths
        assert {n: list(p) for n, p in g.single_source_path(source, weight_name=weight_name).items()} == paths


@pytest.mark.parametrize("seed", range(4))
@pytest.mark.parametrize("weight_name", ["w", ""], ids=["weighted", "hops"])
def test_early_stops_and_cut_offs_keep_the_provisional_values(seed, weight_name):
    g, dense, rows, ids, rng = tied_graph(seed, nodes=40, edges=120)
    unit = weight_name == ""
    for _ in range(10):
        sources = rng.sample(ids, rng.choice((1, 1, 3)))
        target = rng.choice(ids + [-1])
        cut_off = rng.choice((INF, 0.0, 1.0, 2.0, 3.0, 4.5))
        costs, paths = reference(dense, rows, sources, target, cut_off, unit)
        assert list(g.multi_source_cost(sources, target=target, cut_off=cut_off,
                                        weight_name=weight_name).items()) == costs
        if target not in sources:
            both = g.multi_source_all(sources, target=target, cut_off=cut_off, weight_name=weight_name)
            assert {n: list(p) for n, p in both.paths.items()} == paths
        if target == -1 or target in dense:
            batch = g.multi_multi_source_cost([sources, sources], target=target, cut_off=cut_off,
                                              weight_name=weight_name, num_thread=2)
            assert [list(d.items()) for d in batch] == [costs, costs]


def test_hop_counts_over_the_arcs_of_a_weighted_view():
    # A weighted query first keeps the weighted view, whose arcs the hop counts then borrow when
    # they are the same arcs (row order aside): before and after a centroid takes some edges out.
    g, dense, rows, ids, rng = tied_graph(7)
    sources = rng.sample(ids, 8)
    centroid = next(n for n in ids if n in dense and n not in sources)
    for edges in (rows, {u: [(v, w) for v, w in arcs if v != centroid]
                         for u, arcs in rows.items() if u != centroid}):
        if edges is not rows:
            g.set_centroid(centroid)
        g.single_source_cost(sources[0], weight_name="w")
        expected = [reference(dense, edges, [s], unit=True) for s in sources]
        assert [list(d.items()) for d in g.multi_single_source_cost(sources, num_thread=2)] == \
            [costs for costs, _ in expected]
        for s, (costs, paths) in zip(sources, expected):
            assert list(g.single_source_cost(s).items()) == costs
            assert {n: list(p) for n, p in g.single_source_path(s).items()} == paths


# Weights that bring searches over non-negative weights to their edge cases: sums that tie exactly
# or only nearly (0.1 + 0.2 is not 0.3), zero weights that reach a node at the distance being
# taken, weights thousands of times the typical one together with infinite and NaN weights (never
# taken), and weights spread over nine orders of magnitude.
FLOAT_WEIGHTS = {
    "near ties and zeros": (0.0, 0.1, 0.2, 0.3, 0.7),
    "far, infinite and NaN": (0.25, 0.5, 1.0, 1.0, 1.0, 1e4, 2.5e7, INF, float("nan")),
    "spread": tuple(10 ** random.Random(3).uniform(-3, 6) for _ in range(64)),
}


@pytest.mark.parametrize("seed", range(5))
@pytest.mark.parametrize("weights", FLOAT_WEIGHTS.values(), ids=FLOAT_WEIGHTS.keys())
def test_float_weights_with_ties_zeros_and_far_weights(seed, weights):
    g, dense, rows, ids, rng = tied_graph(seed, nodes=80, edges=320, weights=weights)
    for _ in range(8):
        sources = rng.sample(ids, rng.choice((1, 1, 2)))
        costs, _ = reference(dense, rows, sources)
        # A cut-off exactly at a reached distance keeps that node and expands it.
        cut_off = rng.choice([d for _, d in costs] + [INF])
        target = rng.choice(ids + [-1, -1])
        costs, paths = reference(dense, rows, sources, target, cut_off)
        assert list(g.multi_source_cost(sources, target=target, cut_off=cut_off, weight_name="w").items()) == costs
        if target not in sources:
            both = g.multi_source_all(sources, target=target, cut_off=cut_off, weight_name="w")
            assert {n: list(p) for n, p in both.paths.items()} == paths
            assert both.cost == dict(costs)


def test_a_far_arc_is_taken_in_turn_while_near_ones_keep_coming():
    # A chain of unit steps keeps near distances waiting all the time, while the arc to 1000
    # weighs a hundred typical weights: node 1000 must still be taken at 100.5, between chain
    # nodes 100 and 101, which shows in the early stop at it and in the path its shortcut gives.
    arcs = {(k, k + 1): 1.0 for k in range(200)}
    arcs.update({(0, 1000): 100.5, (1000, 150): 0.25})
    g, dense, rows = graph_of(arcs)
    costs, _ = reference(dense, rows, [0], target=1000)
    assert list(g.single_source_cost(0, target=1000, weight_name="w").items()) == costs
    assert dict(costs)[101] == 101.0 and 102 not in dict(costs)
    costs, paths = reference(dense, rows, [0])
    both = g.single_source_all(0, weight_name="w")
    assert both.cost == dict(costs) and both.cost[150] == 100.75
    assert {n: list(p) for n, p in both.paths.items()} == paths


@pytest.mark.parametrize("seed", range(3))
def test_long_searches_with_crowded_buckets_and_far_arcs(seed):
    # Distances run to thousands of typical weights, so the searches go round their bucket ring
    # many times; integer weights put hundreds of nodes at each distance, and arcs of 20 to 60
    # typical weights wait beyond the ring, many of them at equal distances too.
    rng = random.Random(seed)
    side = 60
    arcs = {}
    for r in range(side):
        for c in range(side):
            node = r * side + c
            for v in ((node + 1) if c + 1 < side else None, (node + side) if r + 1 < side else None):
                if v is not None:
                    arcs[node, v] = arcs[v, node] = float(rng.choice((1, 1, 2, 3)))
    for _ in range(300):
        arcs[rng.randrange(side * side), rng.randrange(side * side)] = float(rng.choice((20, 40, 60)))
    g, dense, rows = graph_of({arc: w for arc, w in arcs.items() if arc[0] != arc[1]})
    for source in rng.sample(range(side * side), 2):
        costs, paths = reference(dense, rows, [source])
        both = g.single_source_all(source, weight_name="w")
        assert list(g.single_source_cost(source, weight_name="w").items()) == costs
        assert {n: list(p) for n, p in both.paths.items()} == paths
        target = rng.choice(list(dense))
        costs, _ = reference(dense, rows, [source], target)
        assert list(g.single_source_cost(source, target=target, weight_name="w").items()) == costs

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
    g = ventrel.GraphAlgorithmInterface()
    dense, rows = {}, {}
    for (u, v), w in arcs.items():
        g.add_edge(u, v, {"w": w})
        for n in (u, v):
            dense.setdefault(n, len(dense))
        rows.setdefault(u, []).append((v, w))
    return g, dense, rows, ids, rng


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

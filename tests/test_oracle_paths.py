"""Costs and paths checked against networkx on small random weighted digraphs, and the
hop-count view checked against a graph rebuilt from scratch after every kind of edit."""

import math
import random

import networkx as nx
import pytest

import ventrel

SEEDS = [1, 2, 3, 4]


def random_digraph(seed, nodes=40, edges=120):
    """Ids scattered over a wide range, weights with many ties (halves from 0.5 to 5.0)."""
    rng = random.Random(seed)
    ids = rng.sample(range(-50, 10_000), nodes)
    g = ventrel.GraphAlgorithmInterface()
    oracle = nx.DiGraph()
    oracle.add_nodes_from(ids)
    while oracle.number_of_edges() < edges:
        u, v = rng.choice(ids), rng.choice(ids)
        if u == v or oracle.has_edge(u, v):
            continue
        w = rng.randint(1, 10) / 2
        oracle.add_edge(u, v, l=w)
        g.add_edge(u, v, {"l": w, "other": 1.0})
    return g, oracle, [n for n in ids if oracle.degree(n) > 0], rng


def path_weight(oracle, path, weight="l"):
    return sum(oracle[u][v][weight] for u, v in zip(path, path[1:]))


def assert_valid_path(oracle, path, source, target, cost, weight="l"):
    assert path[0] == source and path[-1] == target
    assert all(oracle.has_edge(u, v) for u, v in zip(path, path[1:]))
    assert len(set(path)) == len(path)
    assert path_weight(oracle, path, weight) == pytest.approx(cost)


@pytest.fixture(params=SEEDS, ids=lambda s: f"seed{s}")
def case(request):
    return random_digraph(request.param)


def test_single_source_costs_and_paths(case):
    g, oracle, nodes, _ = case
    for source in nodes:
        expected = nx.single_source_dijkstra_path_length(oracle, source, weight="l")
        assert g.single_source_cost(source, weight_name="l") == pytest.approx(expected)
        both = g.single_source_all(source, weight_name="l")
        assert both.cost == pytest.approx(expected)
        assert set(both.paths) == set(expected)
        for target, path in both.paths.items():
            assert_valid_path(oracle, list(path), source, target, expected[target])


def test_hop_counts(case):
    g, oracle, nodes, _ = case
    for source in nodes[:10]:
        expected = {n: float(d) for n, d in nx.single_source_shortest_path_length(oracle, source).items()}
        for name in ("", "other", "absent"):
            assert g.single_source_cost(source, weight_name=name) == expected


def test_cut_off(case):
    g, oracle, nodes, _ = case
    for source in nodes[:10]:
        for cut_off in (0.0, 2.5, 6.0):
            expected = nx.single_source_dijkstra_path_length(oracle, source, cutoff=cut_off, weight="l")
            assert g.single_source_cost(source, cut_off=cut_off, weight_name="l") == pytest.approx(expected)
            paths = g.single_source_path(source, cut_off=cut_off, weight_name="l")
            assert set(paths) == set(expected)


def test_batches_and_source_sets(case):
    g, oracle, nodes, rng = case
    starts = nodes[:16] + nodes[:3]
    expected = [nx.single_source_dijkstra_path_length(oracle, s, weight="l") for s in starts]
    got = g.multi_single_source_cost(starts, weight_name="l", num_thread=2)
    assert len(got) == len(expected)
    for costs, want in zip(got, expected):
        assert costs == pytest.approx(want)

    sets = [rng.sample(nodes, k) for k in (1, 2, 5)]
    got = g.multi_multi_source_all(sets, weight_name="l", num_thread=2)
    for start_set, both in zip(sets, got):
        want = nx.multi_source_dijkstra_path_length(oracle, start_set, weight="l")
        assert both.cost == pytest.approx(want)
        assert g.multi_source_cost(start_set, weight_name="l") == pytest.approx(want)
        for target, path in both.paths.items():
            assert path[0] in start_set
            assert_valid_path(oracle, list(path), path[0], target, want[target])


def test_point_to_point(case):
    g, oracle, nodes, rng = case
    for _ in range(150):
        source, target = rng.choice(nodes), rng.choice(nodes)
        try:
            want = nx.dijkstra_path_length(oracle, source, target, weight="l")
        except nx.NetworkXNoPath:
            with pytest.raises(RuntimeError, match="^not find path$"):
                g.shortest_path_cost(source, target, weight_name="l")
            continue
        cost, path = g.shortest_path_all(source, target, weight_name="l")
        assert cost == pytest.approx(want)
        assert g.shortest_path_cost(source, target, weight_name="l") == cost
        assert_valid_path(oracle, path, source, target, want)
        hops, hop_path = g.shortest_path_all(source, target)
        assert hops == nx.shortest_path_length(oracle, source, target)
        assert len(hop_path) == hops + 1


# ---- the hop-count view after edits ----

EDIT_SCRIPTS = {
    "add_edge": [("add_edge", 5, 9, {"l": 1.0}), ("add_edge", 9, 12345, {"l": 1.0})],
    "remove_edge": [("remove_edge", 1, 2), ("remove_edge", 7, 8)],
    "add_edges": [("add_edges", [(3, 1, {"l": 2.0}), (8, 4)])],
    "remove_edges": [("remove_edges", [(2, 3), (4, 5)])],
    "set_centroid": [("set_centroid", 3)],
    "set_centroids": [("set_centroids", [4, 8])],
    "edge_into_a_centroid": [("set_centroid", 9), ("add_edge", 1, 9, {"l": 1.0}),
                             ("add_edge", 9, 6, {"l": 1.0})],
    "remove_then_add_back": [("remove_edge", 2, 3), ("add_edge", 2, 3, {"l": 1.0})],
}


def base_graph():
    g = ventrel.GraphAlgorithmInterface()
    chain = [(1, 2), (2, 3), (3, 4), (4, 5), (5, 6), (1, 7), (7, 8), (8, 6), (2, 8), (9, 1)]
    for u, v in chain:
        g.add_edge(u, v, {"l": 1.0 + u / 10})
    return g


def apply(g, edit):
    name, *args = edit
    getattr(g, name)(*args)


def hop_answers(g):
    return (
        [g.single_source_cost(s) for s in (1, 2, 9)],
        g.multi_single_source_cost([1, 3, 9], num_thread=2),
        [{k: list(v) for k, v in p.items()} for p in g.multi_multi_source_path([[1], [2, 7]], weight_name="x")],
        g.multi_source_cost([7, 3]),
    )


@pytest.mark.parametrize("script", EDIT_SCRIPTS.values(), ids=EDIT_SCRIPTS.keys())
def test_hop_counts_follow_every_edit(script, capsys):
    # Queried after every edit, the edited graph answers as a graph built afresh with the edits
    # made so far, without queries in between.
    g = base_graph()
    answers = [hop_answers(g)]
    assert hop_answers(g) == answers[0]  # the view kept between queries answers alike
    for done in range(1, len(script) + 1):
        apply(g, script[done - 1])
        fresh = base_graph()
        for edit in script[:done]:
            apply(fresh, edit)
        answers.append(hop_answers(g))
        assert answers[-1] == hop_answers(fresh)
    assert any(a != answers[0] for a in answers[1:])  # the script does change some answer
    capsys.readouterr()


def test_hop_counts_are_per_graph():
    a, b = base_graph(), base_graph()
    a.single_source_cost(1)
    b.add_edge(1, 6, {"l": 1.0})
    assert b.single_source_cost(1)[6] == 1.0
    assert a.single_source_cost(1)[6] == 3.0
    assert not math.isclose(a.single_source_cost(1, weight_name="l")[6], 1.0)

"""k_shortest_paths: the k cheapest loop-free paths, cheapest first."""

import itertools
import random

import networkx as nx
import pytest

import ventrel
from random_graphs import random_arcs, twin_graphs


def build(edges, weight="l"):
    g = ventrel.GraphAlgorithmInterface()
    for u, v, w in edges:
        g.add_edge(u, v, {weight: w})
    return g


@pytest.fixture
def chain():
    # Dense indices 1:0, 2:1, 3:2, 4:3; only 1, 2 and 3 have outgoing edges.
    return build([(1, 2, 1.0), (2, 3, 1.0), (1, 3, 3.0), (3, 4, 1.0)])


# Five paths 1 -> 5: [1, 9, 5] costs 1.0, the other four cost 2.0 each. Added in an order
# unrelated to their node ids.
TIES = [
    (1, 4, 1.0), (4, 5, 1.0), (1, 3, 1.0), (3, 5, 1.0), (1, 2, 1.0), (2, 5, 1.0),
    (2, 6, 0.5), (6, 5, 0.5), (1, 9, 0.5), (9, 5, 0.5),
]


@pytest.mark.parametrize("weight_name, rows, expected", [
    # the maintained view: rows up to the last node with an outgoing edge
    ("l", 3, [[1, 2, 3, 4], [1, 3, 4]]),
    # the unit-weight view: one row per node and one more; hop counts
    ("", 5, [[1, 3, 4], [1, 2, 3, 4]]),
    ("absent", 5, [[1, 3, 4], [1, 2, 3, 4]]),
])
def test_diagnostic_line_gives_rows_of_first_view(chain, capfd, weight_name, rows, expected):
    assert chain.k_shortest_paths(1, 4, 2, weight_name) == expected
    assert capfd.readouterr() == (f"{rows}\n", "")


@pytest.mark.parametrize("edges, rows", [
    ([(1, 2, 1.0), (2, 1, 1.0)], 3),
    ([(1, 2, 1.0), (2, 3, 1.0), (1, 3, 3.0), (3, 4, 1.0)], 5),
])
def test_diagnostic_line_of_hop_view_after_a_weighted_search(capfd, edges, rows):
    # The hop-count view then reuses the weighted view's arcs; its printed row count is its own.
    g = build(edges)
    g.k_shortest_paths(1, 2, 1, "l")
    capfd.readouterr()
    g.k_shortest_paths(1, 2, 1, "")
    assert capfd.readouterr() == (f"{rows}\n", "")


@pytest.mark.parametrize("source, target, message", [
    (99, 4, "source node not in graph"),
    (99, 98, "source node not in graph"),
    (1, 98, "target node not in graph"),
])
def test_nodes_outside_the_graph(chain, capfd, source, target, message):
    with pytest.raises(RuntimeError, match=f"^{message}$"):
        chain.k_shortest_paths(source, target, 1, "l")
    assert capfd.readouterr().out == ""


@pytest.mark.parametrize("k", [0, 3])
def test_unreachable_target(chain, capfd, k):
    with pytest.raises(RuntimeError, match="^Target node is unreachable$"):
        chain.k_shortest_paths(4, 1, k, "l")
    assert capfd.readouterr().out == "3\n"


def test_equal_costs_come_in_lexicographic_order():
    paths = build(TIES).k_shortest_paths(1, 5, 10, "l")
    assert paths == [[1, 9, 5], [1, 2, 5], [1, 2, 6, 5], [1, 3, 5], [1, 4, 5]]


@pytest.mark.parametrize("k", [0, 1, 3, 5, 6, 50])
def test_at_most_k_paths(k):
    # The k-th path is returned while candidates of equal cost still wait; fewer paths than k: all.
    expected = [[1, 9, 5], [1, 2, 5], [1, 2, 6, 5], [1, 3, 5], [1, 4, 5]]
    assert build(TIES).k_shortest_paths(1, 5, k, "l") == expected[:k]


@pytest.mark.parametrize("k, expected", [(0, []), (1, [[2]]), (5, [[2]])])
def test_source_equals_target(chain, k, expected):
    assert chain.k_shortest_paths(2, 2, k, "l") == expected


def test_negative_num(chain):
    with pytest.raises(ValueError, match="non-negative"):
        chain.k_shortest_paths(1, 4, -1, "l")


@pytest.mark.parametrize("kwargs", [{"source": "1"}, {"target": 4.0}, {"num": None}, {"weight_name": 0}])
def test_arguments_that_do_not_convert(chain, kwargs):
    call = {"source": 1, "target": 4, "num": 2, "weight_name": "l", **kwargs}
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        chain.k_shortest_paths(**call)


@pytest.mark.parametrize("t_is_full, expected", [
    (True, [[1, 3, 4], [1, 2, 4], [1, 4]]),
    # Not full: the first path has the fewest edges, whatever it costs; the later ones are
    # ordered by the edges' own values.
    (False, [[1, 4], [1, 3, 4], [1, 2, 4]]),
])
def test_weight_name_not_carried_by_every_edge(t_is_full, expected):
    g = ventrel.GraphAlgorithmInterface()
    if not t_is_full:
        g.add_edge(7, 8, {"l": 1.0})
    for u, v, t in [(1, 4, 10.0), (1, 2, 1.0), (2, 4, 1.0), (1, 3, 0.5), (3, 4, 0.5)]:
        g.add_edge(u, v, {"l": 1.0, "t": t})
    assert g.k_shortest_paths(1, 4, 5, "t") == expected


# ---- agreement with networkx on random graphs ----

def random_graph(seed, nodes=25, edges=80):
    arcs = random_arcs(seed, nodes, edges, max_weight=30)
    return (*twin_graphs(arcs), arcs)


@pytest.mark.parametrize("seed", range(6))
@pytest.mark.parametrize("weight_name", ["l", ""])
def test_matches_networkx(seed, weight_name):
    g, reference, arcs = random_graph(seed)
    rng = random.Random(seed)
    checked = 0
    while checked < 4:
        s, t = rng.sample(sorted(reference), 2)
        if not nx.has_path(reference, s, t):
            continue
        checked += 1
        k = rng.randint(1, 15)
        nx_weight = weight_name or None
        # One path more than asked for tells whether the k-th cost is tied.
        expected = list(itertools.islice(nx.shortest_simple_paths(reference, s, t, weight=nx_weight), k + 1))
        paths = g.k_shortest_paths(s, t, k, weight_name)

        def cost(path):
            steps = [arcs[step] for step in zip(path, path[1:])]  # KeyError for a missing edge
            return sum(steps) if weight_name else float(len(steps))

        costs = [cost(p) for p in expected]
        assert [cost(p) for p in paths] == costs[:k]
        assert all(p[0] == s and p[-1] == t and len(set(p)) == len(p) for p in paths)
        assert len({tuple(p) for p in paths}) == len(paths)
        # A path whose cost no other simple path shares must be the same path.
        for i, path in enumerate(paths):
            if costs.count(costs[i]) == 1:
                assert path == expected[i]


# Spur searches whose every candidate would cost more than enough waiting ones are skipped, using
# distances to the target; a negative weight anywhere turns that off. Among tied costs the paths
# and their order must not depend on it: an unreachable negative arc must change nothing.
@pytest.mark.parametrize("seed", range(8))
def test_skipped_spur_searches_leave_paths_and_ties_unchanged(seed):
    arcs = random_arcs(seed, nodes=30, edges=120, max_weight=3)  # weights 1..3: many ties
    rng = random.Random(seed)
    bounded = build([(u, v, w) for (u, v), w in arcs.items()])
    unbounded = build([(u, v, w) for (u, v), w in arcs.items()] + [(100, 101, -1.0)])
    for _ in range(6):
        s, t = rng.sample(range(30), 2)
        k = rng.randint(2, 20)
        try:
            expected = unbounded.k_shortest_paths(s, t, k, "l")
        except RuntimeError:
            continue
        assert bounded.k_shortest_paths(s, t, k, "l") == expected

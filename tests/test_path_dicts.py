"""path_dict (every start-end combination) and path_dict_pairwise (position by position)."""

import random

import networkx as nx
import pytest

import ventrel
from random_graphs import random_arcs, twin_graphs


@pytest.fixture
def graph():
    # 1 -> 2 -> 3 is cheap under "l"; 1 -> 3 is the one-edge route. 7 reaches 1 but nothing reaches 7.
    g = ventrel.GraphAlgorithmInterface()
    for u, v, w in [(1, 2, 1.0), (2, 3, 1.0), (1, 3, 5.0), (3, 4, 1.0), (7, 1, 1.0)]:
        g.add_edge(u, v, {"l": w})
    return g


def test_path_dict_keys_every_combination(graph):
    assert graph.path_dict([1, 3], [4, 1, 7, 99], weight_name="l") == {
        (1, 4): [1, 2, 3, 4], (1, 1): [1], (1, 7): [], (1, 99): [],
        (3, 4): [3, 4], (3, 1): [], (3, 7): [], (3, 99): [],
    }


def test_path_dict_repeated_keys_collapse(graph):
    assert graph.path_dict([1, 1], [3, 3], weight_name="l") == {(1, 3): [1, 2, 3]}


def test_path_dict_cut_off(graph):
    assert graph.path_dict([1], [3, 4], cut_off=2.0, weight_name="l") == {(1, 3): [1, 2, 3], (1, 4): []}


def test_path_dict_pairwise_keys_follow_positions(graph):
    # The ends beyond the last start are ignored.
    result = graph.path_dict_pairwise([1, 3, 4, 2], [4, 4, 1, 2, 1, 1], weight_name="l")
    assert result == {(1, 4): [1, 2, 3, 4], (3, 4): [3, 4], (4, 1): [], (2, 2): [2]}


def test_same_node_outside_the_graph(graph):
    # path_dict searches from known nodes only; the pairwise search answers s == t at once.
    assert graph.path_dict([99], [99]) == {(99, 99): []}
    assert graph.path_dict_pairwise([99], [99]) == {(99, 99): [99]}


def test_path_dict_pairwise_repeated_pair(graph):
    assert graph.path_dict_pairwise([1, 1], [3, 3], weight_name="l") == {(1, 3): [1, 2, 3]}


def test_path_dict_pairwise_needs_an_end_per_start(graph):
    with pytest.raises(ValueError, match="needs an end for every start: got 3 starts and 2 ends"):
        graph.path_dict_pairwise([1, 2, 3], [3, 4], weight_name="l")


def test_weight_name_that_not_every_edge_carries():
    g = ventrel.GraphAlgorithmInterface()
    g.add_edge(5, 6, {"l": 1.0})  # lacks "t", so "t" is never a full weight name
    g.add_edge(1, 2, {"l": 1.0, "t": 1.0})
    g.add_edge(2, 3, {"l": 1.0, "t": 1.0})
    g.add_edge(1, 3, {"l": 5.0, "t": 10.0})
    # path_dict searches the dense views: hop counts for such a name.
    assert g.path_dict([1], [3], weight_name="t") == {(1, 3): [1, 3]}
    # path_dict_pairwise uses each edge's own value (1.0 where missing).
    assert g.path_dict_pairwise([1], [3], weight_name="t") == {(1, 3): [1, 2, 3]}
    assert g.path_dict([1], [3], weight_name="l") == g.path_dict_pairwise([1], [3], weight_name="l")


@pytest.mark.parametrize("method", ["BFS", "dijkstra"])
def test_other_method_finds_nothing(graph, method):
    assert graph.path_dict([1], [1, 3], method=method) == {(1, 1): [], (1, 3): []}
    assert graph.path_dict_pairwise([1, 2], [3, 3], method=method) == {}


@pytest.mark.parametrize("query", ["path_dict", "path_dict_pairwise"])
@pytest.mark.parametrize("kwargs", [{"starts": 1}, {"ends": ["3"]}, {"weight_name": 2}, {"num_thread": "2"}])
def test_arguments_that_do_not_convert(graph, query, kwargs):
    call = {"starts": [1], "ends": [3], **kwargs}
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance of type "):
        getattr(graph, query)(**call)


# ---- agreement with networkx on random graphs ----

def random_graph(seed, nodes=30, edges=90):
    arcs = random_arcs(seed, nodes, edges, max_weight=9)
    return (*twin_graphs(arcs), arcs)


def check_path(path, s, e, reference, arcs):
    """A returned path is a cheapest one; an empty one means there is none."""
    if s == e:
        assert path == [s]
        return
    if not (s in reference and e in reference and nx.has_path(reference, s, e)):
        assert path == []
        return
    assert path[0] == s and path[-1] == e
    cost = sum(arcs[step] for step in zip(path, path[1:]))
    assert cost == nx.shortest_path_length(reference, s, e, weight="l")


@pytest.mark.parametrize("seed", [4, 5])
@pytest.mark.parametrize("num_thread", [1, 2, 0, -1])
def test_paths_match_networkx(seed, num_thread):
    g, reference, arcs = random_graph(seed)
    rng = random.Random(seed)
    # Ids 30 and 31 are not nodes of the graph.
    starts = rng.choices(range(32), k=12) + [30, 5]
    ends = rng.choices(range(32), k=12) + [30, 5]

    combos = g.path_dict(starts, ends, weight_name="l", num_thread=num_thread)
    assert set(combos) == {(s, e) for s in starts for e in ends}
    for (s, e), path in combos.items():
        if s == e and s not in reference:
            assert path == []
        else:
            check_path(path, s, e, reference, arcs)

    pairs = g.path_dict_pairwise(starts, ends, weight_name="l", num_thread=num_thread)
    assert set(pairs) == set(zip(starts, ends))
    for (s, e), path in pairs.items():
        check_path(path, s, e, reference, arcs)


@pytest.mark.parametrize("seed", [1, 2, 3])
@pytest.mark.parametrize("weights, weight_name, cut_off", [
    ((1, 2), "l", float("inf")),  # many equal-cost paths: ties decide which one is kept
    ((1, 2), "l", 3.0),
    ((1, 1), "l", float("inf")),  # every weight 1.0: the level-by-level search
    ((1, 3), "", float("inf")),  # hop counts
    ((-1, 3), "l", float("inf")),  # negative weights (acyclic below), paths copied as found
])
def test_path_dict_holds_the_paths_of_the_path_batch(seed, weights, weight_name, cut_off):
    # path_dict builds only the wanted ends' paths; they are those of the whole path maps.
    rng = random.Random(seed)
    g = ventrel.GraphAlgorithmInterface()
    for u, v in random_arcs(seed, 25, 90, 1):
        low, high = min(u, v), max(u, v)  # arcs go upward only: no cycle, even a negative one
        g.add_edge(low, high, {"l": float(rng.randint(*weights))})
    starts = rng.choices(range(27), k=6)
    ends = rng.choices(range(27), k=10) + [starts[0]]
    kwargs = dict(cut_off=cut_off, weight_name=weight_name, num_thread=2)
    maps = g.multi_single_source_path(starts, **kwargs)
    expected = {(s, e): list(paths[e]) if e in paths else [] for s, paths in zip(starts, maps) for e in ends}
    result = g.path_dict(starts, ends, **kwargs)
    assert result == expected
    assert list(result) == list(expected)

"""The global and temporary route caches, and the connectivity probe that reads them."""

import collections.abc

import pandas as pd
import pytest

import ventrel

INF = float("inf")
NO_ROUTE = (False, [], -1.0)

# 1 -> 2 costs 10 directly but 2 through 3; 2 -> 4 continues; 5 has no out-edges.
EDGES = [
    (1, 2, {"length": 10.0, "time": 1.0}),
    (1, 3, {"length": 1.0, "time": 1.0}),
    (3, 2, {"length": 1.0, "time": 1.0}),
    (2, 4, {"length": 1.0, "time": 1.0}),
    (4, 5, {"length": 1.0, "time": 1.0}),
]


@pytest.fixture
def graph():
    g = ventrel.GraphTavrin()
    g.add_edges(EDGES)
    return g


def cached(g, o, d):
    """What the caches hold for o -> d; the weight name "absent" keeps the probe off direct edges."""
    return g.has_path(o, d, True, INF, "absent")


def fill_temp_cache(g, start_nodes, weight_name="length", cut_off=INF):
    """Fill the temporary cache for the given start nodes through a transition evaluation."""
    frame = pd.DataFrame(
        {
            "seq": range(len(start_nodes)),
            "single_link_id": range(len(start_nodes)),
            "from_node": start_nodes,
            "to_node": start_nodes,
            "length": 1.0,
            "prj_dis": 0.0,
            "route_dis": 0.0,
        }
    )
    g.tavrin_calc(frame, {}, False, 1.0, 1, cut_off, weight_name)


# ---- calc_global_cache ----


def test_global_cache_writes_direct_edges_over_the_search(graph):
    assert graph.calc_global_cache([1], weight_name="length") is True
    assert cached(graph, 1, 2) == (True, [1, 2], 10.0)  # the search found 1-3-2 at 2.0
    assert cached(graph, 1, 3) == (True, [1, 3], 1.0)
    assert cached(graph, 1, 4) == (True, [1, 3, 2, 4], 3.0)  # farther nodes keep the search result
    assert cached(graph, 1, 1) == (True, [1], 0.0)


def test_global_cache_direct_edge_without_the_weight_costs_zero(graph):
    graph.add_edge(1, 6, {"length": 4.0})
    graph.add_edge(1, 7, {"time": 1.0})
    assert graph.calc_global_cache([1, 2], weight_name="length")
    assert cached(graph, 1, 7) == (True, [1, 7], 0.0)
    assert cached(graph, 1, 6) == (True, [1, 6], 4.0)
    assert cached(graph, 2, 5) == (True, [2, 4, 5], 2.0)


def test_global_cache_default_weight_name(graph):
    # No edge carries "": direct neighbours cost 0.0, farther nodes keep the hop counts of the search.
    assert graph.calc_global_cache([1])
    assert cached(graph, 1, 2) == (True, [1, 2], 0.0)
    assert cached(graph, 1, 3) == (True, [1, 3], 0.0)
    assert cached(graph, 1, 5) == (True, [1, 2, 4, 5], 3.0)


def test_global_cache_for_a_node_without_out_edges(graph):
    assert graph.calc_global_cache([5, 99], weight_name="length")
    assert cached(graph, 5, 5) == (True, [5], 0.0)
    assert cached(graph, 5, 4) == NO_ROUTE
    assert cached(graph, 99, 99) == NO_ROUTE  # outside the graph: an empty entry


def test_global_cache_entry_outlives_graph_edits_until_replaced(graph):
    assert graph.calc_global_cache([1], weight_name="length")
    graph.remove_edge(2, 4)
    assert cached(graph, 1, 4) == (True, [1, 3, 2, 4], 3.0)
    assert graph.calc_global_cache([1], cut_off=1.5, weight_name="length")
    assert cached(graph, 1, 4) == NO_ROUTE
    assert cached(graph, 1, 2) == (True, [1, 2], 10.0)  # direct edges are written beyond the cut-off


class FailingSequence(collections.abc.Sequence):
    def __len__(self):
        return 2

    def __getitem__(self, index):
        raise KeyError("boom")


@pytest.mark.parametrize(
    "o_list, line",
    [
        ("ab", "Standard exception occurred: Unable to cast Python instance of type <class 'str'>"),
        ([1, "x"], "Standard exception occurred: Unable to cast Python instance of type <class 'list'>"),
        (None, "Standard exception occurred: Unable to cast Python instance of type <class 'NoneType'>"),
        (FailingSequence(), "Python exception occurred: KeyError: 'boom'"),
    ],
)
def test_global_cache_failure_returns_false_with_one_line(graph, capfd, o_list, line):
    assert graph.calc_global_cache([1], weight_name="length")
    capfd.readouterr()
    assert graph.calc_global_cache(o_list, weight_name="length") is False
    out, err = capfd.readouterr()
    assert out == ""
    assert err.startswith(line)
    assert cached(graph, 1, 2) == (True, [1, 2], 10.0)  # earlier entries stay


def test_global_cache_weight_name_that_is_not_a_string_raises(graph):
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance"):
        graph.calc_global_cache([1], weight_name=5)


# ---- temporary cache ----


def test_del_temp_cache_empties_only_the_temporary_cache(graph):
    assert graph.del_temp_cache() is True
    fill_temp_cache(graph, [2])
    assert graph.calc_global_cache([1], weight_name="length")
    assert cached(graph, 2, 5) == (True, [2, 4, 5], 2.0)
    assert graph.del_temp_cache() is True
    assert cached(graph, 2, 5) == NO_ROUTE
    assert cached(graph, 1, 2) == (True, [1, 2], 10.0)


def test_temp_cache_holds_the_search_result_without_direct_edges(graph):
    fill_temp_cache(graph, [1])
    assert cached(graph, 1, 2) == (True, [1, 3, 2], 2.0)


# ---- has_path ----


def test_direct_edge_with_the_weight_wins_over_caches_and_cheaper_routes(graph):
    assert graph.has_path(1, 2, True, INF, "length") == (True, [1, 2], 10.0)  # empty caches
    assert graph.has_path(1, 2, False, INF, "length") == (True, [1, 2], 10.0)
    assert graph.calc_global_cache([1], weight_name="time")
    assert graph.has_path(1, 2, True, INF, "length") == (True, [1, 2], 10.0)


def test_direct_edge_without_the_weight_is_searched_as_one(graph):
    graph.add_edge(1, 4, {"time": 1.0})
    # "length" no longer describes every edge: the search's view weighs the lacking edge 1.0
    assert graph.has_path(1, 4, False, INF, "length") == (True, [1, 4], 1.0)
    assert graph.has_path(1, 4, True, INF, "length") == NO_ROUTE  # empty caches, no search


@pytest.mark.parametrize("use_cache", [False, True])
def test_same_start_and_end(graph, use_cache):
    expected = (True, [1], 0.0) if not use_cache else NO_ROUTE
    assert graph.has_path(1, 1, use_cache, INF, "length") == expected
    fill_temp_cache(graph, [1])
    assert graph.has_path(1, 1, True, INF, "length") == (True, [1], 0.0)


def test_global_entry_hides_the_temporary_one(graph):
    fill_temp_cache(graph, [1])
    assert cached(graph, 1, 5) == (True, [1, 3, 2, 4, 5], 4.0)
    assert graph.calc_global_cache([1], cut_off=2.0, weight_name="length")
    assert cached(graph, 1, 5) == NO_ROUTE  # global has 1 but not 5; temp is not consulted
    fill_temp_cache(graph, [2])
    assert cached(graph, 2, 5) == (True, [2, 4, 5], 2.0)  # global lacks 2: temp answers


def test_search_respects_cut_off_and_weight(graph):
    assert graph.has_path(1, 5, False, INF, "length") == (True, [1, 3, 2, 4, 5], 4.0)
    assert graph.has_path(1, 5, False, INF, "time") == (True, [1, 2, 4, 5], 3.0)
    assert graph.has_path(1, 5, False, 1.0, "length") == NO_ROUTE
    assert graph.has_path(5, 1, False, INF, "length") == NO_ROUTE


@pytest.mark.parametrize("use_cache", [False, True])
@pytest.mark.parametrize("o, d", [(1, 42), (42, 1), (42, 43)])
def test_nodes_outside_the_graph(graph, o, d, use_cache, capfd):
    assert graph.has_path(o, d, use_cache, INF, "length") == NO_ROUTE
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize(
    "args",
    [("1", 2), (1, 2.5), (1, 2, "yes"), (1, 2, False, "far"), (1, 2, False, INF, 3)],
    ids=["string-o", "float-d", "use_cache", "cut_off", "weight_name"],
)
def test_has_path_never_raises(graph, capfd, args):
    assert graph.has_path(*args) == NO_ROUTE
    out, err = capfd.readouterr()
    assert out == ""
    assert err.startswith("Standard exception caught: Unable to cast Python instance of type ")
    assert err.count("\n") == 1

"""Single queries on the calling thread: one-source, set-of-sources and point-to-point searches."""

import math

import pytest

import ventrel

CAST_ERROR = "Unable to cast Python instance of type "
# The C++ types a failed conversion names, as pybind11 spells them.
INT, DOUBLE, IDS = "int", "double", "std::vector<int, std::allocator<int> >"
STRING = "std::__cxx11::basic_string<char, std::char_traits<char>, std::allocator<char> >"


def graph_of(edges):
    g = ventrel.GraphAlgorithmInterface()
    for u, v, attrs in edges:
        g.add_edge(u, v, attrs)
    return g


@pytest.fixture
def roads():
    """Weight "l" on every edge, "t" on two (never full): by "l" the direct edge 1->4 is dearer
    than the detour 1->2->4."""
    return graph_of([
        (1, 2, {"l": 1.0}),
        (2, 4, {"l": 2.0, "t": 10.0}),
        (1, 4, {"l": 5.0, "t": 0.5}),
        (4, 5, {"l": 1.0}),
        (2, 3, {"l": 7.0}),
        (6, 1, {"l": 1.0}),
    ])


# ---- one source, every reachable node ----

def test_single_source_costs_follow_the_full_weight(roads):
    costs = roads.single_source_cost(1, weight_name="l")
    assert type(costs) is dict
    assert costs == {1: 0.0, 2: 1.0, 4: 3.0, 5: 4.0, 3: 8.0}
    # Keys come in the order the nodes were numbered (first appearance in an added edge).
    assert list(costs) == [1, 2, 4, 5, 3]


@pytest.mark.parametrize("weight_name", ["", "t", "missing"])
def test_names_that_are_not_full_give_hop_counts(roads, weight_name):
    assert roads.single_source_cost(1, weight_name=weight_name) == {1: 0.0, 2: 1.0, 4: 1.0, 5: 2.0, 3: 2.0}
    assert roads.single_source_cost(1) == roads.single_source_cost(1, weight_name=weight_name)


def test_single_source_path_and_all(roads):
    paths = roads.single_source_path(1, weight_name="l")
    assert isinstance(paths, ventrel.MapIntToListInt)
    assert dict(paths) == {1: [1], 2: [1, 2], 4: [1, 2, 4], 5: [1, 2, 4, 5], 3: [1, 2, 3]}

    both = roads.single_source_all(1, weight_name="l")
    assert isinstance(both, ventrel.dis_and_path)
    assert both.cost == roads.single_source_cost(1, weight_name="l")
    assert dict(both.paths) == dict(paths)


def test_equal_costs_leave_the_heap_in_dense_index_order():
    # Node 3 is numbered before node 2, so it is settled first and its route to 4 stands:
    # the later, equally cheap route through 2 does not replace it (strict relaxation).
    g = graph_of([(1, 3, {"l": 1.0}), (1, 2, {"l": 1.0}), (2, 4, {"l": 1.0}), (3, 4, {"l": 1.0})])
    assert g.single_source_path(1, weight_name="l")[4] == [1, 3, 4]
    assert g.single_source_all(1, weight_name="l").paths[4] == [1, 3, 4]
    assert g.multi_source_path([1], weight_name="l")[4] == [1, 3, 4]


def test_cut_off_is_inclusive_and_nodes_at_it_are_expanded():
    g = graph_of([(1, 2, {"l": 2.0}), (2, 3, {"l": 0.0}), (3, 4, {"l": 0.5})])
    assert g.single_source_cost(1, cut_off=2.0, weight_name="l") == {1: 0.0, 2: 2.0, 3: 2.0}
    assert set(g.single_source_path(1, cut_off=2, weight_name="l")) == {1, 2, 3}  # int cut-off
    assert g.single_source_cost(1, cut_off=1.999, weight_name="l") == {1: 0.0}


def test_negative_cut_off_leaves_nothing_but_the_path_shortcut(roads):
    assert roads.single_source_cost(1, cut_off=-1.0) == {}
    assert len(roads.single_source_path(1, cut_off=-1.0)) == 0
    assert dict(roads.single_source_path(1, target=1, cut_off=-1.0)) == {1: [1]}


def test_target_stops_the_search_with_provisional_values():
    # When 2 is settled, 3 is known only through the direct edge (5.0, finally 3.0 via 4)
    # and 5 has not been reached at all.
    g = graph_of([(1, 2, {"l": 1.5}), (1, 3, {"l": 5.0}), (1, 4, {"l": 2.0}), (4, 3, {"l": 1.0}),
                  (3, 5, {"l": 1.0})])
    assert g.single_source_cost(1, target=2, weight_name="l") == {1: 0.0, 2: 1.5, 3: 5.0, 4: 2.0}
    assert dict(g.single_source_path(1, target=2, weight_name="l")) == {
        1: [1], 2: [1, 2], 3: [1, 3], 4: [1, 4]}
    assert g.single_source_cost(1, weight_name="l")[3] == 3.0


def test_target_among_the_sources():
    # Dense numbering: 3, 4, 1, 2. The cost search seeds every source and stops when the target
    # leaves the heap, after the sources numbered before it were expanded; path searches answer
    # at once with the target alone.
    g = graph_of([(3, 4, {"l": 1.0}), (1, 2, {"l": 1.0})])
    assert g.multi_source_cost([1, 3], target=1, weight_name="l") == {3: 0.0, 4: 1.0, 1: 0.0}
    assert dict(g.multi_source_path([1, 3], target=1, weight_name="l")) == {1: [1]}
    both = g.multi_source_all([1, 3], target=1, weight_name="l")
    assert (both.cost, dict(both.paths)) == ({1: 0.0}, {1: [1]})
    assert g.single_source_cost(3, target=3) == {3: 0.0}
    # The shortcut makes no look-up, so even an unknown target answers.
    assert dict(g.multi_source_path([1, 99], target=99)) == {99: [99]}
    assert g.multi_source_all([1, 99], target=99).cost == {99: 0.0}


def test_unknown_nodes(roads):
    assert roads.single_source_cost(99) == {}
    assert len(roads.single_source_path(99)) == 0
    assert roads.multi_source_cost([99, 6], weight_name="l") == roads.single_source_cost(6, weight_name="l")
    # An unknown target is never met: the search runs to exhaustion.
    assert roads.single_source_cost(1, target=99) == roads.single_source_cost(1)


def test_node_without_outgoing_edges_reaches_only_itself(roads):
    assert roads.single_source_cost(5) == {5: 0.0}
    assert dict(roads.single_source_path(3)) == {3: [3]}


# ---- one search from a set of sources ----

def test_multi_source_takes_the_nearest_source(roads):
    costs = roads.multi_source_cost([4, 6], weight_name="l")
    assert costs == {6: 0.0, 1: 1.0, 2: 2.0, 4: 0.0, 5: 1.0, 3: 9.0}
    paths = roads.multi_source_path([4, 6], weight_name="l")
    assert paths[5] == [4, 5] and paths[3] == [6, 1, 2, 3]
    both = roads.multi_source_all([6, 4, 6], weight_name="l")  # a repeated source changes nothing
    assert both.cost == costs and dict(both.paths) == dict(paths)


def test_empty_source_list(roads):
    assert roads.multi_source_cost([]) == {}
    assert len(roads.multi_source_path([])) == 0
    both = roads.multi_source_all([])
    assert both.cost == {} and len(both.paths) == 0


@pytest.mark.parametrize("method", ["dijkstra", "BFS", ""])
def test_other_methods_give_empty_results_of_the_right_type(roads, method):
    for query, first in [("single_source", 1), ("multi_source", [1])]:
        costs = getattr(roads, f"{query}_cost")(first, method=method)
        paths = getattr(roads, f"{query}_path")(first, method=method)
        both = getattr(roads, f"{query}_all")(first, method=method)
        assert type(costs) is dict and costs == {}
        assert isinstance(paths, ventrel.MapIntToListInt) and len(paths) == 0
        assert isinstance(both, ventrel.dis_and_path)
        assert both.cost == {} and len(both.paths) == 0


# ---- argument conversion ----

@pytest.mark.parametrize("call, type_name, cpp_type", [
    (lambda g: g.single_source_cost(3.0), "float", INT),
    (lambda g: g.single_source_path(2**31), "int", INT),
    (lambda g: g.single_source_all("1"), "str", INT),
    (lambda g: g.single_source_cost(1, cut_off="far"), "str", DOUBLE),
    (lambda g: g.single_source_cost(1, target=2.0), "float", INT),
    (lambda g: g.single_source_cost(1, method=None), "NoneType", STRING),
    (lambda g: g.single_source_cost(1, weight_name=5), "int", STRING),
    (lambda g: g.multi_source_cost([1, 2.0]), "list", IDS),
    (lambda g: g.multi_source_path("12"), "str", IDS),
    (lambda g: g.multi_source_all(7), "int", IDS),
    (lambda g: g.shortest_path_cost("a", 4), "str", INT),
    (lambda g: g.shortest_path_cost(1.0, 4), "float", INT),
    (lambda g: g.shortest_path_path(1, 4, weight_name=3), "int", STRING),
    # Arguments convert in parameter order: the start fails before the cut-off is looked at.
    (lambda g: g.single_source_cost(1.5, cut_off="far"), "float", INT),
])
def test_arguments_that_do_not_convert(roads, call, type_name, cpp_type):
    with pytest.raises(RuntimeError) as failure:
        call(roads)
    assert str(failure.value) == f"{CAST_ERROR}<class '{type_name}'> to C++ type '{cpp_type}'"


def test_integer_like_arguments_convert(roads):
    np = pytest.importorskip("numpy")
    assert roads.single_source_cost(np.int32(1), cut_off=np.float32(1.0), weight_name="l") == {1: 0.0, 2: 1.0}
    assert roads.single_source_cost(True) == roads.single_source_cost(1)


SERIES_CALLS = {
    "multi_source_cost": lambda g, ids: g.multi_source_cost(ids, weight_name="l"),
    "multi_single_source_cost": lambda g, ids: g.multi_single_source_cost(ids, weight_name="l", num_thread=2),
    "cost_matrix": lambda g, ids: g.cost_matrix(ids, ids, weight_name="l").tolist(),
    "path_dict": lambda g, ids: g.path_dict(ids, [5], weight_name="l"),
    "path_dict_pairwise": lambda g, ids: g.path_dict_pairwise(ids, ids[::-1], weight_name="l"),
    "RouteIndex.cost_matrix": lambda g, ids: g.route_index("l").cost_matrix(ids, ids).tolist(),
    "RouteIndex.pair_costs": lambda g, ids: g.route_index("l").pair_costs(ids, ids[::-1]).tolist(),
}


@pytest.mark.parametrize("call", SERIES_CALLS.values(), ids=SERIES_CALLS.keys())
def test_a_series_of_ids_is_read_by_position(roads, call):
    """A Series' [] reads by index label: read that way, an index of 2, 0, 1 would reorder the ids, and
    one without the label 0 would fail."""
    pd = pytest.importorskip("pandas")
    ids = [6, 2, 4]
    for index in ([2, 0, 1], ["a", "b", "c"], [10, 11, 12]):
        assert call(roads, pd.Series(ids, index=index)) == call(roads, ids)


def test_a_series_that_holds_no_ids_does_not_convert(roads):
    pd = pytest.importorskip("pandas")
    with pytest.raises(RuntimeError) as failure:
        roads.cost_matrix(pd.Series([1.5]), [1])
    assert str(failure.value) == f"{CAST_ERROR}<class 'pandas.Series'> to C++ type '{IDS}'"


# ---- point to point ----

def test_shortest_path_takes_the_cheaper_detour(roads):
    assert roads.shortest_path_cost(1, 4, weight_name="l") == 3.0
    assert roads.shortest_path_path(1, 4, weight_name="l") == [1, 2, 4]
    result = roads.shortest_path_all(6, 5, weight_name="l")
    assert type(result) is tuple and result == (5.0, [6, 1, 2, 4, 5])
    assert type(roads.shortest_path_cost(1, 4)) is float
    assert type(roads.shortest_path_path(1, 4)) is list


def test_shortest_path_with_a_partial_weight_keeps_the_values_it_has(roads):
    # Unlike the dense searches, the point-to-point search weighs an edge that carries the name
    # by its value and counts 1.0 for the others.
    assert roads.shortest_path_all(1, 5, weight_name="t") == (1.5, [1, 4, 5])
    assert roads.shortest_path_all(2, 4, weight_name="t") == (10.0, [2, 4])
    assert roads.shortest_path_all(1, 3, weight_name="t") == (2.0, [1, 2, 3])
    assert roads.single_source_cost(1, weight_name="t")[5] == 2.0
    assert roads.shortest_path_all(1, 5) == (2.0, [1, 4, 5])


def test_a_name_full_for_the_first_edge_only_falls_back_to_hop_counts():
    # "t" was full while only 1->2 existed; once an edge lacks it, its searches count hops.
    g = graph_of([(1, 2, {"t": 4.0}), (2, 3, {"l": 1.0}), (1, 3, {"t": 1.0})])
    assert g.single_source_cost(1, weight_name="t") == {1: 0.0, 2: 1.0, 3: 1.0}
    assert g.single_source_cost(1) == {1: 0.0, 2: 1.0, 3: 1.0}


def test_shortest_path_from_a_node_to_itself(roads):
    assert roads.shortest_path_all(3, 3) == (0.0, [3])
    assert roads.shortest_path_path(6, 6, weight_name="l") == [6]


@pytest.mark.parametrize("source, target, message", [
    (99, 1, "source node not in graph"),
    (99, 98, "source node not in graph"),  # the source is checked first
    (1, 99, "target node not in graph"),
    (5, 1, "not find path"),  # 5 has no outgoing edge
    (4, 6, "not find path"),  # 6 has no incoming edge
])
def test_shortest_path_errors(roads, source, target, message):
    for query in (roads.shortest_path_cost, roads.shortest_path_path, roads.shortest_path_all):
        with pytest.raises(RuntimeError, match=f"^{message}$"):
            query(source, target, weight_name="l")


def test_shortest_path_endpoints_are_nodes_of_the_ordinary_edge_store():
    g = graph_of([(1, 2, {"l": 1.0}), (2, 3, {"l": 1.0}), (3, 4, {"l": 1.0})])
    g.set_centroid(2)  # its edges leave the ordinary store, and it with them
    with pytest.raises(RuntimeError, match="^source node not in graph$"):
        g.shortest_path_cost(2, 4)
    with pytest.raises(RuntimeError, match="^not find path$"):
        g.shortest_path_cost(1, 4)
    g.remove_edge(3, 4)  # 3 keeps its (empty) entry: it is still a node
    with pytest.raises(RuntimeError, match="^not find path$"):
        g.shortest_path_cost(3, 4)
    assert g.shortest_path_all(4, 4) == (0.0, [4])  # 4 keeps its (empty) entry as an edge end


def test_infinite_cost_is_no_path():
    g = graph_of([(1, 2, {"l": math.inf})])
    with pytest.raises(RuntimeError, match="^not find path$"):
        g.shortest_path_cost(1, 2, weight_name="l")
    assert g.single_source_cost(1, weight_name="l") == {1: 0.0}


@pytest.mark.parametrize("name, annotation", [
    ("shortest_path_cost", "-> float"),
    ("shortest_path_path", "-> list[int]"),
    ("shortest_path_all", "-> tuple[float, list[int]]"),
    ("single_source_cost", "-> dict"),
    ("multi_source_cost", "-> dict"),
    ("single_source_path", "-> ventrel.MapIntToListInt"),
    ("multi_source_all", "-> ventrel.dis_and_path"),
    ("multi_single_source_cost", "-> list[dict[int, float]]"),
    ("multi_multi_source_cost", "-> list[dict[int, float]]"),
    ("multi_single_source_path", "-> list[ventrel.MapIntToListInt]"),
    ("multi_multi_source_all", "-> list[ventrel.dis_and_path]"),
])
def test_return_annotations(name, annotation):
    assert annotation in getattr(ventrel.GraphAlgorithmInterface, name).__doc__


def test_cost_dicts_keep_their_keys_after_edits_and_after_the_graph_is_gone():
    # The int keys of node ids are kept by the graph between calls and shared with every dict.
    g = graph_of([(5, -1, {"l": 1.0}), (-1, 7, {"l": 2.0})])
    first = [g.single_source_cost(5, weight_name="l"), g.single_source_cost(5)]
    g.add_edge(7, 2**31 - 1, {"l": 4.0})
    g.add_edge(2**31 - 1, -(2**31), {"l": 8.0})
    later = g.multi_single_source_cost([5, 5], weight_name="l", num_thread=2) + [g.single_source_cost(5)]
    del g
    assert first == [{5: 0.0, -1: 1.0, 7: 3.0}, {5: 0.0, -1: 1.0, 7: 2.0}]
    everything = {5: 0.0, -1: 1.0, 7: 3.0, 2**31 - 1: 7.0, -(2**31): 15.0}
    assert [list(d.items()) for d in later] == [list(everything.items())] * 2 + \
        [[(5, 0.0), (-1, 1.0), (7, 2.0), (2**31 - 1, 3.0), (-(2**31), 4.0)]]

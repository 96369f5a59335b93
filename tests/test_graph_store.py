"""Building, editing and inspecting a graph from Python."""

import subprocess
import sys

import numpy as np
import pytest

import ventrel
from sanitizer_build import UNDER_SANITIZER

CAST_ERROR = "Unable to cast Python instance of type "
INVALID_FORMAT = "Error: Invalid edge format.\n"
NOT_INT = "Error: Node IDs must be of type 'int'.\n"
NOT_PAIR = "Error: Each edge must be a tuple of (start, end).\n"


def info(graph):
    data = graph.get_graph_info()
    return data["number_of_node"], data["number_of_link"]


def has_edge(graph, start, end):
    return "error" not in graph.get_link_info(start, end)


@pytest.fixture
def graph():
    return ventrel.GraphAlgorithmInterface()


def test_new_graph_is_empty():
    assert ventrel.CGraph().get_graph_info() == {"number_of_node": 0, "number_of_link": 0}
    assert list(ventrel.CGraph().get_graph_info()) == ["number_of_node", "number_of_link"]


def test_added_edges_are_inspectable(graph):
    graph.add_edge(1, 2, {"l": 3.0, "t": 1})
    graph.add_edge(2, 3)
    graph.add_edge(1, 3, {"l": 9.0})
    assert info(graph) == (3, 3)
    assert graph.get_link_info(1, 2) == {"l": 3.0, "t": 1.0}
    assert type(graph.get_link_info(1, 2)["t"]) is float
    assert graph.get_link_info(2, 3) == {}
    assert graph.get_link_info(2, 1) == {"error": "No edge between 2 and 1"}
    assert [graph.get_node_info(n) for n in (1, 2, 3)] == [{"out_degree": 2}, {"out_degree": 1}, {"out_degree": 0}]


def test_duplicate_edge_keeps_first_attributes(graph):
    graph.add_edge(1, 2, {"l": 5.0})
    graph.add_edge(1, 2, {"l": 9.0, "t": 1.0})
    graph.add_edges([(1, 2, {"l": 7.0})])
    assert info(graph) == (2, 1)
    assert graph.get_link_info(1, 2) == {"l": 5.0}
    assert graph.single_source_cost(1, weight_name="l") == {1: 0.0, 2: 5.0}


def test_self_loop_is_an_edge(graph):
    graph.add_edge(5, 5, {"l": 1.0})
    assert info(graph) == (1, 1)
    assert graph.get_link_info(5, 5) == {"l": 1.0}
    assert graph.get_node_info(5) == {"out_degree": 1}
    graph.remove_edge(5, 5)
    assert info(graph) == (1, 0)


def test_removal_keeps_nodes_and_counts_once(graph):
    graph.add_edges([(1, 2, {"l": 1.0}), (2, 3, {"l": 1.0})])
    graph.remove_edge(1, 2)
    assert info(graph) == (3, 1)
    assert graph.get_link_info(1, 2) == {"error": "No edge between 1 and 2"}
    assert graph.get_node_info(1) == {"out_degree": 0}
    graph.remove_edge(1, 2)
    graph.remove_edge(7, 8)
    graph.remove_edges([(3, 2), (2, 3)])
    assert info(graph) == (3, 0)
    assert graph.single_source_cost(1, weight_name="l") == {1: 0.0}


def test_removed_edge_can_be_added_again(graph):
    graph.add_edge(1, 2, {"l": 5.0})
    graph.remove_edge(1, 2)
    graph.add_edge(1, 2, {"l": 2.0})
    assert info(graph) == (2, 1)
    assert graph.get_link_info(1, 2) == {"l": 2.0}
    # the removal lowered the count of "l" with the link count, so the re-added edge is in its view
    assert graph.single_source_cost(1, weight_name="l") == {1: 0.0, 2: 2.0}
    assert graph.shortest_path_cost(1, 2, "l") == 2.0
    graph.add_edge(2, 3, {"l": 1.0})
    assert graph.single_source_cost(2, weight_name="l") == {2: 0.0, 3: 1.0}


def test_node_and_link_errors(graph):
    graph.add_edge(-1, 2)
    assert graph.get_node_info(7) == {"error": "Node 7 does not exist"}
    assert graph.get_link_info(-5, 9) == {"error": "Node -5 does not exist"}
    assert graph.get_link_info(-1, 9) == {"error": "Node 9 does not exist"}
    assert graph.get_link_info(2, -1) == {"error": "No edge between 2 and -1"}


@pytest.mark.parametrize("args", [("x",), (1.0,), (2 ** 31,), (None,)])
def test_node_info_reports_invalid_ids(graph, args):
    graph.add_edge(1, 2)
    result = graph.get_node_info(*args)
    assert list(result) == ["error"]
    assert result["error"].startswith("Invalid node ID type: " + CAST_ERROR)


@pytest.mark.parametrize("args", [("x", 2), (1, "y"), (1, 2 ** 31), (-2 ** 31 - 1, 2), (1.5, 2)])
def test_link_info_reports_invalid_ids(graph, args):
    graph.add_edge(1, 2)
    result = graph.get_link_info(*args)
    assert list(result) == ["error"]
    assert result["error"].startswith("Invalid node ID type: " + CAST_ERROR)


def test_inspection_accepts_integer_like_ids(graph):
    graph.add_edge(1, 2, {"l": 1.0})
    assert graph.get_node_info(np.int64(1)) == {"out_degree": 1}
    assert graph.get_link_info(True, np.int32(2)) == {"l": 1.0}


# --- weight names that every edge carries, seen through the searches -------------------


def test_weight_carried_by_every_edge_gives_weighted_costs(graph):
    graph.add_edges([(1, 2, {"l": 5.0, "t": 1.0}), (2, 3, {"l": 7.0, "t": 2.0}), (1, 3, {"l": 20.0, "t": 9.0})])
    assert graph.single_source_cost(1, weight_name="l") == {1: 0.0, 2: 5.0, 3: 12.0}
    assert graph.single_source_cost(1, weight_name="t") == {1: 0.0, 2: 1.0, 3: 3.0}
    assert graph.single_source_cost(1) == {1: 0.0, 2: 1.0, 3: 1.0}


def test_weight_missing_from_an_early_edge_gives_hop_counts(graph):
    graph.add_edges([(1, 2, {"l": 5.0}), (2, 3, {"l": 7.0, "t": 4.0}), (3, 4, {"l": 1.0, "t": 4.0})])
    assert graph.single_source_cost(1, weight_name="t") == {1: 0.0, 2: 1.0, 3: 2.0, 4: 3.0}
    assert graph.single_source_cost(1, weight_name="L") == {1: 0.0, 2: 1.0, 3: 2.0, 4: 3.0}


def test_weight_falls_back_to_hop_counts_after_an_edge_lacks_it(graph):
    graph.add_edges([(1, 2, {"l": 5.0}), (2, 3, {"l": 7.0})])
    graph.add_edge(3, 4, {"t": 1.0})
    graph.add_edge(4, 5, {"l": 2.0})
    # "l" no longer describes every edge: its searches count hops over all of them
    hops = {1: 0.0, 2: 1.0, 3: 2.0, 4: 3.0, 5: 4.0}
    assert graph.single_source_cost(1, weight_name="l") == hops
    assert graph.single_source_cost(1) == hops
    assert graph.shortest_path_all(1, 5, "l") == (15.0, [1, 2, 3, 4, 5])  # the lacking edge weighs 1.0
    # once the edge lacking "l" is gone, every edge carries it again and new edges join its view
    graph.remove_edge(3, 4)
    graph.add_edge(3, 6, {"l": 3.0})
    assert graph.single_source_cost(1, weight_name="l") == {1: 0.0, 2: 5.0, 3: 12.0, 6: 15.0}


def test_removal_takes_the_edge_out_of_the_weighted_view(graph):
    graph.add_edges([(1, 2, {"l": 1.0}), (2, 3, {"l": 1.0}), (1, 3, {"l": 5.0})])
    graph.remove_edge(2, 3)
    assert graph.single_source_cost(1, weight_name="l") == {1: 0.0, 2: 1.0, 3: 5.0}
    assert graph.single_source_cost(2, weight_name="l") == {2: 0.0}


def test_graphs_do_not_share_edges():
    first, second = ventrel.GraphAlgorithmInterface(), ventrel.GraphAlgorithmInterface()
    first.add_edge(1, 2, {"l": 1.0})
    second.add_edge(2, 3, {"l": 1.0})
    assert first.single_source_cost(1, weight_name="l") == {1: 0.0, 2: 1.0}
    assert info(second) == (2, 1)


# --- bulk addition and removal: native-stdout messages ------------------------------------


@pytest.mark.parametrize("edges, present, absent, message", [
    ([(1, 2), (2, 3, {"l": 1.5}), ("a", 4), (4, 5)], [(1, 2), (2, 3)], [(4, 5)], INVALID_FORMAT),
    ([[1, 2], [2, 3]], [(1, 2), (2, 3)], [], ""),
    ([(1, 2, {"l": 1.0}), (2, 3, {1: 1.0}), (3, 4)], [(1, 2)], [(2, 3), (3, 4)], INVALID_FORMAT),
    ([(1, 2, {"l": "x"})], [], [(1, 2)], INVALID_FORMAT),
    ([(1, 2, [("l", 1.0)])], [], [(1, 2)], INVALID_FORMAT),
    ([(1, 2 ** 31)], [], [], INVALID_FORMAT),
    ([(1.0, 2)], [], [], INVALID_FORMAT),
    ([("a",)], [], [], INVALID_FORMAT),
    ([(np.int64(1), np.int32(2), {"l": np.float32(0.5)})], [(1, 2)], [], ""),
    ([], [], [], ""),
])
def test_add_edges(capfd, edges, present, absent, message):
    graph = ventrel.CGraph()
    graph.add_edges(edges)
    assert capfd.readouterr() == (message, "")
    assert info(graph)[1] == len(present)
    for edge in present:
        assert has_edge(graph, *edge)
    for start, end in absent:
        assert graph.get_link_info(start, end)["error"] in (
            f"No edge between {start} and {end}", f"Node {start} does not exist", f"Node {end} does not exist")


@pytest.mark.parametrize("edge, attrs", [
    ((1, 2, {"l": 1.0}, "x"), {}),
    ((1, 2, "anything"), None),
    ((1, 2, None, None), {}),
    ((1, 2), {}),
])
def test_add_edges_reads_attributes_only_from_three_item_elements(capfd, edge, attrs):
    graph = ventrel.CGraph()
    graph.add_edges([edge])
    if attrs is None:
        assert capfd.readouterr().out == INVALID_FORMAT
        assert info(graph) == (0, 0)
    else:
        assert capfd.readouterr().out == ""
        assert graph.get_link_info(1, 2) == attrs


@pytest.mark.parametrize("bad, error", [
    (5, TypeError),
    (None, TypeError),
    ((1,), IndexError),
])
def test_add_edges_propagates_element_errors_after_earlier_edges(capfd, bad, error):
    graph = ventrel.CGraph()
    with pytest.raises(error):
        graph.add_edges([(1, 2), bad, (3, 4)])
    assert capfd.readouterr() == ("", "")
    assert info(graph) == (2, 1)


@pytest.mark.parametrize("edges, removed, message", [
    ([(1, 2), [2, 3]], 2, ""),
    ([(1, 2), (2, 3, 4), (3, 4)], 1, NOT_PAIR),
    ([(1,), (1, 2)], 0, NOT_PAIR),
    ([(1, 2), (2.0, 3), (3, 4)], 1, NOT_INT),
    ([(1, np.int64(2))], 0, NOT_INT),
    ([(1, "2")], 0, NOT_INT),
    ([(1, 2), (2 ** 31, 3), (3, 4)], 1, INVALID_FORMAT),
    ([(True, 2)], 1, ""),
    ([(9, 9), (1, 2)], 1, ""),
])
def test_remove_edges(capfd, edges, removed, message):
    graph = ventrel.CGraph()
    graph.add_edges([(1, 2), (2, 3), (3, 4)])
    graph.remove_edges(edges)
    assert capfd.readouterr() == (message, "")
    assert info(graph) == (4, 3 - removed)


def test_remove_edges_propagates_non_iterable_element(capfd):
    graph = ventrel.CGraph()
    graph.add_edges([(1, 2), (2, 3)])
    with pytest.raises(TypeError):
        graph.remove_edges([(1, 2), 7, (2, 3)])
    assert capfd.readouterr() == ("", "")
    assert info(graph) == (3, 1)


@pytest.mark.parametrize("start, end", [(1.0, 2), (1, np.int64(2)), ("1", 2), (None, 2)])
def test_remove_edge_needs_python_ints(capfd, start, end):
    graph = ventrel.CGraph()
    graph.add_edge(1, 2)
    graph.remove_edge(start, end)
    assert capfd.readouterr() == (NOT_INT, "")
    assert info(graph) == (2, 1)


def test_remove_edge_refuses_ids_outside_32_bits(capfd):
    graph = ventrel.CGraph()
    graph.add_edge(1, 2)
    with pytest.raises(RuntimeError, match=CAST_ERROR):
        graph.remove_edge(1, 2 ** 31)
    graph.remove_edge(True, 2)
    assert capfd.readouterr() == ("", "")
    assert info(graph) == (2, 0)


def test_messages_are_one_line_per_call(capfd):
    graph = ventrel.CGraph()
    graph.add_edges([("x", 1)])
    graph.remove_edge(1.0, 2)
    graph.remove_edges([(1, 2, 3)])
    assert capfd.readouterr().out == INVALID_FORMAT + NOT_INT + NOT_PAIR


# --- single additions: bad input raises the cast error and changes nothing ---------------


@pytest.mark.parametrize("args, message", [
    pytest.param((2 ** 31, 1), "<class 'int'> to C++ type 'int'", id="start-above-32-bit"),
    pytest.param((1, -2 ** 31 - 1), "<class 'int'> to C++ type 'int'", id="end-below-32-bit"),
    pytest.param(("a", 1), "<class 'str'> to C++ type 'int'", id="str-start"),
    pytest.param((1.0, 2), "<class 'float'> to C++ type 'int'", id="float-start"),
    pytest.param((1, None), "<class 'NoneType'> to C++ type 'int'", id="none-end"),
    pytest.param((1, 2, {1: 2.0}), "<class 'dict'> to C++ type 'AttributeMap'", id="int-key"),
    pytest.param((1, 2, {"l": "x"}), "<class 'dict'> to C++ type 'AttributeMap'", id="str-value"),
    pytest.param((1, 2, {"l": None}), "<class 'dict'> to C++ type 'AttributeMap'", id="none-value"),
    pytest.param((1, 2, {"l": 1.0, ("t",): 2.0}), "<class 'dict'> to C++ type 'AttributeMap'", id="tuple-key"),
])
def test_add_edge_refuses_bad_input(capfd, args, message):
    graph = ventrel.CGraph()
    with pytest.raises(RuntimeError) as failure:
        graph.add_edge(*args)
    assert str(failure.value) == CAST_ERROR + message
    assert info(graph) == (0, 0)
    assert capfd.readouterr() == ("", "")


@pytest.mark.parametrize("start, end, attrs, stored", [
    (np.int64(1), np.int32(2), {"l": np.float64(2.5)}, {"l": 2.5}),
    (True, 2, {"l": True, "t": 3}, {"l": 1.0, "t": 3.0}),
    (2 ** 31 - 1, -2 ** 31, {}, {}),
])
def test_add_edge_converts_integer_like_input(start, end, attrs, stored):
    graph = ventrel.CGraph()
    graph.add_edge(start, end, attrs)
    assert graph.get_link_info(int(start), int(end)) == stored


# The edges are added in batches so that no large Python list outlives the build, and every query
# view is built before the release: the views must go back to the system too. A first trajectory
# graph imports pandas, which stays: it is made before the first measure.
RELEASE_SCRIPT = """
import gc
import ventrel
ventrel.GraphTavrin()

def rss_mb():
    with open("/proc/self/status") as status:
        return next(int(line.split()[1]) for line in status if line.startswith("VmRSS")) / 1024

def build(cls, side):
    g = cls()
    for r in range(side):
        edges = []
        for c in range(side - 1):
            a, b = r * side + c, r * side + c + 1
            edges += [(a, b, {"l": 1.0 + c % 3, "t": 2.0}), (b, a, {"l": 1.0, "t": 2.0})]
        g.add_edges(edges)
    g.single_source_cost(0, weight_name="l")
    g.single_source_cost(0, weight_name="")
    g.shortest_path_cost(0, side - 1, "l")
    return g

for cls in (ventrel.GraphAlgorithmInterface, ventrel.GraphTavrin):
    gc.collect()
    before = rss_mb()
    g = build(cls, 400)
    grown = rss_mb() - before
    del g
    gc.collect()
    kept = rss_mb() - before
    assert grown > 50, grown
    assert kept < 0.1 * grown, (cls.__name__, grown, kept)
print("released")
"""


# AddressSanitizer keeps freed memory in quarantine: nothing goes back to the system under it.
@pytest.mark.skipif(UNDER_SANITIZER, reason="freed memory is quarantined")
def test_released_graph_hands_its_memory_back():
    done = subprocess.run([sys.executable, "-c", RELEASE_SCRIPT], capture_output=True, text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    assert done.stdout == "released\n"

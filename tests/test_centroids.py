"""Centroid nodes: routes may start or end at them but do not pass through them."""

import contextlib
import io

import numpy as np
import pytest

import ventrel


@pytest.fixture
def chain():
    """1 -> 2 -> 3 plus a dearer direct 1 -> 3, all carrying "l"."""
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges([(1, 2, {"l": 5.0}), (2, 3, {"l": 7.0}), (1, 3, {"l": 20.0})])
    return graph


def test_centroid_leaves_the_searches_and_the_ordinary_edges(chain, capsys):
    chain.set_centroid(2)
    assert capsys.readouterr() == ("", "")
    assert chain.single_source_cost(1, weight_name="l") == {1: 0.0, 3: 20.0}
    assert chain.single_source_cost(1) == {1: 0.0, 3: 1.0}
    assert chain.single_source_cost(2, weight_name="l") == {2: 0.0}
    assert chain.get_link_info(1, 2) == {"error": "No edge between 1 and 2"}
    assert chain.get_link_info(2, 3) == {"error": "No edge between 2 and 3"}
    assert chain.get_link_info(1, 3) == {"l": 20.0}
    assert chain.get_node_info(1) == {"out_degree": 1}
    assert chain.get_node_info(2) == {"out_degree": 0}
    assert chain.get_graph_info() == {"number_of_node": 3, "number_of_link": 3}


def test_node_whose_only_successor_is_a_centroid_has_out_degree_zero():
    graph = ventrel.CGraph()
    graph.add_edges([(1, 2), (2, 3)])
    graph.set_centroid(2)
    assert graph.get_node_info(1) == {"out_degree": 0}


def test_marking_twice_warns_and_changes_nothing(chain, capsys):
    chain.set_centroid(2)
    chain.set_centroid(2)
    assert capsys.readouterr() == ("Warning: Node 2 is already a centroid\n", "")
    assert chain.single_source_cost(1, weight_name="l") == {1: 0.0, 3: 20.0}


def test_marking_a_missing_node_prints_an_error(chain, capsys):
    chain.set_centroid(99)
    chain.set_centroid(-4)
    assert capsys.readouterr() == ("Error: Node 99 does not exist\nError: Node -4 does not exist\n", "")
    assert chain.get_node_info(99) == {"error": "Node 99 does not exist"}
    assert chain.single_source_cost(1, weight_name="l") == {1: 0.0, 2: 5.0, 3: 12.0}


@pytest.mark.parametrize("nodes", [[4, 4], (4, 4), np.array([4, 4], dtype=np.int32)])
def test_listing_a_node_twice_marks_it_once(capsys, nodes):
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges([(3, 4, {"l": 1.0}), (4, 5, {"l": 1.0})])
    graph.set_centroids(nodes)
    assert capsys.readouterr().out == "Warning: Node 4 is already a centroid\n"
    assert graph.single_source_cost(3, weight_name="l") == {3: 0.0}


def test_each_listed_node_is_handled_on_its_own(chain, capsys):
    chain.set_centroids([7, 2, 2, 3])
    assert capsys.readouterr().out == "Error: Node 7 does not exist\nWarning: Node 2 is already a centroid\n"
    assert chain.single_source_cost(1, weight_name="l") == {1: 0.0}


def test_messages_follow_a_redirected_python_stdout(chain, capfd):
    buffer = io.StringIO()
    with contextlib.redirect_stdout(buffer):
        chain.set_centroid(8)
        chain.set_centroids([1, 1])
    assert buffer.getvalue() == "Error: Node 8 does not exist\nWarning: Node 1 is already a centroid\n"
    assert capfd.readouterr() == ("", "")


def test_edges_added_after_marking_enter_the_weighted_view(chain):
    chain.set_centroid(2)
    chain.add_edge(5, 2, {"l": 1.0})
    chain.add_edge(2, 7, {"l": 2.0})
    assert chain.get_graph_info() == {"number_of_node": 5, "number_of_link": 5}
    assert chain.get_link_info(5, 2) == {"error": "No edge between 5 and 2"}
    assert chain.get_link_info(2, 7) == {"error": "No edge between 2 and 7"}
    assert chain.single_source_cost(5, weight_name="l") == {5: 0.0, 2: 1.0, 7: 3.0}
    # the hop-count view is built from the ordinary edges only
    assert chain.single_source_cost(5) == {5: 0.0}


def test_edges_of_a_centroid_can_be_removed(chain):
    chain.set_centroid(2)
    chain.add_edge(2, 7, {"l": 2.0})
    chain.remove_edge(1, 2)
    chain.remove_edge(2, 3)
    chain.remove_edge(2, 7)
    assert chain.get_graph_info() == {"number_of_node": 4, "number_of_link": 1}
    chain.remove_edge(2, 7)
    assert chain.get_graph_info()["number_of_link"] == 1
    assert chain.single_source_cost(2, weight_name="l") == {2: 0.0}


def test_edge_between_two_centroids(capsys):
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges([(1, 2, {"l": 1.0}), (2, 3, {"l": 1.0})])
    graph.set_centroids([1, 2])
    graph.add_edge(2, 1, {"l": 4.0})
    assert capsys.readouterr().out == ""
    assert graph.single_source_cost(2, weight_name="l") == {2: 0.0, 1: 4.0}
    assert graph.single_source_cost(1, weight_name="l") == {1: 0.0}
    graph.remove_edge(2, 1)
    assert graph.get_graph_info()["number_of_link"] == 2
    assert graph.single_source_cost(2, weight_name="l") == {2: 0.0}


def test_marking_does_not_raise_for_a_node_without_edges_left(capsys):
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edge(1, 2, {"l": 1.0})
    graph.remove_edge(1, 2)
    graph.set_centroid(1)
    graph.set_centroid(2)
    assert capsys.readouterr().out == ""
    graph.add_edge(1, 2, {"l": 1.0})
    assert graph.get_link_info(1, 2) == {"error": "No edge between 1 and 2"}
    assert graph.get_graph_info() == {"number_of_node": 2, "number_of_link": 1}


def test_two_edge_route_between_centroids_through_a_centroid(capsys):
    # The documented exception: start -> c -> end, all three centroids, counts in the cost
    # matrix and the route index; a third edge through a centroid does not.
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges([(-1, 0, {"l": 1.0}), (18, 0, {"l": 1.0}), (102, 0, {"l": 1.0}), (7, 0, {"l": 1.0})])
    graph.set_centroids([-1, 18, 102, 7])
    graph.add_edges([(-1, 18, {"l": 1.0}), (18, 102, {"l": 1.0}), (18, 7, {"l": 1.0}),
                     (7, 102, {"l": 1.0}), (-1, 5, {"l": 5.0}), (5, 102, {"l": 5.0})])
    assert capsys.readouterr() == ("", "")
    assert graph.cost_matrix([-1], [102], weight_name="l").tolist() == [[2.0]]
    assert graph.route_index("l").shortest_path(-1, 102) == (2.0, [-1, 18, 102])
    graph.remove_edge(18, 102)
    capsys.readouterr()
    # -1 -> 18 -> 7 -> 102 would pass through two centroids: the dearer ordinary route wins.
    assert graph.cost_matrix([-1], [102], weight_name="l").tolist() == [[10.0]]

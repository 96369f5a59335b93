"""Situations where a literal reading of the store's bookkeeping would answer wrongly or hang: weight
names that stop describing every edge, emptied nodes, negative cycles, centroid matrices asked in
another order, the node id -1, and Ctrl-C during long calls."""

import math
import signal
import subprocess
import sys
import textwrap
import threading
import time

import numpy as np
import pytest

import ventrel
from sanitizer_build import UNDER_SANITIZER

INF = math.inf


def graph_of(edges, cls=ventrel.GraphTavrin):
    g = cls()
    for u, v, attrs in edges:
        g.add_edge(u, v, attrs)
    return g


def run_child(script, timeout=60):
    """Runs a script in a child interpreter; returns its stdout and stderr, failing on a crash or a
    hang."""
    done = subprocess.run([sys.executable, "-c", textwrap.dedent(script)], capture_output=True, text=True,
                          timeout=timeout)
    assert done.returncode == 0, done.stderr
    return done.stdout, done.stderr


# ---- a weight name's view always holds the current edges ----

def lacking_edge_added(g):
    g.add_edges([(1, 2, {"l": 1.0}), (2, 3, {"l": 1.0}), (3, 4, {"t": 1.0})])


def removed_and_added_again(g):
    g.add_edge(1, 2, {"l": 5.0})
    g.remove_edge(1, 2)
    g.add_edge(1, 2, {"l": 5.0})


def lacking_edge_removed(g):
    g.add_edges([(1, 2, {"l": 1.0}), (5, 6, {}), (2, 3, {"l": 1.0})])
    g.remove_edge(5, 6)
    g.add_edge(3, 4, {"l": 1.0})


@pytest.mark.parametrize("edit, costs, last, last_cost", [
    # an edge lacks "l": its searches count hops; the pair search weighs the lacking edge 1.0
    (lacking_edge_added, {1: 0.0, 2: 1.0, 3: 2.0, 4: 3.0}, 4, 3.0),
    (removed_and_added_again, {1: 0.0, 2: 5.0}, 2, 5.0),
    # every edge carries "l" again once the lacking one is gone: its view holds them all
    (lacking_edge_removed, {1: 0.0, 2: 1.0, 3: 2.0, 4: 3.0}, 4, 3.0),
])
def test_weight_views_hold_every_current_edge(edit, costs, last, last_cost):
    g = ventrel.GraphTavrin()
    edit(g)
    assert g.single_source_cost(1, weight_name="l") == costs
    assert g.shortest_path_cost(1, last, "l") == last_cost
    assert g.cost_matrix([1], [last], weight_name="l")[0, 0] == last_cost
    assert g.k_shortest_paths(1, last, 1, "l") == [list(range(1, last + 1))]


def test_node_keeps_its_place_after_its_last_out_edge_goes():
    g = graph_of([(1, 2, {"l": 1.0}), (2, 3, {"l": 1.0})])
    g.remove_edge(2, 3)
    assert g.shortest_path_all(1, 2, "l") == (1.0, [1, 2])
    assert g.k_shortest_paths(1, 2, 1, "l") == [[1, 2]]
    assert g.get_node_info(2) == {"out_degree": 0}


# ---- negative weights ----

def test_negative_weights_without_a_negative_cycle_answer():
    g = graph_of([(1, 2, {"l": 2.0}), (1, 3, {"l": 5.0}), (3, 2, {"l": -4.0}), (2, 4, {"l": 1.0})])
    assert g.single_source_cost(1, weight_name="l") == {1: 0.0, 2: 1.0, 3: 5.0, 4: 2.0}
    assert g.shortest_path_all(1, 4, "l") == (2.0, [1, 3, 2, 4])


NEGATIVE_CYCLE_CALLS = [
    "g.single_source_cost(1, weight_name='l')",
    "g.single_source_path(1, weight_name='l')",
    "g.multi_source_all([1], weight_name='l')",
    "g.multi_single_source_cost([1, 4, 1], weight_name='l', num_thread=2)",
    "g.multi_multi_source_path([[1], [1]], weight_name='l', num_thread=1)",
    "g.cost_matrix([1, 4], [4], weight_name='l', num_thread=2)",
    "g.path_dict([1], [4], weight_name='l')",
    "g.shortest_path_all(1, 4, 'l')",
    "g.k_shortest_paths(1, 4, 3, 'l')",
    "g.tavrin_calc(frame, {}, False, 1e5, 2, float('inf'), 'l')",
]


@pytest.mark.parametrize("into, back", [("-2.0", "1.0"), ("float('-inf')", "1.0")], ids=["finite", "minus-inf"])
def test_negative_cycles_raise_instead_of_hanging(into, back):
    script = f"""
        import pandas as pd, ventrel
        g = ventrel.GraphTavrin()
        g.add_edges([(1, 2, {{"l": 1.0}}), (2, 3, {{"l": {into}}}), (3, 2, {{"l": {back}}}), (3, 4, {{"l": 1.0}})])
        frame = pd.DataFrame({{"seq": [0, 1], "single_link_id": [0, 1], "from_node": [1, 3],
                              "to_node": [2, 4], "length": 1.0, "prj_dis": 0.0, "route_dis": 0.5}})
        for call in {NEGATIVE_CYCLE_CALLS!r}:
            try:
                eval(call)
            except ValueError as e:
                assert str(e) == "negative cycle reachable from the sources under weight 'l'", (call, e)
            else:
                raise AssertionError("no error from " + call)
        print(g.calc_global_cache([1], weight_name="l"), g.has_path(1, 4, False, float("inf"), "l"))
    """
    out, err = run_child(script)
    assert out.splitlines()[-1] == "False (False, [], -1.0)"
    assert err.count("negative cycle reachable from the sources under weight 'l'") == 2  # both reported


# ---- the cost matrix does not depend on what else was asked ----

def zones(marking_order):
    """Centroids 10 and 20: the direct link 10->20 costs 1, the detour through 11 costs 10; 20 leads
    on to 30 and 40. Marked 20 first, the direct link enters 20; marked 10 first, it leaves 10."""
    g = graph_of([(10, 20, {"l": 1.0}), (10, 11, {"l": 5.0}), (11, 20, {"l": 5.0}), (20, 30, {"l": 1.0}),
                  (11, 30, {"l": 7.0}), (30, 40, {"l": 1.0})])
    g.set_centroids(marking_order)
    return g


def test_cost_matrix_cells_do_not_depend_on_the_other_ends():
    g = zones([20, 10])
    assert g.cost_matrix([10], [20, 10], weight_name="l").tolist() == [[1.0, 0.0]]
    assert g.cost_matrix([10], [10, 20], weight_name="l").tolist() == [[0.0, 1.0]]


def test_cost_matrix_rows_do_not_depend_on_the_other_starts():
    g = zones([10, 20])
    # from 10, 30 is reached through 11 (12.0): 20's own out-edges serve only 20's row
    together = g.cost_matrix([10, 20], [30, 40], weight_name="l")
    np.testing.assert_array_equal(together, [[12.0, 13.0], [1.0, 2.0]])
    for row, start in enumerate([10, 20]):
        np.testing.assert_array_equal(g.cost_matrix([start], [30, 40], weight_name="l")[0], together[row])


# ---- node id -1 is a node like any other ----

@pytest.fixture
def minus_one():
    return graph_of([(0, -1, {"l": 1.0}), (-1, 5, {"l": 1.0}), (5, 6, {"l": 1.0}), (0, 7, {"l": 1.0})])


def test_node_minus_one_is_searched_through(minus_one):
    assert minus_one.single_source_cost(0, weight_name="l") == {0: 0.0, -1: 1.0, 5: 2.0, 6: 3.0, 7: 1.0}
    assert minus_one.single_source_path(0, weight_name="l")[6] == [0, -1, 5, 6]
    assert minus_one.shortest_path_all(0, 6, "l") == (3.0, [0, -1, 5, 6])
    assert minus_one.shortest_path_all(-1, 6, "l") == (2.0, [-1, 5, 6])
    assert minus_one.shortest_path_all(0, -1, "l") == (1.0, [0, -1])
    assert minus_one.k_shortest_paths(-1, 6, 5, "l") == [[-1, 5, 6]]
    assert minus_one.k_shortest_paths(0, -1, 5, "l") == [[0, -1]]
    assert minus_one.has_path(0, 6, False, INF, "l") == (True, [0, -1, 5, 6], 3.0)
    assert minus_one.path_dict_pairwise([0], [6], weight_name="l") == {(0, 6): [0, -1, 5, 6]}


def test_target_minus_one_still_means_no_target(minus_one):
    # the default target: nothing stops at node -1, and no path shortcut is taken for a source -1
    paths = minus_one.single_source_path(-1, target=-1, weight_name="l")
    assert dict(paths) == {-1: [-1], 5: [-1, 5], 6: [-1, 5, 6]}


# ---- Ctrl-C ----

# How late KeyboardInterrupt may come; the sanitizer build runs every step several times slower.
LATEST_INTERRUPT = 5.0 if UNDER_SANITIZER else 0.5

GRID = """
    import sys, ventrel
    side = 400
    g = ventrel.GraphTavrin()
    g.add_edges([(r * side + c, r * side + c + 1, {}) for r in range(side) for c in range(side - 1)]
                + [(r * side + c, (r + 1) * side + c, {}) for r in range(side - 1) for c in range(side)])
    sources = list(range(0, side * side, 997))
    many_sources = sources * 8  # a batch that lasts seconds, not a fraction of one, on a fast machine
    before = g.single_source_cost(0, target=side + 1)
"""


def default_sigint():
    """Run in the child before it starts: a suite started in the background by a shell passes
    SIGINT on ignored, and the child's interpreter would then never raise KeyboardInterrupt."""
    signal.signal(signal.SIGINT, signal.SIG_DFL)


def signal_during_call(script, signum, delay=0.3):
    """Starts the script in a child interpreter; once it prints "ready" (just before its long call),
    waits `delay` seconds and sends it `signum`. Returns the seconds from the signal to the child's
    next line, and all of its output from there."""
    with subprocess.Popen([sys.executable, "-c", textwrap.dedent(GRID) + textwrap.dedent(script)],
                          stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True,
                          preexec_fn=default_sigint) as child:
        watchdog = threading.Timer(120, child.kill)  # a hung child ends the reads below
        watchdog.start()
        try:
            assert child.stdout.readline() == "ready\n"
            time.sleep(delay)
            child.send_signal(signum)
            sent = time.perf_counter()
            first = child.stdout.readline()
            late = time.perf_counter() - sent
            # The rest from the same buffered file: communicate() would miss what readline() buffered.
            rest = child.stdout.read()
            err = child.stderr.read()
            child.wait(timeout=60)
        finally:
            watchdog.cancel()
            child.kill()
    assert child.returncode == 0, err
    return late, first + rest


@pytest.mark.parametrize("call", [
    "g.multi_single_source_cost(many_sources, num_thread=1)",
    "g.multi_single_source_cost(many_sources, num_thread=2)",  # the calling thread searches too
    "g.multi_single_source_all(sources, num_thread=2)",
    "g.calc_global_cache(many_sources, thread_num=1)",
    "g.cost_matrix(many_sources * 4, sources[:5], num_thread=2)",
    "g.calc_global_cache(many_sources, thread_num=2)",
    "g.route_index()",
    # short searches, then seconds of turning paths into lists
    pytest.param("g.path_dict([0, 0], [r * side + c for r in range(40) for c in range(40)] * 600, cut_off=100, "
                 "num_thread=2)", id="g.path_dict([0, 0], 960000 near ends, cut_off=100, num_thread=2)"),
])
def test_ctrl_c_stops_a_long_call(call):
    assert_ctrl_c_stops(call)


# A smaller grid's index, built before the call: its queries run without the interpreter lock.
INDEX = """
    small_side = 150
    small = ventrel.GraphTavrin()
    small.add_edges([(r * small_side + c, r * small_side + c + 1, {}) for r in range(small_side)
                     for c in range(small_side - 1)]
                    + [(r * small_side + c, (r + 1) * small_side + c, {}) for r in range(small_side - 1)
                       for c in range(small_side)])
    index = small.route_index()
    small_nodes = list(range(small_side * small_side))
"""


@pytest.mark.parametrize("call", [
    "index.cost_matrix(small_nodes * 4, small_nodes[::250])",  # few ends: searches from both sides
    "index.cost_matrix(small_nodes[::3], small_nodes[::15])",  # many ends: sweeps
    "index.pair_costs(small_nodes * 10, small_nodes[::-1] * 10, num_thread=2)",
])
def test_ctrl_c_stops_a_long_index_query(call):
    assert_ctrl_c_stops(call, setup=INDEX)


def assert_ctrl_c_stops(call, setup=""):
    script = textwrap.dedent(setup) + textwrap.dedent(f"""
        import threading
        print("ready", flush=True)
        try:
            {call}
        except KeyboardInterrupt:
            print("interrupted", flush=True)
        assert g.single_source_cost(0, target=side + 1) == before
        print(threading.active_count())  # no worker left running
    """)
    late, out = signal_during_call(script, signal.SIGINT)
    assert out == "interrupted\n1\n"
    assert late < LATEST_INTERRUPT


def test_signal_handler_cannot_change_the_graph_during_a_call():
    script = """
        import signal
        signal.signal(signal.SIGUSR1, lambda *_: g.add_edge(-5, -6))
        print("ready", flush=True)
        try:
            g.multi_single_source_cost(many_sources, num_thread=2)
        except RuntimeError as e:
            print(e, flush=True)
        print(g.get_graph_info()["number_of_node"] == side * side)
    """
    _, out = signal_during_call(script, signal.SIGUSR1)
    assert out == "the graph cannot be changed while one of its own calls is running\nTrue\n"

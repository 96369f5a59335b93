"""MapMatcher: trips whose right match is known (noise-free, parallel roads, leaving the network, a
U-turn), the same answer on any number of threads, refused inputs, and Ctrl-C and other threads
during a match."""

import math
import signal
import threading
import time

import numpy as np
import pandas as pd
import pytest

import ventrel
from test_hard_cases import signal_during_call

LATEST_INTERRUPT = 0.5  # seconds from Ctrl-C to the match giving up


def grid(side, spacing=100.0, cls=ventrel.GraphTavrin):
    """Two-way roads between the neighbours of a side x side grid: node r * side + c at
    (c * spacing, r * spacing). Returns the graph and the node columns."""
    g = cls()
    edges = []
    for r in range(side):
        for c in range(side):
            node = r * side + c
            if c + 1 < side:
                edges += [(node, node + 1, {"length": spacing}), (node + 1, node, {"length": spacing})]
            if r + 1 < side:
                edges += [(node, node + side, {"length": spacing}), (node + side, node, {"length": spacing})]
    g.add_edges(edges)
    nodes = np.arange(side * side)
    return g, nodes, (nodes % side) * spacing, (nodes // side) * spacing


def road(nodes_x, y=0.0, g=None, first=0):
    """A straight two-way road along y through nodes first, first + 1, ... at nodes_x."""
    g = g if g is not None else ventrel.GraphTavrin()
    ids = list(range(first, first + len(nodes_x)))
    for (a, xa), (b, xb) in zip(zip(ids, nodes_x), zip(ids[1:], nodes_x[1:])):
        g.add_edge(a, b, {"length": abs(xb - xa)})
        g.add_edge(b, a, {"length": abs(xb - xa)})
    return g, ids, list(nodes_x), [y] * len(ids)


def points(xy, trip=1):
    xy = np.asarray(xy, dtype=float)
    return pd.DataFrame({"trip": [trip] * len(xy), "x": xy[:, 0], "y": xy[:, 1]})


def links(frame):
    return list(zip(frame["from_node"].tolist(), frame["to_node"].tolist()))


# ---- trips whose right match is known ----

def test_a_noise_free_trip_matches_its_links_and_route():
    g, nodes, x, y = grid(4)
    m = ventrel.MapMatcher(g, nodes, x, y)
    # east along the first row from node 0 to node 3, then north up the last column to node 11
    xy = [(10, 0), (70, 0), (130, 0), (190, 0), (250, 0), (300, 30), (300, 90), (300, 150)]
    frame, routes = m.match(points(xy, trip=7))
    assert links(frame) == [(0, 1), (0, 1), (1, 2), (1, 2), (2, 3), (3, 7), (3, 7), (7, 11)]
    np.testing.assert_allclose(frame["offset"], [10, 70, 30, 90, 50, 30, 90, 50])
    np.testing.assert_allclose(frame["distance"], 0.0, atol=1e-9)
    assert frame["trip"].tolist() == [7] * len(xy)
    assert list(frame.columns) == ["trip", "from_node", "to_node", "offset", "distance"]
    assert str(frame["from_node"].dtype) == "Int64"
    assert routes == {7: [0, 1, 2, 3, 7, 11]}


def test_a_point_between_parallel_roads_goes_to_the_road_of_the_trip():
    # Road 0..5 along y = 0 and road 10..15 along y = 30, joined only at their ends.
    g, ids, x, y = road([0, 100, 200, 300, 400, 500])
    _, ids2, x2, y2 = road([0, 100, 200, 300, 400, 500], y=30.0, g=g, first=10)
    for a, b in [(0, 10), (5, 15)]:
        g.add_edge(a, b, {"length": 30.0})
        g.add_edge(b, a, {"length": 30.0})
    m = ventrel.MapMatcher(g, ids + ids2, x + x2, y + y2)
    # The third point lies nearer the other road (14 m against 16 m).
    frame, routes = m.match(points([(20, 1), (80, -1), (140, 16), (210, 1), (260, 0)]))
    assert links(frame) == [(0, 1), (0, 1), (1, 2), (2, 3), (2, 3)]
    assert routes == {1: [0, 1, 2, 3]}


def test_two_trips_interleaved_and_a_trip_that_is_never_matched():
    g, nodes, x, y = grid(3)
    m = ventrel.MapMatcher(g, nodes, x, y)
    frame, routes = m.match({"trip": [5, 9, 5, 9, 4, 4], "x": [10, 10, 60, 1e4, 1e4, 1e4],
                             "y": [0, 100, 0, 1e4, 1e4, 1e4]})
    assert routes == {5: [0, 1], 9: [3, 4], 4: []}
    assert list(routes) == [5, 9, 4]  # trips in order of first appearance
    assert frame["from_node"].isna().tolist() == [False, False, False, True, True, True]
    assert frame["offset"].isna().tolist() == [False, False, False, True, True, True]


def leaves_the_network(m):
    # Two points a kilometre off every road between matched stretches.
    return m.match(points([(10, 0), (60, 0), (1000, 1000), (1000, 1100), (200, 40), (200, 90)]))


def jumps_to_an_unconnected_road(m):
    # The road at y = 1000 has no route from the grid.
    return m.match(points([(10, 0), (60, 0), (20, 1000), (70, 1000)]))


@pytest.mark.parametrize("trip, route, unmatched", [
    (leaves_the_network, [0, 1, None, 2, 5], [2, 3]),
    (jumps_to_an_unconnected_road, [0, 1, None, 100, 101], []),
])
def test_a_trip_breaks_where_no_route_joins_its_points(trip, route, unmatched):
    g, nodes, x, y = grid(3)
    _, ids, x2, y2 = road([0, 100, 200], y=1000.0, g=g, first=100)
    m = ventrel.MapMatcher(g, list(nodes) + ids, list(x) + x2, list(y) + y2)
    frame, routes = trip(m)
    assert routes == {1: route}
    assert frame.index[frame["from_node"].isna()].tolist() == unmatched
    assert frame["distance"].isna().sum() == len(unmatched)


def test_a_u_turn_is_matched_in_both_directions():
    # A two-way road ending at node 4 (x = 400): the trip drives to its end and comes back.
    g, ids, x, y = road([0, 100, 200, 300, 400])
    m = ventrel.MapMatcher(g, ids, x, y)
    out = [(30, 0), (90, 0), (150, 0), (210, 0), (270, 0), (330, 0), (390, 0)]
    back = [(370, 0), (310, 0), (250, 0), (190, 0), (130, 0), (70, 0)]
    frame, routes = m.match(points(out + back))
    assert links(frame) == [(0, 1), (0, 1), (1, 2), (2, 3), (2, 3), (3, 4), (3, 4),
                            (4, 3), (4, 3), (3, 2), (2, 1), (2, 1), (1, 0)]
    assert routes == {1: [0, 1, 2, 3, 4, 3, 2, 1, 0]}


def test_small_backward_noise_stays_on_the_link():
    g, ids, x, y = road([0, 100, 200, 300])
    m = ventrel.MapMatcher(g, ids, x, y)
    # a stop at x = 150 with a metre or two of jitter back and forth
    frame, routes = m.match(points([(20, 0), (90, 0), (150, 1), (148, 0), (151, -1), (149, 0), (230, 0)]))
    assert links(frame) == [(0, 1)] * 2 + [(1, 2)] * 4 + [(2, 3)]
    assert routes == {1: [0, 1, 2, 3]}


# ---- threads, progress, snapshot ----

def noisy_trips(side, trips, points_per_trip, seed, spacing=100.0):
    """Random walks along the grid's roads, sampled every 40 m with 8 m of noise."""
    rng = np.random.default_rng(seed)
    rows = []
    for trip in range(trips):
        r, c = rng.integers(1, side - 1, size=2)
        position = np.array([c, r], dtype=float) * spacing
        direction = np.array([1.0, 0.0])
        for _ in range(points_per_trip):
            if rng.random() < 0.1:  # turn at the next node: snap to the grid line first
                position = np.round(position / spacing) * spacing
                direction = rng.choice([[1, 0], [-1, 0], [0, 1], [0, -1]]).astype(float)
            position = np.clip(position + 40.0 * direction, 0, (side - 1) * spacing)
            rows.append((trip, *(position + rng.normal(0, 8.0, size=2))))
    return pd.DataFrame(rows, columns=["trip", "x", "y"])


def test_results_do_not_depend_on_the_number_of_threads():
    g, nodes, x, y = grid(12)
    m = ventrel.MapMatcher(g, nodes, x, y, sigma=8.0, beta=10.0)
    trips = noisy_trips(12, 40, 30, seed=1)
    frame, routes = m.match(trips, num_thread=1)
    assert frame["from_node"].notna().mean() > 0.9
    for workers in (2, -1):
        other_frame, other_routes = m.match(trips, num_thread=workers)
        pd.testing.assert_frame_equal(frame, other_frame)
        assert other_routes == routes


def test_progress_counts_trips_and_the_matcher_is_a_snapshot():
    g, nodes, x, y = grid(4)
    m = ventrel.MapMatcher(g, nodes, x, y)
    trips = noisy_trips(4, 5, 10, seed=2)
    reports = []
    before = m.match(trips, progress=lambda done, total: reports.append((done, total)))
    assert reports[-1] == (5, 5)
    g.remove_edge(0, 1)
    g.add_edge(0, 15, {"length": 1.0})
    after = m.match(trips)
    pd.testing.assert_frame_equal(before[0], after[0])
    assert before[1] == after[1]
    assert repr(m) == "<MapMatcher: 48 links, weight 'length'>"


def test_centroid_edges_and_edges_without_the_weight_are_left_out():
    g, ids, x, y = road([0, 100, 200])
    g.add_edge(0, 50, {"length": 10.0})  # a zone's connector
    g.add_edge(1, 51, {"time": 10.0})  # lacks "length"
    g.set_centroid(50)
    m = ventrel.MapMatcher(g, ids + [50, 51], x + [50, 150], y + [5, 5])
    assert repr(m) == "<MapMatcher: 4 links, weight 'length'>"
    frame, _ = m.match(points([(50, 4), (150, 4)]))
    assert links(frame) == [(0, 1), (1, 2)]


# ---- refused inputs ----

def matcher_inputs():
    g, nodes, x, y = grid(3)
    return g, list(nodes), list(x), list(y)


@pytest.mark.parametrize("change, error, text", [
    (lambda a: a.update(x=a["x"][:-1]), ValueError, "x has 8 values, nodes has 9"),
    (lambda a: a.update(nodes=a["nodes"][:-1] + [0]), ValueError, "node 0 is given twice"),
    (lambda a: a.update(nodes=a["nodes"][:-1] + [99]), ValueError, "node 99 is not in the graph"),
    (lambda a: a["y"].__setitem__(4, math.nan), ValueError, "not finite"),
    (lambda a: a.update(nodes=a["nodes"][:-1], x=a["x"][:-1], y=a["y"][:-1]), ValueError,
     "node 8 has no coordinates"),
    (lambda a: a.update(weight_name="time"), ValueError, "no edge between ordinary nodes carries the weight 'time'"),
    (lambda a: a.update(nodes=list("abcdefghi")), TypeError, "nodes must hold integer ids"),
    (lambda a: a.update(sigma=0.0), ValueError, "sigma must be a positive"),
    (lambda a: a.update(beta=-1.0), ValueError, "beta must be a positive"),
    (lambda a: a.update(radius=math.nan), ValueError, "radius must be a positive"),
    (lambda a: a.update(max_candidates=0), ValueError, "max_candidates must be at least 1"),
    (lambda a: a.update(cut_off_factor=math.inf), ValueError, "cut_off_factor must be a positive"),
    (lambda a: a.update(u_turn_penalty=-1.0), ValueError, "u_turn_penalty must be a finite"),
])
def test_bad_construction_raises_and_leaves_the_graph_alone(change, error, text):
    g, nodes, x, y = matcher_inputs()
    arguments = {"nodes": nodes, "x": x, "y": y}
    change(arguments)
    before = g.get_graph_info()
    with pytest.raises(error, match=text):
        ventrel.MapMatcher(g, **arguments)
    assert g.get_graph_info() == before
    g.add_edge(0, 8, {"length": 1.0})  # no snapshot left the graph marked as read


def test_a_negative_weight_is_refused():
    g = ventrel.GraphTavrin()
    g.add_edges([(0, 1, {"length": 100.0}), (1, 0, {"length": -1.0})])
    with pytest.raises(ValueError, match="edge 1 -> 0 weighs -1 under 'length'"):
        ventrel.MapMatcher(g, [0, 1], [0.0, 100.0], [0.0, 0.0])


GOOD = {"trip": [1, 1, 2, 2], "x": [10.0, 60.0, 210.0, 260.0], "y": [0.0, 0.0, 0.0, 0.0]}


@pytest.mark.parametrize("change, error, text", [
    (lambda p: p.pop("y"), KeyError, 'points has no column "y"'),
    (lambda p: p.update(x=[10.0, 60.0, 210.0]), ValueError, r'points\["x"\] has 3 values, points\["trip"\] has 4'),
    (lambda p: p.update(time=[0, 1, 2]), ValueError, r'points\["time"\] has 3 values'),
    (lambda p: p["x"].__setitem__(2, math.inf), ValueError, "point 2 has a coordinate that is not finite"),
    (lambda p: p.update(trip=[1, 1, 2, 3]), ValueError, "trip 2 has a single point"),
    (lambda p: p.update(time=[0, 5, 9, 8]), ValueError, "time decreases within trip 2 at point 3"),
    (lambda p: p.update(time=[0, math.nan, 9, 10]), ValueError, "point 1 has a time that is not finite"),
    (lambda p: p.update(trip=[1.5, 1, 2, 2]), ValueError, "not a 32-bit integer id"),
    (lambda p: p.update(x=["a", "b", "c", "d"]), TypeError, r'points\["x"\] must hold numbers'),
])
def test_bad_points_raise_and_change_nothing(change, error, text):
    g, nodes, x, y = grid(3)
    m = ventrel.MapMatcher(g, nodes, x, y)
    before = m.match(GOOD)
    bad = {k: list(v) for k, v in GOOD.items()}
    change(bad)
    with pytest.raises(error, match=text):
        m.match(bad)
    after = m.match(GOOD)
    pd.testing.assert_frame_equal(before[0], after[0])
    assert before[1] == after[1]


@pytest.mark.parametrize("call, error", [
    (lambda m: m.match([(1, 0.0, 0.0)]), TypeError),
    (lambda m: m.match(GOOD, progress="yes"), TypeError),
    (lambda m: ventrel.MapMatcher(ventrel.CGraph(), [0], [0.0], [0.0]), TypeError),
])
def test_wrong_kinds_of_argument_raise_type_error(call, error):
    g, nodes, x, y = grid(3)
    with pytest.raises(error):
        call(ventrel.MapMatcher(g, nodes, x, y))


# ---- Ctrl-C and other threads ----

LONG_MATCH = """
    import numpy as np, pandas as pd
    side, spacing = 150, 20.0
    edges = []
    for r in range(side):
        for c in range(side - 1):
            a, b = r * side + c, r * side + c + 1
            edges += [(a, b, {"length": spacing}), (b, a, {"length": spacing})]
            a, b = c * side + r, (c + 1) * side + r
            edges += [(a, b, {"length": spacing}), (b, a, {"length": spacing})]
    road = ventrel.GraphTavrin()
    road.add_edges(edges)
    nodes = np.arange(side * side)
    m = ventrel.MapMatcher(road, nodes, (nodes % side) * spacing, (nodes // side) * spacing,
                           sigma=20.0, radius=60.0, max_candidates=12, cut_off_factor=4.0)
    rng = np.random.default_rng(0)
    trips = 4000
    along = np.tile(np.arange(60) * 45.0 + 5.0, trips)
    long_trips = pd.DataFrame({"trip": np.repeat(np.arange(trips), 60),
                               "x": along + rng.normal(0, 20, along.size),
                               "y": np.repeat(rng.integers(1, side - 1, trips) * spacing, 60)
                                    + rng.normal(0, 20, along.size)})
"""


@pytest.mark.parametrize("call", [
    "m.match(long_trips, num_thread=1)",
    "m.match(long_trips, num_thread=2)",
    "m.match(long_trips.assign(trip=0), num_thread=2)",  # one trip of 240,000 points
])
def test_ctrl_c_stops_a_long_match(call):
    script = LONG_MATCH + f"""
    import threading
    print("ready", flush=True)
    try:
        {call}
    except KeyboardInterrupt:
        print("interrupted", flush=True)
    print(threading.active_count())  # no worker left running
    """
    late, out = signal_during_call(script, signal.SIGINT)
    assert out == "interrupted\n1\n"
    assert late < LATEST_INTERRUPT


def test_other_python_threads_run_during_a_match():
    g, nodes, x, y = grid(40, spacing=25.0)
    m = ventrel.MapMatcher(g, nodes, x, y, sigma=8.0, radius=40.0, cut_off_factor=4.0)
    trips = noisy_trips(40, 200, 50, seed=3, spacing=25.0)
    counted = 0
    matching = threading.Event()
    stop = threading.Event()

    def count():
        nonlocal counted
        while not stop.is_set():
            if matching.is_set():
                counted += 1
            time.sleep(0.001)

    counter = threading.Thread(target=count)
    counter.start()
    try:
        began = time.perf_counter()
        matching.set()
        m.match(trips)
        matching.clear()
        seconds = time.perf_counter() - began
    finally:
        stop.set()
        counter.join()
    # The counter wakes every millisecond or so whenever it can take the interpreter lock; were the
    # lock held through the match, it would not count at all.
    assert seconds > 0.1 and counted >= 20 * seconds, (counted, seconds)

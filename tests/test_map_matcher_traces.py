"""MapMatcher on whole traces: noise-free trips along shortest paths of random grids come back as
exactly those paths, noisy ones as drives through their points' links; the forms points arrive in
(DataFrame, dict of arrays, lists or Series, interleaved trips, a "time" column) do not change the
answer; the demo finds its trip."""

import re
import subprocess
import sys
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from hypothesis import given
from hypothesis import strategies as st

import ventrel

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "map_matching.py"
SPACING = 100.0  # metres between grid junctions, before jitter


class Town:
    """A jittered grid with some one-way blocks: node ids (not 0-based, to catch a lost numbering),
    coordinates in metres, links with their straight-line length, and the graph."""

    def __init__(self, seed: int, rows: int = 5, cols: int = 5):
        rng = np.random.default_rng(seed)
        self.nodes = [1000 + 7 * i for i in range(rows * cols)]
        grid = np.array([(c * SPACING, r * SPACING) for r in range(rows) for c in range(cols)])
        # Distinct lengths make the shortest path unique; blocks stay 70 m or longer, far above the
        # GPS noise the matcher assumes, so a point in mid-block is near one road only.
        self.xy = dict(zip(self.nodes, grid + rng.uniform(-15.0, 15.0, grid.shape)))
        self.length = {}
        for r in range(rows):
            for c in range(cols):
                here = r * cols + c
                for there in ([here + 1] if c + 1 < cols else []) + ([here + cols] if r + 1 < rows else []):
                    a, b = self.nodes[here], self.nodes[there]
                    way = rng.choice(["both", "both", "forward", "backward"])
                    for u, v in ([(a, b)] if way != "backward" else []) + ([(b, a)] if way != "forward" else []):
                        self.length[(u, v)] = float(np.hypot(*(self.xy[v] - self.xy[u])))
        self.graph = ventrel.GraphAlgorithmInterface()
        self.graph.add_edges([(u, v, {"length": w}) for (u, v), w in self.length.items()])

    def matcher(self, **parameters) -> ventrel.MapMatcher:
        x = [float(self.xy[n][0]) for n in self.nodes]
        y = [float(self.xy[n][1]) for n in self.nodes]
        return ventrel.MapMatcher(self.graph, self.nodes, x, y, "length", **parameters)

    def along(self, path, shares=(0.3, 0.7)):
        """Exact positions at the given shares of every link of a node path, in driving order."""
        return np.array([self.xy[u] + s * (self.xy[v] - self.xy[u]) for u, v in zip(path, path[1:]) for s in shares])


def trip_points(trips: dict[int, np.ndarray]) -> pd.DataFrame:
    return pd.concat([pd.DataFrame({"trip": trip, "x": xy[:, 0], "y": xy[:, 1]}) for trip, xy in trips.items()],
                     ignore_index=True)


def assert_same_match(got, expected):
    frame, routes = got
    pd.testing.assert_frame_equal(frame.reset_index(drop=True), expected[0].reset_index(drop=True))
    assert routes == expected[1]


@pytest.fixture(scope="module")
def town():
    return Town(seed=1)  # a seed whose one-way blocks leave both trips below a route


@pytest.fixture(scope="module")
def two_trips(town):
    """Two noisy trips along shortest paths across the town, on its two diagonals."""
    rng = np.random.default_rng(11)
    trips = {}
    for trip, (a, b) in {5: (town.nodes[0], town.nodes[-1]), -2: (town.nodes[4], town.nodes[20])}.items():
        _, path = town.graph.shortest_path_all(a, b, weight_name="length")
        xy = town.along(path, shares=(0.2, 0.5, 0.8))
        trips[trip] = xy + rng.normal(0.0, 3.0, xy.shape)
    return trips


@given(seed=st.integers(0, 2**32 - 1), ends=st.tuples(st.integers(0, 24), st.integers(0, 24)))
def test_a_noise_free_trip_along_a_shortest_path_is_matched_to_that_path(seed, ends):
    town = Town(seed)
    start, end = town.nodes[ends[0]], town.nodes[ends[1]]
    try:
        _, path = town.graph.shortest_path_all(start, end, weight_name="length")
    except RuntimeError:  # one-way blocks left no route
        return
    if len(path) < 2:
        return
    xy = town.along(path)
    frame, routes = town.matcher().match({"trip": [1] * len(xy), "x": xy[:, 0], "y": xy[:, 1]})

    assert routes == {1: path}
    links = list(zip(path, path[1:]))
    assert list(zip(frame["from_node"], frame["to_node"])) == [link for link in links for _ in range(2)]
    lengths = np.array([town.length[link] for link in links for _ in range(2)])
    np.testing.assert_allclose(frame["offset"], np.tile([0.3, 0.7], len(links)) * lengths, atol=1e-6)
    np.testing.assert_allclose(frame["distance"], 0.0, atol=1e-6)


def walk(town: Town, rng, steps: int) -> list[int]:
    """A random drive along the town's links from a random junction."""
    leaving: dict[int, list[int]] = {}
    for u, v in town.length:
        leaving.setdefault(u, []).append(v)
    path = [town.nodes[int(rng.integers(len(town.nodes)))]]
    while len(path) <= steps and leaving.get(path[-1]):
        path.append(int(rng.choice(leaving[path[-1]])))
    return path


@given(seed=st.integers(0, 2**32 - 1), noise=st.floats(0.0, 40.0), steps=st.integers(1, 12),
       radius=st.floats(20.0, 120.0), max_candidates=st.integers(1, 9), beta=st.floats(1.0, 20.0),
       cut_off_factor=st.floats(1.0, 4.0), u_turn_penalty=st.floats(0.0, 100.0))
def test_a_noisy_trip_is_matched_to_a_drive_through_its_points_links(seed, noise, steps, radius, max_candidates,
                                                                        beta, cut_off_factor, u_turn_penalty):
    """Whatever the noise and settings: each piece of a route is a drive along links of the graph,
    pieces are parted by one None, and every matched point's link lies on its trip's route, in the
    order of the points, with the offset on the link and the distance within the radius."""
    town = Town(seed)
    rng = np.random.default_rng(seed)
    path = walk(town, rng, steps)
    if len(path) < 2:
        return
    xy = town.along(path, shares=(0.25, 0.75))
    xy = xy + rng.normal(0.0, noise, xy.shape)
    frame, routes = town.matcher(sigma=max(noise, 1.0), radius=radius, max_candidates=max_candidates, beta=beta,
                                 cut_off_factor=cut_off_factor, u_turn_penalty=u_turn_penalty).match(
        {"trip": [3] * len(xy), "x": xy[:, 0], "y": xy[:, 1]})

    route = routes[3]
    assert route[:1] != [None] and route[-1:] != [None]
    assert all(a is not None or b is not None for a, b in zip(route, route[1:]))
    assert all((a, b) in town.length for a, b in zip(route, route[1:]) if a is not None and b is not None)
    at = 0
    for u, v, offset, distance in zip(frame["from_node"], frame["to_node"], frame["offset"], frame["distance"]):
        if pd.isna(u):
            assert np.isnan(offset) and np.isnan(distance)
            continue
        assert -1e-9 <= offset <= town.length[(u, v)] + 1e-9 and 0.0 <= distance <= radius + 1e-9
        found = [k for k in range(at, len(route) - 1) if (route[k], route[k + 1]) == (u, v)]
        assert found, f"link {u} -> {v} is not on the route after position {at}"
        at = found[0]


@pytest.mark.parametrize("form", ["dict of arrays", "dict of lists", "dict of series", "frame with odd index"])
def test_the_form_of_the_points_does_not_change_the_match(town, two_trips, form):
    frame = trip_points(two_trips)
    expected = town.matcher().match(frame)
    if form == "dict of arrays":
        points = {name: frame[name].to_numpy() for name in ("trip", "x", "y")}
    elif form == "dict of lists":
        points = {name: frame[name].tolist() for name in ("trip", "x", "y")}
    elif form == "dict of series":  # a Series' index is not a position
        points = {name: frame[name].set_axis(range(100, 100 + len(frame))) for name in ("trip", "x", "y")}
    else:  # extra columns ride along unread
        points = frame.assign(speed=1.0).set_axis(np.arange(len(frame))[::-1] * 3)
    assert_same_match(town.matcher().match(points), expected)
    assert expected[1][5] and expected[1][-2] and None not in expected[1][5] + expected[1][-2]


def test_interleaved_trips_match_as_each_trip_alone(town, two_trips):
    """Rows of different trips mixed at random, each trip's own points still in driving order."""
    labels = np.random.default_rng(0).permutation(np.repeat(list(two_trips), [len(xy) for xy in two_trips.values()]))
    upcoming = {trip: iter(xy) for trip, xy in two_trips.items()}
    xy = np.array([next(upcoming[trip]) for trip in labels])
    points_frame, routes = town.matcher().match({"trip": labels, "x": xy[:, 0], "y": xy[:, 1]})

    for trip, trip_xy in two_trips.items():
        alone_frame, alone_routes = town.matcher().match(trip_points({trip: trip_xy}))
        assert routes[trip] == alone_routes[trip]
        pd.testing.assert_frame_equal(points_frame[labels == trip].reset_index(drop=True), alone_frame)


def test_a_time_column_that_never_decreases_within_a_trip_changes_nothing(town, two_trips):
    frame = trip_points(two_trips)
    # Pairs of equal times within trip 5; trip -2's clock starts far behind where trip 5's ends,
    # so time drops from one row to the next across the two trips.
    step = frame.groupby("trip").cumcount().to_numpy()
    time = np.where(frame["trip"] == 5, 10_000.0 + step // 2 * 4.0, step * 5.0)
    assert_same_match(town.matcher().match(frame.assign(time=time)), town.matcher().match(frame))


def test_the_example_finds_its_trip():
    done = subprocess.run([sys.executable, str(EXAMPLE)], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    share = re.search(r"share of the true route's length matched: (\d+)%", done.stdout)
    assert share and int(share.group(1)) >= 90, done.stdout

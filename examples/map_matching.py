"""Map matching: turn a noisy GPS trace into the route that was driven.

A small town of one-way and two-way streets, one car trip along a known route, GPS fixes every
4 s with about 8 m of noise, and the native matcher that recovers the route from the fixes.

Run it with `make demo` (or `python examples/map_matching.py` once the module is installed).
"""

import numpy as np
import numpy.typing as npt
import pandas as pd

import ventrel

# ---------------------------------------------------------------------------------------------
# 1. The road network: a 6 x 8 grid of junctions, 150 m apart east-west and 100 m north-south,
#    numbered row by row from 1. Coordinates are in metres (for longitude/latitude, project them
#    first: see the README's "Map matching" section). Rows (east-west avenues) are two-way;
#    columns (north-south streets) alternate one-way north and one-way south, except the two
#    outer ones, which are two-way.
# ---------------------------------------------------------------------------------------------
ROWS, COLS = 6, 8
BLOCK_X, BLOCK_Y = 150.0, 100.0


def junction(row: int, col: int) -> int:
    return row * COLS + col + 1


nodes = [junction(r, c) for r in range(ROWS) for c in range(COLS)]
position = {junction(r, c): (c * BLOCK_X, r * BLOCK_Y) for r in range(ROWS) for c in range(COLS)}

edges: list[tuple[int, int, dict[str, float]]] = []
for row in range(ROWS):
    for col in range(COLS):
        here = junction(row, col)
        if col + 1 < COLS:  # avenue block: both ways
            east = junction(row, col + 1)
            edges += [(here, east, {"length": BLOCK_X}), (east, here, {"length": BLOCK_X})]
        if row + 1 < ROWS:  # street block: north, south or both
            north = junction(row + 1, col)
            if col in (0, COLS - 1) or col % 2 == 1:
                edges.append((here, north, {"length": BLOCK_Y}))
            if col in (0, COLS - 1) or col % 2 == 0:
                edges.append((north, here, {"length": BLOCK_Y}))

graph = ventrel.GraphAlgorithmInterface()
graph.add_edges(edges)

# ---------------------------------------------------------------------------------------------
# 2. The trip that was really driven: east along row 1, north up street 3 (one-way north), east
#    along row 4, south down street 6 (one-way south) and east to the last column.
# ---------------------------------------------------------------------------------------------
true_route = ([junction(1, c) for c in range(0, 4)] + [junction(r, 3) for r in range(2, 5)]
              + [junction(4, c) for c in range(4, 7)] + [junction(r, 6) for r in range(3, 0, -1)]
              + [junction(1, 7)])
legal = {(a, b) for a, b, _ in edges}
assert all(link in legal for link in zip(true_route, true_route[1:])), "the trip breaks a one-way rule"


def drive(route: list[int], speed: float, every: float) -> npt.NDArray[np.float64]:
    """Where the car is every `every` seconds at `speed` m/s along the route, as (x, y) rows."""
    corners = np.array([position[n] for n in route])
    driven = np.concatenate([[0.0], np.cumsum(np.hypot(*np.diff(corners, axis=0).T))])
    at = np.arange(0.0, driven[-1] + 1e-9, speed * every)
    return np.column_stack([np.interp(at, driven, corners[:, 0]), np.interp(at, driven, corners[:, 1])])


rng = np.random.default_rng(42)
exact = drive(true_route, speed=11.0, every=4.0)
noisy = exact + rng.normal(0.0, 8.0, exact.shape)
points = pd.DataFrame({"trip": 7, "x": noisy[:, 0], "y": noisy[:, 1], "time": 4.0 * np.arange(len(noisy))})

# ---------------------------------------------------------------------------------------------
# 3. Match. The matcher keeps its own copy of the links and coordinates; sigma is the GPS noise
#    in metres (the other parameters keep their defaults).
# ---------------------------------------------------------------------------------------------
matcher = ventrel.MapMatcher(graph, nodes, [position[n][0] for n in nodes], [position[n][1] for n in nodes],
                             "length", sigma=8.0)
print("==", matcher)
points_frame, routes = matcher.match(points)

print(f"true route ({len(true_route)} junctions):", true_route)
print(f"{len(points)} GPS points, the first five (x, y in metres):")
print(points.head().round(1).to_string(index=False))
print("matched route:", routes[7])
print("""
per-point result, one row per GPS point in input order:
  from_node, to_node  the link the point was matched to (<NA> where a point could not be matched)
  offset              metres along that link from from_node to the matched position
  distance            metres from the GPS point to the link""")
print(points_frame.head(8).round(1).to_string())

# ---------------------------------------------------------------------------------------------
# 4. How much of the true route was found: the share of its length on links the matched route
#    also drives (None in a route marks a break, where nothing connects two points). A matched
#    route may start or end one link early or late: the first and last fixes lie near a junction,
#    and noise can put them nearer the neighbouring link.
# ---------------------------------------------------------------------------------------------
matched = routes[7]
matched_links = {(a, b) for a, b in zip(matched, matched[1:]) if a is not None and b is not None}
true_links = list(zip(true_route, true_route[1:]))


def link_length(link: tuple[int, int]) -> float:
    (ax, ay), (bx, by) = position[link[0]], position[link[1]]
    return float(np.hypot(bx - ax, by - ay))


found = sum(link_length(link) for link in true_links if link in matched_links)
print(f"\nshare of the true route's length matched: {found / sum(map(link_length, true_links)):.0%}")

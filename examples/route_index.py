"""A zone-to-zone travel-time matrix from a route index: prepare once, then answer many matrices fast.

Run it with `make demo` (or `python examples/route_index.py` once the module is installed).
"""

import pickle
import time

import numpy as np

import ventrel

# A 30 x 30 grid of junctions, two-way streets; every fifth row is an avenue twice as fast. The
# one weight, "time", is in seconds, so every cost below is a travel time in seconds.
SIDE = 30


def junction(row: int, col: int) -> int:
    return row * SIDE + col + 1


graph = ventrel.GraphAlgorithmInterface()
edges = []
for row in range(SIDE):
    for col in range(SIDE):
        if col + 1 < SIDE:
            seconds = 5.0 if row % 5 == 0 else 10.0
            a, b = junction(row, col), junction(row, col + 1)
            edges += [(a, b, {"time": seconds}), (b, a, {"time": seconds})]
        if row + 1 < SIDE:
            a, b = junction(row, col), junction(row + 1, col)
            edges += [(a, b, {"time": 8.0}), (b, a, {"time": 8.0})]

# Nine zones, each a centroid tied to the grid by two connectors: routes start and end in zones
# but never cut through one.
ZONES = []
for k, (row, col) in enumerate((r, c) for r in (4, 15, 25) for c in (4, 15, 25)):
    zone = 10_000 + k
    ZONES.append(zone)
    for node in (junction(row, col), junction(row, col + 1)):
        edges += [(zone, node, {"time": 30.0}), (node, zone, {"time": 30.0})]
graph.add_edges(edges)
graph.set_centroids(ZONES)

start = time.perf_counter()
index = graph.route_index(weight_name="time")
prepared = time.perf_counter() - start
info = index.info()
print(f"== Route index: prepared in {prepared * 1000:.1f} ms: {info['nodes']} nodes, {info['arcs']} links, "
      f"{info['shortcuts']} shortcuts, {info['bytes'] / 1024:.0f} KiB")
print("zones (rows and columns, in this order):", ZONES)

start = time.perf_counter()
zone_matrix = index.cost_matrix(ZONES, ZONES)
answered = time.perf_counter() - start
print(f"zone-to-zone travel times in seconds (answered in {answered * 1000:.2f} ms):")
with np.printoptions(precision=0, suppress=True, linewidth=120):
    print(zone_matrix)

# The same matrix as the graph's own search gives it, up to rounding (sums in another order).
assert np.allclose(zone_matrix, graph.cost_matrix(ZONES, ZONES, weight_name="time"), rtol=1e-12, atol=0)

# The index pays off on many cells: every junction to every junction.
junctions = list(range(1, SIDE * SIDE + 1))
start = time.perf_counter()
by_index = index.cost_matrix(junctions, junctions)
answered = time.perf_counter() - start
start = time.perf_counter()
by_search = graph.cost_matrix(junctions, junctions, weight_name="time")
searched = time.perf_counter() - start
assert np.array_equal(by_index, by_search)
print(f"{len(junctions)} x {len(junctions)} junction matrix: {answered * 1000:.0f} ms from the index, "
      f"{searched * 1000:.0f} ms by the graph's own cost_matrix (same cells)")

cost, path = index.shortest_path(ZONES[0], ZONES[-1])
print(f"zone {ZONES[0]} -> zone {ZONES[-1]}: {cost:.0f} s over {len(path)} nodes: {path[:4]} ... {path[-3:]}")
pairs = list(zip(ZONES[:3], ZONES[-3:]))
for (origin, destination), seconds in zip(pairs, index.pair_costs(ZONES[:3], ZONES[-3:])):
    print(f"pair cost: zone {origin} -> zone {destination}: {seconds:.0f} s")

# The index is a snapshot: it pickles (for a worker process) and does not follow later edits.
copy = pickle.loads(pickle.dumps(index))
assert np.array_equal(copy.cost_matrix(ZONES, ZONES), zone_matrix)
graph.remove_edge(junction(4, 4), junction(4, 5))
print(f"after an edit, the index still answers for the graph it was built from: zone {ZONES[0]} -> "
      f"zone {ZONES[1]}: {index.cost_matrix(ZONES[:1], ZONES[1:2])[0, 0]:.0f} s")

"""A first tour of ventrel: build a small road network, ask it route questions, and match a short
GPS trajectory against it.

Run it with `make demo` (or `python examples/quickstart.py` once the module is installed).
"""

import pandas as pd

import ventrel

# ---------------------------------------------------------------------------------------------
# 1. A road network: a 6 x 6 grid of junctions, numbered row by row from 1 to 36.
#    Every street is two-way. Links carry two weights: "length" in metres and "time" in seconds.
#    Row 3 is an avenue where traffic moves twice as fast.
# ---------------------------------------------------------------------------------------------
SIDE = 6


def junction(row: int, col: int) -> int:
    return row * SIDE + col + 1


def street(a: int, b: int, length: float, speed: float) -> list[tuple[int, int, dict[str, float]]]:
    weights = {"length": length, "time": round(length / speed, 1)}
    return [(a, b, dict(weights)), (b, a, dict(weights))]


edges: list[tuple[int, int, dict[str, float]]] = []
for row in range(SIDE):
    for col in range(SIDE):
        if col + 1 < SIDE:  # east-west block, 100 m; the avenue (row 3) at 20 m/s, others at 10 m/s
            edges += street(junction(row, col), junction(row, col + 1), 100.0, 20.0 if row == 3 else 10.0)
        if row + 1 < SIDE:  # north-south block, 80 m at 8 m/s
            edges += street(junction(row, col), junction(row + 1, col), 80.0, 8.0)

# Two zone centroids (a housing estate and a mall) hang off the grid by short connectors. A
# centroid may start or end a route but is never driven through.
HOMES, MALL = 101, 102
edges += street(HOMES, junction(0, 0), 50.0, 5.0) + street(HOMES, junction(1, 0), 50.0, 5.0)
edges += street(MALL, junction(5, 5), 50.0, 5.0)

graph = ventrel.GraphTavrin()  # the most capable class: graph store, route queries, trajectories
graph.add_edges(edges)
graph.set_centroids([HOMES, MALL])

print("== What the module knows")
print("graph:          ", graph.get_graph_info())
print("junction 8:     ", graph.get_node_info(8))
print("link 8 -> 9:    ", graph.get_link_info(8, 9))
print("link 8 -> 36:   ", graph.get_link_info(8, 36))

# ---------------------------------------------------------------------------------------------
# 2. Route questions. Every query names the weight to minimise; "" means hop count. Costs come
#    in the weight's own unit: metres for "length", seconds for "time".
# ---------------------------------------------------------------------------------------------
print("\n== Routes")
UNIT = {"length": "m", "time": "s"}
corner_a, corner_b = junction(0, 0), junction(5, 5)
for weight in ("length", "time"):
    cost, path = graph.shortest_path_all(corner_a, corner_b, weight_name=weight)
    print(f"{corner_a} -> {corner_b} by {weight:6}: {cost:5.0f} {UNIT[weight]} via {path}")

costs = graph.single_source_cost(junction(2, 2), cut_off=250.0, weight_name="length")
print(f"within 250 m of junction {junction(2, 2)}: {len(costs)} junctions, farthest {max(costs.values()):.0f} m")

starts = [junction(0, 0), junction(3, 0), junction(5, 0)]
per_start = graph.multi_single_source_cost(starts, weight_name="time", num_thread=2)
for start, reach in zip(starts, per_start):
    print(f"from {start:2}: {len(reach)} junctions reachable, {reach[corner_b]:.1f} s to {corner_b}")

# ---------------------------------------------------------------------------------------------
# 3. Origin-destination costs. The cost matrix is the one query that treats centroids as zones:
#    rows are origins, columns destinations, -1.0 means no route.
# ---------------------------------------------------------------------------------------------
print("\n== Travel times between zones and junctions (s)")
origins, destinations = [HOMES, MALL, junction(2, 3)], [HOMES, MALL, junction(0, 5)]
matrix = graph.cost_matrix(origins, destinations, weight_name="time", num_thread=2)
print(pd.DataFrame(matrix, index=[f"from {o}" for o in origins], columns=[f"to {d}" for d in destinations]))

print("\n== The four shortest loop-free routes 15 -> 22 by length")
# The search writes one line of its own to standard output, a bare number: the size of the
# view it searches. The label goes first, so that the number reads as what it is.
print("search view size (printed by k_shortest_paths itself): ", end="", flush=True)
street_length = {(a, b): weights["length"] for a, b, weights in edges}
for rank, path in enumerate(graph.k_shortest_paths(15, 22, 4, weight_name="length"), start=1):
    metres = sum(street_length[(a, b)] for a, b in zip(path, path[1:]))
    print(f"  route {rank}: {metres:4.0f} m via {' -> '.join(map(str, path))}")

# ---------------------------------------------------------------------------------------------
# 4. The main job: map matching support. A car drove TRUE_ROUTE and logged a GPS
#    point every few seconds. For each point a matcher proposes candidate links (the point's
#    projection onto nearby links); route_dis is how far along the link that projection lies.
#    tavrin_calc computes, for every candidate of a point and every candidate of the next point,
#    the network distance between the two projections ("rt") and how far it is from the GPS
#    distance between the points ("gap"); unconnected combinations get the penalty. A matcher
#    then keeps the chain of candidates that lie close to their points and whose transitions
#    have small gaps (section 5).
# ---------------------------------------------------------------------------------------------
TRUE_ROUTE = [7, 8, 9, 15, 21]
print("\n== Matching a trajectory")
print("true route (what the car drove):", " -> ".join(map(str, TRUE_ROUTE)))
link_ids: dict[tuple[int, int], int] = {}  # (from, to) -> link id, as a map-matching package would number them
for a, b, _ in edges:
    link_ids.setdefault((a, b), len(link_ids) + 1)

# (point, candidate link, distance along the link, distance of the GPS point to the link), the
# true link first. Point 2 lies nearer to the wrong link 9 -> 10: only the route can tell.
candidates = [
    (0, (7, 8), 30.0, 3.0), (0, (8, 7), 70.0, 3.0), (0, (7, 13), 5.0, 12.0),
    (1, (8, 9), 20.0, 4.0), (1, (7, 8), 95.0, 9.0), (1, (8, 14), 10.0, 7.0),
    (2, (9, 15), 40.0, 6.0), (2, (8, 9), 90.0, 11.0), (2, (9, 10), 15.0, 3.0),
    (3, (15, 21), 30.0, 2.0), (3, (15, 16), 10.0, 8.0), (3, (14, 15), 95.0, 9.0),
]
link_length = {(a, b): weights["length"] for a, b, weights in edges}
frame = pd.DataFrame(
    {
        "seq": [seq for seq, _, _, _ in candidates],
        "single_link_id": [link_ids[link] for _, link, _, _ in candidates],
        "from_node": [link[0] for _, link, _, _ in candidates],
        "to_node": [link[1] for _, link, _, _ in candidates],
        "length": [link_length[link] for _, link, _, _ in candidates],
        "prj_dis": [gps for _, _, _, gps in candidates],
        "route_dis": [dis for _, _, dis, _ in candidates],
    }
)
gps_distance = {0: 85.0, 1: 105.0, 2: 65.0}  # straight-line metres from each point to the next

PENALTY = 1000.0
transitions = graph.tavrin_calc(frame, gps_distance, False, PENALTY, num_thread=2, cut_off=2000.0,
                                weight_name="length")
print("one row per transition: a candidate of one GPS point followed by a candidate of the next")
print("  f, t:   the two points (seq)")
print("  fl, tl: their candidate links (single_link_id)")
print("  rt:     route distance from the first projected point to the second (m)")
print("  gap:    |rt - straight-line distance between the two GPS points| (m)")
print(f"  {PENALTY:.0f} in both: the two candidates are not connected")
print(transitions.head(9).to_string(index=False))

connected = transitions[transitions["rt"] != PENALTY]
print(
    f"{len(transitions)} candidate transitions between {frame['seq'].nunique()} GPS points, "
    f"{len(connected)} connected, median gap {connected['gap'].median():.0f} m"
)

# ---------------------------------------------------------------------------------------------
# 5. Finish the match with a Viterbi pass, as a map-matching package would. Each candidate costs
#    its squared distance from the GPS point (in units of the GPS noise); each transition costs
#    its gap (in units of how far a route may stray from the straight line). The chain of one
#    candidate per point with the smallest total cost is the matched route.
# ---------------------------------------------------------------------------------------------
print("\n== The matched route")
GPS_NOISE, ROUTE_TOLERANCE = 10.0, 20.0  # metres

by_point = frame.assign(cost=0.5 * (frame["prj_dis"] / GPS_NOISE) ** 2).set_index(["seq", "single_link_id"])
steps = transitions.assign(cost=transitions["gap"] / ROUTE_TOLERANCE)
points = sorted(frame["seq"].unique())

best = by_point.loc[points[0], "cost"]  # best chain cost ending at each candidate, by link id
came_from = []  # per step: best previous link for each link of the later point
for s0, s1 in zip(points, points[1:]):
    step = steps[steps["f"] == s0]
    total = step["fl"].map(best) + step["cost"] + step["tl"].map(by_point.loc[s1, "cost"])
    winners = total.groupby(step["tl"]).idxmin()  # the best row into each candidate of s1
    best = pd.Series(total[winners].to_numpy(), index=winners.index)
    came_from.append(pd.Series(step.loc[winners, "fl"].to_numpy(), index=winners.index))

chain = [int(best.idxmin())]
for back in reversed(came_from):
    chain.append(int(back[chain[-1]]))
chain.reverse()

link_of = {link_id: link for link, link_id in link_ids.items()}
route = list(link_of[chain[0]])
for point, link_id in zip(points, chain):
    start, end = link_of[link_id]
    print(f"point {point}: link {link_id:3} ({start} -> {end}), {by_point.loc[(point, link_id), 'prj_dis']:.0f} m away")
    if route[-1] != end:  # a new link: join it to the route so far, then follow it
        if route[-1] != start:
            route += graph.shortest_path_path(route[-1], start, weight_name="length")[1:]
        route.append(end)
print(f"matched route: {' -> '.join(map(str, route))} (chain score {best.min():.2f}, lower is better)")
print("true route:   ", " -> ".join(map(str, TRUE_ROUTE)), "(matched)" if route == TRUE_ROUTE else "(NOT matched)")

"""The route index (a contraction hierarchy) side by side with pyroutingkit and pandana.

(1) preparation time and index size; (2) 10,000 point-to-point costs; (3) a 300 x 300 cost
matrix, every cell checked against the Dijkstra cost_matrix; (4) 1000 x 1000 on 2 threads;
(5) 64 starts x every node; (6) the break-even: how many cells repay the preparation.

The graph is the New York road network (both directions of every road) when available, else a
generated grid; arc u -> v weighs road_network.weight(u, v). The file has no coordinates:
pyroutingkit orders its hierarchy from coordinates, so it is given stand-ins, the hop counts to
two far-apart landmarks (all-zero coordinates make its queries hundreds of times slower).
Times are wall-clock medians of --repeat runs (the preparation also in CPU seconds of this process,
which other busy processes inflate less); a ratio is peer time / our time, so above 1
means we are faster. Any disagreement prints a line starting "MISMATCH".

    python bench/route_index.py [--quick] [--repeat N]
"""

import argparse
import os
import random
import statistics
import time

import numpy as np
import pandas as pd
import pandana
import pyroutingkit
import scipy.sparse
import scipy.sparse.csgraph

import road_network
import ventrel
from od_kpaths import mismatch, report
from road_network import timed

WEIGHT = "w"


def median_time(fn, repeat):
    """(median seconds, last result) of `repeat` calls."""
    runs = [timed(fn) for _ in range(repeat)]
    return statistics.median(t for t, _ in runs), runs[-1][1]


def median_build(graph, num_thread, repeat):
    """(median wall seconds, median CPU seconds of this process, last index) of `repeat` builds:
    CPU time shows the work itself when other processes share the cores."""
    walls, cpus = [], []
    for _ in range(repeat):
        cpu = time.process_time()
        wall, index = timed(lambda: graph.route_index(WEIGHT, num_thread=num_thread))
        walls.append(wall)
        cpus.append(time.process_time() - cpu)
    return statistics.median(walls), statistics.median(cpus), index


def compare(label, got, reference):
    got = np.asarray(got, dtype=float)
    bad = ~np.isclose(got, reference, rtol=1e-9, atol=0.0)
    if bad.any():
        where = np.argwhere(bad)[0] if got.ndim else ()
        mismatch(f"{label}: {int(bad.sum())} cells differ, first at {tuple(where)}: {got[tuple(where)]} "
                 f"vs {reference[tuple(where)]}")


def landmark_coordinates(csr):
    """Hop counts from a node and from the node farthest from it: stand-in coordinates."""
    first = scipy.sparse.csgraph.breadth_first_order(csr, 0, directed=False, return_predecessors=False)
    hops_a = scipy.sparse.csgraph.shortest_path(csr, unweighted=True, directed=False, indices=int(first[0]))
    far = int(np.argmax(np.where(np.isfinite(hops_a), hops_a, -1)))
    hops_b = scipy.sparse.csgraph.shortest_path(csr, unweighted=True, directed=False, indices=far)
    clean = lambda h: np.where(np.isfinite(h), h, 0.0).astype(np.float32) / 1000.0  # noqa: E731
    return clean(hops_a), clean(hops_b)


class Peers:
    """pyroutingkit and pandana, prepared on the same arcs and weights."""

    def __init__(self, tails, heads, weights, node_count, csr):
        self.node_count = node_count
        x, y = landmark_coordinates(csr)
        self.coordinates_seconds = 0.0

        def build_routingkit():
            topology = pyroutingkit.CCHTopology()
            topology.build(tails.astype(np.uint32), heads.astype(np.uint32), y, x, node_count)
            metric = pyroutingkit.CCHMetric(topology)
            metric.customize(weights.astype(np.uint32))
            return topology, metric

        self.routingkit_seconds, (self.topology, self.metric) = timed(build_routingkit)
        ids = pd.Index(np.arange(node_count), name="id")

        def build_pandana():
            frame = pd.DataFrame({WEIGHT: weights.astype(float)})
            return pandana.Network(pd.Series(x, index=ids), pd.Series(y, index=ids), pd.Series(tails),
                                   pd.Series(heads), frame, twoway=False)

        self.pandana_seconds, self.pandana = timed(build_pandana)

    def routingkit_matrix(self, starts, ends):
        m = self.metric.distances_many_to_many(np.asarray(starts, np.uint32), np.asarray(ends, np.uint32))
        return np.where(m == pyroutingkit.INF_WEIGHT, np.inf, m.astype(float))

    def routingkit_pairs(self, starts, ends):
        return np.array([self.metric.query(s, e)[0] for s, e in zip(starts, ends)], dtype=float)

    def pandana_pairs(self, starts, ends):
        return np.asarray(self.pandana.shortest_path_lengths(list(starts), list(ends)), dtype=float)

    def pandana_matrix(self, starts, ends):
        a = np.repeat(starts, len(ends))
        b = np.tile(ends, len(starts))
        return self.pandana_pairs(a, b).reshape(len(starts), len(ends))


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer queries, for a smoke run")
    parser.add_argument("--repeat", type=int, default=3, help="runs per measurement (median)")
    options = parser.parse_args()
    repeat = 1 if options.quick else options.repeat

    name, _, edges = road_network.undirected_edges(fallback_side=300)
    arcs = road_network.arc_weights(edges)
    node_count = max(max(u, v) for u, v in arcs) + 1
    nodes = sorted({u for u, _ in arcs})
    print(f"graph: {name}, {len(nodes)} nodes, {len(arcs)} arcs; hardware threads: {os.cpu_count()}; "
          f"load average before: {os.getloadavg()[0]:.1f}")

    graph = ventrel.GraphAlgorithmInterface()
    items = list(arcs.items())
    for i in range(0, len(items), 100_000):
        graph.add_edges([(u, v, {WEIGHT: float(w)}) for (u, v), w in items[i:i + 100_000]])
    tails, heads = np.array(list(arcs)).T
    weights = np.fromiter(arcs.values(), dtype=np.int64, count=len(arcs))
    csr = scipy.sparse.csr_matrix((weights.astype(float), (tails, heads)), shape=(node_count, node_count))

    # (1) preparation
    t_build1, cpu_build1, index = median_build(graph, 1, repeat)
    t_build2, cpu_build2, _ = median_build(graph, 2, 1) if not options.quick else (float("nan"), float("nan"), None)
    peers = Peers(tails, heads, weights, node_count, csr)
    info = index.info()
    report("preparation", [
        ("ventrel route_index, num_thread=1", t_build1),
        ("ventrel route_index, num_thread=2", t_build2),
        ("pyroutingkit topology + customize", peers.routingkit_seconds),
        ("pandana Network (contraction)", peers.pandana_seconds),
    ])
    print(f"  CPU seconds: num_thread=1 {cpu_build1:.2f} (target <= 10), num_thread=2 {cpu_build2:.2f}")
    print(f"  index: {info['shortcuts']} shortcuts, {info['bytes'] / 1e6:.1f} MB, "
          f"{info['bytes'] / len(arcs):.1f} bytes per arc   target <= 100")
    pickled = len(index.__getstate__())
    print(f"  pickled state: {pickled / 1e6:.1f} MB")

    rng = random.Random(11)
    # (2) point-to-point
    count = 1000 if options.quick else 10_000
    ps = [rng.choice(nodes) for _ in range(count)]
    pe = [rng.choice(nodes) for _ in range(count)]
    t_pairs, ours = median_time(lambda: index.pair_costs(ps, pe), repeat)
    # pyroutingkit answers one pair per Python call (with its path): a few hundred pairs are timed.
    few = min(count, 300)
    t_rk, rk = median_time(lambda: peers.routingkit_pairs(ps[:few], pe[:few]), repeat)
    t_rk *= count / few
    t_pd, pdn = median_time(lambda: peers.pandana_pairs(ps, pe), repeat)
    compare("pair_costs vs pyroutingkit", ours[:few], rk)
    compare("pandana vs pair_costs", pdn, ours)
    report(f"point-to-point costs, total over {count} pairs (pyroutingkit: {few} pairs timed, scaled)", [
        ("ventrel RouteIndex.pair_costs", t_pairs),
        ("pyroutingkit query", t_rk),
        ("pandana shortest_path_lengths", t_pd),
    ])
    print(f"  ms per query: ventrel {t_pairs / count * 1000:.4f} (target <= 0.07), pyroutingkit "
          f"{t_rk / count * 1000:.4f}, pandana {t_pd / count * 1000:.4f}")

    # (3) 300 x 300, checked cell by cell against the Dijkstra cost matrix
    starts, ends = rng.sample(nodes, 300), rng.sample(nodes, 300)
    t_dijkstra, reference = timed(lambda: graph.cost_matrix(starts, ends, weight_name=WEIGHT, num_thread=2))
    t_m1, m1 = median_time(lambda: index.cost_matrix(starts, ends), repeat)
    t_m2, m2 = median_time(lambda: index.cost_matrix(starts, ends, num_thread=2), repeat)
    t_rk, rk = median_time(lambda: peers.routingkit_matrix(starts, ends), repeat)
    t_pd, pdn = timed(lambda: peers.pandana_matrix(starts, ends))
    for label, matrix in [("num_thread=1", m1), ("num_thread=2", m2)]:
        compare(f"RouteIndex.cost_matrix 300 x 300 {label} vs Dijkstra cost_matrix", matrix, reference)
    compare("pyroutingkit 300 x 300 vs Dijkstra cost_matrix", rk, reference)
    compare("pandana 300 x 300 vs Dijkstra cost_matrix", pdn, reference)
    report("cost matrix 300 x 300", [
        ("ventrel RouteIndex.cost_matrix, num_thread=1", t_m1),
        ("ventrel RouteIndex.cost_matrix, num_thread=2", t_m2),
        ("ventrel cost_matrix (Dijkstra), num_thread=2", t_dijkstra),
        ("pyroutingkit distances_many_to_many", t_rk),
        ("pandana shortest_path_lengths (90,000 pairs)", t_pd),
    ])
    print(f"  ventrel 1 thread: {t_m1:.3f} s   target <= 0.24 s")

    # (4) 1000 x 1000
    if not options.quick:
        starts, ends = rng.sample(nodes, 1000), rng.sample(nodes, 1000)
        t_big, big = median_time(lambda: index.cost_matrix(starts, ends, num_thread=2), repeat)
        t_rk, rk = median_time(lambda: peers.routingkit_matrix(starts, ends), repeat)
        compare("RouteIndex 1000 x 1000 vs pyroutingkit", big, rk)
        report("cost matrix 1000 x 1000", [
            ("ventrel RouteIndex.cost_matrix, num_thread=2", t_big),
            ("pyroutingkit distances_many_to_many", t_rk),
        ])
        print(f"  ventrel 2 threads: {t_big:.3f} s   target <= 1 s")

    # (5) 64 starts x every node
    sources = rng.sample(nodes, 64)
    t_all1, all1 = median_time(lambda: index.cost_matrix(sources, nodes), repeat)
    t_all2, all2 = median_time(lambda: index.cost_matrix(sources, nodes, num_thread=2), repeat)
    # Without real coordinates pyroutingkit's many-to-many is slow: 2,000 of the ends are timed, scaled.
    some_ends = nodes[::max(1, len(nodes) // 2000)]
    t_rk, rk = timed(lambda: peers.routingkit_matrix(sources, some_ends))
    t_rk *= len(nodes) / len(some_ends)
    t_pd8, pd8 = timed(lambda: peers.pandana_matrix(sources[:8], nodes))
    t_dij, dij = timed(lambda: graph.cost_matrix(sources[:8], nodes, weight_name=WEIGHT, num_thread=2))
    compare("RouteIndex 64 x all vs pyroutingkit", all2[:, ::max(1, len(nodes) // 2000)], rk)
    compare("RouteIndex 64 x all, 1 thread vs 2", all1, all2)
    compare("RouteIndex 8 x all vs Dijkstra cost_matrix", all2[:8], dij)
    compare("pandana 8 x all vs RouteIndex", pd8, all2[:8])
    report(f"cost matrix 64 x all {len(nodes)} nodes", [
        ("ventrel RouteIndex.cost_matrix, num_thread=2", t_all2),
        ("ventrel RouteIndex.cost_matrix, num_thread=1", t_all1),
        ("ventrel cost_matrix (Dijkstra), 2 thr, 8 rows x 8", t_dij * 8),
        ("pyroutingkit many_to_many, 2000 ends, scaled", t_rk),
        ("pandana, 8 rows measured x 8", t_pd8 * 8),
    ])
    print(f"  ventrel 2 threads: {t_all2:.3f} s   target <= 0.96 s")

    # (6) break-even, from the 300 x 300 figures on 2 threads
    per_cell_dijkstra = t_dijkstra / 90_000
    per_cell_index = t_m2 / 90_000
    cells = t_build1 / max(per_cell_dijkstra - per_cell_index, 1e-12)
    print(f"\nbreak-even: preparing ({t_build1:.1f} s) repays itself after about {cells:,.0f} cells of "
          f"300-column matrices ({cells / 300:,.0f} starts), i.e. one matrix of {int(cells ** 0.5)} x "
          f"{int(cells ** 0.5)}")
    print(f"load average after: {os.getloadavg()[0]:.1f}")


if __name__ == "__main__":
    main()

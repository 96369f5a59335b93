"""Origin-destination cost matrix and k shortest paths, side by side with peer libraries.

(1) cost_matrix over 1000 x 1000 random nodes (num_thread 1 and 2) against
    scipy.sparse.csgraph.dijkstra and igraph's distances;
(2) k_shortest_paths with k = 10 for 10 fixed pairs 40 hops apart and 1 pair 300 hops apart
    against networkx's shortest_simple_paths and igraph's get_k_shortest_paths.

The graph is the New York road network (both directions of every road) when available,
else a generated grid. Arc u -> v weighs (u * 7919 + v * 104729) % 1000 + 1, stored under
a weight name every edge carries. Times are wall-clock seconds; a ratio is peer time / our
time, so above 1 means we are faster. Any disagreement prints a line starting "MISMATCH".

    python bench/od_kpaths.py [--quick] [--k-paths-only]
"""

import argparse
import collections
import contextlib
import itertools
import os
import random
import sys

import igraph
import networkit as nk
import networkx as nx
import numpy as np
import scipy.sparse
import scipy.sparse.csgraph

import road_network
import ventrel
from road_network import timed

WEIGHT = "w"


@contextlib.contextmanager
def native_stdout_silenced():
    """k_shortest_paths writes one diagnostic line per call to the process's stdout."""
    sys.stdout.flush()
    saved = os.dup(1)
    with open(os.devnull, "w") as devnull:
        os.dup2(devnull.fileno(), 1)
    try:
        yield
    finally:
        os.dup2(saved, 1)
        os.close(saved)


def report(title, rows):
    """rows: (label, seconds); the first row is ours, ratios are against it."""
    ours = rows[0][1]
    print(f"\n{title}")
    print(f"  {'':34s} {'seconds':>9s} {'peer/ours':>10s}")
    for label, seconds in rows:
        print(f"  {label:34s} {seconds:9.3f} {seconds / ours:10.2f}")


def mismatch(what):
    print(f"MISMATCH: {what}")


def networkit_graph(arcs, node_count):
    graph = nk.Graph(node_count, weighted=True, directed=True)
    tails, heads = np.array(list(arcs)).T
    graph.addEdges((np.fromiter(arcs.values(), dtype=np.float64, count=len(arcs)), (tails, heads)))
    return graph


def networkit_matrix(nkg, starts, ends, threads):
    nk.setNumberOfThreads(threads)
    search = nk.distance.SPSP(nkg, starts, ends)
    search.run()
    matrix = np.asarray(search.getDistances())
    matrix[matrix >= np.finfo(np.float64).max] = np.inf  # networkit's "unreached"
    return matrix


def bench_cost_matrix(graph, csr, ig, nkg, nodes, count):
    rng = random.Random(2024)
    starts = rng.sample(nodes, count)
    ends = rng.sample(nodes, count)

    t1, ours1 = timed(lambda: graph.cost_matrix(starts, ends, weight_name=WEIGHT, num_thread=1))
    t2, ours2 = timed(lambda: graph.cost_matrix(starts, ends, weight_name=WEIGHT, num_thread=2))

    def scipy_matrix():
        # scipy returns every node's distance: 50 starts at a time keep that below 110 MB.
        columns = np.asarray(ends)
        blocks = [scipy.sparse.csgraph.dijkstra(csr, directed=True, indices=starts[i:i + 50])[:, columns]
                  for i in range(0, len(starts), 50)]
        return np.vstack(blocks)

    ts, reference = timed(scipy_matrix)
    ti, ig_matrix = timed(lambda: np.asarray(ig.distances(source=starts, target=ends, weights=WEIGHT)))
    tk, nk_matrix = timed(lambda: networkit_matrix(nkg, starts, ends, 2))

    for label, matrix in [("num_thread=1", ours1), ("num_thread=2", ours2), ("igraph", ig_matrix),
                          ("networkit", nk_matrix)]:
        if not np.array_equal(matrix, reference):
            bad = np.argwhere(matrix != reference)
            r, c = bad[0]
            mismatch(f"cost_matrix {label} differs from scipy in {len(bad)} cells, first "
                     f"({starts[r]}, {ends[c]}): {matrix[r, c]} vs {reference[r, c]}")
    fastest_peer = min(ts, ti, tk)
    report(f"cost_matrix {count} x {count}", [
        ("ventrel cost_matrix, num_thread=2", t2),
        ("ventrel cost_matrix, num_thread=1", t1),
        ("scipy csgraph.dijkstra", ts),
        ("igraph distances", ti),
        ("networkit SPSP, 2 threads", tk),
    ])
    print(f"  fastest peer / ventrel (2 threads): {fastest_peer / t2:.2f}   target >= 2.0")
    print(f"  ventrel 1 thread / 2 threads:       {t1 / t2:.2f}   target >= 1.8")


def hop_distant_pairs(adjacency, nodes, count, hops):
    """Fixed pairs (s, t) with t exactly `hops` road segments away from s (fewest segments)."""
    rng = random.Random(7)
    pairs = []
    while len(pairs) < count:
        s = rng.choice(nodes)
        frontier, seen = [s], {s}
        for _ in range(hops):
            next_frontier = []
            for u in frontier:
                for v in adjacency[u]:
                    if v not in seen:
                        seen.add(v)
                        next_frontier.append(v)
            frontier = next_frontier
            if not frontier:
                break
        if frontier:
            pairs.append((s, min(frontier)))
    return pairs


def bench_k_paths(graph, arcs, ig, pair_count, hops, k, with_igraph=True):
    adjacency = collections.defaultdict(list)
    for u, v in arcs:
        adjacency[u].append(v)
    pairs = hop_distant_pairs(adjacency, sorted(adjacency), pair_count, hops)
    reference = nx.DiGraph()
    reference.add_weighted_edges_from(((u, v, w) for (u, v), w in arcs.items()), weight=WEIGHT)

    def cost(path):
        return sum(arcs[step] for step in zip(path, path[1:]))

    with native_stdout_silenced():
        # The first path query after an edit prepares the search views, once, as networkx's
        # graph is prepared once above; it is reported on its own.
        t_views, _ = timed(lambda: graph.shortest_path_cost(pairs[0][0], pairs[0][1], WEIGHT))
        t_ours, ours = timed(lambda: [graph.k_shortest_paths(s, t, k, WEIGHT) for s, t in pairs])
    t_nx, nx_paths = timed(lambda: [
        list(itertools.islice(nx.shortest_simple_paths(reference, s, t, weight=WEIGHT), k)) for s, t in pairs])
    t_ig, ig_paths = timed(lambda: [
        ig.get_k_shortest_paths(s, t, k=k, weights=WEIGHT, mode="out", output="vpath") for s, t in pairs]
        if with_igraph else [])

    for i, ((s, t), mine, theirs) in enumerate(zip(pairs, ours, nx_paths)):
        expected = [cost(p) for p in theirs]
        for label, paths in [("ventrel", mine)] + ([("igraph", ig_paths[i])] if with_igraph else []):
            costs = [cost(p) for p in paths]
            if costs != expected:
                mismatch(f"k paths {s} -> {t}: {label} costs {costs} vs networkx {expected}")
    lengths = [len(paths[0]) for paths in ours]
    report(f"k_shortest_paths k={k}, {len(pairs)} pairs {hops} segments apart "
           f"(first paths have {min(lengths)}..{max(lengths)} nodes)", [
        ("ventrel k_shortest_paths", t_ours),
        ("networkx shortest_simple_paths", t_nx),
    ] + ([("igraph get_k_shortest_paths", t_ig)] if with_igraph else []))
    print(f"  (ventrel's first path query after the last edit prepared its views in {t_views:.3f} s)")
    print(f"  networkx / ventrel: {t_nx / t_ours:.1f}   target >= 50")
    if with_igraph:
        print(f"  igraph / ventrel:   {t_ig / t_ours:.2f}   target > 1")
    else:
        print("  (igraph left out: several times slower than networkx here)")


def main():
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="small sizes, for a smoke run")
    parser.add_argument("--k-paths-only", action="store_true", help="skip the cost matrix")
    options = parser.parse_args()

    name, _, edges = road_network.undirected_edges(fallback_side=300)
    arcs = {arc: float(w) for arc, w in road_network.arc_weights(edges).items()}
    node_count = max(max(u, v) for u, v in arcs) + 1  # ids are used as indexes; unused ids stay isolated
    nodes = sorted({u for u, _ in arcs})
    print(f"graph: {name}, {len(nodes)} nodes, {len(arcs)} arcs; hardware threads: {os.cpu_count()}")

    def build_ventrel():
        graph = ventrel.GraphAlgorithmInterface()
        items = list(arcs.items())
        for i in range(0, len(items), 100_000):
            graph.add_edges([(u, v, {WEIGHT: w}) for (u, v), w in items[i:i + 100_000]])
        return graph

    tb, graph = timed(build_ventrel)
    tails, heads = np.array(list(arcs)).T
    weights = np.fromiter(arcs.values(), dtype=np.float64, count=len(arcs))
    csr = scipy.sparse.csr_matrix((weights, (tails, heads)), shape=(node_count, node_count))
    ig = igraph.Graph(n=node_count, edges=list(arcs), directed=True, edge_attrs={WEIGHT: list(arcs.values())})
    nkg = networkit_graph(arcs, node_count)
    print(f"ventrel graph built in {tb:.2f} s: {graph.get_graph_info()}")

    if options.quick:
        if not options.k_paths_only:
            bench_cost_matrix(graph, csr, ig, nkg, nodes, 100)
        bench_k_paths(graph, arcs, ig, pair_count=3, hops=20, k=5)
    else:
        if not options.k_paths_only:
            bench_cost_matrix(graph, csr, ig, nkg, nodes, 1000)
        bench_k_paths(graph, arcs, ig, pair_count=10, hops=40, k=10)
        # One pair only, and without igraph: networkx needs many minutes for a single pair this far apart.
        bench_k_paths(graph, arcs, ig, pair_count=1, hops=300, k=10, with_igraph=False)


if __name__ == "__main__":
    main()

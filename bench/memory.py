"""Resident memory of a built road graph, and what each kind of query adds to it.

One fresh process builds the graph (NumPy columns, one weight "length"), then runs every query
kind once in turn and reads, before the build and after every step, the resident set size
(VmRSS) and glibc's count of heap bytes in use (mallinfo2). The table shows both after each
step, the rise over the step and the rise over the bare process (the graph's memory in total).
mallinfo2 counts the main arena only: blocks that worker threads allocate live in arenas of
their own, and the library's working tables of 64 KiB or more and batch results of 1 MiB or
more are mapped by the library itself (they show in RSS only). A second process runs the same
steps handing the free pages of every arena back to the system (malloc_trim) before each
reading: its resident sizes are what the graph and its kept tables hold, the first process's
what the process keeps, freed pages included.
Whatever a step leaves resident counts: the views and search tables a graph keeps for its next
queries stay in memory, and so do the results a step returns until they are dropped (they are
dropped before each reading, and the time that takes is shown: results that hold many paths hand
their pages back as they go). The route index is a separate object and is not measured here. The
trimming process also shows how long each trim took, what one costs at that point.

The graph gets a few zone centroids before any query runs (new nodes joined both ways to a few
road nodes and then marked), so that the cost matrix's centroid rules do their work.

Peers for context, each in its own fresh process: the same arcs built as a graph, and one
single-source Dijkstra run over it.

Usage: python bench/memory.py [--grid SIDE] [--graph PATH] [--peers networkit,igraph,scipy,rustworkx]
"""

from __future__ import annotations

import argparse
import ctypes
import gc
import json
import os
import re
import subprocess
import sys
import time
from pathlib import Path

import numpy as np

import road_network

WEIGHT = "length"
THREADS = 2
CENTROIDS = 20
SEED = 7
PEERS = ("networkit", "igraph", "scipy", "rustworkx")


# ---- readings --------------------------------------------------------------------------------


class MallInfo2(ctypes.Structure):
    _fields_ = [
        (name, ctypes.c_size_t)
        for name in ("arena", "ordblks", "smblks", "hblks", "hblkhd", "usmblks", "fsmblks", "uordblks",
                     "fordblks", "keepcost")
    ]


def _mallinfo2():
    try:
        libc = ctypes.CDLL(None)
        call = libc.mallinfo2
    except (OSError, AttributeError):
        return None  # not glibc 2.33 or later: heap figures are left out
    call.restype = MallInfo2
    return call


MALLINFO2 = _mallinfo2()


def rss_mib() -> float:
    with open("/proc/self/status") as status:
        return int(re.search(r"^VmRSS:\s+(\d+) kB", status.read(), re.M).group(1)) / 1024


def heap_mib() -> float | None:
    """Bytes handed out by malloc and not yet freed (small blocks and mmapped ones)."""
    if MALLINFO2 is None:
        return None
    info = MALLINFO2()
    return (info.uordblks + info.hblkhd) / 2**20


def trim_heap() -> float | None:
    """Hands the free pages of every malloc arena back to the system (glibc only); milliseconds taken."""
    try:
        trim = ctypes.CDLL(None).malloc_trim
    except (OSError, AttributeError):
        return None
    start = time.perf_counter()
    trim(0)
    return (time.perf_counter() - start) * 1000


def reading(trim: bool) -> tuple[float, float | None, float | None]:
    """(RSS, heap in use, milliseconds the trim took: what a trim costs the library at that point)."""
    gc.collect()
    trim_ms = trim_heap() if trim else None
    return rss_mib(), heap_mib(), trim_ms


# ---- the graph and its queries ---------------------------------------------------------------


def load(args: argparse.Namespace) -> tuple[str, np.ndarray, np.ndarray, np.ndarray]:
    """(description, tails, heads, weights) with both directions of every undirected edge."""
    name, nodes, edges = road_network.undirected_edges(Path(args.graph) if args.graph else None, args.grid)
    arcs = np.array(list(road_network.arc_weights(edges)), dtype=np.int64).reshape(-1, 2)
    weights = road_network.weight(arcs[:, 0], arcs[:, 1]).astype(np.float64)
    return f"{name}: {nodes} nodes, {len(arcs)} arcs", arcs[:, 0].copy(), arcs[:, 1].copy(), weights


def add_centroids(g, tails: np.ndarray, rng: np.random.Generator) -> list[int]:
    """CENTROIDS new nodes, each joined both ways to three road nodes, then marked."""
    first = int(max(tails.max(), 0)) + 1
    centroids = list(range(first, first + CENTROIDS))
    for c in centroids:
        for node in rng.choice(tails, 3, replace=False):
            g.add_edge(c, int(node), {WEIGHT: 50.0})
            g.add_edge(int(node), c, {WEIGHT: 50.0})
    g.set_centroids(centroids)
    return centroids


def trajectory_frame(g, path: list[int], rng: np.random.Generator):
    """GPS points along `path`, each with its own link and the link back as candidates."""
    import pandas as pd

    def length(a: int, b: int) -> float:
        return float(g.get_link_info(a, b)[WEIGHT])

    rows, gps = [], {}
    for seq, (u, v) in enumerate(zip(path, path[1:])):
        for link_id, (a, b) in ((2 * seq, (u, v)), (2 * seq + 1, (v, u))):
            rows.append((seq, link_id, a, b, length(a, b), rng.uniform(0.0, 20.0), rng.uniform(0.0, length(a, b))))
        gps[seq] = length(u, v)
    columns = ["seq", "single_link_id", "from_node", "to_node", "length", "prj_dis", "route_dis"]
    return pd.DataFrame(rows, columns=columns), gps


def ventrel_steps(args: argparse.Namespace) -> dict:
    import ventrel

    description, tails, heads, weights = load(args)
    rng = np.random.default_rng(SEED)
    nodes = np.unique(tails)
    picks = [int(x) for x in rng.choice(nodes, 24, replace=False)]
    source, target = picks[0], picks[1]
    starts, ends = picks[2:12], picks[12:22]
    readings = [("before the build", *reading(args.trim))]

    g = ventrel.GraphTavrin()
    g.add_edges_from_arrays(tails, heads, {WEIGHT: weights})
    centroids = add_centroids(g, tails, rng)
    readings.append(("build (+ %d centroids)" % CENTROIDS, *reading(args.trim)))

    def step(label: str, run) -> None:
        result = run()
        start = time.perf_counter()
        del result  # a large search result trims the heap as it goes
        drop_ms = (time.perf_counter() - start) * 1000
        readings.append((label, *reading(args.trim), drop_ms))

    step("single_source_cost", lambda: g.single_source_cost(source, weight_name=WEIGHT))
    step("single_source_cost, hops", lambda: g.single_source_cost(source))
    step("single_source_path, target", lambda: g.single_source_path(source, target=target, weight_name=WEIGHT))
    step("multi_single_source_cost, %d thr" % THREADS,
         lambda: g.multi_single_source_cost(starts[:4], weight_name=WEIGHT, num_thread=THREADS))
    step("multi_single_source_path, %d thr" % THREADS,
         lambda: g.multi_single_source_path(starts[:4], target=target, weight_name=WEIGHT, num_thread=THREADS))
    step("shortest_path_all", lambda: g.shortest_path_all(source, target, WEIGHT))
    step("path_dict_pairwise, %d thr" % THREADS,
         lambda: g.path_dict_pairwise(starts, ends, weight_name=WEIGHT, num_thread=THREADS))
    step("k_shortest_paths, k=5", lambda: g.k_shortest_paths(source, target, 5, WEIGHT))
    step("cost_matrix + centroids, %d thr" % THREADS,
         lambda: g.cost_matrix(starts + centroids[:3], ends + centroids[3:6], weight_name=WEIGHT,
                               num_thread=THREADS))
    step("path_dict, %d thr" % THREADS,
         lambda: g.path_dict(starts[:4], ends, weight_name=WEIGHT, num_thread=THREADS))

    # The lengths of the path's links come from the graph: a lookup table of every arc would be
    # the benchmark's own memory, counted with the next step.
    path = g.shortest_path_path(source, target, WEIGHT)[:40]
    frame, gps = trajectory_frame(g, path, rng)
    step("calc_global_cache", lambda: g.calc_global_cache(path, 3000.0, THREADS, WEIGHT))
    step("tavrin_calc", lambda: g.tavrin_calc(frame, gps, True, 5000.0, THREADS, 3000.0, WEIGHT))
    return {"description": description, "readings": readings}


# ---- peers: a graph and one Dijkstra ----------------------------------------------------------


def peer_steps(args: argparse.Namespace, peer: str) -> dict:
    description, tails, heads, weights = load(args)
    n = int(max(tails.max(), heads.max())) + 1
    source = int(tails[0])
    if peer == "networkit":
        import networkit as nk

        readings = [("before the build", *reading(args.trim))]
        g = nk.GraphFromCoo((weights, (tails, heads)), n=n, weighted=True, directed=True)
        readings.append(("build", *reading(args.trim)))
        nk.distance.Dijkstra(g, source, storePaths=False).run()
    elif peer == "igraph":
        import igraph

        pairs = list(zip(tails.tolist(), heads.tolist()))
        readings = [("before the build", *reading(args.trim))]
        g = igraph.Graph(n=n, edges=pairs, directed=True, edge_attrs={WEIGHT: weights.tolist()})
        readings.append(("build", *reading(args.trim)))
        g.distances(source=[source], weights=WEIGHT)
    elif peer == "scipy":
        from scipy.sparse import csr_matrix
        from scipy.sparse.csgraph import dijkstra

        readings = [("before the build", *reading(args.trim))]
        g = csr_matrix((weights, (tails, heads)), shape=(n, n))
        readings.append(("build", *reading(args.trim)))
        dijkstra(g, indices=source)
    elif peer == "rustworkx":
        import rustworkx as rx

        triples = list(zip(tails.tolist(), heads.tolist(), weights.tolist()))
        readings = [("before the build", *reading(args.trim))]
        g = rx.PyDiGraph()
        g.add_nodes_from(range(n))
        g.add_edges_from(triples)
        readings.append(("build", *reading(args.trim)))
        rx.dijkstra_shortest_path_lengths(g, source, lambda w: w)
    else:
        raise SystemExit(f"unknown peer {peer}")
    readings.append(("one Dijkstra", *reading(args.trim)))
    return {"description": description, "readings": readings}


# ---- report ----------------------------------------------------------------------------------


def in_child(args: argparse.Namespace, who: str, trim: bool = False) -> dict | None:
    command = [sys.executable, __file__, "--child", who] + (["--trim"] if trim else [])
    if args.grid:
        command += ["--grid", str(args.grid)]
    if args.graph:
        command += ["--graph", args.graph]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"{who}: failed\n{done.stderr.strip()[-600:]}")
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def table(who: str, readings: list) -> None:
    base_rss, base_heap = readings[0][1], readings[0][2]
    trimmed = readings[0][3] is not None
    print(f"\n{who}: MiB resident (RSS) and in malloc's hands (heap)" + (", ms of the trim" if trimmed else ""))
    print(f"{'step':36} {'RSS':>8} {'+step':>7} {'+total':>7} {'heap':>8} {'+step':>7} {'+total':>7}"
          + (f" {'trim':>6}" if trimmed else ""))
    previous = readings[0]
    for label, rss, heap, trim_ms, *drop in readings:
        heap_cols = ("" if heap is None else
                     f" {heap:8.1f} {heap - previous[2]:+7.1f} {heap - base_heap:+7.1f}")
        trim_col = "" if trim_ms is None else f" {trim_ms:6.1f}"
        drop_col = f"  (result dropped in {drop[0]:.1f} ms)" if drop else ""
        print(f"{label:36} {rss:8.1f} {rss - previous[1]:+7.1f} {rss - base_rss:+7.1f}{heap_cols}{trim_col}{drop_col}")
        previous = (label, rss, heap)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--grid", type=int, default=None, help="use a generated grid of this side")
    parser.add_argument("--graph", default=None, help="path of a PACE .gr(.xz) graph")
    parser.add_argument("--peers", default=",".join(PEERS), help="comma-separated peers ('' for none)")
    parser.add_argument("--child", default=None, help=argparse.SUPPRESS)
    parser.add_argument("--trim", action="store_true", help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.child:
        run = ventrel_steps(args) if args.child == "ventrel" else peer_steps(args, args.child)
        print(json.dumps(run))
        return

    print("load:", os.getloadavg())
    ours = in_child(args, "ventrel")
    if ours:
        print(ours["description"])
        table("ventrel", ours["readings"])
    ours = in_child(args, "ventrel", trim=True)
    if ours:
        table("ventrel, free heap pages handed back (malloc_trim) before each reading", ours["readings"])
    for peer in filter(None, args.peers.split(",")):
        theirs = in_child(args, peer)
        if theirs:
            table(peer, theirs["readings"])
    print("\nload:", os.getloadavg())


if __name__ == "__main__":
    main()

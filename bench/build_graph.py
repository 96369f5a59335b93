"""Build time and peak memory per edge of a road graph: ventrel next to networkx and igraph; then
the pickled graph: its size and the time of a pickle round trip against building it again.

The graph is the New York road network when its file is available (each undirected edge as two
arcs), else a generated grid. Every arc carries one weight, "length", an int from 1 to 1000 that
depends only on its two ends. Each library builds the same arcs in a fresh subprocess of its
own, so that one library's allocations do not hide another's:

- the edge list is prepared first, outside the measured part;
- the peak resident set size is reset (Linux /proc/self/clear_refs) just before the build;
- the build is timed with the cyclic garbage collector paused (for every library, so that
  collections walking the prepared edge list do not count);
- the rise of the peak resident set size over the resident size just before the build,
  divided by the number of arcs, is its peak memory per edge.

Resident sizes count native and Python memory alike, so the libraries are measured the same way.
"kept" is what the finished graph still holds once the build has returned. Each build runs
--repeat times, each time in a fresh process; the median time is shown, with the memory of the
first run. The builders: ventrel from NumPy columns (add_edges_from_arrays) and from a prebuilt
list of (u, v, dict) tuples (add_edges); networkx from a list (add_edges_from) and from a pandas
DataFrame (from_pandas_edgelist); igraph from a list of pairs and a weight list (Graph(edges));
networkit from NumPy columns (GraphFromCoo); rustworkx from a list of (u, v, weight) tuples
(PyDiGraph.add_edges_from). networkit, igraph and rustworkx number nodes 0 .. n-1 and get the
ids as they are.

Times are CPU seconds of the measuring process (every build here runs on one thread): the machine
is shared, and CPU time is what another process's load disturbs least.

Pickling, in one process per library: pickle.dumps and pickle.loads of the built graph (medians
of --repeat), building it again from the same input, and the pickled bytes per arc next to the
raw arrays (two int32 ids and one float64 weight: 16 bytes an arc).
Usage: python bench/build_graph.py [--grid SIDE] [--graph PATH] [--repeat N]
"""

from __future__ import annotations

import argparse
import gc
import json
import pickle
import re
import statistics
import resource
import subprocess
import sys
import time
from pathlib import Path

import road_network

WEIGHT = "length"
LIBRARIES = ("ventrel-arrays", "ventrel", "networkx", "networkx-pandas", "igraph", "networkit", "rustworkx")
PICKLED = ("ventrel", "igraph")
RAW_BYTES_PER_ARC = 4 + 4 + 8


def load_arcs(args: argparse.Namespace) -> tuple[str, int, list[tuple[int, int, int]]]:
    """(description, largest node id, arcs (u, v, weight)) with both directions of every edge."""
    name, nodes, edges = road_network.undirected_edges(Path(args.graph) if args.graph else None, args.grid)
    return f"{name}: {nodes} nodes", nodes, list(road_network.arcs(edges))


# --- measuring one library inside its own process ------------------------------------------


def status_kib(field: str) -> int:
    with open("/proc/self/status") as status:
        return int(re.search(rf"^{field}:\s+(\d+) kB", status.read(), re.M).group(1))


def reset_peak() -> bool:
    try:
        with open("/proc/self/clear_refs", "w") as clear:
            clear.write("5")
        return True
    except OSError:
        return False


def prepare(library: str, max_node: int, arcs: list[tuple[int, int, int]]):
    """The input each library's bulk builder takes, and the call that builds from it."""
    if library == "ventrel":
        import ventrel

        edges = [(u, v, {WEIGHT: float(w)}) for u, v, w in arcs]

        def build():
            graph = ventrel.GraphAlgorithmInterface()
            graph.add_edges(edges)
            return graph, graph.get_graph_info()["number_of_link"]

        return build
    if library == "networkx":
        import networkx

        edges = [(u, v, {WEIGHT: float(w)}) for u, v, w in arcs]

        def build():
            graph = networkx.DiGraph()
            graph.add_edges_from(edges)
            return graph, graph.number_of_edges()

        return build
    if library == "igraph":
        import igraph

        # igraph numbers vertices 0 .. n-1: the ids are used as they are, vertex 0 stays unused
        pairs = [(u, v) for u, v, _ in arcs]
        weights = [float(w) for _, _, w in arcs]

        def build():
            graph = igraph.Graph(n=max_node + 1, edges=pairs, directed=True, edge_attrs={WEIGHT: weights})
            return graph, graph.ecount()

        return build
    if library == "networkit":
        import networkit
        import numpy as np

        columns = np.array(arcs, dtype=np.int64)
        rows, cols = columns[:, 0].astype(np.uint64), columns[:, 1].astype(np.uint64)
        weights = columns[:, 2].astype(np.float64)
        del columns

        def build():
            graph = networkit.GraphFromCoo((weights, (rows, cols)), n=max_node + 1, weighted=True, directed=True)
            return graph, graph.numberOfEdges()

        return build
    if library == "rustworkx":
        import rustworkx

        triples = [(u, v, float(w)) for u, v, w in arcs]

        def build():
            graph = rustworkx.PyDiGraph()
            graph.add_nodes_from(range(max_node + 1))
            graph.add_edges_from(triples)
            return graph, graph.num_edges()

        return build
    if library == "ventrel-arrays":
        import numpy as np

        import ventrel

        columns = np.array(arcs, dtype=np.int64)
        starts, ends = columns[:, 0].astype(np.int32), columns[:, 1].astype(np.int32)
        weights = {WEIGHT: columns[:, 2].astype(np.float64)}
        del columns

        def build():
            graph = ventrel.GraphAlgorithmInterface()
            graph.add_edges_from_arrays(starts, ends, weights)
            return graph, graph.get_graph_info()["number_of_link"]

        return build
    if library == "networkx-pandas":
        import networkx
        import pandas

        frame = pandas.DataFrame(arcs, columns=["u", "v", WEIGHT]).astype({WEIGHT: float})

        def build():
            graph = networkx.from_pandas_edgelist(frame, "u", "v", edge_attr=WEIGHT, create_using=networkx.DiGraph)
            return graph, graph.number_of_edges()

        return build
    raise ValueError(library)


def cpu_timed(fn):
    """(CPU seconds of this process, result) of calling `fn()`."""
    start = time.process_time()
    result = fn()
    return time.process_time() - start, result


def measure_pickling(library: str, args: argparse.Namespace) -> dict:
    """dumps, loads, building again (medians of --repeat) and the pickled size, in this process."""
    _, max_node, arcs = load_arcs(args)
    build = prepare("ventrel-arrays" if library == "ventrel" else library, max_node, arcs)
    arc_count = len(arcs)
    del arcs
    gc.collect()
    gc.disable()
    builds, dumps, loads = [], [], []
    for _ in range(args.repeat):
        seconds, (graph, _) = cpu_timed(build)
        builds.append(seconds)
        seconds, state = cpu_timed(lambda: pickle.dumps(graph, protocol=pickle.HIGHEST_PROTOCOL))
        dumps.append(seconds)
        del graph
        seconds, restored = cpu_timed(lambda: pickle.loads(state))
        loads.append(seconds)
        del restored
    gc.enable()
    return {"library": library, "arcs": arc_count, "build": statistics.median(builds),
            "dumps": statistics.median(dumps), "loads": statistics.median(loads), "bytes": len(state)}


def measure(library: str, args: argparse.Namespace) -> dict:
    _, max_node, arcs = load_arcs(args)
    build = prepare(library, max_node, arcs)
    arc_count = len(arcs)
    del arcs
    gc.collect()
    gc.disable()
    rss_before = status_kib("VmRSS")
    peak_reset = reset_peak()
    start = time.process_time()
    graph, built = build()
    seconds = time.process_time() - start
    peak = status_kib("VmHWM") if peak_reset else resource.getrusage(resource.RUSAGE_SELF).ru_maxrss
    rss_after = status_kib("VmRSS")
    gc.enable()
    del graph
    return {
        "library": library,
        "arcs": arc_count,
        "built": built,
        "seconds": seconds,
        "peak_bytes": (peak - rss_before) * 1024,
        "kept_bytes": (rss_after - rss_before) * 1024,
        "peak_reset": peak_reset,
    }


# --- the side-by-side report ----------------------------------------------------------------


def run_worker(library: str, args: argparse.Namespace, mode: str = "--worker") -> dict:
    command = [sys.executable, __file__, mode, library, "--repeat", str(args.repeat)]
    if args.grid is not None:
        command += ["--grid", str(args.grid)]
    if args.graph:
        command += ["--graph", args.graph]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        return {"library": library, "failed": done.stderr.strip().splitlines()[-1:] or ["exit " + str(done.returncode)]}
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--grid", type=int, help="use a generated SIDE x SIDE grid instead of the road network")
    parser.add_argument("--graph", help="PACE graph file (default: $VENTREL_NY_GRAPH or the shared NY.gr.xz)")
    parser.add_argument("--repeat", type=int, default=3, help="runs of each build and round trip (median)")
    parser.add_argument("--worker", choices=LIBRARIES, help=argparse.SUPPRESS)
    parser.add_argument("--pickle-worker", choices=PICKLED, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        print(json.dumps(measure(args.worker, args)))
        return
    if args.pickle_worker:
        print(json.dumps(measure_pickling(args.pickle_worker, args)))
        return

    name, _, arcs = load_arcs(args)
    print(f"graph: {name}, {len(arcs)} arcs (both directions of every edge), weight {WEIGHT!r}")
    del arcs
    results = []
    for library in LIBRARIES:
        runs = [run_worker(library, args) for _ in range(args.repeat)]
        done = [r for r in runs if "failed" not in r]
        if not done:
            results.append(runs[0])
            continue
        median = dict(done[0], seconds=statistics.median(r["seconds"] for r in done))
        results.append(median)
    base = next((r for r in results if r["library"] == "ventrel" and "failed" not in r), None)

    print(f"build, median of {args.repeat} fresh processes each ('x ventrel': against add_edges from a list)")
    print(f"{'library':<16} {'arcs built':>10} {'build s':>9} {'x ventrel':>9} "
          f"{'peak B/edge':>11} {'x ventrel':>9} {'kept B/edge':>11}")
    for r in results:
        if "failed" in r:
            print(f"{r['library']:<16} failed: {r['failed'][0]}")
            continue
        peak = r["peak_bytes"] / r["arcs"]
        kept = r["kept_bytes"] / r["arcs"]
        time_ratio = r["seconds"] / base["seconds"] if base else float("nan")
        peak_ratio = r["peak_bytes"] / base["peak_bytes"] if base else float("nan")
        print(f"{r['library']:<16} {r['built']:>10} {r['seconds']:>9.3f} {time_ratio:>9.2f} "
              f"{peak:>11.1f} {peak_ratio:>9.2f} {kept:>11.1f}")
    if any(not r.get("peak_reset", True) for r in results):
        print("note: the peak could not be reset; peaks include the edge-list preparation")

    print(f"\npickle round trip, median of {args.repeat} in one process "
          "(ventrel rebuilt from NumPy columns, igraph from its lists)")
    print(f"{'library':<16} {'dumps s':>9} {'loads s':>9} {'rebuild s':>9} {'loads/rebuild':>13} "
          f"{'round trip/rebuild':>18} {'B/arc':>7} {'x raw':>6}")
    for library in PICKLED:
        r = run_worker(library, args, "--pickle-worker")
        if "failed" in r:
            print(f"{library:<16} failed: {r['failed'][0]}")
            continue
        per_arc = r["bytes"] / r["arcs"]
        print(f"{library:<16} {r['dumps']:>9.3f} {r['loads']:>9.3f} {r['build']:>9.3f} "
              f"{r['loads'] / r['build']:>13.2f} {(r['dumps'] + r['loads']) / r['build']:>18.2f} "
              f"{per_arc:>7.1f} {per_arc / RAW_BYTES_PER_ARC:>6.2f}")


if __name__ == "__main__":
    main()

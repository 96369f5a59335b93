"""Build time and peak memory per edge of a road graph: ventrel next to networkx and igraph.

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

Resident sizes count native and Python memory alike, so the three libraries are measured the
same way. "kept" is what the finished graph still holds once the build has returned.
Usage: python bench/build_graph.py [--grid SIDE] [--graph PATH]
"""

from __future__ import annotations

import argparse
import gc
import json
import re
import resource
import subprocess
import sys
import time
from pathlib import Path

import road_network

WEIGHT = "length"
LIBRARIES = ("ventrel", "networkx", "igraph")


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
    raise ValueError(library)


def measure(library: str, args: argparse.Namespace) -> dict:
    _, max_node, arcs = load_arcs(args)
    build = prepare(library, max_node, arcs)
    arc_count = len(arcs)
    del arcs
    gc.collect()
    gc.disable()
    rss_before = status_kib("VmRSS")
    peak_reset = reset_peak()
    start = time.perf_counter()
    graph, built = build()
    seconds = time.perf_counter() - start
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


def run_worker(library: str, args: argparse.Namespace) -> dict:
    command = [sys.executable, __file__, "--worker", library]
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
    parser.add_argument("--worker", choices=LIBRARIES, help=argparse.SUPPRESS)
    args = parser.parse_args()

    if args.worker:
        print(json.dumps(measure(args.worker, args)))
        return

    name, _, arcs = load_arcs(args)
    print(f"graph: {name}, {len(arcs)} arcs (both directions of every edge), weight {WEIGHT!r}")
    del arcs
    results = [run_worker(library, args) for library in LIBRARIES]
    base = next((r for r in results if r["library"] == "ventrel" and "failed" not in r), None)

    print(f"{'library':<10} {'arcs built':>10} {'build s':>9} {'x ventrel':>9} "
          f"{'peak B/edge':>11} {'x ventrel':>9} {'kept B/edge':>11}")
    for r in results:
        if "failed" in r:
            print(f"{r['library']:<10} failed: {r['failed'][0]}")
            continue
        peak = r["peak_bytes"] / r["arcs"]
        kept = r["kept_bytes"] / r["arcs"]
        time_ratio = r["seconds"] / base["seconds"] if base else float("nan")
        peak_ratio = r["peak_bytes"] / base["peak_bytes"] if base else float("nan")
        print(f"{r['library']:<10} {r['built']:>10} {r['seconds']:>9.3f} {time_ratio:>9.2f} "
              f"{peak:>11.1f} {peak_ratio:>9.2f} {kept:>11.1f}")
    if any(not r.get("peak_reset", True) for r in results):
        print("note: the peak could not be reset; peaks include the edge-list preparation")


if __name__ == "__main__":
    main()

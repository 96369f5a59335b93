"""Two builds of ventrel side by side on the benchmarks' road graph: the installed one and the one
in --compare DIR (a directory holding another build's extension module, or a virtual environment
whose site-packages holds one). Made for changes of structure, which must cost nothing: every
workload of the other benchmarks that a structural change could slow down, each timed in fresh
interpreters of the two builds that alternate round by round, so a change of machine load hits
both alike. The table gives medians over the rounds and the ratio new/old.

Workloads: building the graph from arrays and its resident memory, pickling it, single-source
costs and paths, a 64-source batch on 2 threads, point-to-point queries, a cost matrix with
centroids, k shortest paths, the route index (preparation, pair costs, a matrix), and the
trajectory service's candidate transitions.

Usage: python bench/compare_builds.py --compare DIR [--rounds N] [--quick]
"""

from __future__ import annotations

import argparse
import glob
import json
import os
import pickle
import statistics
import subprocess
import sys
import time

import numpy as np

import road_network

WEIGHT = "length"
THREADS = 2
SEED = 11


def rss_mib() -> float:
    with open("/proc/self/statm") as statm:
        return int(statm.read().split()[1]) * os.sysconf("SC_PAGE_SIZE") / 2**20


def arrays() -> tuple[np.ndarray, np.ndarray, np.ndarray]:
    _, _, edges = road_network.undirected_edges()
    pairs = np.array(edges, dtype=np.int64).reshape(-1, 2)
    pairs = pairs[pairs[:, 0] != pairs[:, 1]]
    tails = np.concatenate([pairs[:, 0], pairs[:, 1]])
    heads = np.concatenate([pairs[:, 1], pairs[:, 0]])
    return tails, heads, road_network.weight(tails, heads).astype(np.float64)


def trajectory_frame(g, tails: np.ndarray, heads: np.ndarray, lengths: np.ndarray, points: int,
                     rng: np.random.Generator):
    """A walk along the arcs; each point has its own link and three others near it as candidates."""
    import pandas as pd

    order = np.argsort(tails, kind="stable")
    starts = np.searchsorted(tails[order], np.arange(int(tails.max()) + 2))
    node = int(tails[rng.integers(len(tails))])
    rows, gps, link_id = [], {}, 0
    for seq in range(points):
        out = order[starts[node]:starts[node + 1]]
        arc = int(out[rng.integers(len(out))]) if len(out) else int(rng.integers(len(tails)))
        near = [arc] + [int(a) for a in rng.choice(out, size=min(3, len(out)))] if len(out) else [arc]
        for a in near:
            length = float(lengths[a])
            rows.append((seq, link_id, int(tails[a]), int(heads[a]), length, rng.uniform(0, 30),
                         rng.uniform(0, length)))
            link_id += 1
        gps[seq] = float(lengths[arc]) * 1.1
        node = int(heads[arc])
    columns = ["seq", "single_link_id", "from_node", "to_node", "length", "prj_dis", "route_dis"]
    return pd.DataFrame(rows, columns=columns), gps


def seconds(fn) -> float:
    start = time.perf_counter()
    fn()
    return time.perf_counter() - start


def child(quick: bool) -> None:
    import ventrel

    tails, heads, lengths = arrays()
    rng = np.random.default_rng(SEED)
    nodes = np.unique(tails)
    timings: dict[str, float] = {}
    before = rss_mib()
    g = ventrel.GraphTavrin()
    timings["build from arrays (s)"] = seconds(lambda: g.add_edges_from_arrays(tails, heads, {WEIGHT: lengths}))
    timings["graph resident (MiB)"] = rss_mib() - before
    state: list[bytes] = []
    timings["pickle dumps (s)"] = seconds(lambda: state.append(pickle.dumps(g)))
    timings["pickle loads (s)"] = seconds(lambda: pickle.loads(state[0]))
    sources = [int(s) for s in rng.choice(nodes, 8 if quick else 16, replace=False)]
    g.single_source_cost(sources[0], weight_name=WEIGHT)  # packs the full weight's rows
    timings["single_source_cost (ms)"] = 1e3 * statistics.median(
        seconds(lambda s=s: g.single_source_cost(s, weight_name=WEIGHT)) for s in sources)
    timings["single_source_path (ms)"] = 1e3 * statistics.median(
        seconds(lambda s=s: g.single_source_path(s, weight_name=WEIGHT)) for s in sources)
    batch = [int(s) for s in rng.choice(nodes, 64, replace=False)]
    timings["64-source cost batch, 2 threads (s)"] = seconds(
        lambda: g.multi_single_source_cost(batch, weight_name=WEIGHT, num_thread=THREADS))
    pairs = [(int(a), int(b)) for a, b in rng.choice(nodes, (20, 2))]
    timings["shortest_path_all (ms)"] = 1e3 * statistics.median(
        seconds(lambda a=a, b=b: g.shortest_path_all(a, b, weight_name=WEIGHT)) for a, b in pairs)
    starts = [int(s) for s in rng.choice(nodes, 100 if quick else 200, replace=False)]
    ends = [int(s) for s in rng.choice(nodes, 100 if quick else 200, replace=False)]
    timings["cost_matrix 2 threads (s)"] = seconds(
        lambda: g.cost_matrix(starts, ends, weight_name=WEIGHT, num_thread=THREADS))
    near = [(int(t), int(h)) for t, h in zip(tails[:50:5], heads[:50:5])]
    devnull = os.open(os.devnull, os.O_WRONLY)
    saved = os.dup(1)
    os.dup2(devnull, 1)  # k_shortest_paths writes one line per call
    try:
        timings["k_shortest_paths k=5 (ms)"] = 1e3 * statistics.median(
            seconds(lambda a=a, b=b: g.k_shortest_paths(a, b, 5, weight_name=WEIGHT)) for a, b in near)
    finally:
        os.dup2(saved, 1)
    index = []
    timings["route_index prepare, 2 threads (s)"] = seconds(
        lambda: index.append(g.route_index(WEIGHT, num_thread=THREADS)))
    ri = index[0]
    left = rng.choice(nodes, 100_000)
    right = rng.choice(nodes, 100_000)
    timings["RouteIndex.pair_costs 100k (s)"] = seconds(lambda: ri.pair_costs(left, right, num_thread=THREADS))
    side = 500 if quick else 1000
    timings[f"RouteIndex.cost_matrix {side}x{side} (s)"] = seconds(
        lambda: ri.cost_matrix(left[:side], right[:side], num_thread=THREADS))
    frame, gps = trajectory_frame(g, tails, heads, lengths, 1000 if quick else 2000, rng)
    timings["tavrin_calc cut_off 2000, 1 thread (s)"] = seconds(
        lambda: g.tavrin_calc(frame, gps, False, 1e5, 1, 2000.0, WEIGHT))
    g.del_temp_cache()
    timings["tavrin_calc cut_off 2000, 2 threads (s)"] = seconds(
        lambda: g.tavrin_calc(frame, gps, False, 1e5, THREADS, 2000.0, WEIGHT))
    timings["peak resident (MiB)"] = _peak_mib()
    print(json.dumps(timings))


def _peak_mib() -> float:
    with open("/proc/self/status") as status:
        for line in status:
            if line.startswith("VmHWM:"):
                return int(line.split()[1]) / 1024
    return float("nan")


def module_dir(given: str) -> str:
    """DIR itself when it holds the module, else the site-packages of the environment at DIR."""
    if glob.glob(os.path.join(given, "ventrel*.so")):
        return os.path.abspath(given)
    found = glob.glob(os.path.join(given, "lib", "python3*", "site-packages"))
    if not found:
        sys.exit(f"no ventrel build in {given}")
    return os.path.abspath(found[0])


def run_round(directory: str | None, quick: bool) -> dict[str, float]:
    env = dict(os.environ)
    if directory:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [directory, env.get("PYTHONPATH")]))
    command = [sys.executable, __file__, "--child"] + (["--quick"] if quick else [])
    done = subprocess.run(command, capture_output=True, text=True, env=env, check=True)
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--compare", metavar="DIR", required=False, help="the other build (module dir or venv)")
    parser.add_argument("--rounds", type=int, default=5)
    parser.add_argument("--quick", action="store_true")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.child:
        child(options.quick)
        return
    builds = {"this build": None}
    if options.compare:
        builds[f"--compare {options.compare}"] = module_dir(options.compare)
    rounds: dict[str, list[dict[str, float]]] = {label: [] for label in builds}
    loads = []
    for _ in range(options.rounds):
        for label, directory in reversed(builds.items()):
            loads.append(os.getloadavg()[0])
            rounds[label].append(run_round(directory, options.quick))
    names = list(rounds["this build"][0])
    width = max(len(name) for name in names)
    print(f"graph: {road_network.graph_path().name if road_network.graph_path().exists() else 'grid'}; "
          f"medians over {options.rounds} rounds; load average during the run "
          f"{min(loads):.2f}-{max(loads):.2f}")
    labels = list(builds)
    header = f"{'workload':<{width}}  " + "  ".join(f"{label[-28:]:>28}" for label in reversed(labels))
    print(header + ("  new/old" if len(labels) == 2 else ""))
    for name in names:
        medians = {label: statistics.median(r[name] for r in rounds[label]) for label in labels}
        cells = "  ".join(f"{medians[label]:>28.4g}" for label in reversed(labels))
        ratio = f"  {medians['this build'] / medians[labels[1]]:7.3f}" if len(labels) == 2 else ""
        print(f"{name:<{width}}  {cells}{ratio}")


if __name__ == "__main__":
    main()

"""The parallel transition loop in a child made by fork(): its time on 1 and 2 threads next to the
parent's, after the parent has run the loop on several threads (the case that used to hang).

In the child, the thread that survived the fork hands the loop to a fresh thread, whose OpenMP
team is new; this measures what that costs against the parent's warm team, and what a serial loop
(the alternative: a fork handler that makes the child's loop serial) would give instead. The
candidates are many per point and looked up in the global cache, so the time is the loop's own.

    python bench/fork_child.py [--side 120] [--points 400] [--candidates 25] [--repeat 5]
"""

from __future__ import annotations

import argparse
import json
import math
import os
import statistics
import time
import warnings

import numpy as np
import pandas as pd

import ventrel


def setup(side: int, points: int, candidates: int):
    rng = np.random.default_rng(5)
    node = np.arange(side * side).reshape(side, side)
    u = np.concatenate([node[:, :-1].ravel(), node[:-1, :].ravel()])
    v = np.concatenate([node[:, 1:].ravel(), node[1:, :].ravel()])
    starts, ends = np.concatenate([u, v]), np.concatenate([v, u])
    graph = ventrel.GraphTavrin()
    graph.add_edges_from_arrays(starts, ends, {"length": rng.uniform(50, 150, starts.size)})
    picks = rng.integers(0, starts.size, (points, candidates))
    rows = [(seq, int(a), int(starts[a]), int(ends[a]), 100.0, 1.0, float(rng.uniform(0, 50)))
            for seq in range(points) for a in picks[seq]]
    frame = pd.DataFrame(rows, columns=["seq", "single_link_id", "from_node", "to_node", "length", "prj_dis",
                                        "route_dis"])
    graph.calc_global_cache(sorted({int(s) for s in starts[picks.ravel()]}), 600.0, 2, "length")
    return graph, frame


def median_seconds(graph, frame, threads: int, repeat: int) -> float:
    times = []
    for _ in range(repeat):
        start = time.perf_counter()
        graph.tavrin_calc(frame, {}, True, 1e5, threads, math.inf, "length")
        times.append(time.perf_counter() - start)
    return statistics.median(times)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=120)
    parser.add_argument("--points", type=int, default=400)
    parser.add_argument("--candidates", type=int, default=25)
    parser.add_argument("--repeat", type=int, default=5)
    args = parser.parse_args()
    warnings.simplefilter("ignore", DeprecationWarning)  # fork of a process with OpenMP workers

    graph, frame = setup(args.side, args.points, args.candidates)
    combos = (args.points - 1) * args.candidates**2
    parent = {t: median_seconds(graph, frame, t, args.repeat) for t in (1, 2)}
    reader, writer = os.pipe()
    pid = os.fork()
    if pid == 0:
        child = {t: median_seconds(graph, frame, t, args.repeat) for t in (1, 2)}
        os.write(writer, json.dumps(child).encode())
        os._exit(0)
    os.close(writer)
    child = {int(k): v for k, v in json.loads(os.read(reader, 1 << 16)).items()}
    os.waitpid(pid, 0)
    print(f"{combos} candidate transitions a call, median of {args.repeat}")
    print(f"{'':<8} {'1 thread s':>11} {'2 threads s':>12} {'speed-up':>9}")
    for name, times in (("parent", parent), ("child", child)):
        print(f"{name:<8} {times[1]:>11.4f} {times[2]:>12.4f} {times[1] / times[2]:>8.2f}x")


if __name__ == "__main__":
    main()

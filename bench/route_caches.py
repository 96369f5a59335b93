"""Time and resident memory of the trajectory service's route caches.

1. The README's call: tavrin_calc with the temporary cache and no cut-off on a 300 x 300 grid
   (90,000 nodes, arcs of 50-150 m), 30 GPS points x 3 candidate links, one thread. Each run is a
   whole call (the cache is emptied before it). Shown: the median time, the resident memory the
   first call adds (the cache stays until del_temp_cache), and resident memory once the result is
   dropped and del_temp_cache() has run, against that before the first call.
2. A matching workload with the cache kept: bench/trajectory.py's trajectory (2,000 points x 5
   candidates, no cut-off) on a 40 x 40 grid (1,600 nodes); resident memory before and after one
   call that keeps its cache.

Each part runs in a fresh process, so its readings start from a clean heap. Memory is the
process's VmRSS; no malloc_trim is made by this script. The CPU time of the calls is shown too:
on a busy machine it tells the work done from the wait for a core.

    python bench/route_caches.py [--points 30] [--candidates 3] [--repeat 3] [--quick]
"""

from __future__ import annotations

import argparse
import gc
import json
import os
import statistics
import subprocess
import sys
import time

PENALTY = 5000.0
WEIGHT = "length"
TARGETS = {"time_s": 0.5, "growth_mib": 150.0, "after_del_ratio": 1.10}


def rss_mib() -> float:
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmRSS:"))
    return int(line.split()[1]) / 1024


def readme_call(points: int, candidates: int, repeat: int) -> dict:
    import trajectory

    net = trajectory.Network(side=300, lengths=(50.0, 150.0))
    g = net.build()
    frame, gps = trajectory.walk(net, points, candidates)

    def call():
        return g.tavrin_calc(frame, gps, False, PENALTY, 1, weight_name=WEIGHT)

    gc.collect()
    before = rss_mib()
    times, cpu_times, growth = [], [], None
    for run in range(repeat):
        g.del_temp_cache()
        start, cpu_start = time.perf_counter(), time.process_time()
        table = call()
        times.append(time.perf_counter() - start)
        cpu_times.append(time.process_time() - cpu_start)
        if run == 0:
            gc.collect()
            growth = rss_mib() - before
        del table
    g.del_temp_cache()
    gc.collect()
    after = rss_mib()
    return {
        "graph": net.name,
        "arcs": len(net.arcs),
        "starts": int(frame["from_node"].nunique()),
        "times": times,
        "cpu_times": cpu_times,
        "before": before,
        "growth": growth,
        "after_del": after,
    }


def matching_workload(points: int, candidates: int) -> dict:
    import trajectory

    net = trajectory.Network(side=40)
    g = net.build()
    frame, gps = trajectory.walk(net, points, candidates)
    gc.collect()
    before = rss_mib()
    start = time.perf_counter()
    table = g.tavrin_calc(frame, gps, False, PENALTY, 1, weight_name=WEIGHT)
    elapsed = time.perf_counter() - start
    del table
    gc.collect()
    return {"graph": net.name, "starts": int(frame["from_node"].nunique()), "time": elapsed,
            "before": before, "after": rss_mib()}


def in_child(part: str, opts: argparse.Namespace) -> dict | None:
    command = [sys.executable, __file__, "--child", part, "--points", str(opts.points), "--candidates",
               str(opts.candidates), "--repeat", str(opts.repeat)]
    done = subprocess.run(command, capture_output=True, text=True)
    if done.returncode != 0:
        print(f"{part}: failed\n{done.stderr.strip()[-800:]}")
        return None
    return json.loads(done.stdout.strip().splitlines()[-1])


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=30, help="GPS points of the README call")
    parser.add_argument("--candidates", type=int, default=3, help="candidate links per point of the README call")
    parser.add_argument("--repeat", type=int, default=3, help="whole calls timed")
    parser.add_argument("--quick", action="store_true", help="one timed call")
    parser.add_argument("--child", default=None, help=argparse.SUPPRESS)
    opts = parser.parse_args()
    if opts.quick:
        opts.repeat = 1
    if opts.child == "readme":
        print(json.dumps(readme_call(opts.points, opts.candidates, opts.repeat)))
        return
    if opts.child == "matching":
        print(json.dumps(matching_workload(2000, 5)))
        return

    print("load:", os.getloadavg())
    run = in_child("readme", opts)
    if run:
        median = statistics.median(run["times"])
        ratio = run["after_del"] / run["before"]
        print(f"README call: {run['graph']}, {run['arcs']:,} arcs; {opts.points} points x {opts.candidates} "
              f"candidates ({run['starts']} start nodes), no cut-off, 1 thread")
        print(f"  time: median {median:.3f} s of {len(run['times'])} "
              f"({', '.join(f'{t:.3f}' for t in run['times'])}); CPU time median "
              f"{statistics.median(run['cpu_times']):.3f} s")
        print(f"  resident: {run['before']:.1f} MiB before, +{run['growth']:.1f} MiB after the first call, "
              f"{run['after_del']:.1f} MiB after del_temp_cache() ({ratio:.1%} of before)")
        for text, met in (
            (f"time <= {TARGETS['time_s']} s", median <= TARGETS["time_s"]),
            (f"growth <= +{TARGETS['growth_mib']:.0f} MiB", run["growth"] <= TARGETS["growth_mib"]),
            ("after del_temp_cache() within 10% of before", ratio <= TARGETS["after_del_ratio"]),
        ):
            print(f"  target {text}: {'met' if met else 'MISSED'}")
    run = in_child("matching", opts)
    if run:
        print(f"matching workload, cache kept: {run['graph']}, 2,000 points x 5 candidates "
              f"({run['starts']} start nodes), no cut-off, 1 thread")
        print(f"  resident: {run['before']:.1f} -> {run['after']:.1f} MiB after one call ({run['time']:.2f} s)")
    print("load:", os.getloadavg())


if __name__ == "__main__":
    main()

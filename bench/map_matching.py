"""Map matching side by side: Valhalla's matcher, an HMM pipeline over ventrel's tavrin_calc (one
call for all traces, and one call per trace), and ventrel's own MapMatcher on one and on two threads.

Two networks: the Helsinki driving network that pyrosm ships, and a SUMO netgenerate random network
of ~40,000 links (bench/map_matching/networks.py). Trips of three legs between random nodes follow
shortest paths at 8-15 m/s and are sampled every 5, 15 and 30 s with 5 or 20 m of Gaussian noise
(bench/map_matching/traces.py). Each matcher is told the noise (sigma) and searches candidates
within max(50 m, 3 sigma); the other settings are each matcher's own defaults.

Reported per (network, interval, noise, matcher): the share of the true route's length matched, the
share of the matched length that is wrong (bench/map_matching/metrics.py), GPS points per second end
to end (median of --repeats runs over all traces, on one thread; "native 2 thr" gives the native
matcher two), the matcher's set-up time, and the peak resident memory of the process that ran it
(one subprocess per cell, read from /proc). Then a run of --memory-trips trips per matcher for
memory, and where the time of the tavrin_calc pipeline and of the native matcher goes. Preparation
(network, Valhalla tiles, trips) is timed apart and cached in --workdir.

    python bench/map_matching.py [--quick] [--workdir DIR] [--rebuild]

Needs: pip install pyvalhalla eclipse-sumo pyrosm shapely osmium (`make bench-matching` does it).
"""

from __future__ import annotations

import argparse
import json
import os
import pickle
import resource
import statistics
import subprocess
import sys
import tempfile
import time
from collections.abc import Callable
from dataclasses import dataclass
from pathlib import Path

from map_matching import metrics, native, networks, traces

INTERVALS = (5.0, 15.0, 30.0)
NOISES = (5.0, 20.0)
LEGS = 3
TRIP_SEED = 2024
SUMO_ITERATIONS = 13_000  # about 40,000 directed links
BETA = 10.0  # metres of gap per unit of transition log-probability
CANDIDATES = 8  # nearest links kept per point by the tavrin_calc pipeline (each direction counts)
PEERS = ("valhalla", "tavrin-batch", "tavrin-per-trace", "native", "native-2thr")
NATIVE_THREADS = {"native": 1, "native-2thr": 2}
MEMORY_SETTING = (15.0, 5.0)


def radius_for(noise: float) -> float:
    return max(50.0, 3.0 * noise)


# ---- preparation (timed apart, cached) ----


def prepare(name: str, workdir: Path, rebuild: bool) -> dict:
    folder = workdir / name
    record = folder / "prepare.json"
    if record.exists() and not rebuild:
        return {**json.loads(record.read_text()), "cached": True}
    folder.mkdir(parents=True, exist_ok=True)
    from map_matching import valhalla_peer

    began = time.perf_counter()
    if name == "osm":
        network = networks.osm_network()
    else:
        net_xml = folder / "random.net.xml"
        networks.run_netgenerate(net_xml, SUMO_ITERATIONS, seed=7)
        network = networks.sumo_network(net_xml)
    network.save(folder / "network.npz")
    network_seconds = time.perf_counter() - began
    began = time.perf_counter()
    valhalla_peer.build_tiles(network, folder)
    tiles_seconds = time.perf_counter() - began
    info = {"nodes": len(network.xy), "links": network.links, "network_s": network_seconds, "tiles_s": tiles_seconds}
    record.write_text(json.dumps(info))
    return {**info, "cached": False}


def trips_file(name: str, workdir: Path, count: int) -> tuple[Path, float]:
    path = workdir / name / f"trips-{count}.pkl"
    began = time.perf_counter()
    if not path.exists():
        network = networks.Network.load(workdir / name / "network.npz")
        path.write_bytes(pickle.dumps(traces.make_trips(network, count, LEGS, TRIP_SEED)))
    return path, time.perf_counter() - began


# ---- one cell, in a process of its own ----


def status_mb(field: str) -> float:
    for line in Path("/proc/self/status").read_text().splitlines():
        if line.startswith(field + ":"):
            return int(line.split()[1]) / 1024
    raise KeyError(field)


def peak_rss_mb() -> float:
    """This process's own peak resident memory. (getrusage's ru_maxrss carries the parent's peak over
    fork and exec, so a child started by a large parent would report the parent's.)"""
    try:
        return status_mb("VmHWM")
    except (OSError, KeyError):
        return resource.getrusage(resource.RUSAGE_SELF).ru_maxrss / 1024


@dataclass
class Runner:
    run: Callable[[], list]  # one matched link sequence per trace
    reset: Callable[[], None] = lambda: None  # before each timed run, untimed
    failures: Callable[[], int] = lambda: 0  # traces the last run could not match
    pipeline: object = None  # the tavrin_calc pipeline, for its stage times
    native: object = None  # the native matcher, for its stage times


def make_runner(peer: str, network: networks.Network, config: Path, sample: list, noise: float, candidates: int):
    """The matcher of one peer, ready to run; None when ventrel has no native matcher yet."""
    if peer == "valhalla":
        from map_matching.valhalla_peer import ValhallaMatcher

        matcher = ValhallaMatcher(network, config, noise, radius_for(noise))
        lonlat = [networks.unproject(t.xy, network.origin) for t in sample]

        def reset() -> None:
            matcher.failures = 0

        return Runner(lambda: [matcher.match(lon, lat) for lon, lat in lonlat], reset, lambda: matcher.failures)
    if peer.startswith("tavrin"):
        from map_matching.tavrin_pipeline import TavrinPipeline

        pipeline = TavrinPipeline(network, noise, BETA, radius_for(noise), candidates)
        return Runner(lambda: pipeline.match(sample, peer.removeprefix("tavrin-")), pipeline.reset,
                      pipeline=pipeline)
    if not native.available():
        return None
    matcher = native.NativeMatcher(network, noise, radius_for(noise), NATIVE_THREADS[peer])
    points = matcher.points(sample)  # the matcher's input, made once like the peers' requests
    last: list[list[int]] = []

    def run() -> list[list[int]]:
        last[:] = matcher.match(points, len(sample))
        return last

    def reset() -> None:
        matcher.stage_seconds.pop("match", None)
        matcher.stage_seconds.pop("to links", None)

    return Runner(run, reset, lambda: sum(not links for links in last), native=matcher)


def run_cell(peer: str, name: str, workdir: Path, trips_path: Path, interval: float, noise: float,
             repeats: int, candidates: int) -> dict:
    network = networks.Network.load(workdir / name / "network.npz")
    trips = pickle.loads(trips_path.read_bytes())
    sample = traces.sample(network, trips, interval, noise, seed=int(interval * 100 + noise))
    began = time.perf_counter()
    runner = make_runner(peer, network, workdir / name / "valhalla.json", sample, noise, candidates)
    if runner is None:
        return {"skipped": "ventrel has no MapMatcher yet"}
    setup = time.perf_counter() - began
    rss_ready = status_mb("VmRSS")  # modules imported, network and index built
    seconds = []
    for _ in range(repeats):
        runner.reset()
        began = time.perf_counter()
        matched = runner.run()
        seconds.append(time.perf_counter() - began)
    peak = peak_rss_mb()
    stages = None
    if runner.pipeline is not None:
        spent = runner.pipeline.stage_seconds
        stages = {k: v / sum(spent.values()) for k, v in spent.items()}
        stages["searches"] = runner.pipeline.search_share(sample)
    elif runner.native is not None:
        # Seconds of the set-up stages and of the last run's (reset clears them before each run).
        stages = dict(runner.native.stage_seconds)
    scores = metrics.summarise(network, [trips[t.trip].links for t in sample], matched)
    points = sum(len(t.xy) for t in sample)
    return {
        "points": points, "seconds": statistics.median(seconds), "setup_s": setup,
        "points_per_s": points / statistics.median(seconds), **{k: float(v) for k, v in scores.items()},
        "peak_rss_mb": peak, "run_adds_mb": peak - rss_ready, "stages": stages, "failures": runner.failures(),
    }


def cell(peer: str, name: str, workdir: Path, trips_path: Path, interval: float, noise: float, repeats: int,
         candidates: int) -> dict:
    """Runs one cell in a fresh interpreter (one thread) and reads its JSON answer."""
    command = [sys.executable, __file__, "--cell", peer, name, str(workdir), str(trips_path), str(interval),
               str(noise), str(repeats), str(candidates)]
    env = dict(os.environ, OMP_NUM_THREADS="1", PYTHONWARNINGS="ignore")
    done = subprocess.run(command, capture_output=True, text=True, env=env)
    if done.returncode != 0:
        return {"error": done.stderr.strip().splitlines()[-1] if done.stderr.strip() else f"exit {done.returncode}"}
    return json.loads(done.stdout.strip().splitlines()[-1])


# ---- report ----


def table(rows: list[tuple], header: tuple) -> str:
    lines = ["| " + " | ".join(header) + " |", "|" + "---|" * len(header)]
    lines += ["| " + " | ".join(str(v) for v in row) + " |" for row in rows]
    return "\n".join(lines)


def result_row(prefix: tuple, peer: str, r: dict) -> tuple:
    peer = peer.replace("-2thr", " 2 thr")
    if "skipped" in r or "error" in r:
        return (*prefix, peer, r.get("skipped") or "error: " + r["error"], "", "", "", "", "", "")
    if r["failures"]:
        peer += f" ({r['failures']} traces unmatched)"
    return (*prefix, peer, r["points"], f"{100 * r['matched_share']:.1f}%", f"{100 * r['wrong_share']:.1f}%",
            f"{r['points_per_s']:.0f}", f"{r['setup_s']:.2f}", f"{r['peak_rss_mb']:.0f}",
            f"{r['run_adds_mb']:.0f}")


def native_stage_row(prefix: tuple, peer: str, r: dict) -> tuple:
    s = r["stages"]
    return (*prefix, peer.replace("-2thr", " 2 thr"),
            *(f"{s.get(k, 0):.3f}" for k in ("imports", "graph", "construction", "match", "to links")),
            f"{r['points'] / s['match']:.0f}" if s.get("match") else "")


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--quick", action="store_true", help="fewer trips and repeats")
    parser.add_argument("--workdir", type=Path, default=Path(tempfile.gettempdir()) / "ventrel-map-matching")
    parser.add_argument("--rebuild", action="store_true", help="prepare networks and tiles again")
    parser.add_argument("--trips", type=int, help="trips per network (default 40, --quick 15)")
    parser.add_argument("--memory-trips", type=int, help="trips of the memory run (default 200, --quick 40)")
    parser.add_argument("--repeats", type=int, help="timed runs per cell, median taken (default 5, --quick 3)")
    parser.add_argument("--networks", default="osm,generated")
    parser.add_argument("--peers", default=",".join(PEERS))
    parser.add_argument("--candidates", type=int, default=CANDIDATES,
                        help=f"nearest links per point in the tavrin_calc pipeline (default {CANDIDATES})")
    parser.add_argument("--cell", nargs=8, help=argparse.SUPPRESS)
    args = parser.parse_args()
    if args.cell:
        peer, name, workdir, trips_path, interval, noise, repeats, candidates = args.cell
        print(json.dumps(run_cell(peer, name, Path(workdir), Path(trips_path), float(interval), float(noise),
                                  int(repeats), int(candidates))))
        return
    trips = args.trips or (15 if args.quick else 40)
    memory_trips = args.memory_trips or (40 if args.quick else 200)
    repeats = args.repeats or (3 if args.quick else 5)
    names, peers = args.networks.split(","), args.peers.split(",")
    print(f"# Map matching ({'quick' if args.quick else 'full'}): {trips} trips of {LEGS} legs per network, "
          f"median of {repeats} runs, one thread (native 2 thr: two), {args.candidates} candidates per point "
          f"in the tavrin_calc pipeline; work files in {args.workdir}\n", flush=True)

    prep_rows, trip_paths, memory_paths = [], {}, {}
    for name in names:
        info = prepare(name, args.workdir, args.rebuild)
        trip_paths[name], trip_s = trips_file(name, args.workdir, trips)
        memory_paths[name], memory_s = trips_file(name, args.workdir, memory_trips)
        prep_rows.append((name, info["nodes"], info["links"], f"{info['network_s']:.1f}", f"{info['tiles_s']:.1f}",
                          f"{trip_s + memory_s:.1f}", "cached" if info["cached"] else "built now"))
    print("## Preparation (seconds)\n")
    print(table(prep_rows, ("network", "nodes", "links", "network", "Valhalla tiles", "trips", "")), "\n", flush=True)

    rows, stage_rows, native_rows = [], [], []
    for name in names:
        for interval in INTERVALS:
            for noise in NOISES:
                for peer in peers:
                    r = cell(peer, name, args.workdir, trip_paths[name], interval, noise, repeats, args.candidates)
                    rows.append(result_row((name, f"{interval:.0f} s", f"{noise:.0f} m"), peer, r))
                    print(table(rows[-1:], ()).splitlines()[-1], flush=True)
                    if r.get("stages") and peer in NATIVE_THREADS:
                        native_rows.append(native_stage_row((name, f"{interval:.0f} s", f"{noise:.0f} m"), peer,
                                                            r))
                    elif r.get("stages"):
                        stage_rows.append((name, f"{interval:.0f} s", f"{noise:.0f} m", peer,
                                           *(f"{100 * r['stages'].get(s, 0):.0f}%"
                                             for s in ("candidates", "tavrin_calc", "viterbi", "join",
                                                       "searches"))))
    print("\n## Accuracy and speed\n")
    print(table(rows, ("network", "interval", "noise", "matcher", "points", "matched", "wrong", "points/s",
                       "set-up s", "peak RSS MB", "runs add MB")))
    print(f"\nload average after the runs: {' '.join(f'{v:.2f}' for v in os.getloadavg())}\n", flush=True)

    interval, noise = MEMORY_SETTING
    memory_rows = []
    for name in names:
        for peer in peers:
            r = cell(peer, name, args.workdir, memory_paths[name], interval, noise, 1, args.candidates)
            memory_rows.append(result_row((name, memory_trips), peer, r))
            if r.get("stages") and peer in NATIVE_THREADS:
                native_rows.append(native_stage_row((name, f"{interval:.0f} s", f"{noise:.0f} m, {memory_trips} trips"),
                                                    peer, r))
    print(f"## Memory: {memory_trips} trips per network, {interval:.0f} s, {noise:.0f} m, one run\n")
    print(table(memory_rows, ("network", "trips", "matcher", "points", "matched", "wrong", "points/s", "set-up s",
                              "peak RSS MB", "run adds MB")))
    print("\n## Where the tavrin_calc pipeline's time goes (share of the matching time; the last column is the")
    print("share of one batch tavrin_calc call that fills the route cache, the rest being the evaluation and")
    print("the conversions in and out)\n")
    print(table(stage_rows, ("network", "interval", "noise", "mode", "candidates", "tavrin_calc", "viterbi",
                             "join", "of tavrin_calc: searches")))
    if native_rows:
        print("\n## Where the native matcher's time goes (seconds: importing ventrel and pandas, building the")
        print("ventrel graph, the matcher's snapshot and spatial index, one match call over all traces, reading")
        print("its routes back as link ids)\n")
        print(table(native_rows, ("network", "interval", "noise", "matcher", "imports", "graph", "construction",
                                  "match", "to links", "match points/s")))
    print(f"\nload average at the end: {' '.join(f'{v:.2f}' for v in os.getloadavg())}")


if __name__ == "__main__":
    main()

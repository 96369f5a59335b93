"""Shortest-path queries side by side with scipy.sparse.csgraph, networkit, igraph, rustworkx and networkx.

Road graph: the NY road topology in PACE 2016 format (`p tw N M`, then one undirected edge `u v`
per line), read from $VENTREL_NY_GRAPH or ../shared/data/NY.gr.xz, else a generated grid. Every
undirected edge becomes two arcs; arc u->v weighs (u*7919 + v*104729) % 1000 + 1 under the full
weight name "length".

Scenarios, each timed in the same run for every library (median of repetitions):
  1. costs from one source to every node;
  2. 200 point-to-point costs (each library's usual point-to-point call);
  3. costs from 64 sources to every node (ventrel with 1 and 2 worker threads);
  4. scenario 3 with unit weights (hop counts).
Scenarios 3 and 4 also print every round's time. Ratios are peer time / ventrel time: above 1
means ventrel is faster. Every library's costs are compared with ventrel's on a sample; a
difference prints a MISMATCH line.

Usage: python bench/queries.py [--quick]
"""

from __future__ import annotations

import argparse
import gc
import math
import os
import random
import statistics
import sys
import time

import numpy as np

import road_network
import ventrel

WEIGHT = "length"
MISMATCHES: list[str] = []


# ---- graph ----

def load_arcs() -> tuple[str, int, np.ndarray, np.ndarray, np.ndarray]:
    """(description, node count, tails, heads, weights); node ids run from 1 to n."""
    description, n, edges = road_network.undirected_edges()
    arcs = road_network.arc_weights(edges)
    tails = np.fromiter((u for u, _ in arcs), dtype=np.int64, count=len(arcs))
    heads = np.fromiter((v for _, v in arcs), dtype=np.int64, count=len(arcs))
    weights = np.fromiter(arcs.values(), dtype=np.float64, count=len(arcs))
    return description, n, tails, heads, weights


# ---- timing ----

class Contest:
    """Calls of several libraries timed round-robin, so that a change in machine load between
    repetitions hits every library alike. Wall and CPU (all threads of the process) medians."""

    def __init__(self):
        self.entries = []  # (name, call, repetitions, check, note)
        self.wall: dict[str, list[float]] = {}
        self.cpu: dict[str, list[float]] = {}

    def add(self, name, call, repetitions, check=None, note=""):
        self.entries.append((name, call, repetitions, check, note))

    def run(self):
        for round_number in range(max(e[2] for e in self.entries)):
            for name, call, repetitions, check, _ in self.entries:
                if round_number >= repetitions:
                    continue
                gc.collect()
                gc.disable()
                wall, cpu = time.perf_counter(), time.process_time()
                result = call()
                cpu, wall = time.process_time() - cpu, time.perf_counter() - wall
                gc.enable()
                self.wall.setdefault(name, []).append(wall)
                self.cpu.setdefault(name, []).append(cpu)
                if round_number == 0 and check is not None:
                    check(result)
                del result
        return self

    def rows(self, scale=None):
        scale = scale or {}
        return [(name, statistics.median(self.wall[name]) * scale.get(name, 1.0),
                 statistics.median(self.cpu[name]) * scale.get(name, 1.0), note)
                for name, _, _, _, note in self.entries]


def print_rounds(contest: Contest, repetitions: int) -> None:
    """Every round's wall time of the calls repeated `repetitions` times. The process's first call
    with a large result faults all of its memory in fresh from the system; later calls mostly reuse
    what the previous result gave back, so the spread shows what page faults cost on this machine."""
    print("  wall time of each round (the very first call faults its result's memory in fresh):")
    for name, _, count, _, note in contest.entries:
        if count == repetitions and repetitions > 1:
            rounds = "  ".join(f"{t * 1e3:8.1f}ms" for t in contest.wall[name])
            print(f"    {name:<58} {rounds}  {'(' + note + '; these rounds are not scaled)' if note else ''}")
    sys.stdout.flush()


def fingerprint(results: list[dict]) -> list[int]:
    """Tells apart lists of cost dicts that differ in a node, a cost or the order."""
    return [hash(tuple(costs.items())) for costs in results]


def mismatch(what: str, detail: str) -> None:
    line = f"MISMATCH {what}: {detail}"
    MISMATCHES.append(line)
    print(line, flush=True)


def compare_costs(what: str, mine: dict, theirs: dict, nodes) -> None:
    """Compare two node -> cost maps on `nodes` (missing = unreachable)."""
    for node in nodes:
        a, b = mine.get(node, math.inf), theirs.get(node, math.inf)
        if not (a == b or math.isclose(a, b, rel_tol=1e-9)):
            mismatch(what, f"node {node}: ventrel {a} vs {b}")
            return


def report(title: str, rows: list[tuple[str, float, float, str]]) -> None:
    """rows: (library, wall seconds, cpu seconds, note); ratios against the first row."""
    base_wall, base_cpu = rows[0][1], rows[0][2]
    print(f"\n{title}")
    print(f"  {'library':<56} {'wall':>11} {'cpu':>11} {'ratio':>7} {'cpu ratio':>9}")
    for name, wall, cpu, note in rows:
        print(f"  {name:<56} {wall * 1e3:>9.1f}ms {cpu * 1e3:>9.1f}ms "
              f"{wall / base_wall:>6.2f}x {cpu / base_cpu:>8.2f}x  {note}")
    sys.stdout.flush()


# ---- peers ----

class Peers:
    """The comparison libraries over the same arcs, node id k -> vertex k - 1."""

    def __init__(self, n, tails, heads, weights):
        self.n = n
        self.available = {}
        try:
            import scipy.sparse as sp
            from scipy.sparse import csgraph

            self.csgraph = csgraph
            self.matrix = sp.csr_matrix((weights, (tails - 1, heads - 1)), shape=(n, n))
            self.available["scipy"] = True
        except ImportError:
            print("scipy not installed: skipped")
        try:
            import networkit as nk

            self.nk = nk
            self.nkg = nk.Graph(n, weighted=True, directed=True)
            self.nkg.addEdges((weights, (tails - 1, heads - 1)))
            self.nk_hops = nk.Graph(n, weighted=False, directed=True)
            self.nk_hops.addEdges((np.ones(len(tails)), (tails - 1, heads - 1)))
            self.available["networkit"] = True
        except ImportError:
            print("networkit not installed: skipped")
        try:
            import igraph

            self.ig = igraph.Graph(n=n, edges=np.column_stack((tails - 1, heads - 1)).tolist(),
                                   directed=True)
            self.ig.es["w"] = weights.tolist()
            self.available["igraph"] = True
        except ImportError:
            print("igraph not installed: skipped")
        try:
            import rustworkx as rx

            self.rx = rx
            self.rxg = rx.PyDiGraph(multigraph=False)
            self.rxg.add_nodes_from(range(n))
            self.rxg.add_edges_from(list(zip((tails - 1).tolist(), (heads - 1).tolist(), weights.tolist())))
            self.available["rustworkx"] = True
        except ImportError:
            print("rustworkx not installed: skipped")
        try:
            import networkx as nx

            self.nx = nx
            self.nxg = nx.DiGraph()
            self.nxg.add_weighted_edges_from(zip(tails.tolist(), heads.tolist(), weights.tolist()), weight="w")
            self.available["networkx"] = True
        except ImportError:
            print("networkx not installed: skipped")

    def has(self, name):
        return self.available.get(name, False)

    # networkit's plain Dijkstra (and BFS on the unweighted graph); unreached nodes get the largest
    # double, which row_to_costs leaves out like an infinity.
    def nk_single_source(self, vertex):
        search = self.nk.distance.Dijkstra(self.nkg, vertex, False, False)
        search.run()
        return search.getDistances()

    def nk_point_to_point(self, s, t):
        search = self.nk.distance.Dijkstra(self.nkg, s, False, False, t)
        search.run()
        return search.distance(t)

    def nk_sources(self, vertices, threads, unit):
        """Searches from every vertex, run by networkit's own parallel loop on `threads` threads."""
        self.nk.setNumberOfThreads(threads)
        search = self.nk.distance.SPSP(self.nk_hops if unit else self.nkg, vertices)
        search.run()
        return search.getDistances()

    # Each peer's costs as {node id: cost} for comparison (outside the timed part).
    @staticmethod
    def row_to_costs(row) -> dict:
        row = np.asarray(row, dtype=np.float64)
        finite = np.flatnonzero(row < 1.7976931348623157e308)
        return dict(zip((finite + 1).tolist(), row[finite].tolist()))


def main() -> int:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--quick", action="store_true", help="fewer repetitions, pairs and sources")
    options = parser.parse_args()
    quick = options.quick
    reps_single = 3 if quick else 7
    reps_batch = 3
    pair_count = 50 if quick else 200
    slow_pairs = 10 if quick else 20  # scipy (full search per pair) and networkx
    batch_sources = 64
    slow_sources = 4 if quick else 8  # rustworkx and networkx run a subset, scaled up

    description, n, tails, heads, weights = load_arcs()
    print(f"graph: {description}: {n} nodes, {len(tails)} arcs; weight '{WEIGHT}' 1..1000; "
          f"{os.cpu_count()} hardware threads; {'quick' if quick else 'full'} run", flush=True)

    start = time.perf_counter()
    g = ventrel.GraphAlgorithmInterface()
    g.add_edges([(u, v, {WEIGHT: w}) for u, v, w in zip(tails.tolist(), heads.tolist(), weights.tolist())])
    print(f"ventrel graph built in {time.perf_counter() - start:.1f}s", flush=True)
    start = time.perf_counter()
    peers = Peers(n, tails, heads, weights)
    print(f"peer graphs built in {time.perf_counter() - start:.1f}s", flush=True)

    # Sources and pairs inside the largest strongly connected part, so that every pair connects.
    rng = random.Random(2016)
    if peers.has("scipy"):
        _, labels = peers.csgraph.connected_components(peers.matrix, directed=True, connection="strong")
        giant = np.flatnonzero(labels == np.bincount(labels).argmax()) + 1
    else:
        giant = np.arange(1, n + 1)
    giant = giant.tolist()
    sample_nodes = rng.sample(range(1, n + 1), 2000)

    # ---- 1. one source, every node ----
    source = rng.choice(giant)
    reference: dict = {}

    def keep(result):
        reference["costs"] = result

    contest = Contest()
    contest.add("ventrel single_source_cost (dict)",
                lambda: g.single_source_cost(source, weight_name=WEIGHT), reps_single, keep)
    if peers.has("scipy"):
        def check(row):
            theirs = peers.row_to_costs(row)
            if set(theirs) != set(reference["costs"]):
                mismatch("single source / scipy", f"{len(theirs)} nodes reached vs {len(reference['costs'])}")
            compare_costs("single source / scipy", reference["costs"], theirs, theirs)
        contest.add("scipy dijkstra(indices=src) (ndarray)",
                    lambda: peers.csgraph.dijkstra(peers.matrix, directed=True, indices=source - 1),
                    reps_single, check)
    if peers.has("networkit"):
        contest.add("networkit Dijkstra(source).getDistances() (list)",
                    lambda: peers.nk_single_source(source - 1), reps_single,
                    lambda row: compare_costs("single source / networkit", reference["costs"],
                                              peers.row_to_costs(row), sample_nodes))
    if peers.has("igraph"):
        contest.add("igraph distances(source) (list)",
                    lambda: peers.ig.distances(source=[source - 1], weights="w", mode="out"), reps_single,
                    lambda rows: compare_costs("single source / igraph", reference["costs"],
                                               peers.row_to_costs(rows[0]), sample_nodes))
    if peers.has("rustworkx"):
        def check(lengths):
            theirs = {k + 1: v for k, v in lengths.items()}
            theirs[source] = 0.0
            compare_costs("single source / rustworkx", reference["costs"], theirs, sample_nodes)
        contest.add("rustworkx digraph_dijkstra_shortest_path_lengths",
                    lambda: peers.rx.digraph_dijkstra_shortest_path_lengths(peers.rxg, source - 1, float),
                    reps_single, check)
    if peers.has("networkx"):
        contest.add("networkx single_source_dijkstra_path_length",
                    lambda: peers.nx.single_source_dijkstra_path_length(peers.nxg, source, weight="w"),
                    max(1, reps_single // 3),
                    lambda theirs: compare_costs("single source / networkx", reference["costs"], theirs,
                                                 sample_nodes),
                    "fewer repetitions")
    rows = contest.run().rows()
    report(f"1. costs from one source to every node (source {source}, {len(reference['costs'])} reached; "
           f"median of {reps_single})", rows)
    reference.clear()

    # ---- 2. point to point ----
    pairs = [(rng.choice(giant), rng.choice(giant)) for _ in range(pair_count)]
    pair_queries = [("ventrel shortest_path_cost", lambda s, t: g.shortest_path_cost(s, t, weight_name=WEIGHT),
                     pair_count)]
    if peers.has("scipy"):
        pair_queries.append((
            "scipy dijkstra(indices=s), full search",
            lambda s, t: float(peers.csgraph.dijkstra(peers.matrix, indices=s - 1)[t - 1]), slow_pairs))
    if peers.has("networkit"):
        pair_queries.append((
            "networkit Dijkstra(s, target=t)",
            lambda s, t: peers.nk_point_to_point(s - 1, t - 1), pair_count))
    if peers.has("igraph"):
        pair_queries.append((
            "igraph distances(s, t)",
            lambda s, t: peers.ig.distances(source=s - 1, target=t - 1, weights="w")[0][0], pair_count))
    if peers.has("rustworkx"):
        pair_queries.append((
            "rustworkx digraph_dijkstra_shortest_path_lengths(goal)",
            lambda s, t: peers.rx.digraph_dijkstra_shortest_path_lengths(
                peers.rxg, s - 1, float, goal=t - 1)[t - 1] if s != t else 0.0, pair_count))
    if peers.has("networkx"):
        pair_queries.append((
            "networkx bidirectional_dijkstra",
            lambda s, t: peers.nx.bidirectional_dijkstra(peers.nxg, s, t, weight="w")[0], slow_pairs))
    wall = {name: [] for name, _, _ in pair_queries}
    cpu = {name: [] for name, _, _ in pair_queries}
    costs = {name: [] for name, _, _ in pair_queries}
    for k, (s, t) in enumerate(pairs):  # each pair is asked of every library in turn
        for name, query, count in pair_queries:
            if k >= count:
                continue
            gc.disable()
            w0, c0 = time.perf_counter(), time.process_time()
            costs[name].append(query(s, t))
            cpu[name].append(time.process_time() - c0)
            wall[name].append(time.perf_counter() - w0)
            gc.enable()
    mine_name = pair_queries[0][0]
    rows = []
    for name, _, count in pair_queries:
        # A library that ran fewer pairs is scaled by ventrel's times on the same pairs.
        scale = sum(wall[mine_name]) / sum(wall[mine_name][:count])
        cpu_scale = sum(cpu[mine_name]) / max(sum(cpu[mine_name][:count]), 1e-9)
        note = f"{count} pairs, scaled to {pair_count}" if count < pair_count else ""
        rows.append((name, sum(wall[name]) * scale, sum(cpu[name]) * cpu_scale, note))
        for k, (a, b) in enumerate(zip(costs[mine_name], costs[name])):
            if not math.isclose(a, b, rel_tol=1e-9):
                mismatch(f"point to point / {name}", f"pair {pairs[k]}: ventrel {a} vs {b}")
                break
    report(f"2. point-to-point costs, total over {pair_count} pairs "
           f"(ventrel median {statistics.median(wall[mine_name]) * 1e3:.2f}ms per pair)", rows)

    # ---- 3 and 4. 64 sources, every node ----
    sources = rng.sample(giant, batch_sources)
    starts = [s - 1 for s in sources]
    for number, weight_name, label in ((3, WEIGHT, "weights 1..1000"), (4, "", "unit weights (hop counts)")):
        unit = weight_name == ""
        contest = Contest()
        for threads in (1, 2):
            def check(result, threads=threads):
                # Only what the checks need outlives the call: holding the whole result (1.2 GB of
                # dicts on NY) would leave the next call to fault in fresh memory for its own.
                if threads == 1:
                    reference["costs"] = {0: result[0], batch_sources - 1: result[-1]}
                    reference["fingerprint"] = fingerprint(result)
                elif fingerprint(result) != reference["fingerprint"]:
                    mismatch(f"{batch_sources} sources / ventrel", "num_thread=2 differs from num_thread=1")
            contest.add(f"ventrel multi_single_source_cost, num_thread={threads}",
                        lambda threads=threads: g.multi_single_source_cost(
                            sources, weight_name=weight_name, num_thread=threads), reps_batch, check)

        def compare_rows(name, rows_of):
            def check(result):
                for k in (0, batch_sources - 1):
                    compare_costs(f"{batch_sources} sources / {name}", reference["costs"][k],
                                  peers.row_to_costs(rows_of(result)[k]), sample_nodes)
            return check

        if peers.has("scipy"):
            contest.add(f"scipy dijkstra(indices={batch_sources} sources)",
                        lambda: peers.csgraph.dijkstra(peers.matrix, directed=True, indices=starts,
                                                       unweighted=unit),
                        reps_batch, compare_rows("scipy", lambda m: m))
        if peers.has("networkit"):
            for threads in (1, 2):
                contest.add(f"networkit SPSP({batch_sources} sources), {threads} thread(s)",
                            lambda threads=threads: peers.nk_sources(starts, threads, unit),
                            reps_batch, compare_rows("networkit", lambda m: m))
        if peers.has("igraph"):
            contest.add(f"igraph distances({batch_sources} sources)",
                        lambda: peers.ig.distances(source=starts, weights=None if unit else "w", mode="out"),
                        reps_batch, compare_rows("igraph", lambda m: m))
        scale = {}
        if peers.has("rustworkx"):
            cost_fn = (lambda _: 1.0) if unit else float

            def check(lengths):
                theirs = {k + 1: v for k, v in lengths[0].items()}
                theirs[sources[0]] = 0.0
                compare_costs(f"{batch_sources} sources / rustworkx", reference["costs"][0], theirs,
                              sample_nodes)
            name = "rustworkx digraph_dijkstra_shortest_path_lengths loop"
            contest.add(name, lambda: [peers.rx.digraph_dijkstra_shortest_path_lengths(peers.rxg, s, cost_fn)
                                       for s in starts[:slow_sources]],
                        reps_batch, check, f"{slow_sources} sources, scaled to {batch_sources}")
            scale[name] = batch_sources / slow_sources
        if peers.has("networkx"):
            count = max(1, slow_sources // 2)
            if unit:
                name = "networkx single_source_shortest_path_length loop"
                call = lambda: [peers.nx.single_source_shortest_path_length(peers.nxg, s)  # noqa: E731
                                for s in sources[:count]]
            else:
                name = "networkx single_source_dijkstra_path_length loop"
                call = lambda: [peers.nx.single_source_dijkstra_path_length(peers.nxg, s, weight="w")  # noqa: E731
                                for s in sources[:count]]
            contest.add(name, call, 1,
                        lambda lengths: compare_costs(f"{batch_sources} sources / networkx", reference["costs"][0],
                                                      {k: float(v) for k, v in lengths[0].items()}, sample_nodes),
                        f"{count} sources, scaled to {batch_sources}, once")
            scale[name] = batch_sources / count
        rows = contest.run().rows(scale)
        reference.clear()
        speed_up = rows[0][1] / rows[1][1]
        report(f"{number}. costs from {batch_sources} sources to every node, {label} "
               f"(median of {reps_batch}; 2 threads: {speed_up:.2f}x the speed of 1)", rows)
        print_rounds(contest, reps_batch)

    print()
    if MISMATCHES:
        print(f"{len(MISMATCHES)} MISMATCH line(s) above")
        return 1
    print("all libraries returned the same costs on the sampled nodes")
    return 0


if __name__ == "__main__":
    sys.exit(main())

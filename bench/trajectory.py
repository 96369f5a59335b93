"""Candidate transitions of a GPS trajectory: ventrel's tavrin_calc against the same table built in
plain Python/pandas over scipy single-source searches.

The road network is the NY graph (PACE 2016 format, every undirected edge as two arcs) when present,
else a generated grid. Every arc gets a deterministic "length" in metres. A random walk along the
arcs (fixed seed) drops GPS points; each point gets its true link and nearby links as candidates.

    python bench/trajectory.py [--points 2000] [--candidates 5] [--cut-off 1500]

Environment: VENTREL_NY_GRAPH overrides the path of NY.gr.xz.
"""

from __future__ import annotations

import argparse
import time
from collections import defaultdict

import numpy as np
import pandas as pd
from scipy.sparse import csr_matrix
from scipy.sparse.csgraph import dijkstra

import road_network
import ventrel
from road_network import timed

SEED = 2016
PENALTY = 5000.0
WEIGHT = "length"
WARM_REPEATS = 5


# ---- network ----


class Network:
    """Arcs sorted by (from, to), one per ordered pair; the arc index is the link id."""

    def __init__(self, side: int | None = None, lengths: tuple[float, float] = (20.0, 400.0)) -> None:
        """The benchmarks' road graph, or a generated grid of `side`; arc lengths uniform in `lengths`."""
        self.name, _, edge_list = road_network.undirected_edges(side=side)
        edges = np.array(edge_list, dtype=np.int64).reshape(-1, 2)
        arcs = np.concatenate([edges, edges[:, ::-1]])
        arcs = np.unique(arcs[arcs[:, 0] != arcs[:, 1]], axis=0)
        self.arcs = arcs.astype(np.int64)
        self.length = np.random.default_rng(SEED).uniform(*lengths, len(arcs))
        self.nodes = int(arcs.max()) + 1
        self.out_ptr = np.searchsorted(arcs[:, 0], np.arange(self.nodes + 1))
        by_end = np.argsort(arcs[:, 1], kind="stable")
        self.in_arcs = by_end
        self.in_ptr = np.searchsorted(arcs[by_end, 1], np.arange(self.nodes + 1))

    def out_arcs(self, node: int) -> np.ndarray:
        return np.arange(self.out_ptr[node], self.out_ptr[node + 1])

    def into_arcs(self, node: int) -> np.ndarray:
        return self.in_arcs[self.in_ptr[node] : self.in_ptr[node + 1]]

    def build(self) -> ventrel.GraphTavrin:
        g = ventrel.GraphTavrin()
        g.add_edges([(int(u), int(v), {WEIGHT: float(w)}) for (u, v), w in zip(self.arcs, self.length)])
        return g

    def csr(self) -> csr_matrix:
        return csr_matrix((self.length, (self.arcs[:, 0], self.arcs[:, 1])), shape=(self.nodes, self.nodes))


# ---- trajectory ----


def nearby_links(net: Network, link: int, count: int, rng: np.random.Generator) -> list[int]:
    """`count` links touching the ends of `link` (two hops away when the neighbourhood is small)."""
    u, v = net.arcs[link]
    pool = np.unique(np.concatenate([net.out_arcs(v), net.out_arcs(u), net.into_arcs(u), net.into_arcs(v)]))
    pool = pool[pool != link]
    if len(pool) < count:
        farther = [net.out_arcs(int(net.arcs[a, 1])) for a in pool]
        pool = np.unique(np.concatenate([pool, *farther]))
        pool = pool[pool != link]
    return [int(a) for a in rng.permutation(pool)[:count]]


def walk(net: Network, points: int, candidates: int) -> tuple[pd.DataFrame, dict[int, float]]:
    """A random walk along the arcs: one GPS point every 30-400 m of travel, no U-turns where avoidable."""
    rng = np.random.default_rng(SEED)
    link = int(rng.integers(len(net.arcs)))
    while len(net.out_arcs(int(net.arcs[link, 1]))) < 2:
        link = int(rng.integers(len(net.arcs)))
    pos = float(rng.uniform(0.0, net.length[link]))
    rows, gps = [], {}
    for seq in range(points):
        links = [link, *nearby_links(net, link, candidates - 1, rng)]
        for cand in rng.permutation(links):
            cand = int(cand)
            route_dis = pos if cand == link else float(rng.uniform(0.0, net.length[cand]))
            rows.append((seq, cand, *net.arcs[cand], net.length[cand], rng.uniform(0.0, 30.0), route_dis))
        step = float(rng.uniform(30.0, 400.0))
        gps[seq] = step * float(rng.uniform(0.7, 1.0))  # straight line, shorter than the road
        remaining = step
        while pos + remaining > net.length[link]:
            remaining -= net.length[link] - pos
            u, v = net.arcs[link]
            onward = [a for a in net.out_arcs(int(v)) if net.arcs[a, 1] != u] or list(net.out_arcs(int(v)))
            link, pos = int(rng.choice(onward)), 0.0
        pos += remaining
    columns = ["seq", "single_link_id", "from_node", "to_node", "length", "prj_dis", "route_dis"]
    return pd.DataFrame(rows, columns=columns), gps


# ---- the plain implementation ----


def plain_transitions(
    net: Network, frame: pd.DataFrame, gps: dict[int, float], cut_off: float
) -> tuple[pd.DataFrame, float]:
    """What one writes without ventrel: scipy searches from every candidate start node, then a loop
    over consecutive points and candidate pairs with the same three connection cases. Also returns
    the time spent in the searches and route extraction."""
    search_start = time.perf_counter()
    groups = [list(g.itertuples(index=False)) for _, g in frame.groupby("seq", sort=True)]
    seqs = sorted(frame["seq"].unique())
    wanted = defaultdict(set)
    for earlier, later in zip(groups, groups[1:]):
        for a in earlier:
            wanted[a.from_node].update(b.from_node for b in later)

    # (start, end) -> (cost, second node, last-but-one node, node count) of the cheapest route.
    routes = {}
    graph = net.csr()
    starts = sorted(wanted)
    for first in range(0, len(starts), 64):
        chunk = starts[first : first + 64]
        dist, pred = dijkstra(graph, indices=chunk, limit=cut_off, return_predecessors=True)
        for row, start in enumerate(chunk):
            for end in wanted[start]:
                if not np.isfinite(dist[row, end]):
                    continue
                path = [end]
                while path[-1] != start:
                    path.append(pred[row, path[-1]])
                path.reverse()
                second = path[1] if len(path) > 1 else -1
                before_last = path[-2] if len(path) > 1 else -1
                routes[start, end] = (dist[row, end], second, before_last, len(path))

    search_time = time.perf_counter() - search_start

    out = {"f": [], "t": [], "fl": [], "tl": [], "gap": [], "rt": []}
    for s0, s1, earlier, later in zip(seqs, seqs[1:], groups, groups[1:]):
        gps_gap = gps.get(s0, 0.0)
        for a in earlier:
            for b in later:
                rc, second, before_last, count = routes.get((a.from_node, b.from_node), (-1.0, -1, -1, 0))
                if a.single_link_id == b.single_link_id:
                    rt = abs(b.route_dis - a.route_dis)
                elif a.from_node == b.to_node and a.to_node == b.from_node:
                    rt = abs(rc - a.route_dis + b.route_dis)
                elif rc > 0.0 and count >= 2 and second == a.to_node and before_last != b.to_node:
                    rt = abs(rc - a.route_dis + b.route_dis)
                else:
                    rt = None
                out["f"].append(s0)
                out["t"].append(s1)
                out["fl"].append(a.single_link_id)
                out["tl"].append(b.single_link_id)
                out["gap"].append(PENALTY if rt is None else abs(rt - gps_gap))
                out["rt"].append(PENALTY if rt is None else rt)
    table = pd.DataFrame(
        {k: np.array(v, dtype=np.int32 if k in ("f", "t", "fl", "tl") else np.float64) for k, v in out.items()}
    )
    return table, search_time


# ---- measurement ----


def ventrel_run(g, frame, gps, threads, cut_off):
    def call():
        return g.tavrin_calc(frame, gps, False, PENALTY, threads, cut_off, WEIGHT)

    g.del_temp_cache()
    first, table = timed(call)
    warm = min(timed(call)[0] for _ in range(WARM_REPEATS))
    return first, warm, table


def same_table(a: pd.DataFrame, b: pd.DataFrame) -> bool:
    if list(a.columns) != list(b.columns) or len(a) != len(b):
        return False
    ids = all((a[c].to_numpy() == b[c].to_numpy()).all() for c in ("f", "t", "fl", "tl"))
    dists = all(np.allclose(a[c], b[c], rtol=0.0, atol=1e-9) for c in ("gap", "rt"))
    return ids and dists


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--points", type=int, default=2000)
    parser.add_argument("--candidates", type=int, default=5)
    parser.add_argument("--cut-off", type=float, default=1500.0)
    parser.add_argument("--quick", action="store_true", help="a shorter trajectory (500 points)")
    opts = parser.parse_args()
    if opts.quick:
        opts.points = min(opts.points, 500)

    net = Network()
    build_time, g = timed(net.build)
    frame, gps = walk(net, opts.points, opts.candidates)
    print(
        f"network {net.name}: {len(net.arcs):,} arcs, built in {build_time:.2f} s; "
        f"trajectory {opts.points:,} points x {opts.candidates} candidates, cut-off {opts.cut_off:g} m, "
        f"{frame['from_node'].nunique():,} distinct start nodes"
    )

    runs = {threads: ventrel_run(g, frame, gps, threads, opts.cut_off) for threads in (1, 2)}
    transitions = len(runs[1][2])
    plain_time, (plain, plain_search) = timed(lambda: plain_transitions(net, frame, gps, opts.cut_off))
    connected = int((runs[1][2]["rt"] != PENALTY).sum())
    print(f"{transitions:,} candidate transitions, {connected:,} connected")
    print()
    print(f"{'':28}{'whole call':>12}{'cache fill':>12}{'evaluation':>12}{'transitions/s':>16}{'vs plain':>10}")
    for threads, (first, warm, _) in runs.items():
        print(
            f"{f'ventrel, {threads} thread(s)':28}{first * 1e3:10.1f}ms{(first - warm) * 1e3:10.1f}ms"
            f"{warm * 1e3:10.2f}ms{transitions / warm:16,.0f}{plain_time / first:9.1f}x"
        )
    print(
        f"{'plain scipy + pandas':28}{plain_time * 1e3:10.1f}ms{plain_search * 1e3:10.1f}ms"
        f"{(plain_time - plain_search) * 1e3:10.1f}ms{transitions / (plain_time - plain_search):16,.0f}"
    )
    print()
    speedup_eval = runs[1][1] / runs[2][1]
    speedup_fill = (runs[1][0] - runs[1][1]) / (runs[2][0] - runs[2][1])
    print(f"second thread: evaluation {speedup_eval:.2f}x, cache fill {speedup_fill:.2f}x")
    targets = [
        ("evaluation >= 10,000,000 transitions/s on 2 threads", transitions / runs[2][1] >= 10e6),
        ("evaluation >= 1.8x from the second thread", speedup_eval >= 1.8),
        ("whole call >= 50x faster than plain", plain_time / min(runs[1][0], runs[2][0]) >= 50),
    ]
    for text, met in targets:
        print(f"target {text}: {'met' if met else 'MISSED'}")

    for threads, (_, _, table) in runs.items():
        if not same_table(table, plain):
            print(f"MISMATCH: ventrel ({threads} thread(s)) and the plain implementation differ")
    if all(same_table(table, plain) for _, _, table in runs.values()):
        print("tables equal")


if __name__ == "__main__":
    main()

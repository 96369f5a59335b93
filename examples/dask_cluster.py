"""Map matching and an origin-destination matrix spread over a Dask cluster of worker processes.

The road graph is built once, sent to every worker once (`client.scatter(graph, broadcast=True)`
pickles it), and then each task only names it. Workers are processes, not threads: every ventrel
call holds the interpreter lock, so threads in one process would take turns. Both results are
checked against the same work done in this process, and the timings are printed.

    pip install "ventrel[distributed]"
    python examples/dask_cluster.py [--side 150] [--trajectories 400] [--zones 800] [--workers 2]

The same pattern serves Ray (`ray.put(graph)` once, then pass the reference to remote tasks) or a
`multiprocessing` pool (hand the graph to each worker once through the pool's initializer).
"""

from __future__ import annotations

import argparse
import time
from collections.abc import Callable
from typing import Any, TypeVar

import numpy as np
import pandas as pd

import ventrel

T = TypeVar("T")

NOT_CONNECTED = 1e5  # transition cost of candidate pairs without a route
CUT_OFF = 2000.0  # metres: consecutive GPS points are never further apart along the roads
CANDIDATE_COLUMNS = ["seq", "single_link_id", "from_node", "to_node", "length", "prj_dis", "route_dis"]


# --- the road network and the work -------------------------------------------------------------


def grid_network(side: int, seed: int = 1) -> pd.DataFrame:
    """A side x side street grid, both directions of every street, lengths 50 to 150 m."""
    rng = np.random.default_rng(seed)
    node = np.arange(side * side).reshape(side, side)
    u = np.concatenate([node[:, :-1].ravel(), node[:-1, :].ravel()])
    v = np.concatenate([node[:, 1:].ravel(), node[1:, :].ravel()])
    length = rng.uniform(50.0, 150.0, u.size).round(1)
    links = pd.DataFrame({"u": np.concatenate([u, v]), "v": np.concatenate([v, u]), "length": np.tile(length, 2)})
    links["link_id"] = np.arange(len(links), dtype=np.int32)
    return links


def build_graph(links: pd.DataFrame) -> ventrel.GraphTavrin:
    graph = ventrel.GraphTavrin()
    graph.add_edges_from_arrays(links["u"], links["v"], links[["length"]])
    return graph


def trajectories(links: pd.DataFrame, count: int, points: int, seed: int = 2) -> list[tuple[pd.DataFrame, dict[int, float]]]:
    """Random drives along the grid: per GPS point the link driven and the other links leaving its
    start node as candidates, with the GPS distances between consecutive points."""
    rng = np.random.default_rng(seed)
    leaving = links.groupby("u").indices
    drives = []
    for _ in range(count):
        at = int(rng.choice(links["u"].to_numpy()))
        rows: list[tuple[Any, ...]] = []
        gps: dict[int, float] = {}
        for seq in range(points):
            options = leaving[at]
            driven = int(rng.choice(options))
            for row in options:
                link = links.iloc[row]
                rows.append((seq, link.link_id, link.u, link.v, link.length, rng.uniform(0, 20),
                             rng.uniform(0, link.length)))
            gps[seq] = float(rng.uniform(40.0, 160.0))
            at = int(links.v.iloc[driven])
        drives.append((pd.DataFrame(rows, columns=CANDIDATE_COLUMNS), gps))
    return drives


def match(graph: ventrel.GraphTavrin, drives: list[tuple[pd.DataFrame, dict[int, float]]]) -> list[pd.DataFrame]:
    """Transition tables of a few trajectories (one task's share)."""
    tables = []
    for frame, gps in drives:
        tables.append(graph.tavrin_calc(frame, gps, False, NOT_CONNECTED, 1, CUT_OFF, "length"))
        graph.del_temp_cache()  # a worker keeps the graph for many tasks: do not let the cache grow
    return tables


def matrix_rows(graph: ventrel.GraphTavrin, origins: np.ndarray, destinations: np.ndarray) -> np.ndarray:
    """One block of rows of the cost matrix (one task's share)."""
    return graph.cost_matrix(origins.tolist(), destinations.tolist(), weight_name="length", num_thread=1)


# --- one process, then the cluster -------------------------------------------------------------


def timed(work: Callable[[], T]) -> tuple[T, float]:
    start = time.perf_counter()
    result = work()
    return result, time.perf_counter() - start


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=150, help="grid side (side*side nodes)")
    parser.add_argument("--trajectories", type=int, default=400)
    parser.add_argument("--points", type=int, default=30, help="GPS points per trajectory")
    parser.add_argument("--zones", type=int, default=800, help="origins and destinations of the matrix")
    parser.add_argument("--workers", type=int, default=2)
    args = parser.parse_args()

    from dask.distributed import Client, LocalCluster

    links = grid_network(args.side)
    graph, build_seconds = timed(lambda: build_graph(links))
    drives = trajectories(links, args.trajectories, args.points)
    zones = np.random.default_rng(3).choice(args.side * args.side, size=min(args.zones, args.side**2), replace=False)
    print(f"graph: {args.side * args.side} nodes, {len(links)} links, built from columns in {build_seconds:.3f} s")
    print(f"work: {len(drives)} trajectories of {args.points} points, a {len(zones)} x {len(zones)} cost matrix")

    tables_here, match_here = timed(lambda: match(graph, drives))
    matrix_here, matrix_seconds_here = timed(lambda: matrix_rows(graph, zones, zones))

    parts = 4 * args.workers  # a few tasks per worker evens out their lengths
    # dask's own signatures are untyped.
    with LocalCluster(n_workers=args.workers, threads_per_worker=1, processes=True,  # type: ignore[no-untyped-call]
                      dashboard_address=None) as cluster, Client(cluster) as client:  # type: ignore[no-untyped-call]
        shipped, ship_seconds = timed(lambda: client.scatter(graph, broadcast=True))
        client.run(lambda: None)  # every worker is up and holds the graph before the clock starts

        def spread_matching() -> list[Any]:
            shares = [drives[i::parts] for i in range(parts)]
            gathered = client.gather(client.map(match, [shipped] * parts, shares, pure=False))
            tables: list[Any] = [None] * len(drives)
            for i, share in enumerate(gathered):
                tables[i::parts] = share
            return tables

        def spread_matrix() -> Any:
            blocks = np.array_split(zones, parts)
            futures = client.map(matrix_rows, [shipped] * parts, blocks, [zones] * parts, pure=False)
            return np.vstack(client.gather(futures))

        tables_there, match_there = timed(spread_matching)
        matrix_there, matrix_seconds_there = timed(spread_matrix)

    same_tables = all(a.equals(b) for a, b in zip(tables_here, tables_there)) and len(tables_here) == len(tables_there)
    same_matrix = np.array_equal(matrix_here, matrix_there)
    print(f"graph sent to {args.workers} workers in {ship_seconds:.3f} s "
          f"({len(graph.__getstate__()) / 1e6:.1f} MB pickled)")
    print(f"{'':<14} {'1 process s':>12} {f'{args.workers} workers s':>12} {'speed-up':>9}")
    print(f"{'map matching':<14} {match_here:>12.3f} {match_there:>12.3f} {match_here / match_there:>8.2f}x")
    print(f"{'cost matrix':<14} {matrix_seconds_here:>12.3f} {matrix_seconds_there:>12.3f} "
          f"{matrix_seconds_here / matrix_seconds_there:>8.2f}x")
    print(f"transition tables same as one process: {same_tables}")
    print(f"cost matrix same as one process: {same_matrix}")
    if not (same_tables and same_matrix):
        raise SystemExit("the cluster's answers differ from the single-process answers")


if __name__ == "__main__":
    main()

"""The road graph every benchmark runs on, and the small helpers they share.

The graph is the New York road network when its file is found (PACE 2016 format: comment lines
start with "c", a header `p tw N M`, then one undirected edge `u v` per line), else a generated
grid. Every undirected edge becomes two arcs, and arc u -> v weighs `weight(u, v)`, an int from
1 to 1000 that depends only on its two ends, so every benchmark and every library sees the same
weights.

The benchmarks are run as `python bench/<name>.py`, which puts this folder on sys.path:
`import road_network` finds this module.
"""

from __future__ import annotations

import lzma
import os
import time
from pathlib import Path

ENV_VAR = "VENTREL_NY_GRAPH"
GRID_SIDE = 400


def graph_path() -> Path:
    """$VENTREL_NY_GRAPH, else shared/data/NY.gr.xz beside the checkout or beside any folder above
    it (a git worktree nested deeper finds it too); the first candidate when none exists."""
    given = os.environ.get(ENV_VAR)
    if given:
        return Path(given)
    repo = Path(__file__).resolve().parents[1]
    candidates = [folder / "shared" / "data" / "NY.gr.xz" for folder in repo.parents]
    return next((path for path in candidates if path.exists()), candidates[0])


def read_pace(path: Path) -> tuple[int, list[tuple[int, int]]]:
    """Node count (from the header) and undirected edges of a PACE 2016 graph file, plain or xz."""
    opener = lzma.open if path.suffix == ".xz" else open
    nodes, edges = 0, []
    with opener(path, "rt") as lines:
        for line in lines:
            if not line.strip() or line.startswith("c"):
                continue
            fields = line.split()
            if fields[0] == "p":
                nodes = int(fields[2])
                continue
            edges.append((int(fields[0]), int(fields[1])))
    return nodes, edges


def grid_edges(side: int) -> tuple[int, list[tuple[int, int]]]:
    """A side x side grid with nodes 1 .. side*side, each node joined to its right and lower one."""
    edges = []
    for row in range(side):
        for col in range(side):
            node = row * side + col + 1
            if col + 1 < side:
                edges.append((node, node + 1))
            if row + 1 < side:
                edges.append((node, node + side))
    return side * side, edges


def undirected_edges(
    path: Path | None = None, side: int | None = None, fallback_side: int = GRID_SIDE
) -> tuple[str, int, list[tuple[int, int]]]:
    """(name, node count, undirected edges) of the graph file at `path` (default `graph_path()`):
    its file name when it exists and no grid `side` is asked for, else a grid named "grid SxS" of
    `side` (or `fallback_side` when `side` is None or 0)."""
    path = path or graph_path()
    if side is None and path.exists():
        nodes, edges = read_pace(path)
        return path.name, nodes, edges
    side = side or fallback_side
    nodes, edges = grid_edges(side)
    return f"grid {side}x{side}", nodes, edges


def weight(u, v):
    """The weight of arc u -> v: an int from 1 to 1000. Works element-wise on numpy int64 arrays too."""
    return (u * 7919 + v * 104729) % 1000 + 1


def arcs(edges):
    """Yields (u, v, weight(u, v)) then (v, u, weight(v, u)) for every edge in turn; self-loops are
    skipped. A repeated edge yields its arcs again: `arc_weights` drops them."""
    for u, v in edges:
        if u != v:
            yield u, v, weight(u, v)
            yield v, u, weight(v, u)


def arc_weights(edges) -> dict[tuple[int, int], int]:
    """{(u, v): weight(u, v)} for the arcs of `edges`, each ordered pair once, in first-seen order."""
    return {(u, v): w for u, v, w in arcs(edges)}


def timed(fn):
    """(wall-clock seconds, result) of calling `fn()`."""
    start = time.perf_counter()
    result = fn()
    return time.perf_counter() - start, result

"""ventrel's own `MapMatcher` on the benchmark's networks.

The matcher gets the graph the pipeline builds (`traces.graph_of`), the nodes' coordinates in
metres and all points of all traces in one call (one trip id per trace); its routes (node lists,
None where a trip breaks) are read back as link ids for the metrics. Time is kept per stage in
`stage_seconds`: "imports" (ventrel and pandas, which a first graph build would otherwise load
inside its own time), "graph" (building the ventrel graph), "construction" (the matcher's snapshot and
spatial index), "match" (the `match` call) and "to links" (reading the routes back as link ids).
"""

from __future__ import annotations

import time
from collections import defaultdict
from contextlib import contextmanager

import numpy as np

from .networks import Network
from .traces import graph_of


def available() -> bool:
    import ventrel

    return hasattr(ventrel, "MapMatcher")


class NativeMatcher:
    def __init__(self, network: Network, sigma: float, radius: float, num_thread: int = 1) -> None:
        self.stage_seconds: dict[str, float] = defaultdict(float)
        self.network, self.num_thread = network, num_thread
        with self.stage("imports"):
            import pandas  # noqa: F401
            import ventrel
        with self.stage("graph"):
            graph = graph_of(network)
        with self.stage("construction"):
            nodes = np.unique(np.concatenate([network.link_from, network.link_to]))
            self.matcher = ventrel.MapMatcher(graph, nodes, network.xy[nodes, 0], network.xy[nodes, 1], "length",
                                              sigma=sigma, radius=radius)
        self.link_of = network.link_index()

    @contextmanager
    def stage(self, name: str):
        began = time.perf_counter()
        yield
        self.stage_seconds[name] += time.perf_counter() - began

    @staticmethod
    def points(traces) -> dict[str, np.ndarray]:
        """All traces as one table of points, trip id = the trace's position in the list."""
        return {
            "trip": np.concatenate([np.full(len(t.xy), i, dtype=np.int64) for i, t in enumerate(traces)]),
            "x": np.concatenate([t.xy[:, 0] for t in traces]),
            "y": np.concatenate([t.xy[:, 1] for t in traces]),
        }

    def match(self, points: dict[str, np.ndarray], count: int) -> list[list[int]]:
        """Matched link sequence of each of the `count` traces in `points`."""
        with self.stage("match"):
            _, routes = self.matcher.match(points, num_thread=self.num_thread)
        with self.stage("to links"):
            link_of = self.link_of
            return [[link_of[(a, b)] for a, b in zip(route, route[1:]) if a is not None and b is not None]
                    for route in (routes.get(trip, []) for trip in range(count))]

"""Synthetic GPS traces with their true routes.

A trip joins several legs between random nodes; each leg's true route is its shortest path by length
(ventrel), driven at a speed drawn from 8-15 m/s for that leg. A trip is sampled every `interval`
seconds from its start and each sample is moved by Gaussian noise of standard deviation `noise`
metres on each axis. The same trips (fixed seed) serve every sampling and noise setting.
"""

from __future__ import annotations

from dataclasses import dataclass

import numpy as np

from .networks import Network

SPEED_RANGE = (8.0, 15.0)
MIN_LEG_LENGTH = 200.0


@dataclass
class Trip:
    links: np.ndarray  # true route, link ids in driving order
    leg_speeds: np.ndarray  # m/s of the leg each link belongs to

    def length(self, network: Network) -> float:
        return float(network.link_length[self.links].sum())


@dataclass
class Trace:
    xy: np.ndarray  # (points, 2) noisy positions, metres
    trip: int  # index of its trip


def graph_of(network: Network):
    import ventrel

    graph = ventrel.GraphTavrin()
    graph.add_edges_from_arrays(network.link_from, network.link_to, {"length": network.link_length})
    return graph


def make_trips(network: Network, count: int, legs: int, seed: int, graph=None) -> list[Trip]:
    graph = graph if graph is not None else graph_of(network)
    link_of = network.link_index()
    rng = np.random.default_rng(seed)
    nodes = np.unique(network.link_from)
    trips: list[Trip] = []
    while len(trips) < count:
        stop = int(rng.choice(nodes))
        links: list[int] = []
        speeds: list[float] = []
        driven = 0
        for _ in range(50 * legs):  # a start stuck in a small component gives up and draws again
            if driven == legs:
                break
            end = int(rng.choice(nodes))
            try:
                cost, path = graph.shortest_path_all(stop, end, weight_name="length")
            except RuntimeError:  # "not find path": a one-way dead end or another component
                continue
            if cost < MIN_LEG_LENGTH:
                continue
            leg = [link_of[(a, b)] for a, b in zip(path, path[1:])]
            links += leg
            speeds += [float(rng.uniform(*SPEED_RANGE))] * len(leg)
            stop, driven = end, driven + 1
        if driven == legs:
            trips.append(Trip(np.array(links), np.array(speeds)))
    return trips


def sample(network: Network, trips: list[Trip], interval: float, noise: float, seed: int) -> list[Trace]:
    rng = np.random.default_rng(seed)
    traces = []
    for index, trip in enumerate(trips):
        start = network.xy[network.link_from[trip.links]]
        end = network.xy[network.link_to[trip.links]]
        lengths = network.link_length[trip.links]
        arrive = np.cumsum(lengths / trip.leg_speeds)
        depart = arrive - lengths / trip.leg_speeds
        times = np.arange(0.0, arrive[-1] + 1e-9, interval)
        at = np.minimum(np.searchsorted(arrive, times, side="left"), len(arrive) - 1)
        share = np.clip((times - depart[at]) / (arrive[at] - depart[at]), 0.0, 1.0)[:, None]
        xy = start[at] + share * (end[at] - start[at]) + rng.normal(0.0, noise, (len(times), 2))
        traces.append(Trace(xy, index))
    return traces

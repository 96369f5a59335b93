"""An HMM map matcher over ventrel's tavrin_calc, written the way a user writes one today.

For each GPS point: candidate links within `radius` from a shapely STRtree (the `k` nearest kept),
the point projected onto each. tavrin_calc turns the candidate table into the route distance and
gap of every transition between consecutive points; Viterbi (numpy) maximises
  sum of log emissions  -0.5 (distance to link / sigma)^2
  + sum of log transitions  -gap / beta,
and the chosen links are joined into a route with path_dict_pairwise.

Two ways to call tavrin_calc: "batch" hands it the points of every trace at once (one call; the
temporary route cache is kept and shared), "per-trace" calls it once per trace and empties the
cache after each with del_temp_cache(). Time is kept per stage in `stage_seconds`.
"""

from __future__ import annotations

import time
from collections import defaultdict
from contextlib import contextmanager

import numpy as np
import pandas as pd
import shapely

from .networks import Network
from .traces import graph_of

NOT_CONNECTED = 1e5


class TavrinPipeline:
    def __init__(self, network: Network, sigma: float, beta: float, radius: float, k: int = 8) -> None:
        self.network, self.sigma, self.beta, self.radius, self.k = network, sigma, beta, radius, k
        self.graph = graph_of(network)
        self.link_of = network.link_index()  # (from node, to node) -> link id, to read paths back as links
        start, end = network.xy[network.link_from], network.xy[network.link_to]
        self.tree = shapely.STRtree(shapely.linestrings(np.stack([start, end], axis=1)))
        self.stage_seconds: dict[str, float] = defaultdict(float)

    @contextmanager
    def stage(self, name: str):
        began = time.perf_counter()
        yield
        self.stage_seconds[name] += time.perf_counter() - began

    def reset(self) -> None:
        """Empties the route cache, so that a timed run starts as a first call would."""
        self.graph.del_temp_cache()

    def candidates(self, xy: np.ndarray, first_seq: int) -> pd.DataFrame:
        """One row per (point, candidate link), points in order, nearest candidate first."""
        net = self.network
        point, link = self.tree.query(shapely.points(xy), predicate="dwithin", distance=self.radius)
        a, b = net.xy[net.link_from[link]], net.xy[net.link_to[link]]
        ab = b - a
        t = np.clip(np.einsum("ij,ij->i", xy[point] - a, ab) / np.einsum("ij,ij->i", ab, ab), 0.0, 1.0)
        distance = np.hypot(*(a + t[:, None] * ab - xy[point]).T)
        order = np.lexsort((distance, point))
        point, link, t, distance = point[order], link[order], t[order], distance[order]
        rank = np.arange(len(point)) - np.searchsorted(point, point)
        keep = rank < self.k
        point, link, t, distance = point[keep], link[keep], t[keep], distance[keep]
        return pd.DataFrame({
            "seq": (first_seq + point).astype(np.int32),
            "single_link_id": link.astype(np.int32),
            "from_node": net.link_from[link], "to_node": net.link_to[link],
            "length": net.link_length[link], "prj_dis": distance,
            "route_dis": t * net.link_length[link],
        })

    def prepare(self, traces) -> tuple[list[pd.DataFrame], list[dict[int, float]]]:
        """Candidate table and GPS step lengths ({seq: metres to the next point}) of each trace; seq
        runs on across traces, so the tables can also go to tavrin_calc as one."""
        tables, steps = [], []
        seq = 0
        for trace in traces:
            table = self.candidates(trace.xy, seq)
            points = np.unique(table["seq"].to_numpy())  # points without a candidate drop out
            gps = trace.xy[points - seq]
            steps.append(dict(zip(points[:-1].tolist(), np.hypot(*np.diff(gps, axis=0).T).tolist())))
            tables.append(table)
            seq += len(trace.xy)
        return tables, steps

    def cut_off(self, steps: list[dict[int, float]]) -> float:
        """Routes longer than this cannot score: a few times the longest step."""
        return 3.0 * max((max(s.values(), default=0.0) for s in steps), default=0.0) + 4.0 * self.radius

    def viterbi(self, table: pd.DataFrame, gap: np.ndarray) -> np.ndarray:
        """Chosen candidate row of each point; gap holds the trace's transitions in tavrin_calc order."""
        seq = table["seq"].to_numpy()
        bounds = np.flatnonzero(np.diff(seq)) + 1
        starts = np.concatenate([[0], bounds])
        ends = np.concatenate([bounds, [len(seq)]])
        emission = -0.5 * (table["prj_dis"].to_numpy() / self.sigma) ** 2
        transition = -gap / self.beta
        score = emission[starts[0]:ends[0]]
        back, offset = [], 0
        for s0, e0, s1, e1 in zip(starts, ends, starts[1:], ends[1:]):
            n0, n1 = e0 - s0, e1 - s1
            total = score[:, None] + transition[offset:offset + n0 * n1].reshape(n0, n1)
            offset += n0 * n1
            best = total.argmax(axis=0)
            back.append(best)
            score = total[best, np.arange(n1)] + emission[s1:e1]
        chosen = [int(score.argmax())]
        for best in reversed(back):
            chosen.append(int(best[chosen[-1]]))
        return starts + np.array(chosen[::-1])

    def join(self, links_per_trace: list[np.ndarray]) -> list[list[int]]:
        """The chosen links of each trace joined by shortest paths into one link sequence."""
        net = self.network
        gaps = set()
        for links in links_per_trace:
            for a, b in zip(links, links[1:]):
                if a != b and net.link_to[a] != net.link_from[b]:
                    gaps.add((int(net.link_to[a]), int(net.link_from[b])))
        gaps = sorted(gaps)
        paths = self.graph.path_dict_pairwise([g[0] for g in gaps], [g[1] for g in gaps], weight_name="length")
        link_of = self.link_of
        routes = []
        for links in links_per_trace:
            route = [int(links[0])]
            for b in links[1:]:
                b = int(b)
                if b == route[-1]:
                    continue
                path = paths.get((int(net.link_to[route[-1]]), int(net.link_from[b])), [])
                route += [link_of[(u, v)] for u, v in zip(path, path[1:])]
                route.append(b)
            routes.append(route)
        return routes

    def search_share(self, traces) -> float:
        """Share of one batch tavrin_calc call spent filling the route cache: the same call is timed
        with an empty cache and again with the cache it filled (which then searches nothing)."""
        tables, steps = self.prepare(traces)
        table = pd.concat([t for t in tables if len(t)], ignore_index=True)
        all_steps = {k: v for s in steps for k, v in s.items()}
        seconds = []
        self.reset()
        for _ in range(2):
            began = time.perf_counter()
            self.graph.tavrin_calc(table, all_steps, False, NOT_CONNECTED, num_thread=1,
                                   cut_off=self.cut_off(steps), weight_name="length")
            seconds.append(time.perf_counter() - began)
        self.reset()
        return max(0.0, 1.0 - seconds[1] / seconds[0])

    def match(self, traces, mode: str) -> list[list[int]]:
        """Matched link sequence of each trace; mode is "batch" or "per-trace"."""
        with self.stage("candidates"):
            tables, steps = self.prepare(traces)
        cut_off = self.cut_off(steps)
        nonempty = [(t, s) for t, s in zip(tables, steps) if len(t)]
        if mode == "batch":
            with self.stage("tavrin_calc"):
                all_steps = {k: v for _, s in nonempty for k, v in s.items()}
                result = self.graph.tavrin_calc(pd.concat([t for t, _ in nonempty], ignore_index=True),
                                                all_steps, False, NOT_CONNECTED, num_thread=1,
                                                cut_off=cut_off, weight_name="length")
            with self.stage("viterbi"):
                # The one table also pairs each trace's last point with the next trace's first: skip those.
                gap = result["gap"].to_numpy()
                sizes = [table.groupby("seq", sort=True).size().to_numpy() for table, _ in nonempty]
                gaps, offset = [], 0
                for i, size in enumerate(sizes):
                    inner = int((size[:-1] * size[1:]).sum())
                    gaps.append(gap[offset:offset + inner])
                    offset += inner + (int(size[-1] * sizes[i + 1][0]) if i + 1 < len(sizes) else 0)
        else:
            gaps = []
            for table, trace_steps in nonempty:
                with self.stage("tavrin_calc"):
                    result = self.graph.tavrin_calc(table, trace_steps, False, NOT_CONNECTED, num_thread=1,
                                                    cut_off=cut_off, weight_name="length")
                    self.graph.del_temp_cache()
                gaps.append(result["gap"].to_numpy())
        with self.stage("viterbi"):
            chosen = [table["single_link_id"].to_numpy()[self.viterbi(table, gap)]
                      for (table, _), gap in zip(nonempty, gaps)]
        with self.stage("join"):
            routes = iter(self.join(chosen))
        return [next(routes) if len(table) else [] for table in tables]

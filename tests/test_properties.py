"""Property tests: random edit sequences, then queries checked against a Python model of the store
searched with networkx.

The model mirrors how the store keeps its edges: an edge touching a centroid leaves the ordinary
store; a weight name joins the full names when an edge carrying it is added while every current
edge carries it, and its maintained lists are used only while every current edge carries it (they
are refilled from the current edges when that holds again, the dense lists from the ordinary edges
only); marking a centroid takes its edges out of the dense lists but not out of the map-form lists;
other names give hop counts. Node ids include -1, which must behave like any other id. Weights are
small integers, so every cost is exact and compared with ==.
"""

import itertools
import math

import networkx as nx
import numpy as np
import pytest
from hypothesis import given
from hypothesis import strategies as st

import ventrel

INF = math.inf
MAX_FINITE = 1.7976931348623157e308
MISSING = 99  # an id that is never a node


class StoreModel:
    """The graph store's bookkeeping, step for step, in plain dicts."""

    def __init__(self):
        self.edge_map = {}  # s -> {t: attrs}: edges between ordinary nodes
        self.centroid_out = {}  # c -> {t: attrs}
        self.centroid_in = {}  # c -> {s: attrs}
        self.centroid = {}  # node -> is centroid; the node set
        self.dense = {}  # node -> dense index
        self.in_nb, self.out_nb = {}, {}
        self.link_count = 0
        self.counts = {}
        self.full_map = {}  # full name -> [(s, t, value)]: the map-form views
        self.full_dense = {}  # full name -> [(s, t, value)]: the dense lists

    def add_edge(self, s, t, attrs):
        for n in (s, t):
            self.centroid.setdefault(n, False)
        if t in self.out_nb.get(s, ()):
            return
        self.out_nb.setdefault(s, set()).add(t)
        sc, tc = self.centroid[s], self.centroid[t]
        if not sc and not tc:
            self.edge_map.setdefault(s, {})[t] = dict(attrs)
            self.edge_map.setdefault(t, {})
        if sc:
            self.centroid_out.setdefault(s, {})[t] = dict(attrs)
        if tc:
            self.centroid_in.setdefault(t, {})[s] = dict(attrs)
        self.in_nb.setdefault(t, set()).add(s)
        self.link_count += 1
        for n in (s, t):
            self.dense.setdefault(n, len(self.dense))
        for name, value in attrs.items():
            self.counts[name] = self.counts.get(name, 0) + 1
        for name in self.full_map:
            if name not in attrs and self.counts[name] == self.link_count - 1:
                self.full_map[name], self.full_dense[name] = [], []  # fell behind
        for name, value in attrs.items():
            if self.counts[name] != self.link_count:
                continue
            if name in self.full_map:
                self.full_map[name].append((s, t, value))
                self.full_dense[name].append((s, t, value))
            else:
                self.refill(name)

    def current_edges(self):
        """(s, t, attrs) of every edge, whichever store holds it."""
        edges = {(s, t): a for s, heads in self.edge_map.items() for t, a in heads.items()}
        edges.update({(s, t): a for s, heads in self.centroid_out.items() for t, a in heads.items()})
        edges.update({(s, t): a for t, tails in self.centroid_in.items() for s, a in tails.items()})
        return [(s, t, a) for (s, t), a in edges.items()]

    def refill(self, name):
        self.full_map[name] = [(s, t, a[name]) for s, t, a in self.current_edges()]
        self.full_dense[name] = [(s, t, a[name]) for s, heads in self.edge_map.items() for t, a in heads.items()]

    def remove_edge(self, s, t):
        removed = {}
        found = 0
        for store, outer, inner in ((self.edge_map, s, t), (self.centroid_out, s, t),
                                    (self.centroid_in, t, s)):
            if inner in store.get(outer, {}):
                removed = store[outer].pop(inner)
                found += 1
                if not store[outer] and store is not self.edge_map:  # a node keeps its edge_map key
                    del store[outer]
        for sets, owner, member in ((self.in_nb, t, s), (self.out_nb, s, t)):
            if member in sets.get(owner, ()):
                sets[owner].discard(member)
                if not sets[owner]:
                    del sets[owner]
        for lists in self.full_map.values():
            kept = [e for e in lists if e[:2] != (s, t)]
            found += 2 * (len(lists) - len(kept))  # forward and reverse entries
            lists[:] = kept
        for lists in self.full_dense.values():
            lists[:] = [e for e in lists if e[:2] != (s, t)]
        if found:
            self.link_count = max(self.link_count - 1, 0)
            for name in removed:
                self.counts[name] -= 1
            for name in self.full_map:
                if name not in removed and self.counts[name] == self.link_count:
                    self.refill(name)

    def set_centroid(self, c):
        if c not in self.centroid or self.centroid[c]:
            return
        self.centroid[c] = True
        if c in self.out_nb:
            for lists in self.full_dense.values():
                lists[:] = [e for e in lists if e[0] != c]
            self.centroid_out[c] = self.edge_map.pop(c, {})
        for u in list(self.in_nb.get(c, ())):
            out_of_u = self.edge_map.setdefault(u, {})
            if c in out_of_u:
                for lists in self.full_dense.values():
                    lists[:] = [e for e in lists if e[:2] != (u, c)]
                self.centroid_in.setdefault(c, {})[u] = out_of_u.pop(c)

    def is_full(self, name):
        """A full name whose maintained lists are in use: every current edge carries it."""
        return name in self.full_map and self.counts[name] == self.link_count

    def ordinary_edges(self, name):
        """(s, t, weight) of every ordinary edge: the name's value, else 1.0."""
        return [(s, t, attrs.get(name, 1.0)) for s, heads in self.edge_map.items()
                for t, attrs in heads.items()]

    def digraph(self, triples):
        g = nx.DiGraph()
        g.add_nodes_from(self.dense)
        for s, t, w in triples:
            if not g.has_edge(s, t) or g[s][t]["w"] > w:
                g.add_edge(s, t, w=w)
        return g

    def dense_search_graph(self, name):
        """What the Dijkstra-family queries search: a full name's dense list, else hop counts."""
        if self.is_full(name):
            return self.digraph(self.full_dense[name])
        return self.digraph((s, t, 1.0) for s, t, _ in self.ordinary_edges(name))

    def pair_search_graph(self, name):
        """What the one-to-one queries search: a full name's map-form list, else the ordinary edges."""
        if self.is_full(name):
            return self.digraph(self.full_map[name])
        return self.digraph(self.ordinary_edges(name))

    def apply(self, graph, op):
        kind, *rest = op
        if kind == "add":
            s, t, attrs = rest
            graph.add_edge(s, t, attrs)
            self.add_edge(s, t, attrs)
        elif kind == "add_edges":
            (edges,) = rest
            graph.add_edges(edges)
            for s, t, attrs in edges:
                self.add_edge(s, t, attrs)
        elif kind == "remove":
            s, t = rest
            graph.remove_edge(s, t)
            self.remove_edge(s, t)
        elif kind == "remove_existing":  # the i-th current edges, so that removals often hit
            current = sorted((s, t) for s, heads in self.out_nb.items() for t in heads)
            edges = [current[i % len(current)] for i in rest[0]] if current else []
            graph.remove_edges(edges)
            for s, t in edges:
                self.remove_edge(s, t)
        elif kind == "remove_edges":
            (edges,) = rest
            graph.remove_edges(edges)
            for s, t in edges:
                self.remove_edge(s, t)
        elif kind == "centroid":
            (c,) = rest
            graph.set_centroid(c)
            self.set_centroid(c)
        else:
            (cs,) = rest
            graph.set_centroids(cs)
            for c in cs:
                self.set_centroid(c)


def reference_cost_matrix(m, starts, ends, cut_off, name):
    """The centroid rules of cost_matrix, written out directly."""
    targets = {e for e in ends if not m.centroid.get(e)}
    for e in ends:
        if m.centroid.get(e):
            targets.update(m.centroid_in.get(e, {}))

    rows = []
    for s in starts:
        view = {u: dict(heads) for u, heads in m.edge_map.items()}
        if m.centroid.get(s):  # a centroid start leaves by its own out-edges, for its own row only
            view[s] = dict(m.centroid_out.get(s, {}))
        g = m.digraph((u, v, attrs.get(name, 1.0)) for u, heads in view.items() for v, attrs in heads.items())
        dist = nx.single_source_dijkstra_path_length(g, s, weight="w") if s in m.dense else {}
        costs = {}
        for t in targets:
            d = dist.get(t, INF)
            costs[t] = d if t in m.dense and cut_off >= d else -1.0
        row = []
        for e in ends:
            if s == e:
                row.append(0.0)
            elif m.centroid.get(e):
                best = INF
                for p, attrs in m.centroid_in.get(e, {}).items():
                    if p in costs and costs[p] != -1.0:
                        best = min(best, costs[p] + attrs.get(name, 1.0))
                row.append(-1.0 if best > MAX_FINITE else best)
            else:
                row.append(costs.get(e, -1.0))
        rows.append(row)
    return np.array(rows, dtype=float).reshape(len(starts), len(ends))


def path_cost(g, path):
    return sum(g[u][v]["w"] for u, v in itertools.pairwise(path))


NODES = st.integers(-1, 6)
WEIGHT = st.integers(0, 9).map(float)
ATTRS = st.one_of(
    st.fixed_dictionaries({"l": WEIGHT}),
    st.fixed_dictionaries({"l": WEIGHT, "t": WEIGHT}),
    st.fixed_dictionaries({}, optional={"l": WEIGHT, "t": WEIGHT}),
)
ADD = st.tuples(st.just("add"), NODES, NODES, ATTRS)
ADD_EDGES = st.tuples(st.just("add_edges"), st.lists(st.tuples(NODES, NODES, ATTRS), max_size=4))
REMOVE = st.tuples(st.just("remove"), NODES, NODES)
REMOVE_EXISTING = st.tuples(st.just("remove_existing"), st.lists(st.integers(0, 50), min_size=1, max_size=4))
REMOVE_EDGES = st.tuples(st.just("remove_edges"), st.lists(st.tuples(NODES, NODES), max_size=3))
CENTROID = st.tuples(st.just("centroid"), NODES)
CENTROIDS = st.tuples(st.just("centroids"), st.lists(NODES, max_size=2))
# Edits drawn by kind, the list giving each kind its share.
EDIT = st.sampled_from(["add", "add", "add_edges", "remove", "remove_existing", "remove_existing",
                        "remove_edges", "centroid", "centroid", "centroids"]).flatmap({
    "add": ADD, "add_edges": ADD_EDGES, "remove": REMOVE, "remove_existing": REMOVE_EXISTING,
    "remove_edges": REMOVE_EDGES, "centroid": CENTROID, "centroids": CENTROIDS}.__getitem__)
# A starting batch of edges, then a mixed run of edits.
EDITS = st.builds(lambda first, rest: [("add_edges", first), *rest],
                  st.lists(st.tuples(NODES, NODES, ATTRS), min_size=4, max_size=16),
                  st.lists(EDIT, min_size=2, max_size=24))
CUT_OFF = st.one_of(st.just(INF), st.integers(0, 12).map(float))
WEIGHT_NAMES = ["l", "t", ""]


def build(edits, cls=ventrel.GraphAlgorithmInterface):
    graph, model = cls(), StoreModel()
    for op in edits:
        model.apply(graph, op)
    return graph, model


@given(edits=EDITS, cut_off=CUT_OFF)
def test_dijkstra_queries_match_the_model(edits, cut_off):
    graph, m = build(edits)
    assert graph.get_graph_info() == {"number_of_node": len(m.centroid), "number_of_link": m.link_count}

    for name in WEIGHT_NAMES:
        g = m.dense_search_graph(name)
        for s in [*m.centroid, MISSING]:
            want = nx.single_source_dijkstra_path_length(g, s, cutoff=cut_off, weight="w") if s in g else {}
            got = graph.single_source_cost(s, cut_off=cut_off, weight_name=name)
            assert got == want, (name, s)
            paths = graph.single_source_path(s, cut_off=cut_off, weight_name=name)
            assert sorted(paths.keys()) == sorted(want)
            for t, path in paths.items():
                assert path[0] == s and path[-1] == t and nx.is_path(g, path)
                assert path_cost(g, path) == want[t]
        sources = sorted(m.centroid)[::2]
        want = nx.multi_source_dijkstra_path_length(g, sources, cutoff=cut_off, weight="w") if sources else {}
        assert graph.multi_source_cost(sources, cut_off=cut_off, weight_name=name) == want


@given(edits=EDITS)
def test_pair_queries_match_the_model(edits):
    graph, m = build(edits)
    for name in WEIGHT_NAMES:
        g = m.pair_search_graph(name)
        for s, t in itertools.product([*m.centroid, MISSING], repeat=2):
            if s not in m.edge_map:
                expected_error = "source node not in graph"
            elif t not in m.edge_map:
                expected_error = "target node not in graph"
            elif not nx.has_path(g, s, t):
                expected_error = "not find path"
            else:
                cost, path = graph.shortest_path_all(s, t, name)
                assert cost == nx.dijkstra_path_length(g, s, t, weight="w"), (name, s, t)
                assert path[0] == s and path[-1] == t and path_cost(g, path) == cost
                continue
            with pytest.raises(RuntimeError, match=expected_error):
                graph.shortest_path_cost(s, t, name)


@given(edits=EDITS, cut_off=CUT_OFF, data=st.data())
def test_cost_matrix_follows_the_centroid_rules(edits, cut_off, data):
    graph, m = build(edits)
    ids = st.sampled_from([*m.centroid, MISSING])
    starts = data.draw(st.lists(ids, max_size=6))
    ends = data.draw(st.lists(ids, max_size=6))
    for name in WEIGHT_NAMES:
        got = graph.cost_matrix(starts, ends, cut_off=cut_off, weight_name=name)
        np.testing.assert_array_equal(got, reference_cost_matrix(m, starts, ends, cut_off, name))


# Every edge carries "l" and nothing is a centroid: the maintained lists of "l" then hold exactly the
# current edges, through removals and re-additions too, and every view must give the same costs.
PLAIN_ATTRS = st.one_of(st.fixed_dictionaries({"l": WEIGHT}), st.fixed_dictionaries({"l": WEIGHT, "t": WEIGHT}))
PLAIN_EDITS = st.lists(st.one_of(
    st.tuples(st.just("add"), NODES, NODES, PLAIN_ATTRS),
    st.tuples(st.just("add_edges"), st.lists(st.tuples(NODES, NODES, PLAIN_ATTRS), max_size=6)),
    REMOVE_EXISTING,
), min_size=3, max_size=25)


@given(edits=PLAIN_EDITS)
def test_maintained_and_built_views_agree_without_centroids(edits):
    graph, m = build(edits)
    nodes = sorted(m.centroid)
    matrix = graph.cost_matrix(nodes, nodes, weight_name="l")
    g = m.digraph(m.ordinary_edges("l"))
    for i, s in enumerate(nodes):
        maintained = graph.single_source_cost(s, weight_name="l")  # the dense list of "l"
        for j, t in enumerate(nodes):
            built = matrix[i, j]  # the view cost_matrix builds from the current edges
            assert built == maintained.get(t, INF), (s, t)
            if s in m.edge_map and t in m.edge_map:  # the map-form list of "l"
                if t in maintained:
                    assert graph.shortest_path_cost(s, t, "l") == maintained[t]
                else:
                    with pytest.raises(RuntimeError, match="not find path"):
                        graph.shortest_path_cost(s, t, "l")
            if s != t and t in maintained and s in m.edge_map and t in m.edge_map:
                paths = graph.k_shortest_paths(s, t, 4, "l")
                want = [path_cost(g, p) for p in itertools.islice(nx.shortest_simple_paths(g, s, t, "w"), 4)]
                assert [path_cost(g, p) for p in paths] == want
                assert len({tuple(p) for p in paths}) == len(paths)
                for p in paths:
                    assert p[0] == s and p[-1] == t and len(set(p)) == len(p) and nx.is_path(g, p)

"""The global and temporary route caches, and the connectivity probe that reads them."""

import collections.abc
import pickle
import random
import struct

import pandas as pd
import pytest

import ventrel
from saved_states import checksum, restored

INF = float("inf")
NO_ROUTE = (False, [], -1.0)

# 1 -> 2 costs 10 directly but 2 through 3; 2 -> 4 continues; 5 has no out-edges.
EDGES = [
    (1, 2, {"length": 10.0, "time": 1.0}),
    (1, 3, {"length": 1.0, "time": 1.0}),
    (3, 2, {"length": 1.0, "time": 1.0}),
    (2, 4, {"length": 1.0, "time": 1.0}),
    (4, 5, {"length": 1.0, "time": 1.0}),
]


@pytest.fixture
def graph():
    g = ventrel.GraphTavrin()
    g.add_edges(EDGES)
    return g


def cached(g, o, d):
    """What the caches hold for o -> d; the weight name "absent" keeps the probe off direct edges."""
    return g.has_path(o, d, True, INF, "absent")


def fill_temp_cache(g, start_nodes, weight_name="length", cut_off=INF):
    """Fill the temporary cache for the given start nodes through a transition evaluation."""
    frame = pd.DataFrame(
        {
            "seq": range(len(start_nodes)),
            "single_link_id": range(len(start_nodes)),
            "from_node": start_nodes,
            "to_node": start_nodes,
            "length": 1.0,
            "prj_dis": 0.0,
            "route_dis": 0.0,
        }
    )
    g.tavrin_calc(frame, {}, False, 1.0, 1, cut_off, weight_name)


# ---- calc_global_cache ----


def test_global_cache_writes_direct_edges_over_the_search(graph):
    assert graph.calc_global_cache([1], weight_name="length") is True
    assert cached(graph, 1, 2) == (True, [1, 2], 10.0)  # the search found 1-3-2 at 2.0
    assert cached(graph, 1, 3) == (True, [1, 3], 1.0)
    assert cached(graph, 1, 4) == (True, [1, 3, 2, 4], 3.0)  # farther nodes keep the search result
    assert cached(graph, 1, 1) == (True, [1], 0.0)


def test_global_cache_direct_edge_without_the_weight_costs_zero(graph):
    graph.add_edge(1, 6, {"length": 4.0})
    graph.add_edge(1, 7, {"time": 1.0})
    assert graph.calc_global_cache([1, 2], weight_name="length")
    assert cached(graph, 1, 7) == (True, [1, 7], 0.0)
    assert cached(graph, 1, 6) == (True, [1, 6], 4.0)
    assert cached(graph, 2, 5) == (True, [2, 4, 5], 2.0)


def test_global_cache_default_weight_name(graph):
    # No edge carries "": direct neighbours cost 0.0, farther nodes keep the hop counts of the search.
    assert graph.calc_global_cache([1])
    assert cached(graph, 1, 2) == (True, [1, 2], 0.0)
    assert cached(graph, 1, 3) == (True, [1, 3], 0.0)
    assert cached(graph, 1, 5) == (True, [1, 2, 4, 5], 3.0)


def test_global_cache_for_a_node_without_out_edges(graph):
    assert graph.calc_global_cache([5, 99], weight_name="length")
    assert cached(graph, 5, 5) == (True, [5], 0.0)
    assert cached(graph, 5, 4) == NO_ROUTE
    assert cached(graph, 99, 99) == NO_ROUTE  # outside the graph: an empty entry


def test_global_cache_entry_outlives_graph_edits_until_replaced(graph):
    assert graph.calc_global_cache([1], weight_name="length")
    graph.remove_edge(2, 4)
    assert cached(graph, 1, 4) == (True, [1, 3, 2, 4], 3.0)
    assert graph.calc_global_cache([1], cut_off=1.5, weight_name="length")
    assert cached(graph, 1, 4) == NO_ROUTE
    assert cached(graph, 1, 2) == (True, [1, 2], 10.0)  # direct edges are written beyond the cut-off


class FailingSequence(collections.abc.Sequence):
    def __len__(self):
        return 2

    def __getitem__(self, index):
        raise KeyError("boom")


@pytest.mark.parametrize(
    "o_list, line",
    [
        ("ab", "Standard exception occurred: Unable to cast Python instance of type <class 'str'>"),
        ([1, "x"], "Standard exception occurred: Unable to cast Python instance of type <class 'list'>"),
        (None, "Standard exception occurred: Unable to cast Python instance of type <class 'NoneType'>"),
        (FailingSequence(), "Python exception occurred: KeyError: 'boom'"),
    ],
)
def test_global_cache_failure_returns_false_with_one_line(graph, capfd, o_list, line):
    assert graph.calc_global_cache([1], weight_name="length")
    capfd.readouterr()
    assert graph.calc_global_cache(o_list, weight_name="length") is False
    out, err = capfd.readouterr()
    assert out == ""
    assert err.startswith(line)
    assert cached(graph, 1, 2) == (True, [1, 2], 10.0)  # earlier entries stay


def test_global_cache_weight_name_that_is_not_a_string_raises(graph):
    with pytest.raises(RuntimeError, match="^Unable to cast Python instance"):
        graph.calc_global_cache([1], weight_name=5)


# ---- temporary cache ----


def test_del_temp_cache_empties_only_the_temporary_cache(graph):
    assert graph.del_temp_cache() is True
    fill_temp_cache(graph, [2])
    assert graph.calc_global_cache([1], weight_name="length")
    assert cached(graph, 2, 5) == (True, [2, 4, 5], 2.0)
    assert graph.del_temp_cache() is True
    assert cached(graph, 2, 5) == NO_ROUTE
    assert cached(graph, 1, 2) == (True, [1, 2], 10.0)


def test_temp_cache_holds_the_search_result_without_direct_edges(graph):
    fill_temp_cache(graph, [1])
    assert cached(graph, 1, 2) == (True, [1, 3, 2], 2.0)


# ---- has_path ----


def test_direct_edge_with_the_weight_wins_over_caches_and_cheaper_routes(graph):
    assert graph.has_path(1, 2, True, INF, "length") == (True, [1, 2], 10.0)  # empty caches
    assert graph.has_path(1, 2, False, INF, "length") == (True, [1, 2], 10.0)
    assert graph.calc_global_cache([1], weight_name="time")
    assert graph.has_path(1, 2, True, INF, "length") == (True, [1, 2], 10.0)


def test_direct_edge_without_the_weight_is_searched_as_one(graph):
    graph.add_edge(1, 4, {"time": 1.0})
    # "length" no longer describes every edge: the search's view weighs the lacking edge 1.0
    assert graph.has_path(1, 4, False, INF, "length") == (True, [1, 4], 1.0)
    assert graph.has_path(1, 4, True, INF, "length") == NO_ROUTE  # empty caches, no search


@pytest.mark.parametrize("use_cache", [False, True])
def test_same_start_and_end(graph, use_cache):
    expected = (True, [1], 0.0) if not use_cache else NO_ROUTE
    assert graph.has_path(1, 1, use_cache, INF, "length") == expected
    fill_temp_cache(graph, [1])
    assert graph.has_path(1, 1, True, INF, "length") == (True, [1], 0.0)


def test_global_entry_hides_the_temporary_one(graph):
    fill_temp_cache(graph, [1])
    assert cached(graph, 1, 5) == (True, [1, 3, 2, 4, 5], 4.0)
    assert graph.calc_global_cache([1], cut_off=2.0, weight_name="length")
    assert cached(graph, 1, 5) == NO_ROUTE  # global has 1 but not 5; temp is not consulted
    fill_temp_cache(graph, [2])
    assert cached(graph, 2, 5) == (True, [2, 4, 5], 2.0)  # global lacks 2: temp answers


def test_search_respects_cut_off_and_weight(graph):
    assert graph.has_path(1, 5, False, INF, "length") == (True, [1, 3, 2, 4, 5], 4.0)
    assert graph.has_path(1, 5, False, INF, "time") == (True, [1, 2, 4, 5], 3.0)
    assert graph.has_path(1, 5, False, 1.0, "length") == NO_ROUTE
    assert graph.has_path(5, 1, False, INF, "length") == NO_ROUTE


@pytest.mark.parametrize("use_cache", [False, True])
@pytest.mark.parametrize("o, d", [(1, 42), (42, 1), (42, 43)])
def test_nodes_outside_the_graph(graph, o, d, use_cache, capfd):
    assert graph.has_path(o, d, use_cache, INF, "length") == NO_ROUTE
    assert capfd.readouterr().err == ""


@pytest.mark.parametrize(
    "args",
    [("1", 2), (1, 2.5), (1, 2, "yes"), (1, 2, False, "far"), (1, 2, False, INF, 3)],
    ids=["string-o", "float-d", "use_cache", "cut_off", "weight_name"],
)
def test_has_path_never_raises(graph, capfd, args):
    assert graph.has_path(*args) == NO_ROUTE
    out, err = capfd.readouterr()
    assert out == ""
    assert err.startswith("Standard exception caught: Unable to cast Python instance of type ")
    assert err.count("\n") == 1


# ---- cached searches kept as trees: the answers are those of the search ----


@pytest.mark.parametrize(
    "extra_edges, cut_off, expected",
    [
        # 4 is reached directly at 7.0 while 5 keeps the search's way through 3, 2 and 4
        ([(1, 4, {"length": 7.0})], INF,
         {1: (True, [1], 0.0), 2: (True, [1, 2], 10.0), 4: (True, [1, 4], 7.0), 5: (True, [1, 3, 2, 4, 5], 4.0)}),
        # a loop at the start: the start's own answer is the loop, every path still begins once at 1
        ([(1, 1, {"length": 5.0})], INF,
         {1: (True, [1, 1], 5.0), 3: (True, [1, 3], 1.0), 4: (True, [1, 3, 2, 4], 3.0)}),
        # a search that reports nothing: only the direct neighbours are answered
        ([(1, 1, {"length": 5.0})], -1.0,
         {1: (True, [1, 1], 5.0), 2: (True, [1, 2], 10.0), 3: (True, [1, 3], 1.0), 4: NO_ROUTE}),
        ([], 0.0, {1: (True, [1], 0.0), 2: (True, [1, 2], 10.0), 4: NO_ROUTE}),
    ],
    ids=["node-beyond-a-direct-neighbour", "loop-at-the-start", "nothing-reported", "only-the-start-reported"],
)
def test_direct_answers_leave_the_paths_through_them_alone(extra_edges, cut_off, expected):
    g = ventrel.GraphTavrin()
    g.add_edges(EDGES + extra_edges)
    assert g.calc_global_cache([1], cut_off, 1, "length")
    assert {d: cached(g, 1, d) for d in expected} == expected


def test_a_path_copied_before_a_distance_fell_is_kept():
    # Over a negative weight: 3 is first reached at 1.0 and 4 through it at 1e17; 3 then falls to 0.0
    # through 2, but 0.0 + 1e17 is no lower, so 4 keeps the path it was given through the first 3.
    g = ventrel.GraphTavrin()
    g.add_edges([(1, 3, {"l": 1.0}), (1, 2, {"l": 2.0}), (2, 3, {"l": -2.0}), (3, 4, {"l": 1e17})])
    fill_temp_cache(g, [1], weight_name="l")
    assert [cached(g, 1, d) for d in (3, 4)] == [(True, [1, 2, 3], 0.0), (True, [1, 3, 4], 1e17)]


def search_answers(g, start, cut_off, weight_name, nodes):
    """has_path's cached answers as the search from start reports them (multi_single_source_all)."""
    found = g.multi_single_source_all([start], cut_off=cut_off, weight_name=weight_name)[0]
    costs, paths = found.cost, found.paths
    return {d: (True, list(paths[d]), costs[d]) if d in costs else NO_ROUTE for d in nodes}


def random_graph(seed):
    """A small graph with ties, hop counts, zero or negative weights (no negative cycle), centroids."""
    rng = random.Random(seed)
    n = rng.choice([5, 9, 14])
    kind = seed % 4
    weight = [lambda: float(rng.randint(1, 2)), lambda: 1.0, lambda: float(rng.randint(0, 2)),
              lambda: float(rng.randint(-2, 3))][kind]
    g = ventrel.GraphTavrin()
    for _ in range(3 * n):
        u, v = rng.randrange(n), rng.randrange(n)
        # Negative weights only on arcs up, and arcs down outweigh any n of them: no negative cycle.
        w = weight() if u < v or kind != 3 else float(2 * n)
        g.add_edge(u, v, {"l": w})
    centroids = rng.sample(range(n), 2) if rng.random() < 0.4 else []
    g.set_centroids(centroids)
    return g, n, centroids, rng


@pytest.mark.parametrize("seed", range(24))
def test_cached_answers_are_the_search_answers(seed):
    # Both caches against the search they keep: the temporary one as found, the global one with each
    # ordinary out-edge of the start written over; after edits and a pickle round trip alike.
    g, n, centroids, rng = random_graph(seed)
    cut_off = rng.choice([INF, INF, 2.0, 0.0])
    name = rng.choice(["l", "l", ""])
    nodes = [*range(n), -1, 99]
    starts = [*range(n), 99]
    expected_temp = {o: search_answers(g, o, cut_off, name, nodes) for o in starts}
    expected_global = {o: dict(answers) for o, answers in expected_temp.items()}
    for o in starts:
        for d in range(n):
            link = g.get_link_info(o, d)
            if "error" not in link and o not in centroids and d not in centroids:
                expected_global[o][d] = (True, [o, d], link.get(name, 0.0))
    assert g.calc_global_cache(starts[::2], cut_off, 1, name)
    # All candidates of one GPS point: the cache is filled, and there is no transition to check.
    one_point = pd.DataFrame({"seq": 0, "single_link_id": 0, "from_node": starts[1::2], "to_node": 0,
                              "length": 1.0, "prj_dis": 0.0, "route_dis": 0.0})
    g.tavrin_calc(one_point, {}, False, 1.0, 1, cut_off, name)

    def check(graph):
        for o in starts:
            expected = (expected_global if o in starts[::2] else expected_temp)[o]
            assert {d: cached(graph, o, d) for d in nodes} == expected, o

    check(g)
    for _ in range(3):
        g.remove_edge(rng.randrange(n), rng.randrange(n))
    g.add_edge(n, n + 1, {"l": 1.0})
    g.add_edge(0, n, {"l": 1.0})
    check(g)
    check(pickle.loads(pickle.dumps(g)))
    assert cached(g, 0, n) == NO_ROUTE  # numbered after the caches were filled


def transition_rt(a, b, answer):
    """rt of candidate links a, b = (link id, from, to, route_dis) from the cached answer for their
    start nodes, or None when not connected."""
    found, path, rc = answer
    if a[0] == b[0]:
        return abs(b[3] - a[3])
    if a[1] == b[2] and a[2] == b[1]:
        return abs(rc - a[3] + b[3])
    if rc > 0.0 and len(path) >= 2 and path[1] == a[2] and path[-2] != b[2]:
        return abs(rc - a[3] + b[3])
    return None


@pytest.mark.parametrize("seed", range(0, 24, 3))
def test_transitions_read_the_first_and_last_steps_of_cached_paths(seed):
    g, n, _, rng = random_graph(seed)
    links = [(k, *divmod(k, n), rng.choice([0.0, 0.5])) for k in range(n * n)]
    points = [rng.sample(links, 3) for _ in range(6)]
    frame = pd.DataFrame(
        [(seq, k, u, v, 1.0, 0.0, dis) for seq, point in enumerate(points) for k, u, v, dis in point],
        columns=["seq", "single_link_id", "from_node", "to_node", "length", "prj_dis", "route_dis"],
    )
    g.calc_global_cache(list(range(n)), INF, 1, "l")
    table = g.tavrin_calc(frame, {}, True, 1000.0, 2, INF, "l")
    expected = []
    for earlier, later in zip(points, points[1:]):
        for a in earlier:
            for b in later:
                rt = transition_rt(a, b, cached(g, a[1], b[1]))
                expected.append(1000.0 if rt is None else rt)
    assert table["rt"].tolist() == expected


# ---- saved caches ----


def varint(value):
    out = bytearray()
    while value >= 0x80:
        out.append(value & 0x7F | 0x80)
        value >>= 7
    out.append(value)
    return bytes(out)


def node_id(value):
    return varint((value << 1) ^ (value >> 63) & (2**64 - 1))


def number(value):
    return struct.pack("<d", value)


def with_caches(sections):
    """The state of the EDGES graph (nodes 1, 2, 3, 4, 5 numbered 0, 1, 2, 3, 4) with its cache
    sections replaced by the given bytes."""
    g = ventrel.GraphTavrin()
    g.add_edges(EDGES)
    body = g.__getstate__()[:-8]
    assert body.endswith(bytes(4))  # four empty cache sections
    body = body[:-4] + sections
    return body + checksum(body).to_bytes(8, "little")


def tree_section(start, rows):
    """One cache of trees, for one start: rows of (dense index, parent row or -1, cost or None)."""
    out = varint(1) + node_id(start) + varint(len(rows))
    for index, parent, cost in rows:
        out += varint(index) + varint(parent + 1) + (b"\x00" if cost is None else b"\x01" + number(cost))
    return out


def test_saved_trees_load_with_their_answers():
    # 1 -> 3 -> 2 as the search, 2's own answer the direct edge; rows in any order.
    rows = [(1, 3, 10.0), (2, 3, 1.0), (1, 1, None), (0, -1, 0.0)]
    g = restored(with_caches(bytes(2) + tree_section(1, rows) + bytes(1)), ventrel.GraphTavrin)
    assert [cached(g, 1, d) for d in (1, 2, 3, 4)] == [(True, [1], 0.0), (True, [1, 2], 10.0), (True, [1, 3], 1.0), NO_ROUTE]


def test_caches_saved_path_by_path_still_load():
    # Each cache as a list of costs and a list of whole paths per start node.
    costs = {1: 0.0, 2: 10.0, 3: 1.0, 4: 3.0}
    paths = {1: [1], 2: [1, 2], 3: [1, 3], 4: [1, 3, 2, 4]}
    section = varint(1) + node_id(1) + varint(len(costs))
    section += b"".join(node_id(d) + number(c) for d, c in costs.items()) + varint(len(paths))
    section += b"".join(node_id(d) + varint(len(p)) + b"".join(map(node_id, p)) for d, p in paths.items())
    g = restored(with_caches(varint(0) + section), ventrel.GraphTavrin)  # in the temporary cache
    assert {d: cached(g, 1, d) for d in paths} == {d: (True, paths[d], costs[d]) for d in paths}
    assert cached(g, 1, 5) == NO_ROUTE
    again = pickle.loads(pickle.dumps(g))
    assert {d: cached(again, 1, d) for d in range(1, 6)} == {d: cached(g, 1, d) for d in range(1, 6)}
    assert again.del_temp_cache() and cached(again, 1, 2) == NO_ROUTE


@pytest.mark.parametrize(
    "rows, message",
    [
        ([(0, -1, 0.0), (2, 2, 1.0), (1, 1, 2.0)], "loop"),  # a row that is its own parent
        ([(0, -1, 0.0), (2, 2, 1.0), (1, 1, 2.0)][:1] + [(1, 2, 1.0), (2, 1, 1.0)], "loop"),
        ([(0, -1, 0.0), (1, 5, 1.0)], "outside its table"),
        ([(0, -1, 0.0), (9, 0, 1.0)], "outside the graph"),
        ([(0, -1, 0.0), (1, -1, 1.0)], "begin at its start node"),
        ([(1, -1, 0.0)], "begin at its start node"),
        ([(0, -1, 0.0), (1, 0, 1.0), (1, 0, 2.0)], "reports a node twice"),
    ],
    ids=["self-parent", "two-row-loop", "parent-beyond", "index-beyond", "two-roots", "wrong-start", "twice"],
)
def test_unsound_saved_trees_are_refused(rows, message):
    with pytest.raises(ValueError, match=message):
        restored(with_caches(bytes(2) + tree_section(1, rows) + bytes(1)), ventrel.GraphTavrin)


@pytest.mark.parametrize(
    "costs, paths, message",
    [
        ({2: 1.0}, {2: [1, 3, 2], 3: [1, 3]}, "costs and paths differ"),
        ({2: 1.0}, {2: [3, 2]}, "from its start node"),
        ({2: 1.0}, {2: [1, 2, 3]}, "from its start node"),
        ({2: 1.0}, {2: [1, 8, 2]}, "outside the graph"),
    ],
    ids=["keys-differ", "other-start", "other-end", "unknown-node"],
)
def test_unsound_caches_saved_path_by_path_are_refused(costs, paths, message):
    section = varint(1) + node_id(1) + varint(len(costs))
    section += b"".join(node_id(d) + number(c) for d, c in costs.items()) + varint(len(paths))
    section += b"".join(node_id(d) + varint(len(p)) + b"".join(map(node_id, p)) for d, p in paths.items())
    with pytest.raises(ValueError, match=message):
        restored(with_caches(section + varint(0)), ventrel.GraphTavrin)

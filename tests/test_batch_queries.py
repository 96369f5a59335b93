"""Batch queries: many independent searches in one call, spread over worker threads."""

import random

import pytest

import ventrel

CAST_ERROR = "Unable to cast Python instance of type "

SINGLE = ["multi_single_source_cost", "multi_single_source_path", "multi_single_source_all"]
MULTI = ["multi_multi_source_cost", "multi_multi_source_path", "multi_multi_source_all"]
BATCHES = SINGLE + MULTI


def plain(result):
    """A batch element as plain Python data, whatever its type."""
    if isinstance(result, dict):
        return result
    if isinstance(result, ventrel.dis_and_path):
        return (result.cost, {k: list(v) for k, v in result.paths.items()})
    return {k: list(v) for k, v in result.items()}


def single_counterpart(g, batch_name, item, **kwargs):
    """The same search as one batch item, run as a single query on the calling thread."""
    kind = batch_name.rsplit("_", 1)[1]
    if batch_name in SINGLE:
        return plain(getattr(g, f"single_source_{kind}")(item, **kwargs))
    return plain(getattr(g, f"multi_source_{kind}")(item, **kwargs))


def result_type(batch_name):
    return {"cost": dict, "path": ventrel.MapIntToListInt, "all": ventrel.dis_and_path}[
        batch_name.rsplit("_", 1)[1]]


@pytest.fixture(scope="module")
def grid():
    """A 12 x 12 grid with both directions of every street and uneven full weights "l"."""
    rng = random.Random(7)
    g = ventrel.GraphAlgorithmInterface()
    side = 12
    for r in range(side):
        for c in range(side):
            node = r * side + c
            for dr, dc in ((0, 1), (1, 0)):
                if r + dr < side and c + dc < side:
                    other = (r + dr) * side + c + dc
                    g.add_edge(node, other, {"l": rng.uniform(1, 9)})
                    g.add_edge(other, node, {"l": rng.uniform(1, 9)})
    return g


def items_for(batch_name):
    if batch_name in SINGLE:
        return [17, 0, 143, 17, 999, 60]  # a repeat and an unknown node
    return [[17, 120], [0], [], [143, 5, 143], [999], [17, 120]]


@pytest.mark.parametrize("num_thread", [1, 2, 8, 0, -1])
@pytest.mark.parametrize("batch_name", BATCHES)
def test_batch_matches_single_queries_in_item_order(grid, batch_name, num_thread):
    # Every worker count runs the items (0 runs one worker, a negative count every hardware
    # thread) and the results come back in item order, repeats included.
    items = items_for(batch_name)
    results = getattr(grid, batch_name)(items, weight_name="l", num_thread=num_thread)
    assert type(results) is list and len(results) == len(items)
    assert all(type(r) is result_type(batch_name) for r in results)
    assert [plain(r) for r in results] == [
        single_counterpart(grid, batch_name, item, weight_name="l") for item in items]
    assert plain(results[0]) == plain(results[3 if batch_name in SINGLE else 5])
    assert plain(results[4]) in ({}, ({}, {}))


@pytest.mark.parametrize("batch_name", BATCHES)
def test_target_cut_off_and_hop_counts_reach_every_item(grid, batch_name):
    items = items_for(batch_name)
    options = [dict(target=30, cut_off=25.0, weight_name="l"), dict(cut_off=4), dict(target=17)]
    for kwargs in options:
        results = getattr(grid, batch_name)(items, num_thread=2, **kwargs)
        assert [plain(r) for r in results] == [
            single_counterpart(grid, batch_name, item, **kwargs) for item in items]


@pytest.mark.parametrize("weight_name", ["l", ""])
@pytest.mark.parametrize("num_thread", [1, 2])
def test_cost_dicts_keep_order_and_stay_apart(weight_name, num_thread):
    # A ring with chords, in which every node reaches every other, and node 99, which reaches the
    # ring but which no ring node reaches: the batch mixes dicts of every node, which share their
    # keys and order, with dicts of all nodes but one. Three dicts of every node: the first, and
    # two made from a blank of it.
    g = ventrel.GraphAlgorithmInterface()
    ring = 30
    g.add_edges([(i, (i + 1) % ring, {"l": 1.0 + i % 4}) for i in range(ring)]
                + [(i, (i * 7 + 3) % ring, {"l": 2.5}) for i in range(ring)]
                + [(99, 0, {"l": 1.0}), (99, 15, {"l": 0.5})])
    starts = [17, 99, 0, 29, 99, 17, 99]
    results = g.multi_single_source_cost(starts, weight_name=weight_name, num_thread=num_thread)
    expected = [g.single_source_cost(s, weight_name=weight_name) for s in starts]
    assert [list(r.items()) for r in results] == [list(e.items()) for e in expected]
    assert [len(r) for r in results] == [30, 31, 30, 30, 31, 30, 31]
    results[1][0] = -1.0
    del results[4][15]
    results[0].clear()
    assert [list(r.items()) for r in results[2:4] + results[5:]] == [
        list(e.items()) for e in expected[2:4] + expected[5:]]
    assert results[1][0] == -1.0 and 15 not in results[4] and 15 in results[1] and 15 in results[6]


def test_start_sets_are_searched_together(grid):
    together, alone = grid.multi_multi_source_cost([[0, 143], [143]], weight_name="l")
    assert together == grid.multi_source_cost([0, 143], weight_name="l")
    assert alone == grid.single_source_cost(143, weight_name="l")
    assert together[0] == together[143] == 0.0
    assert len(together) == len(alone) == 144
    assert all(together[n] <= alone[n] for n in alone)


@pytest.mark.parametrize("batch_name", BATCHES)
@pytest.mark.parametrize("num_thread", [1, 0, -1])
def test_other_methods_give_a_list_of_empty_results(grid, batch_name, num_thread):
    items = items_for(batch_name)
    results = getattr(grid, batch_name)(items, method="dijkstra", num_thread=num_thread)
    assert len(results) == len(items)
    assert all(type(r) is result_type(batch_name) and plain(r) in ({}, ({}, {})) for r in results)


@pytest.mark.parametrize("batch_name", BATCHES)
def test_no_items_give_an_empty_list(grid, batch_name):
    assert getattr(grid, batch_name)([], num_thread=4) == []


@pytest.mark.parametrize("batch_name, args, kwargs, type_name", [
    ("multi_single_source_cost", ("1 2",), {}, "str"),
    ("multi_single_source_path", ([1, 2.5],), {}, "list"),
    ("multi_single_source_all", ([1],), {"num_thread": 1.0}, "float"),
    ("multi_multi_source_cost", ([1, 2],), {}, "list"),
    ("multi_multi_source_path", ([[1], [2.0]],), {}, "list"),
    ("multi_multi_source_all", ([[1]],), {"num_thread": 2**31}, "int"),
    ("multi_single_source_cost", ([1],), {"cut_off": None}, "NoneType"),
])
def test_arguments_that_do_not_convert(grid, batch_name, args, kwargs, type_name):
    with pytest.raises(RuntimeError, match=f"^{CAST_ERROR}<class '{type_name}'>"):
        getattr(grid, batch_name)(*args, **kwargs)


def test_many_items_on_many_workers(grid):
    starts = [(i * 37) % 144 for i in range(300)]
    expected = [grid.single_source_cost(s, weight_name="l") for s in starts]
    assert grid.multi_single_source_cost(starts, weight_name="l", num_thread=-1) == expected
    assert grid.multi_multi_source_cost([[s] for s in starts], weight_name="l", num_thread=64) == expected
    paths = grid.multi_single_source_path(starts, weight_name="l", num_thread=3)
    assert [dict(p) for p in paths] == [dict(grid.single_source_path(s, weight_name="l")) for s in starts]

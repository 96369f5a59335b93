"""Python objects made by the module are released: repeating a call, on its success path or its
error path, does not grow the memory Python has allocated.

LeakSanitizer (make sanitize) watches the module's native allocations; Python objects come from
the interpreter's allocator, whose stacks it cannot attribute, so reference leaks are checked
here with tracemalloc.
"""

import gc
import tracemalloc
import types

import numpy as np
import pytest

import ventrel

# Calls measured after as many calls of warm-up. A leak of one float per call keeps 24 bytes per
# call; growth below half of that is caches filling up and levelling off. The calls that read the
# candidate columns take longer to level off: each column name fetched by attribute becomes an
# entry of the interpreter's type attribute cache (up to 4096, each holding its name string, and
# under ASan's quarantine nearly every call's strings land in fresh entries), and tavrin_calc
# builds a pandas data frame, whose own bookkeeping grows for a while.
REPEATS = 300
LONGER = {"tavrin_calc": 3000, "bad frame": 3000, "missing weight in the loop": 3000}
SLACK_PER_CALL = 12


@pytest.fixture(scope="module")
def graph():
    g = ventrel.GraphTavrin()
    g.add_edges([(1, 2, {"l": 1.0}), (2, 3, {"l": 2.0}), (3, 4, {"l": 1.0}), (1, 3, {"l": 5.0}),
                 (4, 1, {"l": 1.0}), (5, 2, {"l": 1.0}), (2, 5, {"l": 1.0})])
    g.set_centroid(5)
    g.calc_global_cache([1, 2], weight_name="l")
    return g


# The candidate columns as plain attributes: reading a data frame's columns makes pandas itself
# keep a little bookkeeping per access, which would hide what the module keeps.
COLUMNS = {"seq": [0, 0, 1, 1, 2], "single_link_id": [10, 13, 20, 34, 41], "from_node": [1, 1, 2, 3, 4],
           "to_node": [2, 3, 3, 4, 1], "length": [1.0] * 5, "prj_dis": [0.1] * 5,
           "route_dis": [0.5, 1.0, 0.5, 0.2, 0.7]}
FRAME = types.SimpleNamespace(**{name: np.asarray(values) for name, values in COLUMNS.items()})
NO_LENGTH = types.SimpleNamespace(**{k: v for k, v in vars(FRAME).items() if k != "length"})

# Every node reaches every other: the dicts of a batch are copies of its first.
RING = ventrel.GraphAlgorithmInterface()
RING.add_edges([(i, (i + 1) % 6, {"l": 1.5}) for i in range(6)] + [(0, 3, {"l": 1.0})])

CALLS = {
    "single_source_cost": lambda g: g.single_source_cost(1, weight_name="l"),
    "single_source_path": lambda g: g.single_source_path(1, weight_name="l"),
    "single_source_all": lambda g: g.single_source_all(1, weight_name="l").paths[4],
    "multi_single_source_cost": lambda g: g.multi_single_source_cost([1, 2, 3], num_thread=2),
    "multi_single_source_cost, every node": lambda g: RING.multi_single_source_cost([0, 2, 4], weight_name="l", num_thread=2),
    "multi_single_source_path": lambda g: g.multi_single_source_path([1, 2, 3], num_thread=2),
    "multi_multi_source_all": lambda g: g.multi_multi_source_all([[1], [2, 3]], num_thread=2),
    "cost_matrix": lambda g: g.cost_matrix([1, 5, 4], [4, 5, 3], weight_name="l", num_thread=2),
    "path_dict": lambda g: g.path_dict([1, 2], [4, 5], weight_name="l"),
    "path_dict_pairwise": lambda g: g.path_dict_pairwise([1, 2], [4, 3], weight_name="l"),
    "k_shortest_paths": lambda g: g.k_shortest_paths(1, 4, 3, "l"),
    "shortest_path_all": lambda g: g.shortest_path_all(1, 4, "l"),
    "get_link_info": lambda g: g.get_link_info(1, 2),
    "get_node_info": lambda g: g.get_node_info(1),
    "has_path": lambda g: g.has_path(1, 4, False, weight_name="l"),
    "tavrin_calc": lambda g: g.tavrin_calc(FRAME, {0: 1.0}, True, 99.0, num_thread=2, weight_name="l"),
    # error paths
    "cast error": lambda g: g.multi_single_source_cost([1, "x"]),
    "engine error": lambda g: g.shortest_path_cost(1, 999, "l"),
    "error dict": lambda g: g.get_link_info("x", 1),
    "has_path failure": lambda g: g.has_path("x", 1),
    "calc_global_cache failure": lambda g: g.calc_global_cache([1, None]),
    "bad frame": lambda g: g.tavrin_calc(NO_LENGTH, {}, True, 1.0),
    "missing weight in the loop": lambda g: g.tavrin_calc(FRAME, {}, False, 1.0, weight_name="t"),
}


def traced_after(call, times):
    for _ in range(times):
        try:
            call()
        except Exception:  # noqa: BLE001 - the error paths are measured too
            pass
    gc.collect()
    return tracemalloc.get_traced_memory()[0]


@pytest.mark.parametrize("name", CALLS)
def test_repeated_calls_do_not_grow_python_memory(graph, name, capfd):
    call = lambda: CALLS[name](graph)  # noqa: E731
    repeats = LONGER.get(name, REPEATS)
    tracemalloc.start()
    try:
        before = traced_after(call, repeats)  # warm-up: caches, free lists, exception types
        after = traced_after(call, repeats)
    finally:
        tracemalloc.stop()
    capfd.readouterr()  # the failure paths write a line each time
    assert after - before < SLACK_PER_CALL * repeats, f"{after - before} bytes kept after {repeats} calls"

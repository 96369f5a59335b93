"""Multi-threaded results equal single-threaded ones, and failures on worker threads come back
to Python as exceptions.

Each query runs with every thread count from 1 to 8, several times, on a graph with many equal-cost
ties, so any shared mutable state between workers or an order-dependent result shows up as a
difference from the single-threaded answer.
"""

import os
import subprocess
import sys
import textwrap

import numpy as np
import pandas as pd
import pytest

import ventrel
from sanitizer_build import UNDER_SANITIZER

THREAD_COUNTS = range(1, 9)
REPEATS = 3
SIDE = 10  # grid side: SIDE * SIDE ordinary nodes
CENTROIDS = [1000, 1001, 1002]


def node(r, c):
    return r * SIDE + c


@pytest.fixture(scope="module")
def road_graph():
    """A grid with both directions of every street, a few diagonal shortcuts, integer weights
    (so equal-cost paths abound) and three centroids hooked onto it."""
    g = ventrel.GraphTavrin()
    edges = []
    for r in range(SIDE):
        for c in range(SIDE):
            for dr, dc in ((0, 1), (1, 0)):
                if r + dr < SIDE and c + dc < SIDE:
                    w = float(1 + (r * 7 + c * 3) % 3)
                    edges.append((node(r, c), node(r + dr, c + dc), {"l": w, "t": 2.0}))
                    edges.append((node(r + dr, c + dc), node(r, c), {"l": w, "t": 2.0}))
            if r + 1 < SIDE and c + 1 < SIDE and (r + c) % 4 == 0:
                edges.append((node(r, c), node(r + 1, c + 1), {"l": 2.0, "t": 3.0}))
    g.add_edges(edges)
    for i, cid in enumerate(CENTROIDS):
        hub = node(2 + 3 * i, 1 + 3 * i)
        g.add_edge(cid, hub, {"l": 1.0, "t": 1.0})
        g.add_edge(hub, cid, {"l": 1.0, "t": 1.0})
        g.add_edge(cid, hub + 1, {"l": 2.0, "t": 1.0})
        g.add_edge(hub + SIDE, cid, {"l": 2.0, "t": 1.0})
    g.set_centroids(CENTROIDS)
    return g


@pytest.fixture(scope="module")
def rng():
    return np.random.default_rng(20240515)


def as_plain(result):
    """Bound maps and records as plain Python values, for comparison."""
    if isinstance(result, list):
        return [as_plain(item) for item in result]
    if isinstance(result, ventrel.MapIntToListInt):
        return {k: list(v) for k, v in result.items()}
    if isinstance(result, ventrel.dis_and_path):
        return (dict(result.cost), as_plain(result.paths))
    return result


def assert_same_for_every_thread_count(call):
    expected = call(1)
    for num_thread in THREAD_COUNTS:
        for _ in range(REPEATS):
            got = call(num_thread)
            assert got == expected, f"num_thread={num_thread} differs from the single-threaded result"
    return expected


BATCH_METHODS = [
    "multi_single_source_cost",
    "multi_single_source_path",
    "multi_single_source_all",
    "multi_multi_source_cost",
    "multi_multi_source_path",
    "multi_multi_source_all",
]


@pytest.mark.parametrize("method", BATCH_METHODS)
@pytest.mark.parametrize("weight_name, cut_off", [("l", float("inf")), ("", 6.0)])
def test_batch_queries_do_not_depend_on_thread_count(road_graph, rng, method, weight_name, cut_off):
    ids = [node(r, c) for r in range(SIDE) for c in range(SIDE)] + [-7, 123456]
    if method.startswith("multi_single"):
        items = [int(x) for x in rng.choice(ids, size=60)]
    else:
        items = [[int(x) for x in rng.choice(ids, size=int(k))] for k in rng.integers(0, 5, size=40)]
    query = getattr(road_graph, method)

    expected = assert_same_for_every_thread_count(
        lambda n: as_plain(query(items, cut_off=cut_off, weight_name=weight_name, num_thread=n)))

    # Each item answers as the single query over the same start set would.
    single = road_graph.multi_source_cost if method.endswith("cost") else road_graph.multi_source_all
    for item, got in zip(items[:20], expected[:20]):
        sources = item if isinstance(item, list) else [item]
        want = as_plain(single(sources, cut_off=cut_off, weight_name=weight_name))
        if method.endswith("path"):
            want = want[1]
        assert got == want


def test_path_dict_does_not_depend_on_thread_count(road_graph, rng):
    starts = [int(x) for x in rng.integers(0, SIDE * SIDE, size=40)]
    ends = [int(x) for x in rng.integers(0, SIDE * SIDE, size=15)] + [999]
    assert_same_for_every_thread_count(
        lambda n: road_graph.path_dict(starts, ends, weight_name="l", num_thread=n))


@pytest.mark.parametrize("weight_name, cut_off", [("l", float("inf")), ("t", 9.0), ("", float("inf"))])
def test_cost_matrix_does_not_depend_on_thread_count(road_graph, rng, weight_name, cut_off):
    # 120 starts span several chunks for every worker count; centroids and a missing node
    # appear among both starts and ends.
    ids = [node(r, c) for r in range(SIDE) for c in range(SIDE)]
    starts = [int(x) for x in rng.choice(ids, size=116)] + CENTROIDS + [55555]
    ends = [int(x) for x in rng.choice(ids, size=36)] + CENTROIDS + [55555]
    expected = road_graph.cost_matrix(starts, ends, cut_off=cut_off, weight_name=weight_name, num_thread=1)
    assert expected.shape == (len(starts), len(ends))
    for num_thread in THREAD_COUNTS:
        for _ in range(REPEATS):
            got = road_graph.cost_matrix(starts, ends, cut_off=cut_off, weight_name=weight_name,
                                         num_thread=num_thread)
            np.testing.assert_array_equal(got, expected, err_msg=f"num_thread={num_thread}")


def test_path_dict_pairwise_does_not_depend_on_thread_count(road_graph, rng):
    starts = [int(x) for x in rng.integers(0, SIDE * SIDE, size=300)] + [CENTROIDS[0], 77777]
    ends = [int(x) for x in rng.integers(0, SIDE * SIDE, size=300)] + [5, 5]
    expected = assert_same_for_every_thread_count(
        lambda n: road_graph.path_dict_pairwise(starts, ends, weight_name="l", num_thread=n))
    assert expected[(77777, 5)] == []
    for (s, t), path in expected.items():
        if path:
            assert path[0] == s and path[-1] == t


def candidate_frame(rng, points):
    """A trajectory along random grid streets: each GPS point has 2-4 candidate links."""
    rows = []
    link_ids = {}
    for seq in range(points):
        for _ in range(int(rng.integers(2, 5))):
            r, c = int(rng.integers(0, SIDE - 1)), int(rng.integers(0, SIDE - 1))
            a, b = (node(r, c), node(r, c + 1)) if rng.random() < 0.5 else (node(r + 1, c), node(r, c))
            link = link_ids.setdefault((a, b), len(link_ids))
            rows.append((seq, link, a, b, 1.0, 0.5, float(rng.integers(0, 3)) / 2))
    return pd.DataFrame(rows, columns=["seq", "single_link_id", "from_node", "to_node", "length",
                                       "prj_dis", "route_dis"])


@pytest.mark.parametrize("use_global_cache", [False, True])
def test_tavrin_calc_does_not_depend_on_thread_count(road_graph, rng, use_global_cache):
    frame = candidate_frame(rng, 80)
    gps = {seq: float(seq % 5) for seq in range(0, 80, 2)}
    if use_global_cache:
        road_graph.calc_global_cache(sorted(set(frame.from_node.tolist())), weight_name="l", thread_num=2)

    def run(num_thread):
        road_graph.del_temp_cache()  # the temporary cache is filled on worker threads every time
        return road_graph.tavrin_calc(frame, gps, use_global_cache, 1000.0, num_thread=num_thread,
                                      weight_name="l")

    expected = run(1)
    assert len(expected) > 500
    assert (expected.rt != 1000.0).any()
    for num_thread in THREAD_COUNTS:
        for _ in range(REPEATS):
            pd.testing.assert_frame_equal(run(num_thread), expected, obj=f"num_thread={num_thread}")


# ---- failures on worker threads ----



def run_child(body):
    """Runs `body` in a fresh interpreter; returns (exit code, combined output)."""
    prologue = textwrap.dedent("""\
        import resource, sys
        import ventrel

        def limit_address_space(extra_mb):
            # The current size plus a margin: a search that needs more fails to allocate.
            with open("/proc/self/status") as f:
                vm = next(int(line.split()[1]) for line in f if line.startswith("VmSize:"))
            cap = vm * 1024 + extra_mb * 1024 * 1024
            resource.setrlimit(resource.RLIMIT_AS, (cap, cap))

        def line_graph(cls, n):
            g = cls()
            g.add_edges([(i, i + 1, {"l": 1.0}) for i in range(n - 1)])
            return g
        """)
    # One malloc arena: otherwise every new thread may reserve an arena of 64 MB of address space,
    # and under the cap below the C runtime itself (thread-local storage of a new thread) runs out.
    env = dict(os.environ, MALLOC_ARENA_MAX="1")
    proc = subprocess.run([sys.executable, "-c", prologue + textwrap.dedent(body)],
                          capture_output=True, text=True, timeout=300, env=env)
    return proc.returncode, proc.stdout + proc.stderr


# A path-recording search on a long line copies every prefix path: about n*n/2 ids, 800 MB for
# 20000 nodes, which the address-space cap refuses inside the worker threads.
EXHAUSTING_CALLS = [
    "g.multi_single_source_path([0, 1, 2, 3], num_thread=4)",
    "g.multi_single_source_all([0, 1, 2, 3], num_thread=2)",
    "g.multi_multi_source_all([[0], [1, 2], [3]], num_thread=3)",
    "g.path_dict([0, 1, 2], [5, 19999], num_thread=2)",
    "g.single_source_path(0)",
]


@pytest.mark.skipif(UNDER_SANITIZER, reason="an address-space cap cannot coexist with ASan's shadow memory")
def test_allocation_failure_in_a_worker_raises_memory_error():
    code, out = run_child(f"""
        import pandas as pd
        g = line_graph(ventrel.GraphTavrin, 20000)
        starts = range(2000)
        frame = pd.DataFrame({{"seq": 0, "single_link_id": starts, "from_node": starts,
                              "to_node": [s + 1 for s in starts], "length": 1.0, "prj_dis": 0.0,
                              "route_dis": 0.5}})
        calls = {EXHAUSTING_CALLS!r} + [
            # the temporary route cache is filled by a batch on worker threads: a cached search keeps
            # 12 bytes a node of the line, about 480 MB for these 2,000 starts
            "g.tavrin_calc(frame, {{}}, False, 99.0, num_thread=3, weight_name='l')"]
        limit_address_space(256)
        for call in calls:
            try:
                eval(call)
            except MemoryError:
                print("MemoryError from", call)
            # The graph and the interpreter carry on: a small query still answers.
            assert g.multi_single_source_cost([19990], num_thread=2) == [
                {{19990 + i: float(i) for i in range(10)}}]
        print("still usable")
        """)
    assert code == 0, out
    for call in EXHAUSTING_CALLS:
        assert f"MemoryError from {call}" in out, out
    assert "MemoryError from g.tavrin_calc" in out, out
    assert "still usable" in out, out


def test_failure_inside_the_transition_loop_raises_on_the_caller():
    # Every pair of consecutive points joins two nodes linked by an edge without the weight
    # "l", so every loop iteration fails, on as many threads as asked for.
    code, out = run_child("""
        import pandas as pd
        g = ventrel.GraphTavrin()
        n = 200
        g.add_edges([(i, i + 1, {"t": 1.0}) for i in range(n)])
        frame = pd.DataFrame({"seq": list(range(n)), "single_link_id": list(range(n)),
                              "from_node": list(range(n)), "to_node": [i + 1 for i in range(n)],
                              "length": [1.0] * n, "prj_dis": [0.0] * n, "route_dis": [0.5] * n})
        for num_thread in (1, 2, 8, 8, 8):
            try:
                g.tavrin_calc(frame, {}, False, 99.0, num_thread=num_thread, weight_name="l")
            except RuntimeError as e:
                print("RuntimeError:", e)
        print(len(g.tavrin_calc(frame, {}, False, 99.0, num_thread=8, weight_name="t")))
        """)
    assert code == 0, out
    assert out.count("RuntimeError: Missing weight 'l' in edge") == 5, out
    assert out.strip().endswith("199"), out

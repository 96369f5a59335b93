"""Memory that goes back: views shared between the searches, and large results that hand their
pages back when Python drops them."""

import random
import subprocess
import sys
import textwrap

import pytest

import ventrel
from random_graphs import random_arcs
from sanitizer_build import UNDER_SANITIZER


def route_answers(g, nodes, k=3):
    """Every pair's cheapest path and k cheapest simple paths, or the error each raises."""
    answers = {}
    for s in nodes:
        for t in nodes:
            for name, query in (("all", lambda: g.shortest_path_all(s, t, "l")),
                                ("k", lambda: g.k_shortest_paths(s, t, k, "l"))):
                try:
                    answers[name, s, t] = query()
                except (RuntimeError, ValueError) as error:
                    answers[name, s, t] = (type(error), str(error))
    return answers


@pytest.mark.parametrize("seed", [1, 2])
@pytest.mark.parametrize("weights", [(1, 2), (1, 1), (-1, 4)], ids=["ties", "unit", "negative"])
def test_route_searches_answer_alike_over_a_shared_and_an_own_forward_view(seed, weights, capfd):
    # Without centroids a full weight's route searches read the arcs of its dense view; a centroid
    # marked after its edges takes them out of the dense rows, so the other graph builds its own.
    # Rows list their arcs in other orders after removals and re-additions.
    rng = random.Random(seed)
    arcs = {arc: float(rng.randint(*weights)) for arc in random_arcs(seed, 14, 45, 1)}
    removed = rng.sample(sorted(arcs), 8)
    shared, own = ventrel.GraphAlgorithmInterface(), ventrel.GraphAlgorithmInterface()
    for g in (shared, own):
        for (u, v), w in arcs.items():
            g.add_edge(u, v, {"l": w})
        for u, v in removed:
            g.remove_edge(u, v)
        for u, v in removed:
            g.add_edge(u, v, {"l": arcs[u, v]})
    own.add_edge(100, 0, {"l": 1.0})
    own.set_centroid(100)
    shared.multi_source_cost([], weight_name="l")  # the dense view exists before the route views
    assert route_answers(shared, range(14)) == route_answers(own, range(14))
    capfd.readouterr()


# Resident memory of the child process, for the code run_python runs.
RSS_MIB = """
def rss_mib():
    with open("/proc/self/status") as status:
        line = next(line for line in status if line.startswith("VmRSS:"))
    return int(line.split()[1]) / 1024
"""


def run_python(code: str) -> str:
    done = subprocess.run([sys.executable, "-c", RSS_MIB + textwrap.dedent(code)], capture_output=True,
                          text=True, timeout=300)
    assert done.returncode == 0, done.stderr
    return done.stdout


@pytest.mark.skipif(UNDER_SANITIZER, reason="freed memory is quarantined")
def test_a_large_path_result_hands_its_pages_back_when_dropped():
    # The paths of a binary tree of 150,000 nodes are made on worker threads; once the maps and
    # records are dropped, resident memory falls back near where it was before the call.
    out = run_python("""
        import gc
        import ventrel

        n = 150_000
        g = ventrel.GraphAlgorithmInterface()
        g.add_edges([((i - 1) // 2, i, {"l": 1.0 + i % 2}) for i in range(1, n)])
        gc.collect()
        # Working tables are sized for the whole graph by any search; these find a few paths only.
        g.multi_single_source_path([0, 0], target=2, weight_name="l", num_thread=2)
        g.multi_single_source_all([0, 0], target=2, weight_name="l", num_thread=2)
        gc.collect()
        before = rss_mib()
        maps = g.multi_single_source_path([0, 0], weight_name="l", num_thread=2)
        records = g.multi_single_source_all([0, 0], weight_name="l", num_thread=2)
        assert list(maps[1][9]) == [0, 1, 4, 9] and records[0].paths[9] == [0, 1, 4, 9]
        held = rss_mib()
        del maps, records
        gc.collect()
        print(before, held, rss_mib())
    """)
    before, held, after = map(float, out.split())
    assert held - before > 40  # four maps of 150,000 paths
    assert after - before < 0.1 * (held - before)


@pytest.mark.skipif(UNDER_SANITIZER, reason="freed memory is quarantined")
def test_a_released_graph_hands_back_what_its_worker_threads_made():
    # Batch costs, search tables and both route caches are made on worker threads, whose malloc
    # arenas keep the space of freed blocks; once the graph is gone, resident memory falls back
    # near where it was before the build. Tables of this graph lie on both sides of the size
    # from which blocks are mapped.
    out = run_python("""
        import gc
        import pandas as pd
        import ventrel

        n, starts = 150_000, 40
        arcs = [((i - 1) // 2, i, {"l": 1.0 + i % 2}) for i in range(1, n)]
        rows = [(seq, seq, seq + 1, 2 * seq + 3, 1.0, 0.5, 0.5) for seq in range(starts)]
        frame = pd.DataFrame(rows, columns=["seq", "single_link_id", "from_node", "to_node", "length",
                                            "prj_dis", "route_dis"])
        gc.collect()
        before = rss_mib()
        g = ventrel.GraphTavrin()
        g.add_edges(arcs)
        costs = g.multi_single_source_cost([0, 1], weight_name="l", num_thread=2)
        assert len(costs[0]) == n
        del costs
        g.cost_matrix(list(range(8)), list(range(n - 8, n)), weight_name="l", num_thread=2)
        assert g.calc_global_cache(list(range(starts, 2 * starts)), 20.0, 2, "l")
        assert len(g.tavrin_calc(frame, {}, False, 1000.0, 2, 20.0, "l")) == starts - 1
        gc.collect()
        held = rss_mib()
        del g
        gc.collect()
        print(before, held, rss_mib())
    """)
    before, held, after = map(float, out.split())
    assert held - before > 30  # the graph, its search tables and both caches (a few thousand nodes from 40 starts)
    assert after - before < 0.1 * (held - before)

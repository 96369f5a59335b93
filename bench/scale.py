"""Scale check: a road-like graph of one million nodes is built, asked each kind of query once and
released, with the process's resident memory read along the way.

The graph is a side x side grid (default 1000 x 1000) with two-way streets, faster arterials on
every tenth row and column, and diagonal shortcuts; weights "length" and "time" are deterministic.
Figures: VmRSS and VmHWM (peak) from /proc/self/status: before the build, after it, and after
`del g; gc.collect()` (a released graph hands its heap pages back to the system by itself).

    .venv/bin/python bench/scale.py [--side 1000]
"""

import argparse
import gc
import time

import pandas as pd

import ventrel


def memory_mb():
    """(VmRSS, VmHWM) of this process in MB."""
    fields = {}
    with open("/proc/self/status") as status:
        for line in status:
            key, _, value = line.partition(":")
            if key in ("VmRSS", "VmHWM"):
                fields[key] = int(value.split()[0]) / 1024
    return fields["VmRSS"], fields["VmHWM"]


def street_weights(r, c, side, horizontal):
    length = 1.0 + ((r * 7 + c * 13) % 10) / 10.0
    arterial = (r if horizontal else c) % 10 == 0
    return {"length": length, "time": length / (2.0 if arterial else 1.0)}


def build(side):
    """Adds the grid row by row, so that no large Python edge list is alive at once."""
    g = ventrel.GraphTavrin()
    node = lambda r, c: r * side + c  # noqa: E731
    for r in range(side):
        edges = []
        for c in range(side):
            if c + 1 < side:
                w = street_weights(r, c, side, horizontal=True)
                edges += [(node(r, c), node(r, c + 1), w), (node(r, c + 1), node(r, c), w)]
            if r + 1 < side:
                w = street_weights(r, c, side, horizontal=False)
                edges += [(node(r, c), node(r + 1, c), w), (node(r + 1, c), node(r, c), w)]
            if r + 1 < side and c + 1 < side and (r * 3 + c) % 11 == 0:
                w = {"length": 1.3, "time": 1.0}
                edges += [(node(r, c), node(r + 1, c + 1), w), (node(r + 1, c + 1), node(r, c), w)]
        g.add_edges(edges)
    return g, node


def trajectory(node, side):
    """A drive along row 500 (or the middle row): 20 GPS points, 3 candidate links each."""
    row = side // 2
    rows = []
    for seq in range(20):
        c = 10 + 3 * seq
        for k, (a, b) in enumerate([(node(row, c), node(row, c + 1)), (node(row, c + 1), node(row, c)),
                                    (node(row + 1, c), node(row + 1, c + 1))]):
            rows.append((seq, seq * 3 + k, a, b, 1.0, 0.2, 0.5))
    return pd.DataFrame(rows, columns=["seq", "single_link_id", "from_node", "to_node", "length",
                                       "prj_dis", "route_dis"])


def main():
    parser = argparse.ArgumentParser(description=__doc__.splitlines()[0])
    parser.add_argument("--side", type=int, default=1000, help="grid side (nodes = side * side)")
    side = parser.parse_args().side
    far = side * side - 1

    rss0, _ = memory_mb()
    print(f"start: RSS {rss0:.0f} MB")
    t = time.perf_counter()
    g, node = build(side)
    info = g.get_graph_info()
    rss_built, _ = memory_mb()
    print(f"built {info['number_of_node']} nodes, {info['number_of_link']} links in "
          f"{time.perf_counter() - t:.1f} s: RSS {rss_built:.0f} MB")

    middle = node(side // 2, side // 2)
    queries = [
        ("single_source_cost", lambda: len(g.single_source_cost(0, weight_name="length"))),
        ("shortest_path_cost", lambda: g.shortest_path_cost(0, far, "length")),
        ("multi_single_source_cost x4", lambda: sum(map(len, g.multi_single_source_cost(
            [0, far, middle, side - 1], weight_name="time", num_thread=2)))),
        ("cost_matrix 10x10", lambda: g.cost_matrix([node(i * 97 % side, i * 31 % side) for i in range(10)],
                                                    [node(i * 53 % side, i * 89 % side) for i in range(10)],
                                                    weight_name="length", num_thread=2).sum()),
        ("k_shortest_paths k=3", lambda: [len(p) for p in g.k_shortest_paths(node(100, 100), node(125, 125), 3,
                                                                             "length")]),
        ("tavrin_calc 20 points", lambda: len(g.tavrin_calc(trajectory(node, side), {}, False, 1000.0,
                                                            num_thread=2, cut_off=40.0, weight_name="length"))),
    ]
    for name, query in queries:
        t = time.perf_counter()
        answer = query()
        print(f"{name}: {answer} in {time.perf_counter() - t:.2f} s")

    _, peak = memory_mb()
    del g, queries
    gc.collect()
    rss_after, _ = memory_mb()
    print(f"peak RSS (VmHWM): {peak:.0f} MB")
    print(f"RSS after del g; gc.collect(): {rss_after:.0f} MB (before the build {rss0:.0f} MB, "
          f"{(rss_after - rss0) / rss0:+.0%})")


if __name__ == "__main__":
    main()

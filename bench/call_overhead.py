"""The cost of one cheap call: methods, properties and container operations whose work is small
enough that the binding layer's own per-call cost shows.

With --compare DIR, the build found in DIR (a directory holding another ventrel extension module,
for example a copy of an earlier build) is timed side by side with the installed one: fresh
interpreters of the two alternate round by round, so a change of machine load hits both alike.
Each round times every call in a loop; the table gives the median nanoseconds per call.

Usage: python bench/call_overhead.py [--rounds N] [--compare DIR]
"""

from __future__ import annotations

import argparse
import json
import os
import statistics
import subprocess
import sys
import timeit

CALLS_PER_LOOP = 20_000


def cases():
    """(name, statement, namespace) for each timed call."""
    import ventrel

    graph = ventrel.GraphTavrin()
    for node in range(1, 50):
        graph.add_edge(node, node + 1, {"l": 1.0})
    index = graph.route_index("l")
    record = graph.single_source_all(1, weight_name="l")
    paths = record.paths
    numbers = ventrel.ListInt(range(10))
    space = {"g": graph, "index": index, "record": record, "paths": paths, "numbers": numbers}
    return [
        ("CGraph.get_node_info(1)", "g.get_node_info(1)", space),
        ("shortest_path_cost(1, 3, 'l')", "g.shortest_path_cost(1, 3, 'l')", space),
        ("has_path(1, 3)", "g.has_path(1, 3)", space),
        ("RouteIndex.shortest_path(1, 3)", "index.shortest_path(1, 3)", space),
        ("dis_and_path.paths", "record.paths", space),
        ("MapIntToListInt[7]", "paths[7]", space),
        ("7 in MapIntToListInt", "7 in paths", space),
        ("len(ListInt)", "len(numbers)", space),
        ("ListInt[3]", "numbers[3]", space),
    ]


def child() -> None:
    timings = {}
    for name, statement, space in cases():
        timer = timeit.Timer(statement, globals=space)
        timer.timeit(CALLS_PER_LOOP // 10)
        timings[name] = min(timer.repeat(repeat=3, number=CALLS_PER_LOOP)) / CALLS_PER_LOOP * 1e9
    print(json.dumps(timings))


def run_round(module_dir: str | None) -> dict[str, float]:
    env = dict(os.environ)
    if module_dir:
        env["PYTHONPATH"] = os.pathsep.join(filter(None, [os.path.abspath(module_dir), env.get("PYTHONPATH")]))
    done = subprocess.run([sys.executable, __file__, "--child"], capture_output=True, text=True, env=env,
                          check=True)
    return json.loads(done.stdout)


def main() -> None:
    parser = argparse.ArgumentParser(description=__doc__, formatter_class=argparse.RawDescriptionHelpFormatter)
    parser.add_argument("--rounds", type=int, default=7)
    parser.add_argument("--compare", metavar="DIR", help="directory of another build to time alongside")
    parser.add_argument("--child", action="store_true", help=argparse.SUPPRESS)
    options = parser.parse_args()
    if options.child:
        child()
        return
    builds = {"installed": None}
    if options.compare:
        builds[options.compare] = options.compare
    rounds: dict[str, list[dict[str, float]]] = {label: [] for label in builds}
    for _ in range(options.rounds):
        for label, module_dir in builds.items():
            rounds[label].append(run_round(module_dir))
    names = list(rounds["installed"][0])
    width = max(len(name) for name in names)
    print(f"load average: {os.getloadavg()[0]:.2f}; median ns per call over {options.rounds} rounds")
    print(f"{'call':<{width}}  " + "  ".join(f"{label[-24:]:>24}" for label in builds))
    for name in names:
        medians = [statistics.median(r[name] for r in rounds[label]) for label in builds]
        print(f"{name:<{width}}  " + "  ".join(f"{m:>24.1f}" for m in medians))


if __name__ == "__main__":
    main()

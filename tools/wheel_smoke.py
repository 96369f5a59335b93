"""Tries an installed wheel in a fresh environment: `make wheel` runs it in a throw-away venv.

It checks that the module imports from that environment (not from a checkout), answers a batch
query and a trajectory call on two threads each, runs OpenMP from the libgomp the wheel carries,
and that the type stubs were installed beside it. Exits non-zero with a message on any failure.
"""

import importlib.metadata
import sys
from pathlib import Path

import pandas as pd

import ventrel


def loaded_libraries() -> list[str]:
    with open("/proc/self/maps") as maps:
        return sorted({line.split()[-1] for line in maps if ".so" in line})


def check(condition: bool, message: str) -> None:
    if not condition:
        sys.exit(f"wheel smoke test failed: {message}")


module = Path(ventrel.__file__).resolve()
check(module.is_relative_to(Path(sys.prefix).resolve()), f"ventrel imported from {module}")
print(f"ventrel {ventrel.__version__} from {module}")

graph = ventrel.GraphTavrin()
graph.add_edges([(1, 2, {"length": 100.0}), (2, 3, {"length": 50.0}), (1, 3, {"length": 200.0})])
costs = graph.multi_single_source_cost([1, 2], weight_name="length", num_thread=2)
check(costs == [{1: 0.0, 2: 100.0, 3: 150.0}, {2: 0.0, 3: 50.0}], f"batch costs {costs}")
print("multi_single_source_cost on 2 threads:", costs)

# Two GPS points, one candidate each: 1 -> 2 at 40 m along, 2 -> 3 at 10 m along; 70 m apart.
candidates = pd.DataFrame({"seq": [0, 1], "single_link_id": [1, 2], "from_node": [1, 2],
                           "to_node": [2, 3], "length": [100.0, 50.0], "prj_dis": [1.0, 1.0],
                           "route_dis": [40.0, 10.0]})
table = graph.tavrin_calc(candidates, {0: 70.0}, False, 1e5, num_thread=2, weight_name="length")
check(table[["rt", "gap"]].values.tolist() == [[70.0, 0.0]], f"transitions\n{table}")
print("tavrin_calc on 2 threads: rt", table["rt"][0], "m, gap", table["gap"][0], "m")

gomp = [lib for lib in loaded_libraries() if "libgomp" in lib]
check(len(gomp) == 1 and "ventrel.libs" in gomp[0], f"libgomp loaded from {gomp}")
print("OpenMP runtime:", gomp[0])

stubs = importlib.metadata.distribution("ventrel").locate_file("ventrel-stubs/__init__.pyi")
check(Path(str(stubs)).is_file(), f"{stubs} not installed")
print("type stubs:", stubs)
print("wheel smoke test passed")

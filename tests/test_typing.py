"""The installed type stubs: they match the built module, and mypy reads user code through them.

Both checks run mypy in a child process (a cold run takes tens of seconds); its cache lives in
the checkout's .mypy_cache so that later runs are quick.
"""

import os
import re
import subprocess
import sys
import textwrap
from pathlib import Path

import pytest

from sanitizer_build import UNDER_SANITIZER

ROOT = Path(__file__).resolve().parent.parent
ALLOWLIST = ROOT / "stubs" / "stubtest-allowlist.txt"

# The sanitizer run preloads ASan into every child interpreter, where LeakSanitizer would report
# mypy's own allocations; the stubs are checked by the normal run.
pytestmark = pytest.mark.skipif(UNDER_SANITIZER,
                                reason="type checks run in the normal build, not under the sanitizers")


def run(*args, timeout=600):
    return subprocess.run([sys.executable, "-m", *args], cwd=ROOT, capture_output=True, text=True,
                          timeout=timeout, env={k: v for k, v in os.environ.items()
                                                if k not in ("MYPY_FORCE_COLOR", "FORCE_COLOR")})


def test_stubs_match_the_built_module():
    proc = run("mypy.stubtest", "ventrel", "--allowlist", str(ALLOWLIST))
    assert proc.returncode == 0, proc.stdout + proc.stderr


# User code that must pass: results have the types the stubs promise.
GOOD = """
    import numpy as np
    import numpy.typing as npt
    import pandas as pd
    from typing import assert_type
    import ventrel

    g = ventrel.GraphTavrin()
    g.add_edge(1, 2, {"length": 120.0})
    g.add_edge(np.int64(2), 3, {"length": 80})
    g.add_edges([(1, 3, {"length": 260.0}), (3, 4)])
    g.add_edges([[4, 5]])
    g.set_centroids(range(5, 6))
    assert_type(g.get_graph_info()["number_of_node"], int)
    assert_type(g.shortest_path_cost(1, 3, weight_name="length"), float)
    assert_type(g.shortest_path_all(1, 3), tuple[float, list[int]])
    assert_type(g.single_source_cost(1, cut_off=np.float32(5.0)), dict[int, float])
    assert_type(g.single_source_path(1)[3], list[int])
    assert_type(g.multi_single_source_all(np.array([1, 2]))[0].cost, dict[int, float])
    assert_type(g.multi_multi_source_path([[1], [2, 3]]), list[ventrel.MapIntToListInt])
    assert_type(g.cost_matrix([1, 2], [3]), npt.NDArray[np.float64])
    assert_type(g.path_dict_pairwise([1], [3]), dict[tuple[int, int], list[int]])
    assert_type(g.k_shortest_paths(1, 3, 2), list[list[int]])
    assert_type(g.has_path(1, 3), tuple[bool, list[int], float])
    assert_type(g.tavrin_calc(pd.DataFrame(), {0: 1.0}, False, 1e5), pd.DataFrame)
    assert_type(ventrel.ListInt([1, 2])[0:1], ventrel.ListInt)
    assert_type(ventrel.ListInt([1, 2])[0], int)
    assert_type(list(g.single_source_path(1).items()), list[tuple[int, list[int]]])
    assert_type(ventrel.__version__, str)
"""

# Wrong calls, one a line, each of which mypy must flag.
BAD = [
    'g.shortest_path_cost("a", 2)',
    "g.single_source_cost(1.5)",
    'g.multi_single_source_cost("12")',
    "g.cost_matrix([1], [2], cut_off=\"far\")",
    "g.add_edge(1, 2, {1: 2.0})",
    "g.add_edges(((1, 2),))",
    "g.remove_edge(1.0, 2)",
    "g.set_centroid(1.5)",
    "g.k_shortest_paths(1, 2, num=None)",
    "g.tavrin_calc({}, {0: 1.0}, False, 1.0)",
    "g.shortest_path_path(1, 2) + 1.0",
    "g.has_path(1, 2)[2].upper()",
    "ventrel.GraphAlgorithms().shortest_path_cost(1, 2)",
    "g.single_source_cost(1, weight=\"length\")",
]


# Correct calls with NumPy arrays and pandas Series wherever node ids are taken.
TYPED_CALLS = ROOT / "tests" / "typed" / "node_sequences.py"


def test_typed_calls_run():
    proc = subprocess.run([sys.executable, str(TYPED_CALLS)], capture_output=True, text=True, timeout=120)
    assert proc.returncode == 0, proc.stderr


def test_mypy_reads_user_code_through_the_stubs(tmp_path):
    good = tmp_path / "good_usage.py"
    good.write_text(textwrap.dedent(GOOD))
    bad = tmp_path / "bad_usage.py"
    bad.write_text("import ventrel\n\ng = ventrel.GraphTavrin()\n" + "\n".join(BAD) + "\n")
    # The examples and the calls with arrays and Series are type-checked in the same run: they are
    # user code too.
    proc = run("mypy", "--strict", "--no-error-summary", "examples", str(TYPED_CALLS), str(good), str(bad))
    # (file name, line) of each error; files are told apart by name, as mypy replays the errors
    # of an unchanged file from its cache under the path it had then.
    errors = [(Path(m["file"]).name, int(m["line"]))
              for m in re.finditer(r"^(?P<file>[^:\n]+):(?P<line>\d+): error:", proc.stdout, re.MULTILINE)]

    assert errors and all(name == bad.name for name, _ in errors), proc.stdout + proc.stderr
    first_bad_line = 4
    flagged = {line for _, line in errors}
    missed = [call for n, call in enumerate(BAD, first_bad_line) if n not in flagged]
    assert not missed, proc.stdout

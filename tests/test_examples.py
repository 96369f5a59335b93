"""The demos that `make demo` runs finish and show what they promise."""

import subprocess
import sys
from pathlib import Path

import pytest

EXAMPLES = Path(__file__).resolve().parent.parent / "examples"


@pytest.mark.parametrize("script, promise", [
    ("quickstart.py", "true route:    7 -> 8 -> 9 -> 15 -> 21 (matched)"),
    ("route_index.py", "after an edit, the index still answers"),
])
def test_the_demo_runs_and_shows_its_result(script, promise):
    proc = subprocess.run([sys.executable, str(EXAMPLES / script)], capture_output=True, text=True,
                          timeout=300)
    assert proc.returncode == 0, proc.stderr
    assert promise in proc.stdout

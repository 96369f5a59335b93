"""The Dask example end to end on a small graph: a two-worker cluster of processes gets the pickled
graph once and gives the same transition tables and cost matrix as one process."""

import os
import signal
import subprocess
import sys
from pathlib import Path

import pytest

from sanitizer_build import UNDER_SANITIZER

pytest.importorskip("distributed")

# The cluster's worker interpreters run code of many packages outside this module, whose own
# allocations the leak checker of the sanitizer build would judge.
pytestmark = pytest.mark.skipif(UNDER_SANITIZER,
                                reason="worker processes of other packages under the leak checker")

EXAMPLE = Path(__file__).resolve().parents[1] / "examples" / "dask_cluster.py"


def test_two_worker_cluster_gives_the_single_process_answers():
    # A session of its own, so that the cluster's processes go with it if the run has to be stopped.
    child = subprocess.Popen([sys.executable, str(EXAMPLE), "--side", "12", "--trajectories", "6", "--points", "8",
                              "--zones", "40", "--workers", "2"],
                             stdout=subprocess.PIPE, stderr=subprocess.PIPE, text=True, start_new_session=True)
    try:
        out, err = child.communicate(timeout=240)
    finally:
        if child.poll() is None:
            os.killpg(child.pid, signal.SIGKILL)
            child.wait()
    assert child.returncode == 0, err[-3000:]
    assert "transition tables same as one process: True" in out
    assert "cost matrix same as one process: True" in out

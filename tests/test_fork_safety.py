"""A child made by fork() runs the parallel transition loop again and gets the parent's answers,
whatever thread counts parent and child use; it never waits for the parent's OpenMP workers. Runs in
a child interpreter with a timeout, since the failure is a hang."""

import subprocess
import sys
import textwrap

FORKS = textwrap.dedent(
    """
    import multiprocessing, os, sys, warnings
    import pandas as pd
    import ventrel

    warnings.simplefilter("ignore", DeprecationWarning)  # fork of a process with OpenMP workers
    COUNTS = (1, 2, 0, -1)

    graph = ventrel.GraphTavrin()
    graph.add_edges([(i, i + 1, {"l": 1.0 + i % 3}) for i in range(40)] + [(i + 1, i, {"l": 2.0}) for i in range(40)])
    rows = [(seq, 100 * seq + k, seq + k, seq + k + 1, 1.0, 0.1, 0.25 * k) for seq in range(30) for k in range(3)]
    frame = pd.DataFrame(rows, columns=["seq", "single_link_id", "from_node", "to_node", "length", "prj_dis", "route_dis"])

    def calc(threads):
        graph.del_temp_cache()
        return graph.tavrin_calc(frame, {}, False, 1e5, threads, float("inf"), "l")

    def in_child(threads, then_fork_again=False):
        # exit code 0: same answers; the grandchild must manage too
        same = calc(threads).equals(want)
        if then_fork_again:
            same = same and fork_and_check(2) == 0
        return 0 if same else 3

    def fork_and_check(threads, then_fork_again=False):
        pid = os.fork()
        if pid == 0:
            os._exit(in_child(threads, then_fork_again))
        return os.waitstatus_to_exitcode(os.waitpid(pid, 0)[1])

    want = calc(1)
    for parent in COUNTS:
        assert calc(parent).equals(want), parent
        for child in COUNTS:
            assert fork_and_check(child) == 0, (parent, child)
    assert fork_and_check(2, then_fork_again=True) == 0
    with multiprocessing.get_context("fork").Pool(2) as pool:
        assert all(t.equals(want) for t in pool.map(calc, [2, 0, -1, 2]))
    print("forks fine")
    """
)


def test_forked_children_run_the_parallel_loop_without_hanging():
    done = subprocess.run([sys.executable, "-c", FORKS], capture_output=True, text=True, timeout=180)
    assert done.returncode == 0, done.stderr[-3000:]
    assert done.stdout.strip() == "forks fine"

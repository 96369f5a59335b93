"""RouteIndex builds and queries compute without the interpreter lock: other Python threads run
meanwhile, several threads may query one index at once, and the long calls report progress on the
calling thread."""

import importlib.util
import random
import sys
import threading
import time
import types

import numpy as np
import pytest

import ventrel

SIDE = 150
NODES = list(range(SIDE * SIDE))


@pytest.fixture(scope="module")
def grid():
    """A weighted grid whose index takes a fraction of a second to build."""
    rng = random.Random(7)
    g = ventrel.GraphAlgorithmInterface()
    g.add_edges([(r * SIDE + c, r * SIDE + c + step, {"l": float(rng.randint(1, 9))})
                 for r in range(SIDE) for c in range(SIDE) for step in (1, SIDE)
                 if (step == SIDE and r + 1 < SIDE) or (step == 1 and c + 1 < SIDE)])
    return g


@pytest.fixture(scope="module")
def index(grid):
    return grid.route_index("l")


# Each long call, given the graph, its index and a progress option; and the total it reports.
LONG_CALLS = {
    "build": (lambda g, ix, progress: g.route_index("l", progress=progress), len(NODES)),
    "cost_matrix": (lambda g, ix, progress: ix.cost_matrix(NODES[::4], NODES[::4], progress=progress),
                    len(NODES[::4])),
    "pair_costs": (lambda g, ix, progress: ix.pair_costs(NODES * 2, NODES[::-1] * 2, progress=progress),
                   2 * len(NODES)),
}


class Heartbeat:
    """A Python thread that counts whenever it gets the interpreter lock."""

    def __enter__(self):
        self.ticks = 0
        self._stop = threading.Event()
        started = threading.Event()

        def beat():
            started.set()
            while not self._stop.is_set():
                self.ticks += 1
                time.sleep(0.001)

        self._thread = threading.Thread(target=beat)
        self._thread.start()
        started.wait()
        return self

    def __exit__(self, *_):
        self._stop.set()
        self._thread.join()


@pytest.mark.parametrize("call", [value[0] for value in LONG_CALLS.values()], ids=LONG_CALLS.keys())
def test_other_threads_run_during_a_long_call(grid, index, call):
    with Heartbeat() as heartbeat:
        before = heartbeat.ticks
        call(grid, index, None)
        during = heartbeat.ticks - before
    assert during >= 5  # a call that held the lock throughout would leave it at 0 or 1


@pytest.mark.parametrize("call, total", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_progress_is_reported_on_the_calling_thread_up_to_its_total(grid, index, call, total):
    reports = []
    started = time.perf_counter()
    call(grid, index, lambda done, of: reports.append((done, of, threading.get_ident(), time.perf_counter())))
    ended = time.perf_counter()
    assert reports[-1][:3] == (total, total, threading.get_ident())
    assert {of for _, of, _, _ in reports} == {total}
    assert {thread for _, _, thread, _ in reports} == {threading.get_ident()}
    done = [d for d, _, _, _ in reports]
    assert done == sorted(done)
    # at least every 0.5 s while the call runs
    times = [started] + [t for *_, t in reports]
    assert max(b - a for a, b in zip(times, times[1:])) < 0.5, (ended - started, len(reports))


@pytest.mark.parametrize("call", [value[0] for value in LONG_CALLS.values()], ids=LONG_CALLS.keys())
def test_failing_progress_callable_stops_the_call_with_its_exception(grid, index, call):
    def failing(done, total):
        raise ZeroDivisionError("no more")

    with pytest.raises(ZeroDivisionError, match="no more"):
        call(grid, index, failing)
    assert threading.active_count() == 1  # no worker left running


SMALL_CALLS = [
    lambda g, progress: g.route_index("l", progress=progress),
    lambda g, progress: g.route_index("l").cost_matrix([1], [2], progress=progress),
    lambda g, progress: g.route_index("l").pair_costs([1], [2], progress=progress),
]


@pytest.mark.parametrize("call", SMALL_CALLS, ids=["build", "cost_matrix", "pair_costs"])
@pytest.mark.parametrize("option", ["yes", 1, 0.5, object()])
def test_progress_option_that_is_neither_bool_nor_callable_is_refused(call, option):
    g = ventrel.GraphAlgorithmInterface()
    g.add_edge(1, 2, {"l": 1.0})
    with pytest.raises(TypeError, match="progress must be None, a bool or a callable taking"):
        call(g, option)
    for quiet in (None, False):
        call(g, quiet)


@pytest.mark.skipif(importlib.util.find_spec("tqdm") is not None, reason="tqdm is installed")
def test_progress_bar_without_tqdm_asks_for_it():
    g = ventrel.GraphAlgorithmInterface()
    g.add_edge(1, 2, {"l": 1.0})
    with pytest.raises(ImportError, match="pip install tqdm"):
        g.route_index("l", progress=True)


@pytest.mark.parametrize("call, total", LONG_CALLS.values(), ids=LONG_CALLS.keys())
def test_progress_bar_is_fed_up_to_its_total_and_closed(grid, index, call, total, monkeypatch):
    bars = []

    class Bar:
        def __init__(self, total):
            self.total, self.shown, self.closed = total, 0, False
            bars.append(self)

        def update(self, steps):
            assert steps > 0
            self.shown += steps

        def close(self):
            self.closed = True

    monkeypatch.setitem(sys.modules, "tqdm", types.SimpleNamespace(tqdm=Bar))
    call(grid, index, True)
    assert [(bar.total, bar.shown, bar.closed) for bar in bars] == [(total, total, True)]


def test_threads_query_one_index_at_once(grid, index):
    """Four threads query one index (one of them several threads deep) while the main thread tries to
    load another state into it: every answer is the one a lone query gives."""
    starts, ends = NODES[::97], NODES[::5]
    pairs = (NODES[::13], NODES[::-13])
    want_matrix = index.cost_matrix(starts, ends)
    want_pairs = index.pair_costs(*pairs)
    want_paths = [index.shortest_path(s, e) for s, e in zip(*pairs)][:40]
    errors = []

    def query(k):
        try:
            for _ in range(3):
                np.testing.assert_array_equal(index.cost_matrix(starts, ends, num_thread=1 + k % 2), want_matrix)
                np.testing.assert_array_equal(index.pair_costs(*pairs, num_thread=2), want_pairs)
                assert [index.shortest_path(s, e) for s, e in zip(*pairs)][:40] == want_paths
        except BaseException as error:  # noqa: BLE001 - reported below
            errors.append(error)

    other = ventrel.GraphAlgorithmInterface()
    other.add_edge(1, 2, {"l": 1.0})
    other_state = other.route_index("l").__getstate__()
    described = repr(index)
    threads = [threading.Thread(target=query, args=(k,)) for k in range(4)]
    for thread in threads:
        thread.start()
    while any(thread.is_alive() for thread in threads):
        index.__setstate__(other_state)  # a live object keeps its state
        time.sleep(0.01)
    for thread in threads:
        thread.join()
    assert not errors, errors
    assert repr(index) == described
    with pytest.raises(TypeError):
        ventrel.RouteIndex.__init__(index)

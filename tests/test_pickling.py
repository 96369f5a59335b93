"""Pickling and copying of the graph classes: a restored graph answers every query as the original
did and goes on changing the same way; copies are independent; a damaged state is refused."""

import copy
import pickle
import subprocess
import sys
import textwrap
from pathlib import Path

import numpy as np
import pandas as pd
import pytest
from hypothesis import given
from hypothesis import strategies as st

import ventrel
from test_properties import EDIT, EDITS, MISSING, WEIGHT_NAMES, build

GRAPH_CLASSES = [ventrel.CGraph, ventrel.GraphAlgorithms, ventrel.GraphAlgorithmInterface, ventrel.GraphTavrin]


def candidate_table(nodes, links):
    """Two candidates per GPS point, taken from the graph's current links."""
    rows = []
    for seq in range(min(len(links), 6)):
        for k in range(2):
            u, v = links[(seq + k) % len(links)]
            rows.append((seq, 1000 * u + v, u, v, 5.0, 0.5, float(seq % 3)))
    columns = ["seq", "single_link_id", "from_node", "to_node", "length", "prj_dis", "route_dis"]
    return pd.DataFrame(rows, columns=columns)


def fill_caches(graph, model):
    nodes = sorted(model.centroid)
    graph.calc_global_cache(nodes[::2], weight_name="l")
    links = sorted((s, t) for s, heads in model.edge_map.items() for t in heads)
    if links:
        # fills the temporary cache even when the check of the weight then fails the call
        outcome(graph.tavrin_calc, candidate_table(nodes, links), {0: 3.0}, False, 99.0, 1, float("inf"), "l")


def outcome(call, *args, **kwargs):
    """The answer of a query, or the type and text of its failure."""
    try:
        result = call(*args, **kwargs)
    except Exception as error:  # the failure is part of the answer
        return type(error).__name__, str(error)
    if isinstance(result, ventrel.MapIntToListInt):
        return {node: list(path) for node, path in result.items()}
    if isinstance(result, pd.DataFrame):
        return result.to_dict("list")
    if isinstance(result, np.ndarray):
        return result.tolist()
    return result


def answers(graph, model):
    """Every kind of query over every node (and one id that is no node); the inspections that
    insert keys come last, so both graphs see the same sequence of calls."""
    nodes = [*sorted(model.centroid), MISSING]
    got = {"info": graph.get_graph_info()}
    for name in WEIGHT_NAMES:
        for s in nodes:
            got["cost", name, s] = outcome(graph.single_source_cost, s, weight_name=name)
            got["path", name, s] = outcome(graph.single_source_path, s, weight_name=name)
            for t in nodes:
                got["pair", name, s, t] = outcome(graph.shortest_path_all, s, t, name)
                got["k", name, s, t] = outcome(graph.k_shortest_paths, s, t, 3, name)
                got["probe", name, s, t] = outcome(graph.has_path, s, t, True, float("inf"), name)
                got["search", name, s, t] = outcome(graph.has_path, s, t, False, float("inf"), name)
        got["multi", name] = outcome(graph.multi_source_cost, nodes[::2], weight_name=name)
        got["matrix", name] = outcome(graph.cost_matrix, nodes, nodes, weight_name=name)
    links = sorted((s, t) for s, heads in model.edge_map.items() for t in heads)
    if links:
        table = candidate_table(nodes, links)
        got["global"] = outcome(graph.tavrin_calc, table, {1: 2.0}, True, 99.0, 1, float("inf"), "l")
        got["temp"] = outcome(graph.tavrin_calc, table, {1: 2.0}, False, 99.0, 1, float("inf"), "l")
    for s in nodes:
        got["node", s] = graph.get_node_info(s)
        for t in nodes:
            got["link", s, t] = graph.get_link_info(s, t)
    return got


@given(edits=EDITS, later=st.lists(EDIT, max_size=8))
def test_restored_graph_answers_and_changes_like_the_original(edits, later):
    graph, model = build(edits, ventrel.GraphTavrin)
    fill_caches(graph, model)
    restored = pickle.loads(pickle.dumps(graph))
    restored_model = copy.deepcopy(model)
    assert type(restored) is ventrel.GraphTavrin
    assert answers(restored, restored_model) == answers(graph, model)

    # Weight counts, full names and the maintained lists decide what later edits do.
    for op in later:
        model.apply(graph, op)
        restored_model.apply(restored, op)
    assert answers(restored, restored_model) == answers(graph, model)


@pytest.mark.parametrize("cls", GRAPH_CLASSES)
@pytest.mark.parametrize("duplicate", [copy.copy, copy.deepcopy, *(
    lambda g, protocol=protocol: pickle.loads(pickle.dumps(g, protocol=protocol)) for protocol in (0, 1, 5))])
def test_copies_are_independent(cls, duplicate):
    original = cls()
    original.add_edges([(1, 2, {"l": 1.0}), (2, 3, {"l": 2.0}), (3, 1, {"l": 4.0})])
    original.set_centroid(3)
    twin = duplicate(original)
    assert type(twin) is cls
    twin.add_edge(2, 4, {"l": 1.0})
    twin.remove_edge(1, 2)
    assert original.get_graph_info() == {"number_of_node": 3, "number_of_link": 3}
    assert original.get_link_info(1, 2) == {"l": 1.0}
    assert twin.get_graph_info() == {"number_of_node": 4, "number_of_link": 3}
    original.add_edge(5, 6)
    assert twin.get_node_info(5) == {"error": "Node 5 does not exist"}


class Subclassed(ventrel.GraphTavrin):
    pass


def test_python_subclass_pickles_as_itself():
    graph = Subclassed()
    graph.add_edge(1, 2, {"l": 1.0})
    restored = pickle.loads(pickle.dumps(graph))
    assert type(restored) is Subclassed
    assert restored.shortest_path_all(1, 2, "l") == (1.0, [1, 2])


def test_route_caches_of_a_copy_are_its_own():
    original = ventrel.GraphTavrin()
    original.add_edges([(1, 2, {"l": 1.0}), (2, 3, {"l": 2.0})])
    original.calc_global_cache([1], weight_name="l")
    twin = copy.deepcopy(original)
    twin.calc_global_cache([2], weight_name="l")
    assert twin.has_path(2, 3, True, float("inf"), "") == (True, [2, 3], 2.0)
    assert original.has_path(2, 3, True, float("inf"), "") == (False, [], -1.0)
    assert original.has_path(1, 3, True, float("inf"), "") == (True, [1, 2, 3], 3.0)


def test_state_is_compact_bytes():
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges([(i, i + 1, {"length": float(i)}) for i in range(1000)])
    state = graph.__getstate__()
    assert isinstance(state, bytes)
    # the edge, its dense entry and the neighbour sets: about 40 bytes an edge
    assert len(state) < 80 * 1000


def state_of(cls=ventrel.GraphTavrin):
    graph = cls()
    graph.add_edges([(1, 2, {"l": 1.0, "t": 3.0}), (2, 3, {"l": 2.0}), (3, 1, {"l": 4.0}), (-7, 1, {})])
    graph.set_centroid(3)
    graph.remove_edge(2, 3)
    graph.add_edge(2, 3, {"l": 5.0})
    if cls is ventrel.GraphTavrin:
        graph.calc_global_cache([1, 2], weight_name="l")
    return graph.__getstate__()


@pytest.mark.parametrize(
    "state, error, message",
    [
        (b"", ValueError, "not a ventrel graph state"),
        (b"ventrelX" + state_of()[8:], ValueError, "not a ventrel graph state"),
        (state_of()[:8] + b"\x01" + state_of()[9:], ValueError, "format version 1; this ventrel reads version 2"),
        (state_of()[:8] + b"\x03" + state_of()[9:], ValueError, "format version 3; this ventrel reads version 2"),
        (state_of()[:9] + b"\x00" + state_of()[10:], ValueError, "belongs to CGraph, not to GraphTavrin"),
        (state_of()[:9] + b"\x07" + state_of()[10:], ValueError, "belongs to an unknown class"),
        (state_of()[:-1], ValueError, "truncated"),
        (state_of() + b"\x00", ValueError, "unexpected bytes after the graph"),
        (state_of()[:-8] + bytes(8), ValueError, "checksum mismatch"),
        ("text", TypeError, None),
    ],
)
def test_unusable_state_is_refused(state, error, message):
    blank = ventrel.GraphTavrin.__new__(ventrel.GraphTavrin)
    with pytest.raises(error, match=message):
        blank.__setstate__(state)


def test_state_loads_only_into_its_own_class():
    blank = ventrel.CGraph.__new__(ventrel.CGraph)
    with pytest.raises(ValueError, match="belongs to GraphTavrin, not to CGraph"):
        blank.__setstate__(state_of())
    blank.__setstate__(state_of(ventrel.CGraph))
    assert blank.get_graph_info() == {"number_of_node": 4, "number_of_link": 4}


FUZZ = textwrap.dedent(
    """
    import random, sys
    import ventrel
    from test_pickling import state_of

    for cls in (ventrel.CGraph, ventrel.GraphTavrin):
        state = state_of(cls)
        rng = random.Random(7)
        damaged = [state[:n] for n in range(len(state))]
        for _ in range(3000):
            flipped = bytearray(state)
            for _ in range(rng.choice((1, 1, 2, 5))):
                bit = rng.randrange(8 * len(state))
                flipped[bit // 8] ^= 1 << (bit % 8)
            damaged.append(bytes(flipped))
        damaged += [state[:12] + rng.randbytes(rng.randrange(1, 200)) for _ in range(1000)]
        for bad in damaged:
            blank = cls.__new__(cls)
            try:
                blank.__setstate__(bad)
            except ValueError:
                continue
            sys.exit(f"accepted a damaged state: {bad!r}")
    print("all refused")
    """
)


def test_damaged_states_raise_value_error_and_never_crash():
    done = subprocess.run([sys.executable, "-c", FUZZ], capture_output=True, text=True, timeout=300,
                          cwd=Path(__file__).parent)
    assert done.returncode == 0, done.stderr[-2000:]
    assert done.stdout.strip() == "all refused"

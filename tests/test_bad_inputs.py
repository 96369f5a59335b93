"""Every public method called with bad input: wrong types, wrong lengths, ids that are no nodes,
NaN and infinite weights and cut-offs, huge counts, empty inputs.

Each call must end in a defined outcome (a value, an "error" dict, a message line, or a Python
exception with a clear text) and the process must survive. The sweep runs in a child interpreter
(this file run as a script) so that a crash fails the test and names the call that caused it.
"""

import json
import math
import os
import subprocess
import sys
import types

import numpy as np
import pandas as pd
import pytest

INF, NAN = math.inf, math.nan
CAST = "Unable to cast Python instance of type "


# ---- expected outcomes ----

class Raises:
    def __init__(self, exc, text=""):
        self.exc, self.text = exc, text

    def check(self, outcome, output):
        return (outcome.get("raised") == self.exc.__name__ and self.text in outcome["message"]
                and outcome["message"].strip() != "")


class Returns:
    """A value (checked by `predicate` when given), and `line` among the lines written meanwhile."""

    def __init__(self, predicate=None, line=None):
        self.predicate, self.line = predicate, line

    def check(self, outcome, output):
        return "raised" not in outcome and outcome["ok"] and (self.line is None or self.line in output)


class Defined:
    """Any value, or one of the exceptions the module raises on purpose, with a message."""

    EXCEPTIONS = ("RuntimeError", "ValueError", "TypeError", "IndexError", "MemoryError")

    def check(self, outcome, output):
        if "raised" not in outcome:
            return True
        return outcome["raised"] in self.EXCEPTIONS and outcome["message"].strip() != ""


def cast_error():
    return Raises(RuntimeError, CAST)


def error_dict(text):
    return Returns(lambda r: list(r) == ["error"] and text in r["error"])


NO_ROUTE = (False, [], -1.0)


# ---- the graph every case starts from ----

def make_graph(weight=1.0):
    """A small graph with a cycle, a partly carried name "t" and a centroid 5."""
    import ventrel

    g = ventrel.GraphTavrin()
    g.add_edges([(1, 2, {"l": weight, "t": 2.0}), (2, 3, {"l": 2.0, "t": 1.0}), (3, 4, {"l": weight}),
                 (1, 3, {"l": 5.0, "t": 1.0}), (4, 1, {"l": 1.0}), (5, 2, {"l": 1.0}), (2, 5, {"l": weight})])
    g.set_centroid(5)
    return g


FRAME_COLUMNS = {
    "seq": [0, 0, 1, 1, 2], "single_link_id": [10, 13, 20, 34, 41], "from_node": [1, 1, 2, 3, 4],
    "to_node": [2, 3, 3, 4, 1], "length": [1.0, 5.0, 2.0, 1.0, 1.0], "prj_dis": [0.1] * 5,
    "route_dis": [0.5, 1.0, 0.5, 0.2, 0.7],
}


def frame(**changes):
    """The candidate frame with some columns replaced (None drops one)."""
    merged = dict(FRAME_COLUMNS, **changes)
    df = pd.DataFrame({k: v for k, v in merged.items() if v is not None})
    df.attrs["label"] = f"frame({', '.join(changes)})"
    return df


def columns(**changes):
    """An object exposing the columns as attributes, which a data frame cannot do with odd shapes."""
    return types.SimpleNamespace(label=f"columns({', '.join(changes)})",
                                 **{k: np.asarray(v) for k, v in dict(FRAME_COLUMNS, **changes).items()})


def describe(value):
    label = value.attrs.get("label") if isinstance(value, pd.DataFrame) else getattr(value, "label", None)
    return label or f"{value!r:.40}"


# ---- parameter kinds: values that fail conversion, and valid but awkward ones ----

BAD = {
    "id": [1.5, "1", None, [1], b"1", 2**31, -2**31 - 1, 2**64, NAN, INF, 1 + 2j, object(), np.float64(2.0)],
    "ids": ["12", b"12", None, 5, [1.5], [None], ["1"], [2**31], {1, 2}, {1: 2}, iter([1, 2]), 2.5],
    "id_lists": [[1, 2], [[1.5]], ["ab"], None, [[None]], [[2**31]], [5, [1]], "x"],
    "str": [None, 1, 1.5, ["l"], object()],
    "float": ["1", None, [1.0], 10**400, object(), 1 + 2j, "nan"],
    "bool": ["yes", [True], object(), {}],
    "gps": [None, [1.0, 2.0], {"a": 1.0}, {0: "x"}, {2**40: 1.0}, {0: None}, 3],
}
AWKWARD = {
    "id": [-1, 0, 999, -2**31, 2**31 - 1, True, np.int64(2), np.int32(-5)],
    "ids": [[], [999], [1] * 200, [-2**31, 2**31 - 1], (1, 2), np.array([1, 2]), range(3), [5, 5, 5], [-1]],
    "id_lists": [[], [[]], [[999]], [[1] * 50] * 3, [(1, 2), range(2)], [[-1, 5]]],
    "str": ["", "nope", "l" * 100000, b"l", "\x00", "Dijkstra", "dijkstra", "centroid_"],
    "float": [NAN, INF, -INF, -1.0, 0.0, 1e308, 5, True, np.float32(2.5), -0.0, 1e-300],
    "bool": [None, 0, 1.5, np.bool_(True), True],
    "count": [0, -1, -2**31, 2**31 - 1, 10**6, True, 7],
    "gps": [{}, {0: NAN}, {0: INF, 1: -INF}, {-5: 1.0}],
}

# The parameters of every query method, with a valid value each.
METHOD = ("method", "str", "Dijkstra")
TARGET = ("target", "id", -1)
CUT_OFF = ("cut_off", "float", INF)
WEIGHT = ("weight_name", "str", "l")
THREADS = ("num_thread", "count", 2)
SIGNATURES = {
    **{f"single_source_{k}": [("start", "id", 1), METHOD, TARGET, CUT_OFF, WEIGHT] for k in ("cost", "path", "all")},
    **{f"multi_source_{k}": [("start_nodes", "ids", [1, 2]), METHOD, TARGET, CUT_OFF, WEIGHT]
       for k in ("cost", "path", "all")},
    **{f"multi_single_source_{k}": [("start_nodes", "ids", [1, 5, 3]), METHOD, TARGET, CUT_OFF, WEIGHT, THREADS]
       for k in ("cost", "path", "all")},
    **{f"multi_multi_source_{k}": [("start_nodes", "id_lists", [[1], [2, 3]]), METHOD, TARGET, CUT_OFF, WEIGHT,
                                   THREADS] for k in ("cost", "path", "all")},
    "cost_matrix": [("starts", "ids", [1, 5, 4]), ("ends", "ids", [4, 5, 3]), METHOD, CUT_OFF, WEIGHT, THREADS],
    "path_dict": [("starts", "ids", [1, 2]), ("ends", "ids", [4, 5]), METHOD, CUT_OFF, WEIGHT, THREADS],
    "path_dict_pairwise": [("starts", "ids", [1, 2]), ("ends", "ids", [4, 3]), METHOD, WEIGHT, THREADS],
    "k_shortest_paths": [("source", "id", 1), ("target", "id", 4), ("num", "count", 3), WEIGHT],
    **{f"shortest_path_{k}": [("source", "id", 1), ("target", "id", 4), WEIGHT] for k in ("cost", "path", "all")},
    "calc_global_cache": [("o_list", "ids", [1, 2]), CUT_OFF, ("thread_num", "count", 2), WEIGHT],
    "has_path": [("o", "id", 1), ("d", "id", 4), ("use_cache", "bool", False), CUT_OFF, WEIGHT],
    "tavrin_calc": [("seq_k_candidate_info", "frame", None), ("gps_adj_dis_map", "gps", {0: 1.0, 1: 2.0}),
                    ("use_global_cache", "bool", False), ("not_conn_cost", "float", 99.0), THREADS, CUT_OFF,
                    WEIGHT],
}
BAD["count"] = BAD["id"]


def conversion_failure(method, param):
    """What a value of the wrong type gives for one parameter of one method."""
    if method == "has_path":  # never raises: a line on standard error and no route
        return Returns(lambda r: r == NO_ROUTE, "Standard exception caught: ")
    if method == "calc_global_cache" and param != "weight_name":  # caught, reported, False
        return Returns(lambda r: r is False, "Standard exception occurred: ")
    return cast_error()


def query_cases():
    for method, params in SIGNATURES.items():
        valid = {name: (frame() if kind == "frame" else value) for name, kind, value in params}
        for name, kind, _ in params:
            for value in BAD.get(kind, []):
                yield (f"{method}({name}={describe(value)})", method, dict(valid, **{name: value}),
                       conversion_failure(method, name))
            for value in AWKWARD.get(kind, []):
                yield f"{method}({name}={describe(value)})", method, dict(valid, **{name: value}), Defined()


# ---- hand-written cases: the graph-store methods, records, frames, special values ----

def special_cases():
    node_ids = "Error: Node IDs must be of type 'int'."
    bad_format = "Error: Invalid edge format."
    cases = [
        # add_edge: nodes converted, attribute_dict typed
        ("add_edge", (1.5, 2), cast_error()),
        ("add_edge", ("1", 2), cast_error()),
        ("add_edge", (2**31, 2), cast_error()),
        ("add_edge", (None, 2), cast_error()),
        ("add_edge", (1, 2, {"l": "x"}), cast_error()),
        ("add_edge", (1, 2, {1: 2.0}), cast_error()),
        ("add_edge", (1, 2, {"l": None}), cast_error()),
        ("add_edge", (1, 2, [("l", 1.0)]), Raises(TypeError, "incompatible function arguments")),
        ("add_edge", (1, 2, None), Raises(TypeError, "incompatible function arguments")),
        ("add_edge", (7, 8, {"l": NAN}), Returns()),
        ("add_edge", (7, 8, {"l": INF, "t": -INF}), Returns()),
        ("add_edge", (-2**31, 2**31 - 1, {}), Returns()),
        ("add_edge", (7, 8, {"": 1.0, "centroid_": 1.0, "l" * 10000: 2.0}), Returns()),
        # add_edges: a list of 2- or 3-item edges
        ("add_edges", (((1, 2),),), Raises(TypeError, "incompatible function arguments")),
        ("add_edges", (None,), Raises(TypeError, "incompatible function arguments")),
        ("add_edges", ([5],), Raises(TypeError)),
        ("add_edges", ([None],), Raises(TypeError)),
        ("add_edges", ([(1,)],), Raises(IndexError, "tuple index out of range")),
        ("add_edges", ([()],), Raises(IndexError, "tuple index out of range")),
        ("add_edges", ([("a", 2)],), Returns(line=bad_format)),
        ("add_edges", (["ab"],), Returns(line=bad_format)),
        ("add_edges", ([(1, 2, {"l": "x"})],), Returns(line=bad_format)),
        ("add_edges", ([(1, 2, None)],), Returns(line=bad_format)),
        ("add_edges", ([(2**31, 1)],), Returns(line=bad_format)),
        ("add_edges", ([(1.0, 2)],), Returns(line=bad_format)),
        ("add_edges", ([(7, 8, {"l": NAN}), (8, 9, {"l": INF})],), Returns()),
        ("add_edges", ([],), Returns()),
        ("add_edges", ([(i, i + 1) for i in range(5000)],), Returns()),
        # remove_edge(s): ints only, checked before conversion
        ("remove_edge", (1.0, 2), Returns(line=node_ids)),
        ("remove_edge", ("1", 2), Returns(line=node_ids)),
        ("remove_edge", (np.int64(1), 2), Returns(line=node_ids)),
        ("remove_edge", (None, None), Returns(line=node_ids)),
        ("remove_edge", (2**31, 1), cast_error()),
        ("remove_edge", (999, 1000), Returns()),
        ("remove_edges", (((1, 2),),), Raises(TypeError, "incompatible function arguments")),
        ("remove_edges", ([5],), Raises(TypeError)),
        ("remove_edges", ([(1, 2, 3)],), Returns(line="Error: Each edge must be a tuple of (start, end).")),
        ("remove_edges", ([()],), Returns(line="Error: Each edge must be a tuple of (start, end).")),
        ("remove_edges", ([(1.0, 2)],), Returns(line=node_ids)),
        ("remove_edges", (["ab"],), Returns(line=node_ids)),
        ("remove_edges", ([(2**31, 1)],), Returns(line=bad_format)),
        ("remove_edges", ([(1, 2), (1, 2), (999, 1)],), Returns()),
        ("remove_edges", ([],), Returns()),
        # inspectors: an "error" entry instead of an exception
        ("get_node_info", ("x",), error_dict("Invalid node ID type: " + CAST)),
        ("get_node_info", (None,), error_dict("Invalid node ID type: ")),
        ("get_node_info", (2**31,), error_dict("Invalid node ID type: ")),
        ("get_node_info", (1.5,), error_dict("Invalid node ID type: ")),
        ("get_node_info", (999,), error_dict("Node 999 does not exist")),
        ("get_node_info", (-2**31,), error_dict("Node -2147483648 does not exist")),
        ("get_link_info", ("x", 1), error_dict("Invalid node ID type: ")),
        ("get_link_info", (1, [2]), error_dict("Invalid node ID type: ")),
        ("get_link_info", (999, 1), error_dict("Node 999 does not exist")),
        ("get_link_info", (1, 999), error_dict("Node 999 does not exist")),
        ("get_link_info", (1, 5), error_dict("No edge between 1 and 5")),
        ("get_graph_info", (), Returns(lambda r: r == {"number_of_node": 5, "number_of_link": 7})),
        # set_centroid(s): typed ints
        ("set_centroid", (1.5,), Raises(TypeError, "incompatible function arguments")),
        ("set_centroid", ("1",), Raises(TypeError, "incompatible function arguments")),
        ("set_centroid", (None,), Raises(TypeError, "incompatible function arguments")),
        ("set_centroid", (2**31,), Raises(TypeError, "incompatible function arguments")),
        ("set_centroid", (999,), Returns(line="Error: Node 999 does not exist")),
        ("set_centroid", (5,), Returns(line="Warning: Node 5 is already a centroid")),
        ("set_centroids", ("12",), Raises(TypeError, "incompatible function arguments")),
        ("set_centroids", ([1.5],), Raises(TypeError, "incompatible function arguments")),
        ("set_centroids", (None,), Raises(TypeError, "incompatible function arguments")),
        ("set_centroids", ([],), Returns()),
        ("set_centroids", ([999, 1, 1],), Returns(line="Warning: Node 1 is already a centroid")),
        ("del_temp_cache", (), Returns(lambda r: r is True)),
        # ids that are no nodes, counts out of range
        ("shortest_path_cost", (999, 1), Raises(RuntimeError, "source node not in graph")),
        ("shortest_path_cost", (1, 999), Raises(RuntimeError, "target node not in graph")),
        ("shortest_path_cost", (5, 1), Raises(RuntimeError, "source node not in graph")),
        ("k_shortest_paths", (999, 1, 2), Raises(RuntimeError, "source node not in graph")),
        ("k_shortest_paths", (1, 4, -1), Raises(ValueError, "num")),
        ("k_shortest_paths", (1, 4, -2**31), Raises(ValueError, "num")),
        ("k_shortest_paths", (1, 4, 2**31 - 1), Returns(lambda r: len(r) >= 2)),
        ("k_shortest_paths", (1, 1, 5), Returns(lambda r: r == [[1]])),
        ("path_dict_pairwise", ([1, 2, 3], [4]), Raises(ValueError, "an end for every start")),
        ("path_dict_pairwise", ([], []), Returns(lambda r: r == {})),
        ("cost_matrix", ([], []), Returns(lambda r: r.shape == (0, 0))),
        ("cost_matrix", ([], [1, 2], "not a method", "not a cut-off"), Returns(lambda r: r.shape == (0, 2))),
        ("cost_matrix", ([1, 2], []), Returns(lambda r: r.shape == (2, 0))),
        ("cost_matrix", ([1] * 300, [4] * 300), Returns(lambda r: r.shape == (300, 300) and (r == 2.0).all())),
        ("cost_matrix", ([1] * 10**6, [4] * 10**6), Raises(MemoryError)),  # an 8 TB matrix
        ("has_path", (1, 4, True, NAN, "l"), Returns(lambda r: r == NO_ROUTE)),
        ("has_path", ("1", 4), Returns(lambda r: r == NO_ROUTE, "Standard exception caught: ")),
        ("calc_global_cache", ([999, -1, 5], NAN, -1, ""), Returns(lambda r: r is True)),
        ("calc_global_cache", ([1], INF, 2**31 - 1, "t"), Returns(lambda r: r is True)),
        # candidate frames
        ("tavrin_calc", (None, {}, False, 1.0), Raises(AttributeError, "seq")),
        ("tavrin_calc", ({}, {}, False, 1.0), Raises(AttributeError, "seq")),
        ("tavrin_calc", (frame(prj_dis=None), {}, False, 1.0), Raises(AttributeError, "prj_dis")),
        ("tavrin_calc", (frame().iloc[:0], {}, False, 1.0), Returns(lambda r: len(r) == 0)),
        ("tavrin_calc", (frame().iloc[:2], {}, False, 1.0), Returns(lambda r: len(r) == 0)),
        ("tavrin_calc", (columns(route_dis=[0.5, 1.0]), {}, False, 1.0), Raises(ValueError, "route_dis")),
        ("tavrin_calc", (columns(seq=[0, 0, 1]), {}, False, 1.0), Raises(ValueError, "seq")),
        ("tavrin_calc", (columns(length=[[1.0] * 5] * 2), {}, False, 1.0), Raises(ValueError, "one-dimensional")),
        ("tavrin_calc", (columns(seq=5), {}, False, 1.0), Raises(ValueError, "one-dimensional")),
        ("tavrin_calc", (frame(from_node=["a", "b", "c", "d", "e"]), {}, False, 1.0), Raises(TypeError, "from_node")),
        ("tavrin_calc", (frame(to_node=[2.5, 3, 3, 4, 1]), {}, False, 1.0), Raises(ValueError, "to_node")),
        ("tavrin_calc", (frame(to_node=[NAN, 3, 3, 4, 1]), {}, False, 1.0), Raises(ValueError, "to_node")),
        ("tavrin_calc", (frame(seq=[0, 0, 1, 1, 2**40]), {}, False, 1.0), Raises(ValueError, "seq")),
        ("tavrin_calc", (frame(single_link_id=np.array([1, 2, 3, 4, 2**63], dtype=np.uint64)), {}, False, 1.0),
         Raises(ValueError, "single_link_id")),
        ("tavrin_calc", (frame(route_dis=["x"] * 5), {}, False, 1.0), Raises(ValueError)),
        ("tavrin_calc", (frame(from_node=pd.array([1, None, 2, 3, 4], dtype="Int64")), {}, False, 1.0),
         Raises(ValueError, "from_node")),
        ("tavrin_calc", (frame(route_dis=[NAN, INF, -INF, 0.0, 1e308]), {0: NAN}, False, NAN, 1, INF, "l"),
         Returns(lambda r: len(r) == 6)),
        ("tavrin_calc", (frame(length=np.float32([1, 2, 3, 4, 5]), seq=np.int8([0, 0, 1, 1, 2]),
                               to_node=[True] * 5), {}, False, 1.0, 1, INF, "l"), Returns(lambda r: len(r) == 6)),
        ("tavrin_calc", (frame(seq=[7, -3, 7, 0, -3]), {}, True, 1.0), Returns(lambda r: len(r) == 4)),
        ("tavrin_calc", (frame(from_node=[999, -1, 2**31 - 1, -2**31, 5]), {}, False, 1.0), Returns()),
        ("tavrin_calc", (frame(), {}, False, 1.0, 2**31 - 1, INF, "l"), Returns(lambda r: len(r) == 6)),
        ("tavrin_calc", (frame(), {}, False, 1.0), Raises(RuntimeError, "Missing weight '' in edge")),
        ("tavrin_calc", (frame(), {}, False, 1.0, 2, INF, "t"), Raises(RuntimeError, "Missing weight 't' in edge")),
    ]
    yield from ((f"{m}({', '.join(map(describe, args))})", m, args, expect) for m, args, expect in cases)


def record_cases():
    """The records and bound containers, built and fed wrong types."""
    import ventrel

    def assign(obj, attr, value):
        setattr(obj, attr, value)

    def filled(mapping, items):
        for key, value in items.items():
            mapping[key] = value
        return mapping

    return [
        ("dis_and_path.cost = {1: 'x'}", lambda: assign(ventrel.dis_and_path(), "cost", {1: "x"}), Raises(TypeError)),
        ("dis_and_path.cost = [1]", lambda: assign(ventrel.dis_and_path(), "cost", [1]), Raises(TypeError)),
        ("dis_and_path.paths = {}", lambda: assign(ventrel.dis_and_path(), "paths", {}), Raises(TypeError)),
        ("dis_and_path_1.cost = 5", lambda: assign(ventrel.dis_and_path_1(), "cost", 5), Raises(TypeError)),
        ("MapIntToListInt()[5]", lambda: ventrel.MapIntToListInt()[5], Raises(KeyError)),
        ("MapIntToListInt()['a']", lambda: ventrel.MapIntToListInt()["a"], Raises(TypeError)),
        ("MapIntToListInt()[1] = 'ab'", lambda: ventrel.MapIntToListInt().__setitem__(1, "ab"), Raises(TypeError)),
        ("MapIntToListInt()[2**31] = []", lambda: ventrel.MapIntToListInt().__setitem__(2**31, []), Raises(TypeError)),
        ("del MapIntToListInt()[3]", lambda: ventrel.MapIntToListInt().__delitem__(3), Raises(KeyError)),
        ("ListInt([1.5])", lambda: ventrel.ListInt([1.5]), cast_error()),
        ("ListInt([1])[5]", lambda: ventrel.ListInt([1])[5], Raises(IndexError)),
        ("ListInt().pop()", lambda: ventrel.ListInt().pop(), Raises(IndexError)),
        ("ListListInt([[None]])", lambda: ventrel.ListListInt([[None]]), cast_error()),
        ("MapIntToDouble({1: 'x'})", lambda: ventrel.MapIntToDouble({1: "x"}), Raises(TypeError)),
        ("repr of a MapIntToDouble holding nan and -inf", lambda: repr(filled(ventrel.MapIntToDouble(), {1: NAN, 2: -INF})),
         Returns(lambda r: "nan" in r and "-inf" in r)),
        ("GraphTavrin(1)", lambda: ventrel.GraphTavrin(1), Raises(TypeError)),
    ]


def nonfinite_weight_cases():
    """Every query on graphs whose edges weigh NaN, +inf or -inf."""
    for weight in (NAN, INF, -INF):
        for method, params in SIGNATURES.items():
            valid = {name: (frame() if kind == "frame" else value) for name, kind, value in params}
            yield f"weight {weight}: {method}", method, valid, Defined(), weight


def all_cases():
    """(label, call, expectation) for every case, the graph built afresh for each call."""
    cases = []
    for label, method, kwargs, expect in query_cases():
        cases.append((label, lambda m=method, k=kwargs: getattr(make_graph(), m)(**k), expect))
    for label, method, args, expect in special_cases():
        cases.append((label, lambda m=method, a=args: getattr(make_graph(), m)(*a), expect))
    for label, call, expect in record_cases():
        cases.append((label, call, expect))
    for label, method, kwargs, expect, weight in nonfinite_weight_cases():
        cases.append((label, lambda m=method, k=kwargs, w=weight: getattr(make_graph(w), m)(**k), expect))
    return cases


MARK = "@@"


def run_sweep():
    """Child side: runs every case, writing a marker line before and a JSON outcome after each."""
    os.dup2(1, 2)  # native and Python messages on both streams land in one ordered stream
    for i, (label, call, expect) in enumerate(all_cases()):
        print(f"{MARK}start {i} {label}", flush=True)
        try:
            result = call()
        except Exception as e:  # noqa: BLE001 - every exception is an outcome to judge
            outcome = {"raised": type(e).__name__, "message": str(e) or repr(e)}
        else:
            predicate = getattr(expect, "predicate", None)
            outcome = {"ok": predicate is None or bool(predicate(result)), "value": repr(result)[:200]}
        sys.stdout.flush()
        print(f"{MARK}end {i} {json.dumps(outcome)}", flush=True)
    print(f"{MARK}finished", flush=True)


def test_every_public_method_survives_bad_input():
    cases = all_cases()
    proc = subprocess.run([sys.executable, "-u", __file__], capture_output=True, text=True, timeout=900)
    lines = proc.stdout.splitlines()
    print(f"bad inputs tried: {len(cases)}")

    starts = [i for i, line in enumerate(lines) if line.startswith(f"{MARK}start ")]
    finished = f"{MARK}finished" in lines
    if not finished or proc.returncode != 0:
        last = lines[starts[-1]] if starts else "(before the first case)"
        pytest.fail(f"the child ended with code {proc.returncode} during {last}\n"
                    + "\n".join(lines[-40:]) + proc.stderr[-4000:])

    failures = []
    for n, start in enumerate(starts):
        i = int(lines[start].split()[1])
        end = next(j for j in range(start + 1, len(lines)) if lines[j].startswith(f"{MARK}end {i} "))
        outcome = json.loads(lines[end].split(" ", 2)[2])
        output = "\n".join(lines[start + 1:end])
        label, _, expect = cases[i]
        if not expect.check(outcome, output):
            failures.append(f"{label}: {outcome} output={output[:200]!r}")
    assert len(starts) == len(cases)
    assert not failures, "\n".join(failures)


def test_a_cache_entry_for_an_id_that_is_no_node_leaves_other_queries_working():
    g = make_graph()
    assert g.calc_global_cache([999, 5], weight_name="l") is True
    assert g.single_source_cost(1) == {1: 0.0, 2: 1.0, 3: 1.0, 4: 2.0}
    assert g.multi_single_source_cost([4]) == [{4: 0.0, 1: 1.0, 2: 2.0, 3: 2.0}]
    assert g.k_shortest_paths(1, 4, 2) == [[1, 3, 4], [1, 2, 3, 4]]
    np.testing.assert_array_equal(g.cost_matrix([1, 5], [4, 999], weight_name="l"), [[4.0, -1.0], [4.0, -1.0]])


if __name__ == "__main__":
    sys.path.insert(0, os.path.dirname(os.path.abspath(__file__)))
    run_sweep()

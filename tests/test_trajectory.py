"""Transition evaluation over a candidate table: row layout, the connection cases, caches, and
how candidate columns of other dtypes are read."""

import math
import subprocess
import sys
import textwrap
import types

import numpy as np
import pandas as pd
import pytest

import ventrel

INF = float("inf")
PENALTY = 1000.0
RESULT_COLUMNS = ["f", "t", "fl", "tl", "gap", "rt"]
RESULT_DTYPES = ["int32"] * 4 + ["float64"] * 2

# link id: (from, to, length, time). Shortest 1 -> 3 by length runs 1-2-5-3 (18.0), not 1-2-3 (20.0).
LINKS = {
    10: (1, 2, 10.0, 1.0),
    11: (2, 1, 10.0, 1.0),
    12: (2, 3, 10.0, 5.0),
    13: (2, 5, 4.0, 1.0),
    14: (5, 3, 4.0, 1.0),
    15: (3, 4, 10.0, 1.0),
    16: (1, 6, 1.0, 1.0),
    17: (7, 8, 0.0, 0.0),
    18: (8, 9, 0.0, 0.0),
    19: (9, 10, 5.0, 1.0),
    20: (3, 5, 4.0, 1.0),
}
# Candidate links that are not edges of the graph.
OFF_GRAPH_LINKS = {21: (4, 3, 10.0, 1.0)}


@pytest.fixture
def graph():
    g = ventrel.GraphTavrin()
    g.add_edges([(u, v, {"length": length, "time": time}) for u, v, length, time in LINKS.values()])
    return g


def candidate_frame(rows):
    """A candidate table from (seq, link id, route_dis) triples, in the given order."""
    links = LINKS | OFF_GRAPH_LINKS
    return pd.DataFrame(
        {
            "seq": [seq for seq, _, _ in rows],
            "single_link_id": [link for _, link, _ in rows],
            "from_node": [links[link][0] for _, link, _ in rows],
            "to_node": [links[link][1] for _, link, _ in rows],
            "length": [links[link][2] for _, link, _ in rows],
            "prj_dis": [1.0] * len(rows),
            "route_dis": [float(dis) for _, _, dis in rows],
        }
    )


def calc(g, rows, gps=None, use_global=False, num_thread=1, weight_name="length"):
    frame = rows if isinstance(rows, (pd.DataFrame, types.SimpleNamespace)) else candidate_frame(rows)
    return g.tavrin_calc(frame, gps or {}, use_global, PENALTY, num_thread, weight_name=weight_name)


def single_rt(result):
    assert len(result) == 1
    return result["rt"].iloc[0]


# ---- row layout ----


@pytest.mark.parametrize("rows", [[], [(4, 10, 1.0), (4, 12, 2.0), (4, 13, 0.5)]], ids=["empty", "one-point"])
def test_fewer_than_two_points_give_an_empty_table(graph, rows):
    result = calc(graph, rows)
    assert list(result.columns) == RESULT_COLUMNS
    assert [str(t) for t in result.dtypes] == RESULT_DTYPES
    assert len(result) == 0


def test_rows_follow_point_order_then_candidate_order(graph):
    # Points -3 (3 candidates), 0 (4) and 7 (2), with rows of a point spread over the frame and the
    # points out of order: groups keep frame order, points are taken in ascending seq.
    rows = [
        (0, 15, 1.0), (-3, 10, 2.0), (7, 19, 0.0), (0, 11, 3.0), (-3, 16, 0.5),
        (0, 12, 2.0), (-3, 12, 1.0), (7, 15, 5.0), (0, 13, 1.0),
    ]
    result = calc(graph, rows, gps={-3: 1.0, 0: 2.0})
    assert [str(t) for t in result.dtypes] == RESULT_DTYPES
    assert len(result) == 3 * 4 + 4 * 2
    first, second = result.iloc[:12], result.iloc[12:]
    assert (first["f"] == -3).all() and (first["t"] == 0).all()
    assert first["fl"].tolist() == [10] * 4 + [16] * 4 + [12] * 4
    assert first["tl"].tolist() == [15, 11, 12, 13] * 3
    assert (second["f"] == 0).all() and (second["t"] == 7).all()
    assert second["fl"].tolist() == [15, 15, 11, 11, 12, 12, 13, 13]
    assert second["tl"].tolist() == [19, 15] * 4
    # Spot checks: 10 -> 15 runs 1-2-5-3 (18.0); 10 -> 11 is the reverse link; 12 -> 12 the same link.
    assert first.iloc[0][["rt", "gap"]].tolist() == [18.0 - 2.0 + 1.0, 17.0 - 1.0]
    assert first.iloc[1][["rt", "gap"]].tolist() == [10.0 - 2.0 + 3.0, 11.0 - 1.0]
    assert first.iloc[10][["rt", "gap"]].tolist() == [1.0, 0.0]
    # 15 -> 15 is the same link; 15 -> 19 cannot be reached from node 3.
    assert second.iloc[1][["rt", "gap"]].tolist() == [4.0, 2.0]
    assert second.iloc[0][["rt", "gap"]].tolist() == [PENALTY, PENALTY]


# ---- connection cases, one transition each ----

CONNECTION_CASES = [
    # id, (link A, route_dis A), (link B, route_dis B), rt or None when not connected
    ("same-link", (12, 2.0), (12, 7.0), 5.0),
    ("reverse-link", (10, 2.0), (11, 3.0), 10.0 - 2.0 + 3.0),
    ("reverse-link-unreachable", (21, 1.0), (15, 6.0), abs(-1.0 - 1.0 + 6.0)),
    ("through-network", (10, 2.0), (15, 4.0), 18.0 - 2.0 + 4.0),
    ("adjacent-links", (10, 2.0), (12, 3.0), 10.0 - 2.0 + 3.0),
    ("route-leaves-by-another-link", (16, 0.5), (15, 4.0), None),
    ("route-arrives-through-B-backwards", (10, 2.0), (20, 1.0), None),
    ("zero-cost-route", (17, 0.0), (19, 1.0), None),
    ("links-leaving-the-same-node", (12, 1.0), (13, 1.0), None),
    ("unreachable", (15, 1.0), (10, 1.0), None),
]


@pytest.mark.parametrize(
    "a, b, expected", [case[1:] for case in CONNECTION_CASES], ids=[case[0] for case in CONNECTION_CASES]
)
def test_connection_cases(graph, a, b, expected):
    result = calc(graph, [(0, *a), (1, *b)], gps={0: 2.5})
    if expected is None:
        assert result[["gap", "rt"]].iloc[0].tolist() == [PENALTY, PENALTY]
    else:
        assert single_rt(result) == pytest.approx(expected)
        assert result["gap"].iloc[0] == pytest.approx(abs(expected - 2.5))


def test_seq_missing_from_gps_distances_gives_gap_equal_to_rt(graph):
    result = calc(graph, [(0, 10, 2.0), (1, 15, 4.0), (1, 12, 3.0)], gps={1: 99.0})
    assert result["gap"].tolist() == result["rt"].tolist() == [20.0, 11.0]


def test_global_cache_without_entries_connects_only_same_and_reverse_links(graph):
    rows = [(0, 10, 2.0), (1, 10, 5.0), (1, 11, 3.0), (1, 15, 4.0), (1, 12, 3.0)]
    result = calc(graph, rows, use_global=True)
    # Reverse link without a route: |-1.0 - 2.0 + 3.0| = 0.0.
    assert result["rt"].tolist() == [3.0, 0.0, PENALTY, PENALTY]

    assert graph.calc_global_cache([1], weight_name="length")
    result = calc(graph, rows, use_global=True)
    assert result["rt"].tolist() == [3.0, 11.0, 20.0, 11.0]


def test_missing_weight_check_applies_to_the_temporary_cache_only(graph):
    graph.add_edge(1, 3, {"length": 30.0})  # no "time"
    rows = [(0, 10, 2.0), (1, 15, 4.0)]
    with pytest.raises(RuntimeError, match="^Missing weight 'time' in edge$"):
        calc(graph, rows, weight_name="time")
    assert graph.calc_global_cache([1], weight_name="length")
    # The global entry for 3 is the direct edge [1, 3], which does not leave along link 10.
    assert single_rt(calc(graph, rows, use_global=True, weight_name="time")) == PENALTY


# ---- temporary cache ----


def test_temp_cache_keeps_entries_across_weight_names_until_deleted(graph):
    rows = [(0, 10, 2.0), (1, 15, 4.0)]
    assert single_rt(calc(graph, rows, weight_name="length")) == 20.0
    # Node 1 is cached: the time-weighted call reuses the length costs.
    assert single_rt(calc(graph, rows, weight_name="time")) == 20.0
    # A start node first met now is searched under the new weight: 2 -> 3 costs 2.0 by time, 8.0 by length.
    assert single_rt(calc(graph, [(0, 13, 1.0), (1, 15, 4.0)], weight_name="time")) == 2.0 - 1.0 + 4.0
    assert graph.has_path(1, 3, True, INF, "absent") == (True, [1, 2, 5, 3], 18.0)

    assert graph.del_temp_cache()
    assert graph.has_path(1, 3, True, INF, "absent") == (False, [], -1.0)
    assert single_rt(calc(graph, rows, weight_name="time")) == 3.0 - 2.0 + 4.0


def test_result_does_not_depend_on_thread_count(graph):
    rng = np.random.default_rng(7)
    link_ids = np.array(list(LINKS))
    rows = [(seq, int(link), rng.uniform(0, 5)) for seq in range(60) for link in rng.choice(link_ids, 3)]
    gps = {seq: 3.0 for seq in range(60)}
    expected = calc(graph, rows, gps)
    for threads in (2, 4, 0, -1):
        pd.testing.assert_frame_equal(calc(graph, rows, gps, num_thread=threads), expected)


# ---- failures ----


@pytest.mark.parametrize("weight_name", ["time", ""])
def test_direct_edge_without_the_weight_fails_the_call(graph, weight_name):
    graph.add_edge(1, 3, {"length": 30.0})  # no "time", and no edge carries ""
    with pytest.raises(RuntimeError, match=f"^Missing weight '{weight_name}' in edge$"):
        calc(graph, [(0, 10, 0.5), (1, 15, 1.0)], weight_name=weight_name)


def test_failure_in_the_parallel_loop_reaches_the_caller():
    # A long trajectory on several threads with one bad transition near the end; the process must
    # survive and the object stay usable.
    script = textwrap.dedent(
        """
        import pandas as pd, ventrel
        g = ventrel.GraphTavrin()
        n = 400
        g.add_edges([(i, i + 1, {"length": 1.0, "time": 2.0}) for i in range(n)])
        g.add_edge(350, 500, {"length": 1.0})  # no "time"
        seqs = [s for s in range(n) for _ in range(3)]
        frame = pd.DataFrame({
            "seq": seqs, "single_link_id": seqs, "from_node": seqs, "to_node": [s + 1 for s in seqs],
            "length": 1.0, "prj_dis": 0.0, "route_dis": 0.5,
        })
        frame.loc[frame.seq == 351, "from_node"] = 500
        for threads in (4, 2, -1):
            try:
                g.tavrin_calc(frame, {}, False, 1000.0, threads, float("inf"), "time")
            except RuntimeError as e:
                assert str(e) == "Missing weight 'time' in edge", e
            else:
                raise AssertionError("no error")
        ok = g.tavrin_calc(frame[frame.seq < 300], {}, False, 1000.0, 4, float("inf"), "time")
        # "time" is not carried by 350->500, so the searches count hops
        assert len(ok) == 299 * 9 and (ok.rt == 1.0).all(), ok
        print("survived")
        """
    )
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=120)
    assert done.returncode == 0, done.stderr
    assert done.stdout.strip() == "survived"


@pytest.mark.parametrize(
    "args, error",
    [
        (({"a": 1.0}, False, PENALTY), RuntimeError),  # gps map keys must be ints
        (({}, False, "x"), RuntimeError),  # not_conn_cost
        (({}, "yes", PENALTY), RuntimeError),  # use_global_cache
    ],
)
def test_argument_conversion_errors(graph, args, error):
    with pytest.raises(error, match="^Unable to cast Python instance"):
        graph.tavrin_calc(candidate_frame([(0, 10, 1.0), (1, 12, 1.0)]), *args)


# ---- reading candidate columns ----

BASE_ROWS = [(0, 10, 2.0), (0, 16, 1.0), (1, 15, 4.0), (1, 12, 3.0)]


@pytest.fixture
def expected(graph):
    result = calc(graph, BASE_ROWS, gps={0: 1.0})
    graph.del_temp_cache()
    return result


def with_columns(**columns):
    """The base candidate table with some columns replaced (a dtype name or a list of values)."""
    frame = candidate_frame(BASE_ROWS)
    for name, value in columns.items():
        frame[name] = frame[name].astype(value) if isinstance(value, str) else value
    return frame


@pytest.mark.parametrize(
    "frame",
    [
        pytest.param(with_columns(seq="int32", single_link_id="int32", from_node="int32", to_node="int32"), id="int32"),
        pytest.param(with_columns(seq="int16", from_node="uint8", to_node="uint64"), id="narrow-and-unsigned"),
        pytest.param(with_columns(seq="float64", single_link_id="float32", from_node="float64"), id="whole-floats"),
        pytest.param(with_columns(length="float32", prj_dis="int64", route_dis="float32"), id="float32-distances"),
        pytest.param(with_columns(route_dis="int32", length="int8"), id="int-distances"),
    ],
)
def test_other_column_dtypes_read_as_the_same_table(graph, expected, frame):
    pd.testing.assert_frame_equal(calc(graph, frame, gps={0: 1.0}), expected)


def test_plain_attribute_object_is_read_like_a_frame(graph, expected):
    frame = candidate_frame(BASE_ROWS)
    namespace = types.SimpleNamespace(**{name: frame[name].tolist() for name in frame.columns})
    pd.testing.assert_frame_equal(calc(graph, namespace, gps={0: 1.0}), expected)


@pytest.mark.parametrize(
    "column, values, message",
    [
        ("from_node", np.array([1, 1, 2**31, 2], "int64"), r'"from_node" holds 2147483648, which is not a 32-bit'),
        ("seq", np.array([0, 0, -(2**31) - 1, 1], "int64"), r'"seq" holds -2147483649'),
        ("from_node", np.array([1, 1, 2**32, 2], "uint64"), r'"from_node" holds 4294967296'),
        ("to_node", np.array([2.0, 6.0, 2.5, 3.0]), r'"to_node" holds 2\.5'),
        ("single_link_id", np.array([10.0, 16.0, math.nan, 12.0]), r'"single_link_id" holds nan'),
        ("to_node", np.array([2.0, 6.0, 1e10, 3.0]), r'"to_node" holds 10000000000'),
    ],
)
def test_id_outside_the_32_bit_range_or_not_whole_is_rejected(graph, column, values, message):
    with pytest.raises(ValueError, match=message):
        calc(graph, with_columns(**{column: values}))


def test_text_id_column_is_rejected(graph):
    with pytest.raises(TypeError, match='column "to_node" must hold integer ids'):
        calc(graph, with_columns(to_node="str"))


@pytest.mark.parametrize("column", ["single_link_id", "route_dis", "seq"])
def test_column_of_another_length_than_seq_is_rejected(graph, column):
    frame = candidate_frame(BASE_ROWS)
    columns = {name: frame[name].tolist() for name in frame.columns}
    columns[column] = columns[column][:-1]
    with pytest.raises(ValueError, match=r'has 3 values, "seq" has 4|has 4 values, "seq" has 3'):
        calc(graph, types.SimpleNamespace(**columns))


def test_missing_column_raises_attribute_error_before_any_search(graph):
    frame = candidate_frame(BASE_ROWS).drop(columns="prj_dis")
    with pytest.raises(AttributeError, match="prj_dis"):
        calc(graph, frame)
    assert graph.has_path(1, 3, True, INF, "absent") == (False, [], -1.0)  # temp cache untouched

"""add_edges_from_arrays: the same graph as add_edges with the rows as tuples, or an error naming the
column and the row at fault with the graph left as it was. Two graphs built by the same steps have
byte-identical saved states, so the states are compared: numbering, stores, weight counts and
maintained lists alike."""

import math

import numpy as np
import pandas as pd
import pytest
from hypothesis import given
from hypothesis import strategies as st

import ventrel

IDS = st.integers(-3, 9)
ROWS = st.lists(st.tuples(IDS, IDS, st.integers(0, 9), st.integers(0, 9)), max_size=40)


def with_centroid():
    """A graph with one edge and a centroid, so the rows meet an existing node and the centroid rule."""
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges([(1, 2, {"length": 3.0}), (2, 5, {"length": 1.0, "time": 2.0})])
    graph.set_centroid(5)
    return graph


@given(rows=ROWS, dtype=st.sampled_from(["int64", "int32", "int16", "uint8", "float64"]),
       only_length=st.booleans())
def test_same_graph_as_add_edges(rows, dtype, only_length):
    starts = [u for u, _, _, _ in rows]
    ends = [v for _, v, _, _ in rows]
    length = [float(w) for _, _, w, _ in rows]
    time = [float(t) for _, _, _, t in rows]
    if dtype == "uint8":  # no negative ids in an unsigned column
        starts, ends = [abs(u) for u in starts], [abs(v) for v in ends]
    weights = {"length": length} if only_length else {"time": np.array(time, "float32"), "length": length}

    by_tuples = with_centroid()
    by_tuples.add_edges([(u, v, {name: float(column[i]) for name, column in weights.items()})
                         for i, (u, v) in enumerate(zip(starts, ends))])
    by_columns = with_centroid()
    by_columns.add_edges_from_arrays(np.array(starts, dtype), np.array(ends, dtype), weights)
    assert by_columns.__getstate__() == by_tuples.__getstate__()


def test_dataframe_series_lists_and_no_weights():
    links = pd.DataFrame({"u": [1, 2, 2, 1], "v": [2, 3, 3, 3], "length": [1.0, 2.0, 9.0, 5.0], "lanes": [1, 2, 2, 1]})
    from_frame = ventrel.GraphAlgorithmInterface()
    from_frame.add_edges_from_arrays(links["u"], links["v"], links[["length", "lanes"]])
    by_tuples = ventrel.GraphAlgorithmInterface()
    by_tuples.add_edges([(1, 2, {"length": 1.0, "lanes": 1.0}), (2, 3, {"length": 2.0, "lanes": 2.0}),
                         (1, 3, {"length": 5.0, "lanes": 1.0})])
    assert from_frame.__getstate__() == by_tuples.__getstate__()
    assert from_frame.shortest_path_all(1, 3, "length") == (3.0, [1, 2, 3])

    unweighted = ventrel.CGraph()
    unweighted.add_edges_from_arrays([1, 2], (2, 3))
    unweighted.add_edges_from_arrays([], [], {})
    assert unweighted.get_graph_info() == {"number_of_node": 3, "number_of_link": 2}
    assert unweighted.get_link_info(1, 2) == {}


class IndexOnly:
    def __init__(self, value):
        self.value = value

    def __index__(self):
        return self.value


class Exploding:
    def __float__(self):
        raise ZeroDivisionError("no float here")


BAD_INPUTS = [
    # (start_nodes, end_nodes, weights, error, message)
    ([1, 2, 2**31], [2, 3, 4], None, ValueError, r"start_nodes holds 2147483648, which is not a 32-bit integer id \(row 2\)"),
    ([1, 2, 3], np.array([2, -(2**31) - 1, 4]), None, ValueError, r"end_nodes holds -2147483649.*\(row 1\)"),
    (np.array([1, 2**40], "uint64"), [2, 3], None, ValueError, r"start_nodes holds 1099511627776.*\(row 1\)"),
    ([1.0, 2.5, 3.0], [2, 3, 4], None, ValueError, r"start_nodes holds 2\.5.*\(row 1\)"),
    ([1, 2, 3], [2.0, math.nan, 4.0], None, ValueError, r"end_nodes holds nan.*\(row 1\)"),
    (pd.array([1, None, 3], dtype="Int64"), [2, 3, 4], None, ValueError, r"start_nodes .*\(row 1\)"),
    ([1, 2, 2**70], [2, 3, 4], None, ValueError, r"start_nodes holds 1180591620717411303424.*\(row 2\)"),
    ([1, None, 3], [2, 3, 4], None, TypeError, r"start_nodes must hold integer ids, not None \(row 1\)"),
    (["1", "2"], [2, 3], None, TypeError, r"start_nodes must hold integer ids, not dtype <U1"),
    ([1, 2], [2, 3, 4], None, ValueError, r"end_nodes has 3 values, start_nodes has 2"),
    ([[1, 2]], [[2, 3]], None, ValueError, r"start_nodes must be one-dimensional"),
    (5, 6, None, ValueError, r"start_nodes must be one-dimensional"),
    ([1, 2], [2, 3], {"length": [1.0]}, ValueError, r"weights\['length'\] has 1 values, start_nodes has 2"),
    ([1, 2], [2, 3], {"length": ["a", "b"]}, TypeError, r"weights\['length'\] must hold numbers, not dtype <U1"),
    ([1, 2], [2, 3], {"length": [1.0, "b"]}, TypeError, r"weights\['length'\] must hold numbers, not dtype <U32"),
    ([1, 2], [2, 3], {"length": [1.0, None]}, TypeError, r"weights\['length'\] must hold numbers, not None \(row 1\)"),
    ([1, 2], [2, 3], {"length": [1.0, 2j]}, TypeError, r"weights\['length'\] must hold numbers, not dtype complex128"),
    ([1, 2], [2, 3], {"length": [1.0, Exploding()]}, ValueError, r"weights\['length'\] holds <.*Exploding.*\(row 1\)"),
    ([1, 2], [2, 3], {"length": [1.0, 2.0], 7: [1.0, 2.0]}, TypeError, r"weights has the key 7; weight names are str"),
    ([1, 2], [2, 3], [("length", [1.0, 2.0])], TypeError, r"weights must map weight names to columns"),
    ([1, 2], [2, 3], pd.DataFrame([[1.0, 2.0], [3.0, 4.0]], columns=["l", "l"]), ValueError, r"weights\['l'\] is given twice"),
]


@pytest.mark.parametrize("starts, ends, weights, error, message", BAD_INPUTS)
def test_bad_input_raises_and_leaves_the_graph_unchanged(starts, ends, weights, error, message):
    graph = with_centroid()
    before = graph.__getstate__()
    with pytest.raises(error, match=message):
        graph.add_edges_from_arrays(starts, ends, weights)
    assert graph.__getstate__() == before


def test_objects_are_read_by_their_integer_and_float_protocols():
    graph = ventrel.CGraph()
    graph.add_edges_from_arrays(np.array([IndexOnly(1), 2], dtype=object), [IndexOnly(2), 3],
                                {"length": np.array([1, 2.5], dtype=object)})
    assert graph.get_link_info(1, 2) == {"length": 1.0}
    assert graph.get_link_info(2, 3) == {"length": 2.5}

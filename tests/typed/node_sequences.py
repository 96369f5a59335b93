"""Calls that pass node ids as lists, tuples, ranges, NumPy integer arrays and pandas Series: each runs,
and `mypy --strict` accepts each through the stubs (tests/test_typing.py does both)."""

from __future__ import annotations

import numpy as np
import numpy.typing as npt
import pandas as pd

import ventrel

g = ventrel.GraphTavrin()
starts = np.array([3, 1], dtype=np.int32)
ends = np.array([2, 3], dtype=np.uint16)
g.add_edges_from_arrays(pd.Series([1, 2, 3]), np.array([2, 3, 1]), {"length": pd.Series([1.0, 2.0, 4.0])})
g.set_centroids(np.array([], dtype=np.int64))
g.add_edge(3, 9, {"length": 1.0})
g.set_centroids((9,))

# a Series is read by position, whatever its index
shuffled: pd.Series[int] = pd.Series([3, 1], index=[1, 0])
matrix: npt.NDArray[np.float64] = g.cost_matrix(shuffled, ends, weight_name="length")
assert matrix.tolist() == g.cost_matrix([3, 1], [2, 3], weight_name="length").tolist()
g.cost_matrix(range(1, 4), (1, 2), num_thread=np.int64(2))
g.path_dict(starts, pd.Series([2]))
g.path_dict_pairwise(shuffled, starts)
g.multi_source_cost(starts, weight_name="length")
g.multi_single_source_path(shuffled)
g.multi_single_source_all(range(1, 3), num_thread=2)
g.multi_multi_source_cost([starts, [1, 2], (3,)])
g.calc_global_cache(shuffled, weight_name="length")


def report(done: int, total: int) -> None:
    assert 0 <= done <= total


index = g.route_index("length", progress=report)
index.cost_matrix(shuffled, np.arange(1, 4), progress=report)
index.cost_matrix(starts, ends, cut_off=np.float64(5.0), progress=None)
pair_costs: npt.NDArray[np.float64] = index.pair_costs(pd.Series([1, 2]), (3, 3), progress=False)
assert pair_costs.tolist() == [3.0, 2.0]
cost, path = index.shortest_path(np.int64(1), 3)
assert (cost, path) == (3.0, [1, 2, 3])
print(repr(g), repr(index))

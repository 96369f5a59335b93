// Conversions of Python arguments to native values: the query methods' untyped arguments,
// column-like objects (NumPy arrays, pandas Series, lists), edge lists and candidate tables.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "graph/graph_store.h"
#include "python/pybind_common.h"
#include "trajectory/transitions.h"

// Each raises the binding layer's cast error (RuntimeError in Python) for a value that does not
// convert.
namespace args {

inline int to_int(const py::handle& value) { return py::cast<int>(value); }
inline double to_double(const py::handle& value) { return py::cast<double>(value); }
inline bool to_bool(const py::handle& value) { return py::cast<bool>(value); }
inline std::string to_string(const py::handle& value) { return py::cast<std::string>(value); }
// Any sequence of ids but str and bytes (a list, a tuple, an integer NumPy array), read by
// position; a pandas Series too, whose [] would read by index label.
std::vector<int> to_ids(const py::handle& value);
inline std::vector<std::vector<int>> to_id_lists(const py::handle& value) {
    return py::cast<std::vector<std::vector<int>>>(value);
}

}  // namespace args

// One column at a time. Every failure names the column by the caller's label and, where a single
// value is at fault, its row.
namespace columns {

// numpy.asarray(values), keeping its dtype; ValueError unless it is one-dimensional.
py::array one_dimensional(const py::handle& values, const std::string& label);

// ValueError unless the column has `rows` values.
void check_length(const py::array& values, const std::string& label, py::ssize_t rows,
                  const std::string& reference_label);

// 32-bit ids from an integer or boolean column, a float column of whole numbers, or an object
// column of ints. TypeError for other dtypes; ValueError at the first value that is not a
// 32-bit integer.
std::vector<std::int32_t> ids(const py::array& values, const std::string& label);

// Doubles from a boolean, integer or float column, or an object column of numbers. TypeError for
// other dtypes; ValueError at the first object that does not convert.
std::vector<double> numbers(const py::array& values, const std::string& label);

}  // namespace columns

namespace edge_list {

// A tuple view of one element of an edge list: tuples as they are, other sequences converted.
py::tuple as_tuple(const py::handle& element);

// A dict of str -> number as an AttributeMap; anything else raises the binding layer's cast error,
// worded as pybind11 words its own.
AttributeMap to_attribute_map(const py::handle& value);

// Reads edge-list elements made only of exact ints, floats, strs, tuples, lists and dicts.
// Converting those runs no Python code and gives what the general conversion gives, so they can
// be read ahead and added together; any other element is left to the general conversion.
class PlainEdgeReader {
public:
    // Adds the element's edge to `batch` and returns true, or returns false and adds nothing.
    bool read(const py::handle& element, GraphStore::EdgeBatch& batch);

private:
    bool read_attributes(PyObject* dict, AttributeMap& attrs);
    bool read_name(PyObject* key, WeightId& name);

    py::object last_key_;
    WeightId last_name_ = kUnknownWeight;
};

// The edges given as columns, every column converted and checked (ValueError, TypeError) before
// any edge is made; `rows` is set to the number of rows.
GraphStore::EdgeBatch from_columns(const py::object& start_nodes, const py::object& end_nodes,
                                   const py::object& weights, py::ssize_t& rows);

}  // namespace edge_list

// Rows of a candidate frame in frame order; columns are converted to the row's types.
std::vector<RowData> read_candidate_table(const py::object& frame);

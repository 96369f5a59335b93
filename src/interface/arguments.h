// Conversions of the untyped Python arguments of the query methods. Each raises the
// binding layer's cast error (RuntimeError in Python) for a value that does not convert.
#pragma once

#include <string>
#include <vector>

#include "ventrel/pybind_common.h"

namespace args {

inline int to_int(const py::handle& value) { return py::cast<int>(value); }
inline double to_double(const py::handle& value) { return py::cast<double>(value); }
inline bool to_bool(const py::handle& value) { return py::cast<bool>(value); }
inline std::string to_string(const py::handle& value) { return py::cast<std::string>(value); }
inline std::vector<int> to_ids(const py::handle& value) { return py::cast<std::vector<int>>(value); }
inline std::vector<std::vector<int>> to_id_lists(const py::handle& value) {
    return py::cast<std::vector<std::vector<int>>>(value);
}

// The one search method there is; any other value yields empty results without an error.
inline bool is_dijkstra(const std::string& method) { return method == "Dijkstra"; }

}  // namespace args

// Native results to Python objects; only for the thread that holds the interpreter lock.
#pragma once

#include <utility>
#include <vector>

#include "ventrel/pybind_common.h"

// (node, cost) pairs as a new dict int -> float, in the order given.
inline py::dict to_cost_dict(const std::vector<std::pair<int, double>>& costs) {
    py::dict result;
    for (const auto& [node, cost] : costs) {
        py::object key = py::reinterpret_steal<py::object>(PyLong_FromLong(node));
        py::object value = py::reinterpret_steal<py::object>(PyFloat_FromDouble(cost));
        if (!key || !value || PyDict_SetItem(result.ptr(), key.ptr(), value.ptr()) != 0)
            throw py::error_already_set();
    }
    return result;
}

// Native results to Python objects; only for the thread that holds the interpreter lock.
#pragma once

#include <vector>

#include "ventrel/pybind_common.h"

// Python int objects of node ids, made once per dense index and shared by every dict of
// one batch (a batch of all-node results would otherwise create the same keys again).
class NodeKeys {
public:
    explicit NodeKeys(const std::vector<int>& index_to_node)
        : index_to_node_(index_to_node), keys_(index_to_node.size()) {}
    NodeKeys(const NodeKeys&) = delete;
    NodeKeys& operator=(const NodeKeys&) = delete;
    ~NodeKeys() {
        for (py::object& key : keys_) key = py::object();
    }
    // Borrowed reference to the key of dense index i.
    PyObject* key(int i) {
        py::object& key = keys_[static_cast<std::size_t>(i)];
        if (!key) {
            key = py::reinterpret_steal<py::object>(PyLong_FromLong(index_to_node_[i]));
            if (!key) throw py::error_already_set();
        }
        return key.ptr();
    }

private:
    const std::vector<int>& index_to_node_;
    std::vector<py::object> keys_;
};

// Python's hash of an int in the 32-bit range: the value itself, except that -1 hashes as -2.
// This is the documented numeric hash of Python ints (x mod 2**61 - 1, with -1 taken by the
// error return), so it cannot disagree with the hash the dict would compute itself.
inline Py_hash_t int_hash(int value) { return value == -1 ? -2 : value; }

// A new dict node id -> float presized for `count` entries; for_each(add) calls add(dense index,
// cost) once per entry, in dict order. Keys come hashed, values straight from the costs. The
// dicts of a batch hold every reached node, so they are presized and filled with the known hash
// through two private CPython calls (_PyDict_NewPresized, _PyDict_SetItem_KnownHash). Both are in
// the CPython 3.12 headers; the module builds only for 3.12 (requires-python in pyproject.toml),
// and both calls must be checked again before that range is widened.
template <typename ForEach>
py::dict cost_dict(std::size_t count, NodeKeys& keys, const std::vector<int>& index_to_node, ForEach for_each) {
    auto result = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(static_cast<Py_ssize_t>(count)));
    if (!result) throw py::error_already_set();
    for_each([&](int index, double cost) {
        py::object value = py::reinterpret_steal<py::object>(PyFloat_FromDouble(cost));
        if (!value || _PyDict_SetItem_KnownHash(result.ptr(), keys.key(index), value.ptr(),
                                                int_hash(index_to_node[index])) != 0)
            throw py::error_already_set();
    });
    return result;
}

// (dense index, cost) pairs as a new dict node id -> float, in the order given.
inline py::dict to_cost_dict(const DenseCosts& costs, NodeKeys& keys, const std::vector<int>& index_to_node) {
    return cost_dict(costs.size(), keys, index_to_node, [&](auto add) {
        for (const auto& [index, cost] : costs) add(index, cost);
    });
}

// Native results to Python objects; only for the thread that holds the interpreter lock.
#pragma once

#include <new>
#include <vector>

#include "python/pybind_common.h"

// Python int objects of node ids by dense index, kept by a graph from call to call: a dict of
// every reached node would otherwise create every key again. Only the thread that holds the
// interpreter lock touches it, and no Python code runs while a dict is filled from it. A dense
// index keeps its node id, but each key is still checked against the id it holds.
class NodeKeys {
public:
    NodeKeys() = default;
    // A copied graph makes its own keys.
    NodeKeys(const NodeKeys&) {}
    NodeKeys& operator=(const NodeKeys&) { return *this; }
    ~NodeKeys() {
        // Graphs still alive at exit go while the interpreter finalizes, which holds the lock
        // (and no longer counts as initialized). Without the lock the keys are left to the
        // process's end.
        if (!PyGILState_Check()) return;
        for (PyObject* key : keys_) Py_XDECREF(key);
    }
    // Makes room for the keys of `count` dense indices.
    void reserve(std::size_t count) {
        if (keys_.size() < count) keys_.resize(count, nullptr);
    }
    // Borrowed reference to the key of dense index i, whose node id is `node`. Precondition:
    // reserve() made room for i.
    PyObject* key(int i, int node) {
        PyObject*& key = keys_[static_cast<std::size_t>(i)];
        // The key is read anyway when a dict takes a reference to it: comparing its value costs
        // no further memory traffic, where a table of the ids would take 4 bytes a node.
        if (!key || !holds(key, node)) {
            PyObject* made = PyLong_FromLong(node);
            if (!made) throw py::error_already_set();
            Py_XDECREF(key);
            key = made;
        }
        return key;
    }
    // Borrowed reference to the key key() last gave for dense index i, or null; unchecked, for
    // telling whether a key taken from a dict made earlier in the same call is that key.
    PyObject* given_key(int i) const {
        const auto slot = static_cast<std::size_t>(i);
        return slot < keys_.size() ? keys_[slot] : nullptr;
    }

private:
    static bool holds(PyObject* key, int node) {
        auto* number = reinterpret_cast<PyLongObject*>(key);
        if (PyUnstable_Long_IsCompact(number)) return PyUnstable_Long_CompactValue(number) == node;
        return PyLong_AsLong(key) == node;  // ids beyond the one-digit range
    }

    std::vector<PyObject*> keys_;  // owned references to int objects, or null where no key was made yet
};

// The float objects of the costs in one or more dicts. Hop counts are whole numbers, one per
// level of the search, so over a unit-weight view each count's float is made once and shared.
class CostValues {
public:
    explicit CostValues(bool hop_counts) : hop_counts_(hop_counts) {}
    CostValues(const CostValues&) = delete;
    CostValues& operator=(const CostValues&) = delete;
    // New reference to a float of `cost`.
    py::object value(double cost) {
        if (!hop_counts_ || !(cost >= 0.0 && cost < kMostShared)) return made(cost);
        const auto level = static_cast<std::size_t>(cost);
        if (static_cast<double>(level) != cost) return made(cost);
        if (level >= shared_.size()) shared_.resize(level + 1);
        if (!shared_[level]) shared_[level] = made(cost);
        return shared_[level];
    }

private:
    static constexpr double kMostShared = 1 << 24;  // deeper levels get floats of their own
    // PyFloat_FromDouble's object, made without its look into the interpreter's free list: a
    // dict of a whole road network takes far more floats than that list ever holds. The float is
    // freed the ordinary way, into the list or with PyObject_Free.
    static py::object made(double cost) {
        void* memory = PyObject_Malloc(sizeof(PyFloatObject));
        if (!memory) throw std::bad_alloc();
        PyObject* value = PyObject_Init(static_cast<PyObject*>(memory), &PyFloat_Type);
        reinterpret_cast<PyFloatObject*>(value)->ob_fval = cost;
        return py::reinterpret_steal<py::object>(value);
    }
    bool hop_counts_;
    std::vector<py::object> shared_;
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
py::dict cost_dict(std::size_t count, NodeKeys& keys, CostValues& values, const std::vector<int>& index_to_node,
                   ForEach for_each) {
    auto result = py::reinterpret_steal<py::dict>(_PyDict_NewPresized(static_cast<Py_ssize_t>(count)));
    if (!result) throw py::error_already_set();
    keys.reserve(index_to_node.size());
    for_each([&](int index, double cost) {
        const int node = index_to_node[static_cast<std::size_t>(index)];
        py::object value = values.value(cost);
        if (_PyDict_SetItem_KnownHash(result.ptr(), keys.key(index, node), value.ptr(), int_hash(node)) != 0)
            throw py::error_already_set();
    });
    return result;
}

// (dense index, cost) pairs as a new dict node id -> float, in the order given.
inline py::dict to_cost_dict(const DenseCosts& costs, NodeKeys& keys, CostValues& values,
                             const std::vector<int>& index_to_node) {
    return cost_dict(costs.size(), keys, values, index_to_node, [&](auto add) {
        for (const auto& [index, cost] : costs) add(index, cost);
    });
}

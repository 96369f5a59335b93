// Native results to Python objects; only for the thread that holds the interpreter lock.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <new>
#include <vector>

#include "algorithms/search_engine.h"
#include "python/pybind_common.h"
#include "trajectory/transitions.h"

class RouteIndex;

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
    // Borrowed reference to the key of dense index i, whose node id is `node`; reserve() made
    // room for i.
    PyObject* key(int i, int node) {
        assert(i >= 0 && static_cast<std::size_t>(i) < keys_.size());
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
class CostDictFill final : public ReachedCosts {
public:
    CostDictFill(NodeKeys& keys, CostValues& values, const std::vector<int>& index_to_node)
        : keys_(keys), values_(values), index_to_node_(index_to_node) {}
    void reserve(std::size_t count) override {
        result_ = py::reinterpret_steal<py::object>(_PyDict_NewPresized(static_cast<Py_ssize_t>(count)));
        if (!result_) throw py::error_already_set();
        keys_.reserve(index_to_node_.size());
    }
    void add(int index, double cost) override {
        const int node = index_to_node_[static_cast<std::size_t>(index)];
        py::object value = values_.value(cost);
        if (_PyDict_SetItem_KnownHash(result_.ptr(), keys_.key(index, node), value.ptr(), int_hash(node)) != 0)
            throw py::error_already_set();
    }
    // The dict filled so far; reserve() ran.
    py::dict take() {
        assert(result_);
        return py::reinterpret_steal<py::dict>(result_.release());
    }

private:
    NodeKeys& keys_;
    CostValues& values_;
    const std::vector<int>& index_to_node_;
    py::object result_;  // a dict once reserve() ran
};

template <typename ForEach>
py::dict cost_dict(std::size_t count, NodeKeys& keys, CostValues& values, const std::vector<int>& index_to_node,
                   ForEach for_each) {
    CostDictFill fill(keys, values, index_to_node);
    fill.reserve(count);
    for_each([&fill](int index, double cost) { fill.add(index, cost); });
    return fill.take();
}

// (dense index, cost) pairs as a new dict node id -> float, in the order given.
inline py::dict to_cost_dict(const DenseCosts& costs, NodeKeys& keys, CostValues& values,
                             const std::vector<int>& index_to_node) {
    return cost_dict(costs.size(), keys, values, index_to_node, [&](auto add) {
        for (const auto& [index, cost] : costs) add(index, cost);
    });
}

// Cost dicts of a batch made by copying an earlier dict of the same batch with the same keys.
//
// A dict of a whole road network spends most of its making on key lookups and on rebuilding its
// table twice as it grows (CPython presizes to 2**17 slots at most). A batch of searches that
// each reach every node gives dicts with the same keys in the same order, so every dict after
// the first is a copy of it, which takes the table at its full size in one block, with the new
// values written into the copy's entries in place: no lookup, no rebuild.
//
// Writing the entries needs the layout of CPython 3.12's private key table
// (Include/internal/pycore_dict.h). The module builds for 3.12 only (requires-python in
// pyproject.toml); the layout is also confirmed once at run time on a probe dict, every copy is
// checked (a combined table of general keys, as many entries as values) and every entry's key
// is compared with the key the value belongs to. Whatever does not match makes the dict the
// ordinary way instead.
namespace dict_copies {

// The header of a dict's key table; the hash index of 2**log2_index_bytes bytes follows it,
// then the entries.
struct KeyTableHeader {
    Py_ssize_t refcount;
    std::uint8_t log2_size;
    std::uint8_t log2_index_bytes;
    std::uint8_t kind;  // 0: keys of any type, entries are Entry
    std::uint32_t version;
    Py_ssize_t usable;
    Py_ssize_t entry_count;
};

struct Entry {
    Py_hash_t hash;
    PyObject* key;
    PyObject* value;  // owned
};

constexpr std::uint8_t kGeneralKeys = 0;

// The entries of a dict whose table is combined and holds keys of any type, in dict order, or
// null for any other dict.
inline Entry* entries_of(PyObject* dict, Py_ssize_t expected_count) {
    auto* object = reinterpret_cast<PyDictObject*>(dict);
    if (object->ma_values != nullptr || object->ma_used != expected_count) return nullptr;
    auto* header = reinterpret_cast<KeyTableHeader*>(object->ma_keys);
    if (header->kind != kGeneralKeys || header->entry_count != expected_count) return nullptr;
    char* index = reinterpret_cast<char*>(header) + sizeof(KeyTableHeader);
    return reinterpret_cast<Entry*>(index + (std::size_t(1) << header->log2_index_bytes));
}

// A copy of `model` whose entries hold value_of(cost) (a new reference) in order of the costs,
// or null (nothing raised) when the copy does not list exactly the costs' nodes in their order.
// Called while holding the interpreter lock.
template <typename ValueOf>
py::object copy_with(py::handle model, const DenseCosts& costs, const NodeKeys& keys, ValueOf value_of) {
    assert(PyGILState_Check());
    const auto count = static_cast<Py_ssize_t>(costs.size());
    if (PyDict_GET_SIZE(model.ptr()) != count) return {};
    auto copy = py::reinterpret_steal<py::object>(PyDict_Copy(model.ptr()));
    if (!copy) throw py::error_already_set();
    Entry* entry = entries_of(copy.ptr(), count);
    if (!entry) return {};
    // The model's keys came from keys.key(), which checked each against its node id: an entry
    // holding the very key given for an index is that index's node.
    for (const auto& [index, cost] : costs) {
        if (entry->key != keys.given_key(index)) return {};
        PyObject* replaced = entry->value;
        entry->value = value_of(cost);
        Py_DECREF(replaced);
        ++entry;
    }
    return copy;
}

// A copy of `model` with the costs' values.
inline py::object copy_with_costs(py::handle model, const DenseCosts& costs, const NodeKeys& keys,
                                  CostValues& values) {
    return copy_with(model, costs, keys, [&](double cost) { return values.value(cost).release().ptr(); });
}

// A copy of `model` whose values are all None: copying it takes no reference to a float, and
// replacing its values gives none back (None keeps no count).
inline py::object blank_copy(py::handle model, const DenseCosts& costs, const NodeKeys& keys) {
    return copy_with(model, costs, keys, [](double) { return Py_NewRef(Py_None); });
}

// True when a copied dict's entries are where entries_of finds them, checked once on a probe
// dict: its two entries hold the keys and hashes given, and a value written into an entry is
// what a lookup then finds.
inline bool layout_confirmed() {
    static const bool confirmed = [] {
        py::int_ first(7), second(8);
        py::dict probe;
        probe[first] = py::none();
        probe[second] = py::none();
        auto copy = py::reinterpret_steal<py::object>(PyDict_Copy(probe.ptr()));
        if (!copy) throw py::error_already_set();
        Entry* entries = entries_of(copy.ptr(), 2);
        if (!entries || entries[0].key != first.ptr() || entries[0].hash != 7 || entries[1].key != second.ptr() ||
            entries[1].hash != 8 || entries[1].value != Py_None)
            return false;
        py::float_ written(0.5);
        entries[1].value = written.inc_ref().ptr();
        Py_DECREF(Py_None);
        return PyDict_GetItemWithError(copy.ptr(), second.ptr()) == written.ptr();
    }();
    return confirmed;
}

}  // namespace dict_copies

// The cost dicts of one batch: a dict that lists every node is made as a copy of the batch's
// first such dict when there is one, else the ordinary way. From the second such dict on, the
// copies are of a blank of the first: a copy of the first itself would take a reference to each
// of its floats, and writing the new values would give them back, two passes over all of them.
class BatchCostDicts {
public:
    BatchCostDicts(NodeKeys& keys, CostValues& values, const std::vector<int>& index_to_node)
        : keys_(keys), values_(values), index_to_node_(index_to_node) {}

    py::dict make(const DenseCosts& costs) {
        const bool every_node = costs.size() == index_to_node_.size();
        if (every_node && model_ && dict_copies::layout_confirmed()) {
            if (!blank_) blank_ = dict_copies::blank_copy(model_, costs, keys_);
            py::object copy = dict_copies::copy_with_costs(blank_ ? blank_ : model_, costs, keys_, values_);
            if (copy) return py::reinterpret_steal<py::dict>(copy.release());
        }
        py::dict made = to_cost_dict(costs, keys_, values_, index_to_node_);
        if (every_node && !model_) model_ = made;
        return made;
    }

private:
    NodeKeys& keys_;
    CostValues& values_;
    const std::vector<int>& index_to_node_;
    py::object model_;  // null until a dict lists every node
    py::object blank_;  // the model with every value None, made for the second such dict
};

// path_dict's result: (starts[i], e) -> the ids of the path for every end e in order, [] for none.
// paths[i] holds the paths from starts[i].
py::dict paths_by_pair(const std::vector<int>& starts, const std::vector<int>& ends,
                       const std::vector<PathMap>& paths);

// path_dict_pairwise's result: (starts[i], ends[i]) -> the ids of the path, for each pair that
// has one (paths[i]).
py::dict paths_by_pairwise_pair(const std::vector<int>& starts, const std::vector<int>& ends,
                                const std::vector<PathMap>& paths);

// tavrin_calc's columns by name ("f", "t", "fl", "tl", "gap", "rt"), each a NumPy array.
py::dict transition_columns(const TransitionTable& table);

// RouteIndex.info()'s dict.
py::dict route_index_info(const RouteIndex& index);

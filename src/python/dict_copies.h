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
#pragma once

#include <cstddef>
#include <cstdint>

#include "python/results.h"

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
// Precondition: holds the interpreter lock.
template <typename ValueOf>
py::object copy_with(py::handle model, const DenseCosts& costs, const NodeKeys& keys, ValueOf value_of) {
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

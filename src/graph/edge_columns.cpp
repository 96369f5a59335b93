// Bulk addition of edges given as columns. Every column is converted and checked before the
// first edge is added, so a bad input leaves the graph as it was; then the rows are added as the
// elements of add_edges would be.
#include <unordered_set>

#include "runtime/heap_release.h"

#include "graph/graph_store.h"
#include "interface/columns.h"

namespace {

// The weight columns of one call, by name in the order the mapping gives them.
struct WeightColumns {
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;
};

WeightColumns weight_columns(const py::object& weights, py::ssize_t rows) {
    WeightColumns result;
    if (weights.is_none()) return result;
    if (!py::hasattr(weights, "items"))
        throw py::type_error("weights must map weight names to columns (a dict or a DataFrame), not " +
                             py::str(py::type::handle_of(weights)).cast<std::string>());
    std::unordered_set<std::string> seen;
    for (const py::handle item : weights.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::object>(item).cast<py::tuple>();
        if (pair.size() != 2) throw py::type_error("weights.items() must give (name, column) pairs");
        if (!py::isinstance<py::str>(pair[0]))
            throw py::type_error("weights has the key " + py::repr(pair[0]).cast<std::string>() +
                                 "; weight names are str");
        std::string name = pair[0].cast<std::string>();
        const std::string label = "weights[" + py::repr(pair[0]).cast<std::string>() + "]";
        if (!seen.insert(name).second) throw py::value_error(label + " is given twice");
        py::array column = columns::one_dimensional(pair[1], label);
        columns::check_length(column, label, rows, "start_nodes");
        result.values.push_back(columns::numbers(column, label));
        result.names.push_back(std::move(name));
    }
    return result;
}

}  // namespace

void GraphStore::add_edges_from_arrays(const py::object& start_nodes, const py::object& end_nodes,
                                   const py::object& weights) {
    py::ssize_t rows = 0;
    {
        py::array start_column = columns::one_dimensional(start_nodes, "start_nodes");
        py::array end_column = columns::one_dimensional(end_nodes, "end_nodes");
        rows = start_column.shape(0);
        columns::check_length(end_column, "end_nodes", rows, "start_nodes");
        std::vector<std::int32_t> starts = columns::ids(start_column, "start_nodes");
        std::vector<std::int32_t> ends = columns::ids(end_column, "end_nodes");
        const WeightColumns named = weight_columns(weights, rows);

        std::vector<WeightId> ids;
        for (const std::string& name : named.names) ids.push_back(weight_names::intern(name));
        EdgeBatch batch;
        batch.attrs.resize(starts.size());
        for (std::size_t k = 0; k < ids.size(); ++k)
            for (std::size_t i = 0; i < starts.size(); ++i) batch.attrs[i].emplace(ids[k], named.values[k][i]);
        batch.starts = std::move(starts);
        batch.ends = std::move(ends);
        add_edge_batch(std::move(batch));
    }
    // The converted columns lie below the store's memory in the heap, where a free leaves them
    // resident: a large build hands their pages back.
    if (rows >= kReleasedHeapSize) return_free_heap_pages();
}

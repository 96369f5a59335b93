// Origin-destination queries: the centroid-aware cost matrix and the path dictionaries.
#include <algorithm>

#include "interface/GraphAlgorithmInterface.h"
#include "interface/arguments.h"
#include "interface/batch_runner.h"
#include "ventrel/interrupt.h"
#include "ventrel/matrix_cells.h"

namespace {

// How one end column is read from a row's cost map.
struct EndColumn {
    int node;
    bool centroid;
    std::vector<std::pair<int, double>> entries;  // centroid: (predecessor, edge weight)
};

double cell_value(int start, const EndColumn& end, const CostMap& costs) {
    auto cost_of = [&costs](int node) {
        auto it = costs.find(node);
        return it == costs.end() ? kNoPath : it->second;
    };
    return matrix_cells::cell(start, end.node, [&] {
        return end.centroid ? matrix_cells::centroid_end(end.entries.begin(), end.entries.end(), cost_of)
                            : cost_of(end.node);
    });
}

py::tuple pair_key(int a, int b) { return py::make_tuple(a, b); }

}  // namespace

std::unordered_set<int> GraphAlgorithmInterface::matrix_targets(const std::vector<int>& ends) const {
    // Taken in no particular order, so that no cell depends on which other ends were asked for.
    std::unordered_set<int> targets;
    targets.reserve(ends.size());
    for (int e : ends) {
        if (!is_centroid(e)) {
            targets.insert(e);
            continue;
        }
        auto in_edges = centroid_in_edges.find(e);
        if (in_edges != centroid_in_edges.end())
            for (const auto& entry : in_edges->second) targets.insert(entry.first);
    }
    return targets;
}

ViewRef<DenseView> GraphAlgorithmInterface::matrix_view(const std::string& weight_name) const {
    // The matrix weighs each ordinary edge by its value of the name, 1.0 where it has none. A
    // name no edge carries is then the hop-count view itself. A full name's dense view lists the
    // same arcs when it lists no centroid edge, in another order: a target-set search finds the
    // same costs in any order, unless a negative weight lets a settled target fall again.
    // The choice is kept with the view, so the rows are looked at once per edit, not per call.
    return matrix_views_.share(edit_epoch(), weight_name, [&]() -> ViewRef<DenseView> {
        if (carried_by_no_edge(weight_name)) return get_not_full_weight_map();
        const int k = full_weight_position(weight_name);
        if (k >= 0 && full_weight_rows_are_ordinary(k)) {
            ViewRef<DenseView> dense = dense_view_for(weight_name);
            if (!dense->negative_weights) return dense;
        }
        return std::make_shared<const DenseView>(ordinary_edge_rows([&weight_name](const AttributeMap& attrs) {
            return attrs.value_or(weight_name, 1.0);
        }));
    });
}

OwnRow GraphAlgorithmInterface::centroid_start_row(int start, const std::string& weight_name) const {
    OwnRow row;
    if (!is_centroid(start)) return row;
    row.index = node_to_index.at(start);
    auto out_edges = centroid_out_edges.find(start);
    if (out_edges == centroid_out_edges.end()) return row;
    for (const auto& [head, attrs] : out_edges->second) {
        double weight = attrs.value_or(weight_name, 1.0);
        row.arcs.push_back({node_to_index.at(head), weight});
        row.negative_weights = row.negative_weights || weight < 0.0;
    }
    return row;
}

py::array_t<double> GraphAlgorithmInterface::cost_matrix(const py::object& starts,
                                                         const py::object& ends,
                                                         const py::object& method,
                                                         const py::object& cut_off,
                                                         const py::object& weight_name,
                                                         const py::object& num_thread) {
    std::vector<int> start_ids = args::to_ids(starts);
    std::vector<int> end_ids = args::to_ids(ends);
    std::string name = args::to_string(weight_name);
    // Held from here on: the arguments still to convert may run Python code.
    const ReadingCall reading(*this);
    std::unordered_set<int> targets = matrix_targets(end_ids);
    ViewRef<DenseView> view = matrix_view(name);

    const auto rows = static_cast<py::ssize_t>(start_ids.size());
    const auto cols = static_cast<py::ssize_t>(end_ids.size());
    py::array_t<double> matrix({rows, cols});
    std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    if (start_ids.empty()) return matrix;

    std::string method_name = args::to_string(method);
    double limit = args::to_double(cut_off);
    std::vector<EndColumn> columns;
    columns.reserve(end_ids.size());
    for (int e : end_ids) {
        EndColumn column{e, is_centroid(e), {}};
        auto in_edges = centroid_in_edges.find(e);
        if (column.centroid && in_edges != centroid_in_edges.end())
            for (const auto& [p, attrs] : in_edges->second)
                column.entries.emplace_back(p, attrs.value_or(name, 1.0));
        columns.push_back(std::move(column));
    }

    // A row is written as soon as its start's costs are in, and their map dropped then; workers
    // run at most a chunk of 10 x num_thread starts ahead of the rows written, so that about one
    // chunk of per-start cost maps exists at a time. The same threads serve every row.
    const std::size_t chunk = 10 * workers;
    const bool search = args::is_dijkstra(method_name);
    auto cells = matrix.mutable_unchecked<2>();
    std::vector<CostMap> costs(start_ids.size());
    const SpareTablesDropped spare_tables(*this);
    batch::run_in_order(start_ids.size(), search ? workers : 1, [&](std::size_t r) {
        if (!search) return;
        const int start = start_ids[r];
        const OwnRow own_row = centroid_start_row(start, name);
        costs[r] = target_set_costs(*view, {start}, targets, limit, name, own_row.index < 0 ? nullptr : &own_row);
    }, [&](std::size_t r) {
        interrupt::Poll poll;  // a row may have many columns
        for (std::size_t c = 0; c < columns.size(); ++c) {
            poll.step();
            cells(r, c) = cell_value(start_ids[r], columns[c], costs[r]);
        }
        CostMap().swap(costs[r]);
    }, chunk);
    return matrix;
}

py::dict GraphAlgorithmInterface::path_dict(const py::object& starts, const py::object& ends,
                                            const py::object& method, const py::object& cut_off,
                                            const py::object& weight_name,
                                            const py::object& num_thread) {
    std::vector<int> start_ids = args::to_ids(starts);
    std::vector<int> end_ids = args::to_ids(ends);
    // The order in which multi_multi_source_path converts the rest, so a failing one is named alike.
    std::string method_name = args::to_string(method);
    double limit = args::to_double(cut_off);
    std::string name = args::to_string(weight_name);
    std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    std::vector<PathMap> paths = paths_to_ends_batch(start_ids, end_ids, method_name, limit, name, workers);
    py::dict result;
    interrupt::Poll poll(interrupt::Poll::kCostlySteps);  // a list of a path's ids per step
    for (std::size_t i = 0; i < start_ids.size(); ++i) {
        for (int e : end_ids) {
            poll.step();
            auto found = paths[i].find(e);
            result[pair_key(start_ids[i], e)] =
                found == paths[i].end() ? py::list() : py::cast(found->second);
        }
    }
    return result;
}

py::dict GraphAlgorithmInterface::path_dict_pairwise(const py::object& starts, const py::object& ends,
                                                     const py::object& method,
                                                     const py::object& weight_name,
                                                     const py::object& num_thread) {
    std::vector<int> start_ids = args::to_ids(starts);
    std::vector<int> end_ids = args::to_ids(ends);
    std::string method_name = args::to_string(method);
    std::string name = args::to_string(weight_name);
    std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    if (end_ids.size() < start_ids.size())
        throw py::value_error("path_dict_pairwise needs an end for every start: got " +
                              std::to_string(start_ids.size()) + " starts and " +
                              std::to_string(end_ids.size()) + " ends");

    const ReadingCall reading(*this);
    ViewRef<RouteViews> views = route_views(name);
    std::vector<PathMap> paths(start_ids.size());
    if (args::is_dijkstra(method_name)) {
        const SpareTablesDropped spare_tables(*this);
        batch::run(start_ids.size(), workers, [&](std::size_t i) {
            paths[i] = bidirectional_dijkstra(views->reverse, views->forward, {start_ids[i]}, end_ids[i], kInfinity)
                           .paths;
        });
    }
    py::dict result;
    interrupt::Poll poll(interrupt::Poll::kCostlySteps);  // a list of a path's ids per step
    for (std::size_t i = 0; i < start_ids.size(); ++i) {
        poll.step();
        for (const auto& entry : paths[i]) result[pair_key(start_ids[i], end_ids[i])] = py::cast(entry.second);
    }
    return result;
}

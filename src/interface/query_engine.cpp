#include "interface/query_engine.h"

#include <cassert>
#include <stdexcept>

#include "runtime/interrupt.h"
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

}  // namespace

DenseCosts SpareCosts::take() {
    std::lock_guard<std::mutex> lock(mutex_);
    if (spare_.empty()) return {};
    DenseCosts costs = std::move(spare_.back());
    spare_.pop_back();
    return costs;
}

void SpareCosts::give_back(DenseCosts& costs) {
    std::lock_guard<std::mutex> lock(mutex_);
    spare_.push_back(std::move(costs));
}

// ---- single queries ----

namespace {

// A single query: search(view) over the query's weight view, while the graph is marked as read;
// an empty Result for any other method than Dijkstra.
template <typename Result, typename Search>
Result single_query(const QueryEngine& graph, const SearchArguments<std::vector<int>>& query, Search search) {
    const GraphStore::ReadingCall reading(graph);
    ViewRef<DenseView> view = graph.dense_view_for(query.weight_name);
    if (!is_dijkstra(query.method)) return Result();
    return search(*view);
}

}  // namespace

PathMap QueryEngine::multi_source_path(const SearchArguments<std::vector<int>>& query) const {
    return single_query<PathMap>(*this, query, [&](const DenseView& view) {
        return multi_source_dijkstra_path_threading(view, query.items, query.target, query.cut_off, query.weight_name);
    });
}

dis_and_path QueryEngine::multi_source_all(const SearchArguments<std::vector<int>>& query) const {
    return single_query<dis_and_path>(*this, query, [&](const DenseView& view) {
        return multi_source_dijkstra_threading(view, query.items, query.target, query.cut_off, query.weight_name);
    });
}

PathMap QueryEngine::single_source_path(const SearchArguments<std::vector<int>>& query) const {
    return single_query<PathMap>(*this, query, [&](const DenseView& view) {
        return multi_source_dijkstra_path(view, query.items, query.target, query.cut_off, query.weight_name);
    });
}

dis_and_path QueryEngine::single_source_all(const SearchArguments<std::vector<int>>& query) const {
    return single_query<dis_and_path>(*this, query, [&](const DenseView& view) {
        return multi_source_dijkstra(view, query.items, query.target, query.cut_off, query.weight_name);
    });
}

std::pair<double, std::vector<int>> QueryEngine::shortest_path_all(int source, int target,
                                                                   const std::string& weight_name) const {
    const ReadingCall reading(*this);
    return single_source_to_target(source, target, weight_name);
}

// ---- batches ----

std::vector<RouteTree> QueryEngine::single_source_tree_batch(std::vector<int> starts, double cut_off,
                                                             const std::string& weight_name,
                                                             std::size_t workers) const {
    // Route caches live as long as the graph, and what a worker thread allocates stays in its
    // malloc arena once freed (a trim never hands back an arena's free top). So the calling
    // thread copies each result made on a worker as soon as it is ready and drops the worker's,
    // and workers run at most kResultsAheadPerWorker items each ahead of the copies: an arena
    // then never holds more than a few results.
    constexpr std::size_t kResultsAheadPerWorker = 2;
    const std::size_t count = starts.size();
    const ReadingCall reading(*this);
    ViewRef<DenseView> view = dense_view_for(weight_name);
    std::vector<RouteTree> found(count), kept(count);
    std::vector<char> made_on_worker(count, 0);  // else on the calling thread: moved, not copied
    const SpareTablesDropped spare_tables(*this);
    batch::run_in_order(count, workers, [&](std::size_t i) {
        found[i] = single_source_tree(*view, starts[i], cut_off, weight_name);
        made_on_worker[i] = interrupt::on_worker_thread();
    }, [&](std::size_t i) {
        if (made_on_worker[i])
            kept[i] = found[i];  // a few flat arrays: copied in a blink
        else
            kept[i] = std::move(found[i]);
        found[i] = RouteTree();
    }, kResultsAheadPerWorker * workers);
    return kept;
}

std::vector<PathMap> QueryEngine::paths_to_ends_batch(std::vector<int> starts, const std::vector<int>& ends,
                                                      const std::string& method, double cut_off,
                                                      const std::string& weight_name, std::size_t workers) const {
    SearchArguments<std::vector<int>> query;
    query.items = std::move(starts);
    query.method = method;
    query.cut_off = cut_off;
    query.weight_name = weight_name;
    return run_search_batch<PathMap>(query, workers,
        [this, &ends](const DenseView& view, const std::vector<int>& sources, const auto& q) {
            return multi_source_dijkstra_paths_to(view, sources, ends, q.cut_off, q.weight_name);
        });
}

std::vector<PathMap> QueryEngine::pairwise_paths(const std::vector<int>& starts, const std::vector<int>& ends,
                                                 const std::string& method, const std::string& weight_name,
                                                 std::size_t workers) const {
    assert(ends.size() >= starts.size());
    const ReadingCall reading(*this);
    ViewRef<RouteViews> views = route_views(weight_name);
    std::vector<PathMap> paths(starts.size());
    if (!is_dijkstra(method)) return paths;
    const SpareTablesDropped spare_tables(*this);
    batch::run(starts.size(), workers, [&](std::size_t i) {
        paths[i] = bidirectional_dijkstra(views->reverse, views->forward, {starts[i]}, ends[i], kInfinity).paths;
    });
    return paths;
}

// ---- cost matrix ----

std::unordered_set<int> QueryEngine::matrix_targets(const std::vector<int>& ends) const {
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

ViewRef<DenseView> QueryEngine::matrix_view(const std::string& weight_name) const {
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

OwnRow QueryEngine::centroid_start_row(int start, const std::string& weight_name) const {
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

void QueryEngine::cost_matrix(const std::vector<int>& start_ids, const std::vector<int>& end_ids,
                              const std::string& method, double cut_off, const std::string& weight_name,
                              std::size_t workers, double* cells) const {
    const ReadingCall reading(*this);
    std::unordered_set<int> targets = matrix_targets(end_ids);
    ViewRef<DenseView> view = matrix_view(weight_name);
    if (start_ids.empty()) return;

    std::vector<EndColumn> columns;
    columns.reserve(end_ids.size());
    for (int e : end_ids) {
        EndColumn column{e, is_centroid(e), {}};
        auto in_edges = centroid_in_edges.find(e);
        if (column.centroid && in_edges != centroid_in_edges.end())
            for (const auto& [p, attrs] : in_edges->second)
                column.entries.emplace_back(p, attrs.value_or(weight_name, 1.0));
        columns.push_back(std::move(column));
    }

    // A row is written as soon as its start's costs are in, and their map dropped then; workers
    // run at most a chunk of 10 x num_thread starts ahead of the rows written, so that about one
    // chunk of per-start cost maps exists at a time. The same threads serve every row.
    const std::size_t chunk = 10 * workers;
    const bool search = is_dijkstra(method);
    const std::size_t width = columns.size();
    std::vector<CostMap> costs(start_ids.size());
    const SpareTablesDropped spare_tables(*this);
    batch::run_in_order(start_ids.size(), search ? workers : 1, [&](std::size_t r) {
        if (!search) return;
        const int start = start_ids[r];
        const OwnRow own_row = centroid_start_row(start, weight_name);
        costs[r] = target_set_costs(*view, {start}, targets, cut_off, weight_name,
                                    own_row.index < 0 ? nullptr : &own_row);
    }, [&](std::size_t r) {
        interrupt::Poll poll;  // a row may have many columns
        for (std::size_t c = 0; c < width; ++c) {
            poll.step();
            cells[r * width + c] = cell_value(start_ids[r], columns[c], costs[r]);
        }
        CostMap().swap(costs[r]);
    }, chunk);
}

// ---- k shortest simple paths ----

std::vector<std::vector<int>> QueryEngine::k_shortest_paths(int source, int target, int k,
                                                            const std::string& weight_name) const {
    // A negative count would otherwise enumerate every simple path of the graph.
    if (k < 0) throw std::invalid_argument("num must be a non-negative number of paths, got " + std::to_string(k));
    const ReadingCall reading(*this);
    return shortest_simple_paths_few(source, target, k, weight_name);
}

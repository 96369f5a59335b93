// The query layer's native part: picks the weight view, runs the engine on the calling thread or
// on worker threads, and hands results over in item order. Arguments arrive converted; results
// leave as native values, for the embedding program to shape.
#pragma once

#include <memory>
#include <mutex>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algorithms/search_engine.h"
#include "runtime/batch_runner.h"

class RouteIndex;
struct RouteIndexSource;

// The one search method there is; any other value yields empty results without an error.
inline bool is_dijkstra(const std::string& method) { return method == "Dijkstra"; }

// The arguments shared by the Dijkstra-family queries, in parameter order. Items: one start per
// batch item (std::vector<int>) or one start set per item (std::vector<std::vector<int>>).
template <typename Items>
struct SearchArguments {
    Items items;
    std::string method;
    int target = kNoTarget;
    double cut_off = kInfinity;
    std::string weight_name;
};

// The sources of one batch item: a single start, or a start set.
inline std::vector<int> item_sources(const std::vector<int>& items, std::size_t i) { return {items[i]}; }
inline const std::vector<int>& item_sources(const std::vector<std::vector<int>>& items, std::size_t i) {
    return items[i];
}

class QueryEngine : public SearchEngine {
public:
    // ---- single queries (items: the start set) ----
    PathMap multi_source_path(const SearchArguments<std::vector<int>>& query) const;
    dis_and_path multi_source_all(const SearchArguments<std::vector<int>>& query) const;
    // The same from a single start (items: that start alone).
    PathMap single_source_path(const SearchArguments<std::vector<int>>& query) const;
    dis_and_path single_source_all(const SearchArguments<std::vector<int>>& query) const;
    std::pair<double, std::vector<int>> shortest_path_all(int source, int target, const std::string& weight_name) const;

    // ---- batch queries, results in item order ----
    template <typename Items>
    std::vector<PathMap> path_batch(const SearchArguments<Items>& query, std::size_t workers) const {
        return run_search_batch<PathMap>(query, workers, [this](const DenseView& view, const std::vector<int>& sources,
                                                                const SearchArguments<Items>& q) {
            return multi_source_dijkstra_path_threading(view, sources, q.target, q.cut_off, q.weight_name);
        });
    }
    template <typename Items>
    std::vector<dis_and_path> all_batch(const SearchArguments<Items>& query, std::size_t workers) const {
        return run_search_batch<dis_and_path>(query, workers, [this](const DenseView& view,
                                                                     const std::vector<int>& sources,
                                                                     const SearchArguments<Items>& q) {
            return multi_source_dijkstra_threading(view, sources, q.target, q.cut_off, q.weight_name);
        });
    }
    // Calls consume(i, costs, view) on the calling thread for every item in item order, while the
    // workers search the later items; each item's costs are handed to a later search once consumed.
    // Without the Dijkstra method every item's costs are empty.
    template <typename Items, typename Consume>
    void cost_batch(const SearchArguments<Items>& query, std::size_t workers, Consume&& consume) const;

    // multi_single_source_all for native callers, each result as a tree (single_source_tree):
    // one per start on its own, in start order, with the "Dijkstra" method and no target. The
    // trees are made in the calling thread's memory, for route caches to keep.
    std::vector<RouteTree> single_source_tree_batch(std::vector<int> starts, double cut_off,
                                                    const std::string& weight_name, std::size_t workers) const;
    // multi_multi_source_path keeping only the given ends: the paths from each start on its own
    // to those ends, in start order, with no target.
    std::vector<PathMap> paths_to_ends_batch(std::vector<int> starts, const std::vector<int>& ends,
                                             const std::string& method, double cut_off,
                                             const std::string& weight_name, std::size_t workers) const;
    // The cheapest path from starts[i] to ends[i] for every i (a map empty or with the one end);
    // ends has at least as many entries as starts.
    std::vector<PathMap> pairwise_paths(const std::vector<int>& starts, const std::vector<int>& ends,
                                        const std::string& method, const std::string& weight_name,
                                        std::size_t workers) const;

    // ---- cost matrix ----
    // Writes the starts x ends cells in row-major order to `cells`.
    void cost_matrix(const std::vector<int>& starts, const std::vector<int>& ends, const std::string& method,
                     double cut_off, const std::string& weight_name, std::size_t workers, double* cells) const;

    // ---- k shortest simple paths ----
    // Throws invalid_argument for a negative count.
    std::vector<std::vector<int>> k_shortest_paths(int source, int target, int k, const std::string& weight_name) const;

    // ---- route index (src/route_index) ----
    // What an index takes from the graph, read in one go; the build needs nothing else, so it
    // may run while the graph changes. Throws invalid_argument for a weight name no edge carries
    // ("" weighs every edge 1.0).
    RouteIndexSource route_index_source(std::string weight_name) const;
    // Takes the source and builds from it. Throws invalid_argument as route_index_source does, or
    // for a negative or NaN weight.
    std::unique_ptr<RouteIndex> route_index(std::string weight_name, std::size_t workers) const;

private:
    // Runs search(view, sources, query) for every item on worker threads; results in item order.
    template <typename Slot, typename Items, typename Search>
    std::vector<Slot> run_search_batch(const SearchArguments<Items>& query, std::size_t workers, Search search) const {
        const ReadingCall reading(*this);
        ViewRef<DenseView> view = dense_view_for(query.weight_name);
        std::vector<Slot> results(query.items.size());
        if (!is_dijkstra(query.method)) return results;
        const SpareTablesDropped spare_tables(*this);
        batch::run(query.items.size(), workers, [&](std::size_t i) {
            results[i] = search(*view, item_sources(query.items, i), query);
        });
        return results;
    }

    // The cost-matrix view: the ordinary edges, weighing the attribute's value or 1.0.
    ViewRef<DenseView> matrix_view(const std::string& weight_name) const;
    // A centroid start's own out-edges, which only its own search may use; none for other starts.
    OwnRow centroid_start_row(int start, const std::string& weight_name) const;
    // Ordinary ends, and the predecessors of centroid ends in place of those ends.
    std::unordered_set<int> matrix_targets(const std::vector<int>& ends) const;
};

// Native results whose consumer is done with them, kept for later searches of the same batch to
// fill: a batch then faults in the memory of the few results in flight, not of one per item.
class SpareCosts {
public:
    DenseCosts take();
    void give_back(DenseCosts& costs);

private:
    std::mutex mutex_;
    std::vector<DenseCosts> spare_;
};

template <typename Items, typename Consume>
void QueryEngine::cost_batch(const SearchArguments<Items>& query, std::size_t workers, Consume&& consume) const {
    const ReadingCall reading(*this);
    ViewRef<DenseView> view = dense_view_for(query.weight_name);
    const std::size_t count = query.items.size();
    std::vector<DenseCosts> results(count);
    SpareCosts spare;
    auto hand_over = [&](std::size_t i) {
        consume(i, results[i], *view);
        spare.give_back(results[i]);
    };
    if (!is_dijkstra(query.method)) {
        for (std::size_t i = 0; i < count; ++i) hand_over(i);
        return;
    }
    const SpareTablesDropped spare_tables(*this);
    batch::run_in_order(count, workers, [&](std::size_t i) {
        results[i] = multi_source_dijkstra_cost_threading(*view, item_sources(query.items, i), query.target,
                                                          query.cut_off, query.weight_name, spare.take());
    }, hand_over);
}

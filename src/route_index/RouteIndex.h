// A contraction hierarchy of one weight of a graph, with the centroid edges beside it: a
// self-contained snapshot that answers cost matrices, pair costs and paths without the graph.
#pragma once

#include <chrono>
#include <cstdint>
#include <limits>
#include <memory>
#include <string>
#include <string_view>
#include <unordered_map>
#include <utility>
#include <vector>

#include "algorithms/scratch_pool.h"
#include "route_index/hierarchy.h"
#include "route_index/upward_search.h"
#include "runtime/progress.h"

class RouteIndex {
public:
    // ---- native queries (dense results; -1.0 and +infinity as the cost matrix has them) ----
    // They keep no state but the scratch pool, so any number may run at once on one index.
    // Writes the len(starts) x len(ends) cells in row-major order to `cells`; counts rows.
    void cost_matrix(const std::vector<int>& starts, const std::vector<int>& ends, double cut_off,
                     std::size_t workers, double* cells,
                     progress::Counter& progress = progress::discarded()) const;
    // The matrix cell (starts[i], ends[i]) under an infinite cut-off for every i; counts pairs.
    std::vector<double> pair_costs(const std::vector<int>& starts, const std::vector<int>& ends,
                                   std::size_t workers, progress::Counter& progress = progress::discarded()) const;
    // The matrix cell (start, end) under an infinite cut-off and the node ids of a cheapest
    // path; the path is empty when there is none.
    std::pair<double, std::vector<int>> shortest_path(int start, int end) const;

    // ---- saved state ----
    std::string to_bytes() const;
    // Throws state_io::StateError (an invalid_argument) for bytes that are not a whole, consistent index of this format.
    static std::unique_ptr<RouteIndex> from_bytes(std::string_view state);

    std::size_t node_count() const { return index_to_node.size(); }
    int dense_index(int node) const {
        auto it = node_to_index.find(node);
        return it == node_to_index.end() ? -1 : it->second;
    }
    std::size_t memory_bytes() const;

    std::string weight_name;
    double build_seconds = 0.0;
    std::uint64_t graph_arcs = 0;  // ordinary edges plus centroid edges
    std::vector<int> index_to_node;
    std::unordered_map<int, int> node_to_index;
    std::vector<char> centroid;         // by dense index
    PackedDenseRows centroid_out = PackedDenseRows::empty();  // row c: the out-edges of centroid c
    PackedDenseRows centroid_in = PackedDenseRows::empty();   // row c: the in-edges of centroid c, head: the tail
    ContractionHierarchy hierarchy;

private:
    // Cost between two known, different nodes by dense index; with `path`, also its node ids.
    double pair_search(int start, int end, std::vector<int>* path) const;
    // The cell (start, end) by node id, as pair_costs gives it; with `path`, the node ids of a path
    // when there is one.
    double pair_cell(int start, int end, std::vector<int>* path) const;

    mutable ScratchPool<UpwardSearch> searches_;
};

// What an index takes from a graph: the numbering, the centroids and their edges in `index`, and
// the ordinary edges under the index's weight. Nothing in it refers to the graph.
struct RouteIndexSource {
    std::unique_ptr<RouteIndex> index;
    DenseRows rows;  // by dense index: the ordinary out-edges
    std::chrono::steady_clock::time_point started = std::chrono::steady_clock::now();
};

// Checks the weights (invalid_argument for a negative or NaN one) and contracts; counts the
// contracted nodes.
std::unique_ptr<RouteIndex> build_route_index(RouteIndexSource source, std::size_t workers,
                                              progress::Counter& progress = progress::discarded());

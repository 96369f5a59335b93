#include <algorithm>

#include "algorithms/GraphAlgorithms.h"
#include "algorithms/search_scratch.h"
#include "ventrel/python_results.h"

namespace {

// The graph's scratch tables for the length of one search; put back even if the search fails.
class ScratchLease {
public:
    ScratchLease(const GraphAlgorithms& graph, bool record_paths) : lease_(graph.dense_scratch().borrow()) {
        lease_->begin(static_cast<std::size_t>(graph.node_count), record_paths);
    }
    ~ScratchLease() { lease_->end(); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    DenseScratch& operator*() { return *lease_; }
    DenseScratch* operator->() { return &*lease_; }

private:
    ScratchPool<DenseScratch>::Lease lease_;
};

// The path to v becomes the path to u followed by v (copied eagerly, so every node's path is
// ready without a predecessor walk).
inline void extend_path(DenseScratch& scratch, int u, int v, int v_node) {
    std::vector<int>& to_v = scratch.path(v);
    to_v = scratch.path(u);
    to_v.push_back(v_node);
}

// Dijkstra over a view whose weights are all 1.0, done level by level: each level is taken
// in ascending dense index, which is the order in which the heap would hand those nodes
// out, so costs, paths and the early stop are exactly those of the heap search.
void unit_weight_search(const GraphAlgorithms& graph, const DenseView& g,
                        const std::vector<int>& sources, int target, double cut_off,
                        DenseScratch& scratch, bool record_paths) {
    const int* const index_to_node = graph.index_to_node.data();
    std::vector<int>& level = scratch.level;
    std::vector<int>& next_level = scratch.next_level;
    level.clear();
    for (int s : sources) {
        int i = graph.dense_index(s);
        if (i < 0) continue;
        if (scratch.distance(i) != 0.0) level.push_back(i);
        scratch.set_distance(i, 0.0);
        if (record_paths) scratch.path(i) = {s};
    }
    const std::size_t rows = g.rows();
    for (double d = 0.0; !level.empty(); d += 1.0) {
        std::sort(level.begin(), level.end());
        next_level.clear();
        const double nd = d + 1.0;
        for (int u : level) {
            if (index_to_node[u] == target) return;
            if (d > cut_off) continue;
            if (static_cast<std::size_t>(u) >= rows) continue;
            for (std::size_t a = g.offsets[u], end = g.offsets[u + 1]; a < end; ++a) {
                const int v = g.heads[a];
                if (scratch.distance(v) > nd) {
                    scratch.set_distance(v, nd);
                    next_level.push_back(v);
                    if (record_paths) extend_path(scratch, u, v, index_to_node[v]);
                }
            }
        }
        level.swap(next_level);
    }
}

// The search shared by the whole family, optionally recording paths.
void dense_dijkstra(const GraphAlgorithms& graph, const DenseView& g,
                    const std::vector<int>& sources, int target, double cut_off,
                    DenseScratch& scratch, bool record_paths) {
    if (g.unit_weights) return unit_weight_search(graph, g, sources, target, cut_off, scratch, record_paths);
    IndexHeap& heap = scratch.heap;
    const int* const index_to_node = graph.index_to_node.data();
    for (int s : sources) {
        int i = graph.dense_index(s);
        if (i < 0) continue;
        scratch.set_distance(i, 0.0);
        heap.push_or_decrease(i);
        if (record_paths) scratch.path(i) = {s};
    }
    const std::size_t rows = g.rows();
    const std::size_t* const offsets = g.offsets.data();
    const int* const heads = g.heads.data();
    const double* const weights = g.weights.data();
    while (!heap.empty()) {
        const int u = heap.pop();
        const double d = scratch.distance(u);
        if (index_to_node[u] == target) break;
        if (d > cut_off) continue;
        if (static_cast<std::size_t>(u) >= rows) continue;
        for (std::size_t a = offsets[u], end = offsets[u + 1]; a < end; ++a) {
            const int v = heads[a];
            const double nd = d + weights[a];
            if (scratch.distance(v) > nd) {
                scratch.set_distance(v, nd);
                heap.push_or_decrease(v);
                if (record_paths) extend_path(scratch, u, v, index_to_node[v]);
            }
        }
    }
}

// Reached within the (inclusive) cut-off.
inline bool is_reported(double distance, double cut_off) {
    return distance <= kMaxFiniteCost && distance <= cut_off;
}

bool contains(const std::vector<int>& ids, int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

// Runs the search with paths; calls emit(dense index, distance, path) per reported node in
// ascending dense index.
template <typename Emit>
void search_with_paths(const GraphAlgorithms& graph, const DenseView& g,
                       const std::vector<int>& sources, int target, double cut_off, Emit emit) {
    const std::size_t n = static_cast<std::size_t>(graph.node_count);
    ScratchLease scratch(graph, true);
    dense_dijkstra(graph, g, sources, target, cut_off, *scratch, true);
    for (int i : scratch->reached_in_order(n))
        if (is_reported(scratch->distance(i), cut_off)) emit(i, scratch->distance(i), std::move(scratch->path(i)));
}

}  // namespace

py::dict GraphAlgorithms::multi_source_dijkstra_cost(const DenseView& g,
                                                     const std::vector<int>& sources,
                                                     const int& target, const double& cut_off,
                                                     const std::string& weight_name) const {
    // Ascending dense index, so the dict lists nodes in the order they were numbered.
    DenseCosts costs = multi_source_dijkstra_cost_threading(g, sources, target, cut_off, weight_name);
    return to_cost_dict(costs, index_to_node);
}

DenseCosts GraphAlgorithms::multi_source_dijkstra_cost_threading(const DenseView& g,
                                                                 const std::vector<int>& sources,
                                                                 const int& target,
                                                                 const double& cut_off,
                                                                 const std::string&) const {
    const std::size_t n = static_cast<std::size_t>(node_count);
    ScratchLease scratch(*this, false);
    dense_dijkstra(*this, g, sources, target, cut_off, *scratch, false);
    const std::vector<int>& reached = scratch->reached_in_order(n);
    DenseCosts costs;
    costs.reserve(reached.size());
    for (int i : reached)
        if (is_reported(scratch->distance(i), cut_off)) costs.emplace_back(i, scratch->distance(i));
    return costs;
}

PathMap GraphAlgorithms::multi_source_dijkstra_path(const DenseView& g,
                                                    const std::vector<int>& sources, int target,
                                                    double cut_off, std::string) const {
    if (contains(sources, target)) return PathMap{{target, {target}}};
    PathMap paths;
    search_with_paths(*this, g, sources, target, cut_off,
                      [&](std::size_t i, double, std::vector<int>&& path) {
                          paths.emplace(index_to_node[i], std::move(path));
                      });
    return paths;
}

PathMap GraphAlgorithms::multi_source_dijkstra_path_threading(const DenseView& g,
                                                              const std::vector<int>& sources,
                                                              int target, double cut_off,
                                                              std::string weight_name) const {
    return multi_source_dijkstra_path(g, sources, target, cut_off, std::move(weight_name));
}

dis_and_path GraphAlgorithms::multi_source_dijkstra(const DenseView& g,
                                                    const std::vector<int>& sources, int target,
                                                    double cut_off, std::string) const {
    dis_and_path result;
    if (contains(sources, target)) {
        result.cost.emplace(target, 0.0);
        result.paths.emplace(target, std::vector<int>{target});
        return result;
    }
    search_with_paths(*this, g, sources, target, cut_off,
                      [&](std::size_t i, double distance, std::vector<int>&& path) {
                          result.cost.emplace(index_to_node[i], distance);
                          result.paths.emplace(index_to_node[i], std::move(path));
                      });
    return result;
}

dis_and_path GraphAlgorithms::multi_source_dijkstra_threading(const DenseView& g,
                                                              const std::vector<int>& sources,
                                                              int target, double cut_off,
                                                              std::string weight_name) const {
    return multi_source_dijkstra(g, sources, target, cut_off, std::move(weight_name));
}

CostMap GraphAlgorithms::multi_source_dijkstra_cost_centroid(const DenseView& g,
                                                             const std::vector<int>& sources,
                                                             const std::unordered_set<int>& targets,
                                                             double cut_off,
                                                             const std::string&) const {
    ScratchLease scratch(*this, false);
    IndexHeap& heap = scratch->heap;

    // Pending targets: a flag per dense index and a count give the set's early stop cheaply.
    StampedTable<char>& pending = scratch->pending;
    pending.reset(static_cast<std::size_t>(node_count));
    std::size_t pending_count = 0;
    for (int t : targets) {
        int i = dense_index(t);
        if (i >= 0 && !pending.has(i)) {
            pending.set(i, 1);
            ++pending_count;
        }
    }
    auto settle = [&](int i) {
        if (!pending.has(i)) return false;
        pending.erase(i);
        return --pending_count == 0;
    };

    bool all_settled = pending_count == 0;
    for (int s : sources) {
        if (all_settled) break;
        int i = dense_index(s);
        if (i < 0) continue;
        scratch->set_distance(i, 0.0);
        heap.push_or_decrease(i);
        all_settled = settle(i);
    }
    const std::size_t rows = g.rows();
    while (!all_settled && !heap.empty()) {
        const int u = heap.pop();
        const double d = scratch->distance(u);
        if (d > cut_off) continue;
        if (settle(u)) break;
        if (static_cast<std::size_t>(u) >= rows) continue;
        for (std::size_t a = g.offsets[u], end = g.offsets[u + 1]; a < end; ++a) {
            const int v = g.heads[a];
            const double nd = d + g.weights[a];
            if (scratch->distance(v) > nd) {
                scratch->set_distance(v, nd);
                heap.push_or_decrease(v);
            }
        }
    }

    CostMap costs;
    costs.reserve(targets.size());
    for (int t : targets) {
        int i = dense_index(t);
        double c = i < 0 ? kNoPath : scratch->distance(i);
        costs.emplace(t, (i >= 0 && cut_off >= c) ? c : kNoPath);
    }
    return costs;
}

#include <algorithm>
#include <functional>
#include <limits>
#include <queue>

#include "algorithms/GraphAlgorithms.h"
#include "ventrel/python_results.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();

// Smallest (distance, dense index) first: equal distances leave in ascending index.
using DenseHeap = std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>,
                                      std::greater<std::pair<double, int>>>;

struct DenseSearchResult {
    std::vector<double> distance;
    std::vector<std::vector<int>> path;  // empty unless paths are recorded
};

// The search shared by the whole family; paths are copied eagerly on every relaxation.
template <bool kRecordPaths>
DenseSearchResult dense_dijkstra(const GraphAlgorithms& graph, const DenseAdjacency& g,
                                 const std::vector<int>& sources, int target, double cut_off) {
    const std::size_t n = static_cast<std::size_t>(graph.node_count);
    DenseSearchResult result;
    result.distance.assign(n, kInfinity);
    if (kRecordPaths) result.path.resize(n);
    std::vector<double>& distance = result.distance;

    DenseHeap heap;
    for (int s : sources) {
        int i = graph.dense_index(s);
        if (i < 0) continue;
        distance[i] = 0.0;
        heap.emplace(0.0, i);
        if (kRecordPaths) result.path[i] = {s};
    }
    const std::size_t rows = g.size();
    while (!heap.empty()) {
        auto [d, u] = heap.top();
        heap.pop();
        if (d > distance[u]) continue;
        if (graph.index_to_node[u] == target) break;
        if (d > cut_off) continue;
        if (static_cast<std::size_t>(u) >= rows) continue;
        for (const auto& [v, w] : g[u]) {
            double nd = d + w;
            if (distance[v] > nd) {
                distance[v] = nd;
                heap.emplace(nd, v);
                if (kRecordPaths) {
                    std::vector<int>& to_v = result.path[v];
                    to_v = result.path[u];
                    to_v.push_back(graph.index_to_node[v]);
                }
            }
        }
    }
    return result;
}

// Reached within the (inclusive) cut-off.
inline bool is_reported(double distance, double cut_off) {
    return distance <= kMaxFiniteCost && distance <= cut_off;
}

bool contains(const std::vector<int>& ids, int id) {
    return std::find(ids.begin(), ids.end(), id) != ids.end();
}

PathMap collect_paths(const GraphAlgorithms& graph, DenseSearchResult& found, double cut_off) {
    PathMap paths;
    for (std::size_t i = 0; i < found.distance.size(); ++i)
        if (is_reported(found.distance[i], cut_off))
            paths.emplace(graph.index_to_node[i], std::move(found.path[i]));
    return paths;
}

}  // namespace

py::dict GraphAlgorithms::multi_source_dijkstra_cost(const DenseAdjacency& g,
                                                     const std::vector<int>& sources,
                                                     const int& target, const double& cut_off,
                                                     const std::string& weight_name) const {
    // Ascending dense index, so the dict lists nodes in the order they were numbered.
    return to_cost_dict(multi_source_dijkstra_cost_threading(g, sources, target, cut_off, weight_name));
}

CostList GraphAlgorithms::multi_source_dijkstra_cost_threading(const DenseAdjacency& g,
                                                               const std::vector<int>& sources,
                                                               const int& target,
                                                               const double& cut_off,
                                                               const std::string&) const {
    DenseSearchResult found = dense_dijkstra<false>(*this, g, sources, target, cut_off);
    CostList costs;
    for (std::size_t i = 0; i < found.distance.size(); ++i)
        if (is_reported(found.distance[i], cut_off))
            costs.emplace_back(index_to_node[i], found.distance[i]);
    return costs;
}

PathMap GraphAlgorithms::multi_source_dijkstra_path(const DenseAdjacency& g,
                                                    const std::vector<int>& sources, int target,
                                                    double cut_off, std::string) const {
    if (contains(sources, target)) return PathMap{{target, {target}}};
    DenseSearchResult found = dense_dijkstra<true>(*this, g, sources, target, cut_off);
    return collect_paths(*this, found, cut_off);
}

PathMap GraphAlgorithms::multi_source_dijkstra_path_threading(const DenseAdjacency& g,
                                                              const std::vector<int>& sources,
                                                              int target, double cut_off,
                                                              std::string weight_name) const {
    return multi_source_dijkstra_path(g, sources, target, cut_off, std::move(weight_name));
}

dis_and_path GraphAlgorithms::multi_source_dijkstra(const DenseAdjacency& g,
                                                    const std::vector<int>& sources, int target,
                                                    double cut_off, std::string) const {
    dis_and_path result;
    if (contains(sources, target)) {
        result.cost.emplace(target, 0.0);
        result.paths.emplace(target, std::vector<int>{target});
        return result;
    }
    DenseSearchResult found = dense_dijkstra<true>(*this, g, sources, target, cut_off);
    for (std::size_t i = 0; i < found.distance.size(); ++i) {
        if (!is_reported(found.distance[i], cut_off)) continue;
        result.cost.emplace(index_to_node[i], found.distance[i]);
        result.paths.emplace(index_to_node[i], std::move(found.path[i]));
    }
    return result;
}

dis_and_path GraphAlgorithms::multi_source_dijkstra_threading(const DenseAdjacency& g,
                                                              const std::vector<int>& sources,
                                                              int target, double cut_off,
                                                              std::string weight_name) const {
    return multi_source_dijkstra(g, sources, target, cut_off, std::move(weight_name));
}

CostMap GraphAlgorithms::multi_source_dijkstra_cost_centroid(const DenseAdjacency& g,
                                                             const std::vector<int>& sources,
                                                             const std::unordered_set<int>& targets,
                                                             double cut_off,
                                                             const std::string&) const {
    std::vector<double> distance(static_cast<std::size_t>(node_count), kInfinity);
    // Pending targets as a per-index flag plus a count: the same early stop as a set.
    std::vector<char> pending(distance.size(), 0);
    std::size_t pending_count = 0;
    for (int t : targets) {
        int i = dense_index(t);
        if (i >= 0 && !pending[i]) {
            pending[i] = 1;
            ++pending_count;
        }
    }
    auto settle = [&](int i) {
        if (!pending[i]) return false;
        pending[i] = 0;
        return --pending_count == 0;
    };

    DenseHeap heap;
    bool all_settled = pending_count == 0;
    for (int s : sources) {
        if (all_settled) break;
        int i = dense_index(s);
        if (i < 0) continue;
        distance[i] = 0.0;
        heap.emplace(0.0, i);
        all_settled = settle(i);
    }
    const std::size_t rows = g.size();
    while (!all_settled && !heap.empty()) {
        auto [d, u] = heap.top();
        heap.pop();
        if (d > distance[u] || d > cut_off) continue;
        if (settle(u)) break;
        if (static_cast<std::size_t>(u) >= rows) continue;
        for (const auto& [v, w] : g[u]) {
            double nd = d + w;
            if (distance[v] > nd) {
                distance[v] = nd;
                heap.emplace(nd, v);
            }
        }
    }

    CostMap costs;
    costs.reserve(targets.size());
    for (int t : targets) {
        int i = dense_index(t);
        double c = i < 0 ? -1.0 : distance[i];
        costs.emplace(t, (i >= 0 && cut_off >= c) ? c : -1.0);
    }
    return costs;
}

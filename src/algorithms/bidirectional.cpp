#include <algorithm>
#include <functional>
#include <limits>
#include <queue>
#include <stdexcept>

#include "algorithms/GraphAlgorithms.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr int kNoNode = -1;

using IdHeap = std::priority_queue<std::pair<double, int>, std::vector<std::pair<double, int>>,
                                   std::greater<std::pair<double, int>>>;

// One half of the search: distances and predecessors keyed by node id.
struct SearchSide {
    std::unordered_map<int, double> distance;
    std::unordered_map<int, int> predecessor;
    IdHeap heap;

    void seed(int node) {
        distance[node] = 0.0;
        predecessor[node] = kNoNode;
        heap.emplace(0.0, node);
    }
    // Nodes from `from` back to a seed, following predecessors (bounded against cycles).
    std::vector<int> chain(int from) const {
        std::vector<int> nodes;
        for (int node = from; node != kNoNode && nodes.size() <= predecessor.size();) {
            nodes.push_back(node);
            auto it = predecessor.find(node);
            node = it == predecessor.end() ? kNoNode : it->second;
        }
        return nodes;
    }
};

dis_and_path single_entry(int target, double cost, std::vector<int> path) {
    dis_and_path result;
    result.cost.emplace(target, cost);
    result.paths.emplace(target, std::move(path));
    return result;
}

dis_and_path bidirectional_search(const AdjacencyMap& reverse_view, const AdjacencyMap& forward_view,
                                  const std::vector<int>& sources, int target, double cut_off,
                                  const std::set<int>* ignored_nodes,
                                  const std::set<std::pair<int, int>>* ignored_edges) {
    if (std::find(sources.begin(), sources.end(), target) != sources.end())
        return single_entry(target, 0.0, {target});

    SearchSide forward, backward;
    for (int s : sources)
        if (forward_view.count(s)) forward.seed(s);
    backward.seed(target);

    double best = kMaxFiniteCost;
    int meet = kNoNode;
    while (!forward.heap.empty() && !backward.heap.empty()) {
        bool forward_step = forward.heap.top().first <= backward.heap.top().first;
        SearchSide& side = forward_step ? forward : backward;
        const SearchSide& other = forward_step ? backward : forward;
        const AdjacencyMap& view = forward_step ? forward_view : reverse_view;

        auto [d, u] = side.heap.top();
        side.heap.pop();
        if (d > side.distance[u]) continue;
        if (ignored_nodes && ignored_nodes->count(u)) continue;
        if (d > cut_off) continue;
        auto across = other.distance.find(u);
        if (across != other.distance.end() && d + across->second < best) {
            best = d + across->second;
            meet = u;
        }
        auto row = view.find(u);
        if (row == view.end()) continue;
        for (const auto& [v, w] : row->second) {
            if (ignored_edges &&
                ignored_edges->count(forward_step ? std::make_pair(u, v) : std::make_pair(v, u)))
                continue;
            double nd = d + w;
            auto known = side.distance.find(v);
            // Only a strictly shorter distance replaces a known one; written so that a NaN weight
            // cannot relabel a node again and again and keep the search from ending.
            if (known != side.distance.end() && !(nd < known->second)) continue;
            side.distance[v] = nd;
            side.predecessor[v] = u;
            side.heap.emplace(nd, v);
        }
        if (!forward.heap.empty() && !backward.heap.empty() &&
            best <= forward.heap.top().first + backward.heap.top().first)
            break;
    }
    if (meet == kNoNode) return single_entry(target, kInfinity, {});

    std::vector<int> path = forward.chain(meet);
    std::reverse(path.begin(), path.end());
    std::vector<int> to_target = backward.chain(meet);
    path.insert(path.end(), to_target.begin() + 1, to_target.end());
    return single_entry(target, best, std::move(path));
}

}  // namespace

dis_and_path GraphAlgorithms::bidirectional_dijkstra(const AdjacencyMap& reverse_view,
                                                     const AdjacencyMap& forward_view,
                                                     const std::vector<int>& sources, int target,
                                                     double cut_off) const {
    return bidirectional_search(reverse_view, forward_view, sources, target, cut_off, nullptr, nullptr);
}

dis_and_path GraphAlgorithms::bidirectional_dijkstra_ignore(
    const AdjacencyMap& reverse_view, const AdjacencyMap& forward_view,
    const std::vector<int>& sources, int target, double cut_off, const std::set<int>& ignored_nodes,
    const std::set<std::pair<int, int>>& ignored_edges) const {
    return bidirectional_search(reverse_view, forward_view, sources, target, cut_off,
                                ignored_nodes.empty() ? nullptr : &ignored_nodes,
                                ignored_edges.empty() ? nullptr : &ignored_edges);
}

void GraphAlgorithms::check_endpoints_in_graph(int source, int target) const {
    if (!edge_map.count(source)) throw std::runtime_error("source node not in graph");
    if (!edge_map.count(target)) throw std::runtime_error("target node not in graph");
}

std::pair<double, std::vector<int>> GraphAlgorithms::single_source_to_target(
    int source, int target, const std::string& weight_name) const {
    check_endpoints_in_graph(source, target);
    ViewRef<AdjacencyMap> forward = get_weight_map(weight_name);
    ViewRef<AdjacencyMap> reverse = get_weight_reverse_map(weight_name);
    dis_and_path found = bidirectional_dijkstra_ignore(*reverse, *forward, {source}, target, kInfinity,
                                                       {}, {});
    auto cost = found.cost.find(target);
    if (cost == found.cost.end() || !(cost->second <= kMaxFiniteCost))
        throw std::runtime_error("not find path");
    return {cost->second, found.paths[target]};
}

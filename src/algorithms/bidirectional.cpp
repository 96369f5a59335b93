#include <algorithm>
#include <stdexcept>

#include "algorithms/search_engine.h"
#include "algorithms/search_scratch.h"
#include "ventrel/interrupt.h"

namespace {

// No dense index: the meeting point before the searches meet. Node ids may be any int, -1
// included, so the searches mark "none" by dense index only.
constexpr int kNoIndex = WalkGuard::kNone;

dis_and_path single_entry(int target, double cost, std::vector<int> path) {
    dis_and_path result;
    result.cost.emplace(target, cost);
    result.paths.emplace(target, std::move(path));
    return result;
}

// Flags the dense index of node_of(item) for every item of a set; a null set leaves the flags
// unread, and unsized.
template <typename Set, typename NodeOf>
void flag_dense_indices(const SearchEngine& graph, StampedTable<char>& flags, const Set* set, NodeOf node_of) {
    if (!set) return;
    flags.reset(static_cast<std::size_t>(graph.node_count));
    for (const auto& item : *set) {
        const int i = graph.dense_index(node_of(item));
        if (i >= 0) flags.set(static_cast<std::size_t>(i), 1);
    }
}

}  // namespace

dis_and_path SearchEngine::bidirectional_search(const IndexedView& reverse_view,
                                                   const IndexedView& forward_view,
                                                   const std::vector<int>& sources, int target,
                                                   double cut_off, const std::set<int>* ignored_nodes,
                                                   const std::set<std::pair<int, int>>* ignored_edges) const {
    if (std::find(sources.begin(), sources.end(), target) != sources.end())
        return single_entry(target, 0.0, {target});
    const int target_index = dense_index(target);
    if (target_index < 0) return single_entry(target, kInfinity, {});  // never reachable

    auto scratch = route_scratch().borrow();
    SearchSide& forward = scratch->forward;
    SearchSide& backward = scratch->backward;
    const bool watch_cycles = forward_view.negative_weights || reverse_view.negative_weights;
    forward.reset(static_cast<std::size_t>(node_count), watch_cycles);
    backward.reset(static_cast<std::size_t>(node_count), watch_cycles);
    for (int s : sources) {
        int i = dense_index(s);
        if (i >= 0 && forward_view.has_row(i)) forward.seed(i, s);
    }
    backward.seed(target_index, target);
    StampedTable<char>& node_ignored = scratch->ignored_node;
    StampedTable<char>& tail_ignored = scratch->ignored_tail;
    flag_dense_indices(*this, node_ignored, ignored_nodes, [](int node) { return node; });
    flag_dense_indices(*this, tail_ignored, ignored_edges, [](const std::pair<int, int>& edge) { return edge.first; });

    double best = kMaxFiniteCost;
    int meet_index = kNoIndex;
    interrupt::Poll poll;
    while (!forward.heap.empty() && !backward.heap.empty()) {
        poll.step();
        const bool forward_step = forward.heap.top().distance <= backward.heap.top().distance;
        SearchSide& side = forward_step ? forward : backward;
        const SearchSide& other = forward_step ? backward : forward;
        const IndexedView& view = forward_step ? forward_view : reverse_view;

        const Reached taken = side.heap.pop();
        const double d = taken.distance;
        const int u = taken.index;
        if (d > side.distance[u]) continue;
        if (ignored_nodes && node_ignored.has(u)) continue;
        if (d > cut_off) continue;
        if (other.distance.has(u) && d + other.distance[u] < best) {
            best = d + other.distance[u];
            meet_index = u;
        }
        if (!view.has_row(u)) continue;
        for (std::uint32_t a = view.offsets[u]; a < view.offsets[u + 1]; ++a) {
            const int v = view.heads[a];
            const double w = view.weights[a];
            const int v_node = index_to_node[v];
            if (ignored_edges && tail_ignored.has(forward_step ? u : v) &&
                ignored_edges->count(forward_step ? std::make_pair(taken.node, v_node)
                                                  : std::make_pair(v_node, taken.node)))
                continue;
            const double nd = d + w;
            // Only a strictly shorter distance replaces a known one; written so that a NaN weight
            // cannot relabel a node again and again and keep the search from ending.
            if (side.distance.has(v) && !(nd < side.distance[v])) continue;
            side.reach(v, v_node, nd, u, view.weight_name);
        }
        if (!forward.heap.empty() && !backward.heap.empty() &&
            best <= forward.heap.top().distance + backward.heap.top().distance)
            break;
    }
    if (meet_index == kNoIndex) return single_entry(target, kInfinity, {});

    // A search that stopped early can leave a predecessor cycle behind a negative cycle it had
    // not walked round often enough to notice.
    auto chain = [this, &forward_view](const SearchSide& side, int from) {
        std::vector<int> nodes;
        for (int i = from; i != kNoIndex; i = side.predecessor(i)) {
            if (nodes.size() > static_cast<std::size_t>(node_count)) throw NegativeCycle(forward_view.weight_name);
            nodes.push_back(index_to_node[i]);
        }
        return nodes;
    };
    std::vector<int> path = chain(forward, meet_index);
    std::reverse(path.begin(), path.end());
    std::vector<int> to_target = chain(backward, meet_index);
    path.insert(path.end(), to_target.begin() + 1, to_target.end());
    return single_entry(target, best, std::move(path));
}

dis_and_path SearchEngine::bidirectional_dijkstra(const IndexedView& reverse_view,
                                                     const IndexedView& forward_view,
                                                     const std::vector<int>& sources, int target,
                                                     double cut_off) const {
    return bidirectional_search(reverse_view, forward_view, sources, target, cut_off, nullptr, nullptr);
}

dis_and_path SearchEngine::bidirectional_dijkstra_ignore(
    const IndexedView& reverse_view, const IndexedView& forward_view, const std::vector<int>& sources,
    int target, double cut_off, const std::set<int>& ignored_nodes,
    const std::set<std::pair<int, int>>& ignored_edges) const {
    return bidirectional_search(reverse_view, forward_view, sources, target, cut_off,
                                ignored_nodes.empty() ? nullptr : &ignored_nodes,
                                ignored_edges.empty() ? nullptr : &ignored_edges);
}

void SearchEngine::check_endpoints_in_graph(int source, int target) const {
    if (!edge_map.count(source)) throw std::runtime_error("source node not in graph");
    if (!edge_map.count(target)) throw std::runtime_error("target node not in graph");
}

std::pair<double, std::vector<int>> SearchEngine::single_source_to_target(
    int source, int target, const std::string& weight_name) const {
    check_endpoints_in_graph(source, target);
    ViewRef<RouteViews> views = route_views(weight_name);
    dis_and_path found = bidirectional_dijkstra_ignore(views->reverse, views->forward, {source}, target,
                                                       kInfinity, {}, {});
    auto cost = found.cost.find(target);
    if (cost == found.cost.end() || !is_path_cost(cost->second))
        throw std::runtime_error("not find path");
    return {cost->second, found.paths[target]};
}

/*
 * Looks for a cheapest path from any of several sources to one target by growing two searches in
 * turn, one forward from the sources and one backward from the target over the reversed edges.
 * bidirectional_search does the work, and the other searches are entries to it that differ in what
 * they exclude and how they report failure. Both sides work on dense indices in tables borrowed
 * from a pool, reset before use, and they share the best total found so far and the node where it
 * was met. The path is joined at that node from the predecessors each side noted. A missing path
 * is cost kInfinity with an empty path, except in single_source_to_target, which throws.
 */
#include <algorithm>
#include <stdexcept>

#include "algorithms/search_engine.h"
#include "algorithms/dense_search.h"
#include "runtime/interrupt.h"

namespace {

// No dense index: the meeting point before the searches meet. Node ids may be any int, -1
// included, so the searches mark "none" by dense index only.
constexpr int kNoIndex = WalkGuard::kNone;

// Every return of bidirectional_search goes through here, so both maps hold an entry for target
// even when there is no path.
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
        // An id the graph does not hold has a negative index and no slot to flag, so it is passed
        // over.
        if (i >= 0) flags.set(static_cast<std::size_t>(i), 1);
    }
}

}  // namespace

dis_and_path SearchEngine::bidirectional_search(const IndexedView& reverse_view,
                                                   const IndexedView& forward_view,
                                                   const std::vector<int>& sources, int target,
                                                   double cut_off, const std::set<int>* ignored_nodes,
                                                   const std::set<std::pair<int, int>>* ignored_edges) const {
    // Compares ids before any lookup, so a target that is also a source costs 0 even if it is
    // ignored or not in the graph.
    if (std::find(sources.begin(), sources.end(), target) != sources.end())
        return single_entry(target, 0.0, {target});
    const int target_index = dense_index(target);
    if (target_index < 0) return single_entry(target, kInfinity, {});  // never reachable

    auto scratch = route_scratch().borrow();
    SearchSide& forward_side = scratch->forward;
    SearchSide& backward_side = scratch->backward;
    // Negative weights in either view turn the watch on for both sides, since the joined path
    // takes edges from each.
    const bool watch_cycles = forward_view.negative_weights || reverse_view.negative_weights;
    forward_side.reset(static_cast<std::size_t>(node_count), watch_cycles, index_to_node.data(),
                       forward_view.weight_name);
    backward_side.reset(static_cast<std::size_t>(node_count), watch_cycles, index_to_node.data(),
                        reverse_view.weight_name);
    DenseSearch<SearchSide> forward(forward_side, forward_view.arcs);
    DenseSearch<SearchSide> backward(backward_side, reverse_view.arcs);
    for (int s : sources) {
        int i = dense_index(s);
        // Sources that are unknown or have no forward row are skipped. If none is left, the loop
        // below never runs and the answer is kInfinity.
        if (i >= 0 && forward.has_row(i)) forward.seed(i, 0.0);
    }
    backward.seed(target_index, 0.0);
    StampedTable<char>& node_ignored = scratch->ignored_node;
    StampedTable<char>& tail_ignored = scratch->ignored_tail;
    flag_dense_indices(*this, node_ignored, ignored_nodes, [](int node) { return node; });
    // Only the tail of each ignored edge is flagged: a cheap first test that spares most edges the
    // lookup in the set of pairs.
    flag_dense_indices(*this, tail_ignored, ignored_edges, [](const std::pair<int, int>& edge) { return edge.first; });

    // With this start and the strict comparison below, a sum that overflows to infinity is never
    // taken as a meeting.
    double best = kMaxFiniteCost;
    int meet_index = kNoIndex;
    interrupt::Poll poll;
    while (!forward.done() && !backward.done()) {
        poll.step();
        // Advances the side whose next distance is smaller; a tie goes to the forward side.
        const bool forward_step = forward.next_distance() <= backward.next_distance();
        DenseSearch<SearchSide>& search = forward_step ? forward : backward;
        const SearchSide& other = forward_step ? backward_side : forward_side;

        const int u = search.take();
        if (u == DenseSearch<SearchSide>::kStale) continue;
        const double d = search.distance(u);
        // An ignored node is dropped before it can be a meeting point or pass its distance on, so
        // no joined path contains it.
        if (ignored_nodes && node_ignored.has(u)) continue;
        if (d > cut_off) continue;
        // The other side need only have reached u, not settled it: the sum is already the cost of
        // a real path, and a later meeting may lower it. With edges a-t 10, a-b 3 and b-t 4, the
        // sides first meet at t for 10, then at b for 3 + 4 = 7.
        if (other.has(u) && d + other.distance(u) < best) {
            best = d + other.distance(u);
            meet_index = u;
        }
        const int u_node = index_to_node[u];
        search.relax_row(u, d, [](int, int) {}, [&](int v) {
            // A backward step from u follows an edge that really runs v -> u, so tail and pair are
            // swapped. Ignored edge (3, 7) is found going forward with u = 3, v = 7 and going
            // backward with u = 7, v = 3.
            if (!ignored_edges || !tail_ignored.has(forward_step ? u : v)) return true;
            const int v_node = index_to_node[v];
            return !ignored_edges->count(forward_step ? std::make_pair(u_node, v_node) : std::make_pair(v_node, u_node));
        });
        // With no negative weights, a path not yet met costs at least the sum of both next
        // distances. In the example above, after the meeting for 7 the next distances are 7 and 4,
        // and 7 <= 11 ends the search.
        if (!forward.done() && !backward.done() && best <= forward.next_distance() + backward.next_distance())
            break;
    }
    if (meet_index == kNoIndex) return single_entry(target, kInfinity, {});

    // A search that stopped early can leave a predecessor cycle behind a negative cycle it had
    // not walked round often enough to notice.
    auto chain = [this, &forward_view](const SearchSide& side, int from) {
        std::vector<int> nodes;
        for (int i = from; i != kNoIndex; i = side.predecessor(i)) {
            // A path without repeats has at most node_count nodes, so a longer chain must be going
            // round a cycle; without this test the loop would not end.
            if (nodes.size() > static_cast<std::size_t>(node_count)) throw NegativeCycle(forward_view.weight_name);
            nodes.push_back(index_to_node[i]);
        }
        return nodes;
    };
    std::vector<int> path = chain(forward_side, meet_index);
    std::reverse(path.begin(), path.end());
    std::vector<int> to_target = chain(backward_side, meet_index);
    // Both chains begin at the meeting node, so the second one's first entry is skipped to keep it
    // from appearing twice.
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
    // Empty sets are passed as null, which saves flagging the tables and testing them at each
    // step.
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
    // Has to precede the search, which would answer cost 0 for an unknown node given as both
    // source and target.
    check_endpoints_in_graph(source, target);
    ViewRef<RouteViews> views = route_views(weight_name);
    dis_and_path found = bidirectional_dijkstra_ignore(views->reverse, views->forward, {source}, target,
                                                       kInfinity, {}, {});
    auto cost = found.cost.find(target);
    if (cost == found.cost.end() || !is_path_cost(cost->second))
        throw std::runtime_error("not find path");
    return {cost->second, found.paths[target]};
}

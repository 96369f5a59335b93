#include <algorithm>
#include <cassert>
#include <functional>
#include <iostream>
#include <limits>
#include <optional>
#include <stdexcept>

#include "algorithms/search_engine.h"
#include "runtime/interrupt.h"

namespace {

using Candidate = std::pair<double, std::vector<int>>;

// The reported cost of `target` in a search result, when it is a path.
bool path_cost(const dis_and_path& found, int target, double& cost) {
    auto it = found.cost.find(target);
    if (it == found.cost.end() || !is_path_cost(it->second)) return false;
    cost = it->second;
    return true;
}

// Distances to the target over the reverse view, settled outward from the target only as far as
// the questions asked so far needed.
// The weights are never negative (SpurBound is made for bounded weights only), but the index heap
// rather than the bucket queue: a question may stop the search anywhere, and the heap's next
// distance is never a stale entry's.
class DistanceToTarget {
public:
    DistanceToTarget(ScratchPool<DenseScratch>& pool, int node_count, const IndexedView& reverse, int target_index)
        : scratch_(pool, node_count, false), tables_(*scratch_, reverse.weight_name), search_(tables_, reverse.arcs) {
        search_.seed(target_index, 0.0);
    }
    // A lower bound of i's distance to the target: the distance itself, or one that is at
    // least `enough`.
    double at_least(int i, double enough) {
        interrupt::Poll poll;
        while (!(search_.distance(i) <= radius()) && radius() < enough) {
            poll.step();
            const int u = search_.take();
            search_.relax_row(u, search_.distance(u), [](int, int) {});
        }
        return std::min(search_.distance(i), radius());
    }

private:
    // Every node nearer than this is settled (+infinity once all reachable ones are).
    double radius() const { return search_.done() ? kInfinity : search_.next_distance(); }

    ScratchLease scratch_;
    DenseTables<false, false> tables_;
    DenseSearch<DenseTables<false, false>> search_;
};

// The costs of the `slots` cheapest candidates waiting: once that many are known, a candidate
// dearer than all of them can never be among the paths still to accept, since each of those is
// taken from a buffer that holds them.
class CheapestWaiting {
public:
    CheapestWaiting(const PathBuffer& buffer, std::uint64_t slots) : slots_(slots) {
        for (const Candidate& waiting : buffer.heap) add(waiting.first);
    }
    void add(double cost) {
        if (costs_.size() < slots_) {
            costs_.push_back(cost);
            std::push_heap(costs_.begin(), costs_.end());
        } else if (cost < costs_.front()) {
            std::pop_heap(costs_.begin(), costs_.end());
            costs_.back() = cost;
            std::push_heap(costs_.begin(), costs_.end());
        }
    }
    // A cost every path still to accept stays within; +infinity while too few are waiting.
    double ceiling() const { return costs_.size() < slots_ ? kInfinity : costs_.front(); }

private:
    std::uint64_t slots_;
    std::vector<double> costs_;  // max-heap
};

// Skipping a spur search that cannot yield a path to accept leaves the result as it was. Its
// candidates would cost at least the cheapest step out of the spur node that the search may take
// plus the whole graph's distance from that step's head to the target. The comparison leaves room
// for the rounding of sums of up to node_count + 2 weights, each computed in its own order.
class SpurBound {
public:
    SpurBound(const SearchEngine& graph, const RouteViews& views, int target_index)
        : graph_(graph), forward_(views.forward.arcs),
          to_target_(graph.dense_scratch(), graph.node_count, views.reverse, target_index),
          rounding_(1.0 - 4.0 * (static_cast<double>(graph.node_count) + 2.0) * std::numeric_limits<double>::epsilon()) {}

    bool hopeless(int spur, double root_cost, double ceiling, const std::set<int>& ignored_nodes,
                  const std::set<std::pair<int, int>>& ignored_edges) {
        if (ceiling == kInfinity) return false;
        const auto i = static_cast<std::size_t>(graph_.dense_index(spur));
        if (!forward_.has_row(i)) return true;
        const double enough = ceiling / rounding_ - root_cost;
        for (std::size_t a = forward_.first_arc(i); a < forward_.end_arc(i); ++a) {
            const int v = forward_.head(a);
            const double w = forward_.weight(a);
            const int head = graph_.index_to_node[v];
            if (ignored_nodes.count(head) || ignored_edges.count({spur, head})) continue;
            if ((root_cost + w + to_target_.at_least(v, enough - w)) * rounding_ <= ceiling) return false;
        }
        return true;
    }

private:
    const SearchEngine& graph_;
    const PackedDenseRows& forward_;
    DistanceToTarget to_target_;
    double rounding_;
};

}  // namespace

bool PathBuffer::push(double cost, const std::vector<int>& path) {
    if (!queued_paths.insert(path).second) return false;  // already waiting: keeps its first cost
    heap.emplace_back(cost, path);
    std::push_heap(heap.begin(), heap.end(), std::greater<Candidate>());
    return true;
}

std::vector<int> PathBuffer::pop() {
    assert(!heap.empty());
    std::vector<int> path = heap.front().second;
    std::pop_heap(heap.begin(), heap.end(), std::greater<Candidate>());
    heap.pop_back();
    queued_paths.erase(path);
    return path;
}

std::vector<std::vector<int>> SearchEngine::shortest_simple_paths_few(
    int source, int target, int k, const std::string& weight_name) const {
    check_endpoints_in_graph(source, target);
    ViewRef<RouteViews> views = route_views(weight_name);
    const IndexedView& forward = views->forward;
    const IndexedView& reverse = views->reverse;
    ViewRef<DenseView> first_view = dense_view_for(weight_name);
    // A diagnostic line that callers read: the row count of the view the first search runs on.
    // The hop-count view may share a weighted view's packed rows, which can be fewer; as callers
    // know it, it has a row for every dense index and one more.
    const std::size_t first_view_rows = full_weight_position(weight_name) < 0
                                            ? static_cast<std::size_t>(node_count) + 1
                                            : first_view->rows();
    std::cout << first_view_rows << std::endl;

    const auto wanted = static_cast<std::uint64_t>(static_cast<std::int64_t>(k));
    PathBuffer buffer;
    std::optional<SpurBound> spur_bound;  // made on the first deviation pass
    std::vector<std::vector<int>> accepted;
    std::vector<int> previous;
    do {
        if (previous.empty()) {
            double cost;
            std::vector<int> first;
            if (!dense_path_to_target(*first_view, source, target, weight_name, cost, first))
                throw std::runtime_error("Target node is unreachable");
            buffer.push(cost, first);
        } else {
            std::set<int> ignored_nodes;
            std::set<std::pair<int, int>> ignored_edges;
            CheapestWaiting cheapest(buffer, wanted - accepted.size());
            if (views->bounded_weights && !spur_bound) spur_bound.emplace(*this, *views, dense_index(target));
            for (std::size_t i = 1; i < previous.size(); ++i) {
                std::vector<int> root(previous.begin(), previous.begin() + i);
                int spur = root.back();
                double root_cost = calculate_path_length(forward, root, weight_name);
                for (const auto& path : accepted)
                    if (path.size() > i && std::equal(root.begin(), root.end(), path.begin()))
                        ignored_edges.emplace(path[i - 1], path[i]);
                if (spur_bound &&
                    spur_bound->hopeless(spur, root_cost, cheapest.ceiling(), ignored_nodes, ignored_edges)) {
                    ignored_nodes.insert(spur);
                    continue;
                }
                try {
                    dis_and_path spur_found = bidirectional_dijkstra_ignore(
                        reverse, forward, {spur}, target, kInfinity, ignored_nodes, ignored_edges);
                    double spur_cost;
                    if (path_cost(spur_found, target, spur_cost)) {
                        const std::vector<int>& spur_path = spur_found.paths[target];
                        std::vector<int> candidate = root;
                        candidate.insert(candidate.end(), spur_path.begin() + 1, spur_path.end());
                        if (buffer.push(root_cost + spur_cost, candidate)) cheapest.add(root_cost + spur_cost);
                    }
                } catch (const NegativeCycle&) {
                    throw;
                } catch (const interrupt::Interrupted&) {
                    throw;  // Ctrl-C
                } catch (const std::exception&) {
                    // A failed deviation contributes no candidate; the others still count.
                }
                ignored_nodes.insert(spur);
            }
        }
        if (buffer.empty()) break;
        accepted.push_back(buffer.pop());
        previous = accepted.back();
    } while (accepted.size() < wanted);

    accepted.resize(std::min<std::uint64_t>(accepted.size(), wanted));
    return accepted;
}

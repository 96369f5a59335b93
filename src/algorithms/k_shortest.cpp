#include <algorithm>
#include <functional>
#include <iostream>
#include <limits>
#include <stdexcept>

#include "algorithms/GraphAlgorithms.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
using Candidate = std::pair<double, std::vector<int>>;

// The reported cost of `target` in a search result, when it is a path.
bool path_cost(const dis_and_path& found, int target, double& cost) {
    auto it = found.cost.find(target);
    if (it == found.cost.end() || !(it->second <= kMaxFiniteCost)) return false;
    cost = it->second;
    return true;
}

}  // namespace

void PathBuffer::push(double cost, const std::vector<int>& path) {
    if (!queued_paths.insert(path).second) return;  // already waiting: keeps its first cost
    heap.emplace_back(cost, path);
    std::push_heap(heap.begin(), heap.end(), std::greater<Candidate>());
}

std::vector<int> PathBuffer::pop() {
    std::vector<int> path = heap.front().second;
    std::pop_heap(heap.begin(), heap.end(), std::greater<Candidate>());
    heap.pop_back();
    queued_paths.erase(path);
    return path;
}

std::vector<std::vector<int>> GraphAlgorithms::shortest_simple_paths_few(
    int source, int target, int k, const std::string& weight_name) const {
    check_endpoints_in_graph(source, target);
    ViewRef<RouteViews> views = route_views(weight_name);
    const IndexedView& forward = views->forward;
    const IndexedView& reverse = views->reverse;
    ViewRef<DenseView> first_view = dense_view_for(weight_name);
    std::cout << first_view->rows() << std::endl;

    const auto wanted = static_cast<std::uint64_t>(static_cast<std::int64_t>(k));
    PathBuffer buffer;
    std::vector<std::vector<int>> accepted;
    std::vector<int> previous;
    do {
        if (previous.empty()) {
            dis_and_path first = multi_source_dijkstra(*first_view, {source}, target, kInfinity,
                                                       weight_name);
            double cost;
            if (!path_cost(first, target, cost)) throw std::runtime_error("Target node is unreachable");
            buffer.push(cost, first.paths[target]);
        } else {
            std::set<int> ignored_nodes;
            std::set<std::pair<int, int>> ignored_edges;
            for (std::size_t i = 1; i < previous.size(); ++i) {
                std::vector<int> root(previous.begin(), previous.begin() + i);
                int spur = root.back();
                double root_cost = calculate_path_length(forward, root, weight_name);
                for (const auto& path : accepted)
                    if (path.size() > i && std::equal(root.begin(), root.end(), path.begin()))
                        ignored_edges.emplace(path[i - 1], path[i]);
                try {
                    dis_and_path spur_found = bidirectional_dijkstra_ignore(
                        reverse, forward, {spur}, target, kInfinity, ignored_nodes, ignored_edges);
                    double spur_cost;
                    if (path_cost(spur_found, target, spur_cost)) {
                        const std::vector<int>& spur_path = spur_found.paths[target];
                        std::vector<int> candidate = root;
                        candidate.insert(candidate.end(), spur_path.begin() + 1, spur_path.end());
                        buffer.push(root_cost + spur_cost, candidate);
                    }
                } catch (const NegativeCycle&) {
                    throw;
                } catch (const py::error_already_set&) {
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

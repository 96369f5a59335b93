// The core used from C++ alone, without Python: build a small graph, search it, build a route
// index and query it, save and load the index, and match a GPS trip on a grid. Exits non-zero on
// the first wrong answer.
//
//     1 --2--> 2 --2--> 4
//     1 --1--> 3 --5--> 4        (edges also carry "time": 1.0 each)
//     4 --1--> 5;  node 6 is reached from nowhere
#include <cmath>
#include <iostream>
#include <memory>
#include <string>
#include <vector>

#include "interface/query_engine.h"
#include "matcher/map_matcher.h"
#include "route_index/RouteIndex.h"

namespace {

int failures = 0;

void expect(bool ok, const std::string& what) {
    if (ok) return;
    std::cerr << "FAILED: " << what << "\n";
    ++failures;
}

void add(QueryEngine& graph, int start, int end, double length) {
    AttributeMap attrs;
    attrs.emplace("length", length);
    attrs.emplace("time", 1.0);
    graph.basic_add_edge(start, end, std::move(attrs));
}

// The single-source costs from `start` by node id; -1.0 for a node not reached.
double cost_to(const QueryEngine& graph, const DenseCosts& costs, int node) {
    for (const auto& [index, cost] : costs)
        if (graph.index_to_node[static_cast<std::size_t>(index)] == node) return cost;
    return -1.0;
}

// A noise-free trip on a 3 x 3 grid of two-way roads 100 m long (node r * 3 + c at x = 100 c,
// y = 100 r): east along the first row, then north up the last column.
void match_a_trip_on_a_grid() {
    QueryEngine grid;
    std::vector<int> nodes;
    std::vector<double> x, y;
    for (int r = 0; r < 3; ++r) {
        for (int c = 0; c < 3; ++c) {
            const int node = r * 3 + c;
            nodes.push_back(node);
            x.push_back(100.0 * c);
            y.push_back(100.0 * r);
            if (c < 2) {
                add(grid, node, node + 1, 100.0);
                add(grid, node + 1, node, 100.0);
            }
            if (r < 2) {
                add(grid, node, node + 3, 100.0);
                add(grid, node + 3, node, 100.0);
            }
        }
    }
    const MapMatcher matcher(MatchNetwork::snapshot(grid, nodes, x, y, "length"), MatchParameters{});
    MatchPoints trip;
    trip.x = {10.0, 60.0, 140.0, 190.0, 200.0, 200.0};
    trip.y = {0.0, 0.0, 0.0, 0.0, 40.0, 90.0};
    trip.trip.assign(trip.x.size(), 7);
    const MatchResult result = matcher.match(trip, 1, progress::discarded());
    const std::vector<std::pair<int, int>> links = {{0, 1}, {0, 1}, {1, 2}, {1, 2}, {2, 5}, {2, 5}};
    const std::vector<double> offsets = {10.0, 60.0, 40.0, 90.0, 40.0, 90.0};
    for (std::size_t i = 0; i < links.size(); ++i) {
        const MatchedPoint& point = result.points[i];
        const MatchLink& link = matcher.network().link(point.link);
        expect(matcher.network().node_id(link.tail) == links[i].first &&
                   matcher.network().node_id(link.head) == links[i].second,
               "point " + std::to_string(i) + " on its link");
        expect(std::abs(point.offset - offsets[i]) < 1e-9 && point.distance < 1e-9,
               "point " + std::to_string(i) + " at its offset, on the road");
    }
    expect(result.trips == std::vector<int>({7}), "one trip");
    expect(result.pieces.size() == 1 && result.pieces[0] == std::vector<std::vector<int>>({{0, 1, 2, 5}}),
           "the route 0, 1, 2, 5 in one piece");
}

}  // namespace

int main() {
    QueryEngine graph;
    add(graph, 1, 2, 2.0);
    add(graph, 2, 4, 2.0);
    add(graph, 1, 3, 1.0);
    add(graph, 3, 4, 5.0);
    add(graph, 4, 5, 1.0);
    add(graph, 6, 1, 1.0);
    expect(graph.link_count == 6, "six edges");

    // Single-source costs under a weight every edge carries.
    ViewRef<DenseView> view = graph.dense_view_for("length");
    const DenseCosts costs = graph.multi_source_dijkstra_cost_threading(*view, {1}, -1, kInfinity, "length");
    expect(cost_to(graph, costs, 4) == 4.0, "cost 1 -> 4 is 4 (by 2)");
    expect(cost_to(graph, costs, 5) == 5.0, "cost 1 -> 5 is 5");
    expect(cost_to(graph, costs, 6) == -1.0, "6 is not reached from 1");

    // The cheapest path, and the hop count under a name no edge carries.
    const auto [cost, path] = graph.shortest_path_all(1, 5, "length");
    expect(cost == 5.0 && path == std::vector<int>({1, 2, 4, 5}), "path 1 -> 5 is 1, 2, 4, 5 at cost 5");
    expect(graph.shortest_path_all(1, 5, "").first == 3.0, "three hops from 1 to 5");

    // The route index answers as the graph's cost matrix does.
    const std::vector<int> starts = {1, 3}, ends = {4, 5, 6};
    std::vector<double> from_graph(starts.size() * ends.size()), from_index(starts.size() * ends.size());
    graph.cost_matrix(starts, ends, "Dijkstra", kInfinity, "length", 2, from_graph.data());
    std::unique_ptr<RouteIndex> index = graph.route_index("length", 2);
    index->cost_matrix(starts, ends, kInfinity, 2, from_index.data());
    expect(from_graph == from_index, "the index's cost matrix equals the graph's");
    expect(from_index[0] == 4.0 && from_index[4] == 6.0, "cells (1, 4) and (3, 5)");
    const auto [index_cost, index_path] = index->shortest_path(1, 5);
    expect(index_cost == 5.0 && index_path == std::vector<int>({1, 2, 4, 5}), "the index's path 1 -> 5");
    expect(std::isinf(index->shortest_path(5, 1).first), "no path 5 -> 1");

    // A saved index loads back to the same answers; other bytes are refused.
    std::unique_ptr<RouteIndex> loaded = RouteIndex::from_bytes(index->to_bytes());
    expect(loaded->shortest_path(1, 5).first == 5.0, "a loaded index answers alike");
    bool refused = false;
    try {
        RouteIndex::from_bytes("not an index");
    } catch (const std::invalid_argument&) {
        refused = true;
    }
    expect(refused, "bytes that are no index are refused");

    match_a_trip_on_a_grid();

    if (failures != 0) return 1;
    std::cout << "core test passed\n";
    return 0;
}

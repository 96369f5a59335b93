#include "trajectory/transitions.h"

#include <omp.h>

#include <cassert>
#include <cmath>
#include <exception>
#include <stdexcept>
#include <unordered_set>

#include "runtime/batch_runner.h"
#include "trajectory/fork_safe_loop.h"

namespace {

// The cached route from a start node to another node, if the cache has one.
struct CachedRoute {
    const RouteTree* tree = nullptr;
    int row = RouteTree::kNone;
    double cost = kNoPath;

    // The route has two nodes or more.
    bool has_steps() const { return row != RouteTree::kNone && tree->parent(row) != RouteTree::kNone; }
    int second_node(const std::vector<int>& index_to_node) const {
        assert(has_steps());
        return node_at(tree->second_row(row), index_to_node);
    }
    int last_but_one_node(const std::vector<int>& index_to_node) const {
        assert(has_steps());
        return node_at(tree->parent(row), index_to_node);
    }

private:
    int node_at(int r, const std::vector<int>& index_to_node) const {
        return index_to_node[static_cast<std::size_t>(tree->index_of(r))];
    }
};

// The cached route to the node of dense index `to` in the tree of a start node (null: the start
// is not cached).
CachedRoute cached_route(const RouteTree* tree, int to) {
    CachedRoute route;
    if (!tree) return route;
    route.row = tree->key_row(to);
    if (route.row == RouteTree::kNone) return route;
    route.tree = tree;
    route.cost = tree->cost(route.row);
    return route;
}

template <typename Map>
const typename Map::mapped_type* find_value(const Map& map, int key) {
    auto it = map.find(key);
    return it == map.end() ? nullptr : &it->second;
}

// Route distance between the projected points of A and B, or false when not connected.
bool route_distance(const RowData& a, const RowData& b, const CachedRoute& route,
                    const std::vector<int>& index_to_node, double& rt) {
    if (a.single_link_id == b.single_link_id) {
        rt = std::fabs(b.route_dis - a.route_dis);
        return true;
    }
    const double rc = route.cost;
    if (a.from_node == b.to_node && a.to_node == b.from_node) {
        rt = std::fabs(rc - a.route_dis + b.route_dis);
        return true;
    }
    if (rc > 0.0 && route.has_steps() && route.second_node(index_to_node) == a.to_node &&
        route.last_but_one_node(index_to_node) != b.to_node) {
        rt = std::fabs(rc - a.route_dis + b.route_dis);
        return true;
    }
    return false;
}

}  // namespace

namespace trajectory {

SeqGroups group_by_seq(const std::vector<RowData>& rows) {
    SeqGroups groups;
    for (const RowData& row : rows) groups[row.seq].push_back(row);
    return groups;
}

void fill_global_cache(QueryEngine& graph, const std::vector<int>& origins, double cut_off,
                       const std::string& weight_name, std::size_t workers) {
    // The batch reads the graph as one call; the direct neighbours below may add an edge_map
    // key, an edit that a call reading the graph would refuse.
    std::vector<RouteTree> found = graph.single_source_tree_batch(origins, cut_off, weight_name, workers);
    for (std::size_t i = 0; i < origins.size(); ++i) {
        const int o = origins[i];
        // A direct neighbour is reached by its own edge, whatever the search found.
        std::vector<std::pair<int, double>> direct;
        for (const auto& [d, attrs] : graph.edge_map_entry(o))
            direct.emplace_back(graph.dense_index(d), attrs.value_or(weight_name, 0.0));
        found[i].set_direct_routes(graph.dense_index(o), direct);
        graph.global_cache.put(o, std::move(found[i]));
    }
}

void fill_temp_cache(QueryEngine& graph, const std::vector<RowData>& rows, int num_thread, double cut_off,
                     const std::string& weight_name) {
    std::unordered_set<int> start_nodes;
    for (const RowData& row : rows) start_nodes.insert(row.from_node);
    std::vector<int> missing;
    for (int node : start_nodes)
        if (!graph.temp_cache.contains(node)) missing.push_back(node);
    std::vector<RouteTree> found =
        graph.single_source_tree_batch(missing, cut_off, weight_name, batch::workers_unsigned_rule(num_thread));
    for (std::size_t i = 0; i < missing.size(); ++i) graph.temp_cache.put(missing[i], std::move(found[i]));
}

ProbedRoute probe_route(const QueryEngine& graph, int from, int to, bool use_cache, double cut_off,
                        const std::string& weight_name) {
    const GraphStore::ReadingCall reading(graph);
    if (const AttributeMap* edge = graph.ordinary_edge(from, to)) {
        auto weight = edge->find(weight_name);
        if (weight != edge->end()) return {true, std::vector<int>{from, to}, weight->second};
    }
    if (!use_cache) {
        ViewRef<RouteViews> views = graph.route_views(weight_name);
        dis_and_path found =
            graph.bidirectional_dijkstra_ignore(views->reverse, views->forward, {from}, to, cut_off, {}, {});
        auto cost = found.cost.find(to);
        auto path = found.paths.find(to);
        if (cost == found.cost.end() || path == found.paths.end() || path->second.empty()) return {};
        return {true, path->second, cost->second};
    }
    const RouteCache& cache = graph.global_cache.contains(from) ? graph.global_cache : graph.temp_cache;
    const CachedRoute route = cached_route(cache.find(from), graph.dense_index(to));
    if (route.row == RouteTree::kNone) return {};
    return {true, route.tree->path(route.row, graph.index_to_node), route.cost};
}

TransitionTable evaluate_transitions(QueryEngine& graph, const std::vector<RowData>& rows,
                                     const CostMap& gps_distance, bool use_global, double penalty,
                                     int threads, double limit, const std::string& name) {
    const GraphStore::ReadingCall reading(graph);
    const SeqGroups groups = group_by_seq(rows);
    if (!use_global) fill_temp_cache(graph, rows, threads, limit, name);
    const auto& cache = use_global ? graph.global_cache : graph.temp_cache;

    // Pair i joins the i-th and (i+1)-th GPS points; its rows start at offsets[i].
    std::vector<const std::vector<RowData>*> points;
    std::vector<int> seqs;
    // The dense index of each candidate's start node, by point: a look-up per candidate, not per pair.
    std::vector<std::vector<int>> start_indices;
    for (const auto& [seq, candidates] : groups) {
        seqs.push_back(seq);
        points.push_back(&candidates);
        std::vector<int>& indices = start_indices.emplace_back();
        indices.reserve(candidates.size());
        for (const RowData& row : candidates) indices.push_back(graph.dense_index(row.from_node));
    }
    const std::size_t pairs = points.size() < 2 ? 0 : points.size() - 1;
    std::vector<std::size_t> offsets(pairs + 1, 0);
    for (std::size_t i = 0; i < pairs; ++i)
        offsets[i + 1] = offsets[i] + points[i]->size() * points[i + 1]->size();
    TransitionTable table(offsets[pairs], penalty);

    std::exception_ptr failure;
    // A thread count beyond the hardware threads or the pairs only adds idle threads, and a huge
    // one makes the OpenMP runtime fail to create the team and end the process.
    const int team = threads > 0 ? static_cast<int>(std::min<std::size_t>(
                                       batch::workers_unsigned_rule(threads), std::max<std::size_t>(pairs, 1)))
                                 : omp_get_max_threads();
    fork_safe::run([&] {
#pragma omp parallel for schedule(guided, 1) num_threads(team)
        for (long long i = 0; i < static_cast<long long>(pairs); ++i) {
            try {
                const std::vector<RowData>& earlier = *points[i];
                const std::vector<RowData>& later = *points[i + 1];
                const std::vector<int>& later_starts = start_indices[i + 1];
                const int s0 = seqs[i], s1 = seqs[i + 1];
                auto gps = gps_distance.find(s0);
                const double gps_gap = gps == gps_distance.end() ? 0.0 : gps->second;
                std::size_t k = offsets[i];
                for (const RowData& a : earlier) {
                    // Everything that depends on A alone is looked up once per A.
                    const auto* edges_from_a = use_global ? nullptr : find_value(graph.edge_map, a.from_node);
                    const RouteTree* routes_from_a = cache.find(a.from_node);
                    for (std::size_t j = 0; j < later.size(); ++j) {
                        const RowData& b = later[j];
                        if (edges_from_a) {
                            const AttributeMap* edge = find_value(*edges_from_a, b.from_node);
                            if (edge && !edge->count(name))
                                throw std::runtime_error("Missing weight '" + name + "' in edge");
                        }
                        double rt;
                        const CachedRoute route = cached_route(routes_from_a, later_starts[j]);
                        if (route_distance(a, b, route, graph.index_to_node, rt)) {
                            table.gap[k] = std::fabs(rt - gps_gap);
                            table.rt[k] = rt;
                        }
                        table.f[k] = s0;
                        table.t[k] = s1;
                        table.fl[k] = a.single_link_id;
                        table.tl[k] = b.single_link_id;
                        ++k;
                    }
                }
            } catch (...) {
#pragma omp critical(ventrel_transition_failure)
                if (!failure) failure = std::current_exception();
            }
        }
    });
    if (failure) std::rethrow_exception(failure);

    return table;
}

}  // namespace trajectory

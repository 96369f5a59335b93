// Route support for trajectory map matching, natively: candidate rows, route caches, a
// connectivity probe and the parallel evaluation of every candidate transition.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "interface/query_engine.h"

// One row of a candidate table: a GPS point (seq) and one candidate link with the point's
// projection onto it.
struct RowData {
    std::int32_t seq;
    std::int32_t single_link_id;
    std::int32_t from_node;
    std::int32_t to_node;
    double length;
    double prj_dis;
    double route_dis;  // along the link from its start node to the projected point
};

using SeqGroups = std::map<int, std::vector<RowData>>;

// The six output columns of one evaluation, one row per pair of candidates of consecutive points.
struct TransitionTable {
    explicit TransitionTable(std::size_t rows, double not_conn_cost)
        : f(rows, -1), t(rows, -1), fl(rows, -1), tl(rows, -1), gap(rows, not_conn_cost),
          rt(rows, not_conn_cost) {}
    std::vector<std::int32_t> f, t, fl, tl;
    std::vector<double> gap, rt;
};

// What the connectivity probe found: a path with its cost, or none.
struct ProbedRoute {
    bool found = false;
    std::vector<int> path;
    double cost = kNoPath;
};

namespace trajectory {

SeqGroups group_by_seq(const std::vector<RowData>& rows);

// Searches from each origin and keeps the trees in the graph's global cache, each with the
// origin's own edges as the routes to its direct neighbours.
void fill_global_cache(QueryEngine& graph, const std::vector<int>& origins, double cut_off,
                       const std::string& weight_name, std::size_t workers);

// Searches from the candidate start nodes the temporary cache lacks.
void fill_temp_cache(QueryEngine& graph, const std::vector<RowData>& rows, int num_thread, double cut_off,
                     const std::string& weight_name);

// The route from `from` to `to`: the direct edge when it carries the weight, else a search
// (use_cache false) or the cached trees (the global cache's, else the temporary one's).
ProbedRoute probe_route(const QueryEngine& graph, int from, int to, bool use_cache, double cut_off,
                        const std::string& weight_name);

// Evaluates every transition between the candidates of consecutive GPS points (rows in frame
// order) on `num_thread` OpenMP threads (0 or less: the runtime's default).
TransitionTable evaluate_transitions(QueryEngine& graph, const std::vector<RowData>& rows,
                                     const CostMap& gps_distance, bool use_global_cache, double not_conn_cost,
                                     int num_thread, double cut_off, const std::string& weight_name);

}  // namespace trajectory

// The query layer: converts Python arguments, picks the weight view, runs the engine on the
// calling thread or on worker threads, and shapes the results for Python.
#pragma once

#include <pybind11/typing.h>

#include "algorithms/search_engine.h"

class RouteIndex;

using CostDictList = py::typing::List<py::typing::Dict<int, float>>;

class GraphAlgorithmInterface : public SearchEngine {
public:
    // ---- single queries ----
    py::dict multi_source_cost(const py::object& start_nodes, const py::object& method,
                               const py::object& target, const py::object& cut_off,
                               const py::object& weight_name);
    PathMap multi_source_path(const py::object& start_nodes, const py::object& method,
                              const py::object& target, const py::object& cut_off,
                              const py::object& weight_name);
    dis_and_path multi_source_all(const py::object& start_nodes, const py::object& method,
                                  const py::object& target, const py::object& cut_off,
                                  const py::object& weight_name);
    py::dict single_source_cost(const py::object& start, const py::object& method,
                                const py::object& target, const py::object& cut_off,
                                const py::object& weight_name);
    PathMap single_source_path(const py::object& start, const py::object& method,
                               const py::object& target, const py::object& cut_off,
                               const py::object& weight_name);
    dis_and_path single_source_all(const py::object& start, const py::object& method,
                                   const py::object& target, const py::object& cut_off,
                                   const py::object& weight_name);
    double shortest_path_cost(const py::object& source, const py::object& target,
                              const py::object& weight_name);
    std::vector<int> shortest_path_path(const py::object& source, const py::object& target,
                                        const py::object& weight_name);
    std::pair<double, std::vector<int>> shortest_path_all(const py::object& source,
                                                          const py::object& target,
                                                          const py::object& weight_name);

    // ---- batch queries ----
    CostDictList multi_single_source_cost(const py::object& start_nodes, const py::object& method,
                                          const py::object& target, const py::object& cut_off,
                                          const py::object& weight_name,
                                          const py::object& num_thread);
    std::vector<PathMap> multi_single_source_path(const py::object& start_nodes,
                                                  const py::object& method, const py::object& target,
                                                  const py::object& cut_off,
                                                  const py::object& weight_name,
                                                  const py::object& num_thread);
    std::vector<dis_and_path> multi_single_source_all(const py::object& start_nodes,
                                                      const py::object& method,
                                                      const py::object& target,
                                                      const py::object& cut_off,
                                                      const py::object& weight_name,
                                                      const py::object& num_thread);
    CostDictList multi_multi_source_cost(const py::object& start_nodes, const py::object& method,
                                         const py::object& target, const py::object& cut_off,
                                         const py::object& weight_name,
                                         const py::object& num_thread);
    std::vector<PathMap> multi_multi_source_path(const py::object& start_nodes,
                                                 const py::object& method, const py::object& target,
                                                 const py::object& cut_off,
                                                 const py::object& weight_name,
                                                 const py::object& num_thread);
    std::vector<dis_and_path> multi_multi_source_all(const py::object& start_nodes,
                                                     const py::object& method,
                                                     const py::object& target,
                                                     const py::object& cut_off,
                                                     const py::object& weight_name,
                                                     const py::object& num_thread);

    // multi_single_source_all for native callers, each result as a tree (single_source_tree):
    // one per start on its own, in start order, with the "Dijkstra" method and no target. The
    // trees are made in the calling thread's memory, for route caches to keep.
    std::vector<RouteTree> single_source_tree_batch(std::vector<int> starts, double cut_off,
                                                    const std::string& weight_name, std::size_t workers) const;
    // multi_multi_source_path for native callers, keeping only the given ends: the paths from each
    // start on its own to those ends, in start order, with no target.
    std::vector<PathMap> paths_to_ends_batch(std::vector<int> starts, const std::vector<int>& ends,
                                             const std::string& method, double cut_off,
                                             const std::string& weight_name, std::size_t workers) const;

    // ---- origin-destination results ----
    py::array_t<double> cost_matrix(const py::object& starts, const py::object& ends,
                                    const py::object& method, const py::object& cut_off,
                                    const py::object& weight_name, const py::object& num_thread);
    py::dict path_dict(const py::object& starts, const py::object& ends, const py::object& method,
                       const py::object& cut_off, const py::object& weight_name,
                       const py::object& num_thread);
    py::dict path_dict_pairwise(const py::object& starts, const py::object& ends,
                                const py::object& method, const py::object& weight_name,
                                const py::object& num_thread);

private:
    // The cost-matrix view: the ordinary edges, weighing the attribute's value or 1.0.
    ViewRef<DenseView> matrix_view(const std::string& weight_name) const;
    // A centroid start's own out-edges, which only its own search may use; none for other starts.
    OwnRow centroid_start_row(int start, const std::string& weight_name) const;
    // Ordinary ends, and the predecessors of centroid ends in place of those ends.
    std::unordered_set<int> matrix_targets(const std::vector<int>& ends) const;

public:
    // ---- k shortest simple paths ----
    std::vector<std::vector<int>> k_shortest_paths(const py::object& source, const py::object& target,
                                                   const py::object& num,
                                                   const py::object& weight_name);

    // ---- route index (src/route_index) ----
    std::unique_ptr<RouteIndex> route_index(const py::object& weight_name, const py::object& num_thread) const;
};

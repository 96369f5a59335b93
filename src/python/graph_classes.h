// The four Python graph classes. Each owns the core through CGraph and forwards to it: a method
// converts its arguments, takes the reading guard where the core reads the graph, calls the core
// and shapes the result for Python.
#pragma once

#include <pybind11/typing.h>

#include <memory>
#include <string>
#include <tuple>
#include <utility>
#include <vector>

#include "state/state_io.h"
#include "interface/query_engine.h"
#include "python/pybind_common.h"
#include "python/results.h"

class RouteIndex;
class MatchNetwork;

using CostDictList = py::typing::List<py::typing::Dict<int, float>>;

class CGraph {
public:
    CGraph() = default;
    // Each object is destroyed through the holder of its own class.
    ~CGraph() = default;
    CGraph(const CGraph&) = delete;
    CGraph& operator=(const CGraph&) = delete;

    // Adds start->end unless that edge exists; an existing edge keeps its first attributes.
    virtual void basic_add_edge(int start, int end, AttributeMap attrs);
    // Removes start->end from whichever store holds it; silent when absent.
    virtual void basic_remove_edge(int start, int end);
    // Marks an existing node as a centroid; prints (Python's print) why a node is left alone.
    virtual void basic_set_centroid(int node);

    virtual py::dict get_graph_info();
    virtual py::dict get_node_info(const py::object& id);
    virtual py::dict get_link_info(const py::object& start_node, const py::object& end_node);
    virtual void add_edge(const py::object& start_node, const py::object& end_node, const py::dict& attribute_dict);
    virtual void add_edges(const py::list& edges);
    virtual void remove_edge(const py::object& start, const py::object& end);
    virtual void remove_edges(const py::list& edges);
    virtual void set_centroid(int node);
    virtual void set_centroid(const std::vector<int>& nodes);
    // Adds the edges given as columns as add_edges would, after checking every column; a bad
    // column raises and leaves the graph unchanged.
    void add_edges_from_arrays(const py::object& start_nodes, const py::object& end_nodes, const py::object& weights);

    // "<GraphTavrin: 4 nodes, 5 links, weights: length, time>" for the class named so.
    std::string text(const std::string& class_name) const;

    // The store's content, for pickling.
    void write_state(state_io::Writer& out) const { core_.write_state(out); }
    void read_state(state_io::Reader& in) { core_.read_state(in); }

protected:
    QueryEngine core_;
    // The Python keys of the core's node ids, kept from call to call.
    mutable NodeKeys node_keys_;
};

class GraphAlgorithms : public CGraph {};

class GraphAlgorithmInterface : public GraphAlgorithms {
public:
    // ---- single queries ----
    py::dict multi_source_cost(const py::object& start_nodes, const py::object& method, const py::object& target,
                               const py::object& cut_off, const py::object& weight_name);
    PathMap multi_source_path(const py::object& start_nodes, const py::object& method, const py::object& target,
                              const py::object& cut_off, const py::object& weight_name);
    dis_and_path multi_source_all(const py::object& start_nodes, const py::object& method, const py::object& target,
                                  const py::object& cut_off, const py::object& weight_name);
    py::dict single_source_cost(const py::object& start, const py::object& method, const py::object& target,
                                const py::object& cut_off, const py::object& weight_name);
    PathMap single_source_path(const py::object& start, const py::object& method, const py::object& target,
                               const py::object& cut_off, const py::object& weight_name);
    dis_and_path single_source_all(const py::object& start, const py::object& method, const py::object& target,
                                   const py::object& cut_off, const py::object& weight_name);
    double shortest_path_cost(const py::object& source, const py::object& target, const py::object& weight_name);
    std::vector<int> shortest_path_path(const py::object& source, const py::object& target,
                                        const py::object& weight_name);
    std::pair<double, std::vector<int>> shortest_path_all(const py::object& source, const py::object& target,
                                                          const py::object& weight_name);

    // ---- batch queries ----
    CostDictList multi_single_source_cost(const py::object& start_nodes, const py::object& method,
                                          const py::object& target, const py::object& cut_off,
                                          const py::object& weight_name, const py::object& num_thread);
    std::vector<PathMap> multi_single_source_path(const py::object& start_nodes, const py::object& method,
                                                  const py::object& target, const py::object& cut_off,
                                                  const py::object& weight_name, const py::object& num_thread);
    std::vector<dis_and_path> multi_single_source_all(const py::object& start_nodes, const py::object& method,
                                                      const py::object& target, const py::object& cut_off,
                                                      const py::object& weight_name, const py::object& num_thread);
    CostDictList multi_multi_source_cost(const py::object& start_nodes, const py::object& method,
                                         const py::object& target, const py::object& cut_off,
                                         const py::object& weight_name, const py::object& num_thread);
    std::vector<PathMap> multi_multi_source_path(const py::object& start_nodes, const py::object& method,
                                                 const py::object& target, const py::object& cut_off,
                                                 const py::object& weight_name, const py::object& num_thread);
    std::vector<dis_and_path> multi_multi_source_all(const py::object& start_nodes, const py::object& method,
                                                     const py::object& target, const py::object& cut_off,
                                                     const py::object& weight_name, const py::object& num_thread);

    // ---- origin-destination results ----
    py::array_t<double> cost_matrix(const py::object& starts, const py::object& ends, const py::object& method,
                                    const py::object& cut_off, const py::object& weight_name,
                                    const py::object& num_thread);
    py::dict path_dict(const py::object& starts, const py::object& ends, const py::object& method,
                       const py::object& cut_off, const py::object& weight_name, const py::object& num_thread);
    py::dict path_dict_pairwise(const py::object& starts, const py::object& ends, const py::object& method,
                                const py::object& weight_name, const py::object& num_thread);

    // ---- k shortest simple paths ----
    std::vector<std::vector<int>> k_shortest_paths(const py::object& source, const py::object& target,
                                                   const py::object& num, const py::object& weight_name);

    // ---- route index ----
    // Reads the graph with the interpreter lock, then contracts without it.
    std::unique_ptr<RouteIndex> route_index(const py::object& weight_name, const py::object& num_thread,
                                            const py::object& progress) const;

    // ---- map matching ----
    // The links carrying weight_name with the nodes' coordinates, read under the reading guard.
    std::shared_ptr<const MatchNetwork> match_network(const std::vector<int>& nodes, const std::vector<double>& x,
                                                      const std::vector<double>& y,
                                                      const std::string& weight_name) const;
};

class GraphTavrin : public GraphAlgorithmInterface {
public:
    GraphTavrin();
    ~GraphTavrin();

    bool calc_global_cache(const py::object& o_list, const py::object& cut_off, const py::object& thread_num,
                           const py::object& weight_name);
    bool del_temp_cache();
    std::tuple<bool, std::vector<int>, double> has_path(const py::object& o, const py::object& d,
                                                        const py::object& use_cache, const py::object& cut_off,
                                                        const py::object& weight_name);
    py::object tavrin_calc(const py::object& seq_k_candidate_info, const py::object& gps_adj_dis_map,
                           const py::object& use_global_cache, const py::object& not_conn_cost,
                           const py::object& num_thread, const py::object& cut_off, const py::object& weight_name);

    // The store followed by both route caches (pickling).
    void write_state(state_io::Writer& out) const;
    void read_state(state_io::Reader& in);

    py::object pandas_module;
};

// Registration, in the module's order (main.cpp).
void register_containers(py::module_& m);
void register_records(py::module_& m);
void register_graph_store(py::module_& m);
void register_queries(py::module_& m);
void register_trajectory(py::module_& m);
void register_route_index(py::module_& m);
void register_matcher(py::module_& m);

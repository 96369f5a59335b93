// Route support for trajectory map matching: candidate tables, route caches, a connectivity
// probe and the parallel evaluation of every candidate transition.
#pragma once

#include <cstdint>
#include <map>
#include <tuple>
#include <vector>

#include "interface/GraphAlgorithmInterface.h"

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

class GraphTavrin : public GraphAlgorithmInterface {
public:
    GraphTavrin();
    ~GraphTavrin();

    bool calc_global_cache(const py::object& o_list, const py::object& cut_off,
                           const py::object& thread_num, const py::object& weight_name);
    bool del_temp_cache();
    std::tuple<bool, std::vector<int>, double> has_path(const py::object& o, const py::object& d,
                                                        const py::object& use_cache,
                                                        const py::object& cut_off,
                                                        const py::object& weight_name);
    py::object tavrin_calc(const py::object& seq_k_candidate_info, const py::object& gps_adj_dis_map,
                           const py::object& use_global_cache, const py::object& not_conn_cost,
                           const py::object& num_thread, const py::object& cut_off,
                           const py::object& weight_name);

    // Rows of a candidate frame in frame order; columns are converted to the row's types.
    std::vector<RowData> convert_dataframe(const py::object& frame) const;
    SeqGroups group_by_seq(const std::vector<RowData>& rows) const;
    // Searches from the candidate start nodes the temporary cache lacks.
    void calc_temp_cache(const std::vector<RowData>& rows, int num_thread, double cut_off,
                         const std::string& weight_name);

    // The store followed by both route caches (pickling).
    void write_state(state_io::Writer& out) const;
    void read_state(state_io::Reader& in);

    py::object pandas_module;
};

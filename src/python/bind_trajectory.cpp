// The trajectory class: converts the candidate table and the arguments, calls the core's
// trajectory routines and reports their failures the way each method documents; and its
// registration.
#include <iostream>

#include "python/conversions.h"
#include "python/docstrings.h"
#include "python/graph_classes.h"
#include "python/pickling.h"
#include "trajectory/route_cache_state.h"
#include "trajectory/transitions.h"

namespace {

// Writes one line to the process's standard error.
void report_failure(const char* prefix, const char* what) { std::cerr << prefix << what << std::endl; }

}  // namespace

GraphTavrin::GraphTavrin() {
    py::gil_scoped_acquire gil;
    // Imported once per object and used by tavrin_calc to build its result. If pandas is missing
    // the import throws, so no GraphTavrin can be constructed without it.
    pandas_module = py::module_::import("pandas");
}

GraphTavrin::~GraphTavrin() {
    py::gil_scoped_acquire gil;
    // Members are destroyed after this body, when the lock taken here has been given back.
    // Dropping the reference now, under the lock, leaves the later destructor nothing to release.
    pandas_module = py::object();
}

// The graph's state comes first and the two caches after it; read_state has to take them from the
// stream in the same order.
void GraphTavrin::write_state(state_io::Writer& out) const {
    CGraph::write_state(out);
    route_cache_state::write(out, core_.global_cache, core_.temp_cache);
}

void GraphTavrin::read_state(state_io::Reader& in) {
    CGraph::read_state(in);
    route_cache_state::read(in, core_, core_.global_cache, core_.temp_cache);
}

bool GraphTavrin::calc_global_cache(const py::object& o_list, const py::object& cut_off,
                                    const py::object& thread_num, const py::object& weight_name) {
    // Converted outside the try block: a bad weight_name reaches the caller as an exception, while
    // a failure in the other arguments or in the search becomes a line on standard error and a
    // false result.
    std::string name = args::to_string(weight_name);
    try {
        // Each argument is converted once: a conversion can run Python code that changes o_list.
        std::vector<int> origins = args::to_ids(o_list);
        double limit = args::to_double(cut_off);
        std::size_t workers = batch::workers_unsigned_rule(args::to_int(thread_num));
        trajectory::fill_global_cache(core_, origins, limit, name, workers);
        return true;
    } catch (const py::error_already_set& e) {
        // This handler has to precede the one for std::exception, which is a base of
        // error_already_set and would otherwise swallow the interrupt.
        if (e.matches(PyExc_KeyboardInterrupt)) throw;  // Ctrl-C stops the call, not just the search
        report_failure("Python exception occurred: ", e.what());
    } catch (const std::exception& e) {
        report_failure("Standard exception occurred: ", e.what());
    }
    return false;
}

bool GraphTavrin::del_temp_cache() {
    // Stands before the clear, so a refusal, which can only be an exception as no result is looked
    // at, leaves the cache as it was. The global cache is not touched here.
    core_.refuse_changes_while_reading();  // tavrin_calc may be reading the cache
    core_.temp_cache.clear();
    return true;
}

std::tuple<bool, std::vector<int>, double> GraphTavrin::has_path(const py::object& o, const py::object& d,
                                                                 const py::object& use_cache,
                                                                 const py::object& cut_off,
                                                                 const py::object& weight_name) {
    try {
        int from = args::to_int(o);
        int to = args::to_int(d);
        bool cached = args::to_bool(use_cache);
        double limit = args::to_double(cut_off);
        std::string name = args::to_string(weight_name);
        ProbedRoute route = trajectory::probe_route(core_, from, to, cached, limit, name);
        return {route.found, std::move(route.path), route.cost};
    } catch (const py::error_already_set& e) {
        if (e.matches(PyExc_KeyboardInterrupt)) throw;
        report_failure("Python exception caught: ", e.what());
    } catch (const std::exception& e) {
        report_failure("Standard exception caught: ", e.what());
    }
    // Reached after a reported failure. The caller gets found = false, an empty path and kNoPath
    // instead of an exception; the reason is on standard error.
    return {false, {}, kNoPath};
}

py::object GraphTavrin::tavrin_calc(const py::object& seq_k_candidate_info, const py::object& gps_adj_dis_map,
                                    const py::object& use_global_cache, const py::object& not_conn_cost,
                                    const py::object& num_thread, const py::object& cut_off,
                                    const py::object& weight_name) {
    // There is no try block in this method, so a bad argument or a failed evaluation raises. The
    // map is copied into C++, and later changes to the Python dict have no effect.
    const auto gps_distance = py::cast<CostMap>(gps_adj_dis_map);
    const bool use_global = args::to_bool(use_global_cache);
    const double penalty = args::to_double(not_conn_cost);
    // Handed on as a signed int, unlike in calc_global_cache, which applies workers_unsigned_rule
    // first.
    const int threads = args::to_int(num_thread);
    const double limit = args::to_double(cut_off);
    const std::string name = args::to_string(weight_name);
    std::vector<RowData> rows = read_candidate_table(seq_k_candidate_info);
    const TransitionTable table =
        trajectory::evaluate_transitions(core_, rows, gps_distance, use_global, penalty, threads, limit, name);

    // The DataFrame is made of Python objects and needs the lock. Taking it again when this thread
    // already holds it is allowed.
    py::gil_scoped_acquire gil;
    return pandas_module.attr("DataFrame")(transition_columns(table));
}

void register_trajectory(py::module_& m) {
    // The base class must be registered before this line, or pybind11 throws. Through it,
    // GraphTavrin inherits in Python the methods bound on GraphAlgorithmInterface.
    py::class_<GraphTavrin, GraphAlgorithmInterface> cls(m, "GraphTavrin", doc::GraphTavrin);
    register_graph_pickling(cls, graph_state::GraphClass::GraphTavrin);
    cls.def(py::init<>(), doc::GraphTavrin_init)
        .def("calc_global_cache", &GraphTavrin::calc_global_cache, py::arg("o_list"), py::arg("cut_off") = kInfinity,
             py::arg("thread_num") = 1, py::arg("weight_name") = "", doc::calc_global_cache)
        .def("del_temp_cache", &GraphTavrin::del_temp_cache, doc::del_temp_cache)
        .def("has_path", &GraphTavrin::has_path, py::arg("o"), py::arg("d"), py::arg("use_cache") = true,
             py::arg("cut_off") = kInfinity, py::arg("weight_name") = "", doc::has_path)
        .def("tavrin_calc", &GraphTavrin::tavrin_calc, py::arg("seq_k_candidate_info"), py::arg("gps_adj_dis_map"),
             py::arg("use_global_cache"), py::arg("not_conn_cost"), py::arg("num_thread") = 1,
             py::arg("cut_off") = kInfinity, py::arg("weight_name") = "", doc::tavrin_calc);
}

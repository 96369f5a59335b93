// The route index's Python class: argument conversion, result shapes, pickling, and the
// graph's route_index method that builds one.
#include <algorithm>
#include <limits>

#include "python/conversions.h"
#include "python/graph_classes.h"
#include "python/initialisation_guard.h"
#include "python/pickling.h"
#include "python/stop_check.h"
#include "python/text_forms.h"
#include "route_index/RouteIndex.h"

namespace {


// Attached to the class by register_route_index. The docstrings of the three query methods refer
// to the "No path" paragraph here instead of repeating it, so a change to those return values has
// to be described in this text.
constexpr const char* kRouteIndexDoc = R"(A contraction hierarchy of a graph under one weight.

Made by GraphAlgorithmInterface.route_index. The index is a snapshot: it owns its data,
answers for the graph as it was when built and does not follow later edits (build a new
one after editing the graph). Its costs are equal to `cost_matrix` up to rounding (relative
1e-12): the graph's cost_matrix for the same weight name, centroids included, whose sums are
taken in another order. It pickles to compact versioned bytes.

No path. Every method gives the pair (start, end) the value of its cell in the graph's
cost_matrix: 0.0 where start equals end (also for unknown nodes); -1.0 for an unknown end,
a centroid end that no path reaches, or a cost above a finite cut_off; +inf for an ordinary
end that no path reaches (an unknown start included).

Queries compute without the interpreter lock: other Python threads run meanwhile, and any
number of threads may query one index at once.)";

// Goes on the graph class's route_index method, not on RouteIndex. The docstrings of cost_matrix
// and pair_costs point to its progress entry, so that entry has to hold for them too.
constexpr const char* kBuildDoc = R"(Builds a RouteIndex: a contraction hierarchy of the graph under one weight.

The index sees the graph as cost_matrix does: ordinary edges weigh their `weight_name`
attribute, or 1.0 where an edge lacks it; a centroid start leaves by its own out-edges, a
centroid end is reached through its own in-edges, and in between a route passes through
ordinary nodes only, but for cost_matrix's one exception (start -> c -> end, two edges, where
start, c and end are centroids).
The index is a snapshot and does not follow later edits of the graph. The graph is read with
the interpreter lock held; the contraction runs without it, so other Python threads run
meanwhile.

Parameters:
    weight_name: the edge attribute to use ("": every edge weighs 1.0, hop counts).
    num_thread: worker threads for the parts of the build that run in parallel
        (negative: every hardware thread); the index is the same for any count.
    progress: None or False for no report; True for a tqdm bar; or a callable taking
        (done, total) in contracted nodes, called on this thread at least every 0.5 s and
        once at the end with done == total. An exception it raises ends the build.

Returns:
    RouteIndex

Raises:
    ValueError: no edge carries weight_name, or an edge weight is negative or NaN (a
        hierarchy needs non-negative costs).
    TypeError: progress is none of the above.
    ImportError: progress is True and tqdm is not installed.

Example:
    >>> index = graph.route_index(weight_name="time")
    >>> index.cost_matrix([1, 2], [3, 4])
)";

constexpr const char* kCostMatrixDoc = R"(Costs from every start node to every end node.

Equal to `cost_matrix` up to rounding (relative 1e-12), cell for cell:
graph.cost_matrix(start_nodes, end_nodes, weight_name=..., cut_off=cut_off) on the graph the
index was built from. No path: see the class docstring. Duplicates give duplicated rows and
columns. Many ends are answered by one sweep of the hierarchy per start; fewer ends by
searches from both sides.

Parameters:
    start_nodes: node ids (rows): a list, a tuple, an integer NumPy array or a pandas Series
        (read by position).
    end_nodes: node ids (columns), as start_nodes.
    cut_off: the largest cost reported (inclusive).
    num_thread: worker threads over the starts (negative: every hardware thread).
    progress: as for route_index, in rows.

Returns:
    numpy.ndarray of float64, shape (len(start_nodes), len(end_nodes)), C order.

Example:
    >>> index.cost_matrix([1, 2], [3, 4, 5], cut_off=600.0)
)";

constexpr const char* kPairCostsDoc = R"(The cost from start_nodes[i] to end_nodes[i] for every i.

Each element equals the cell (start_nodes[i], end_nodes[i]) of cost_matrix with an infinite
cut-off, up to rounding (relative 1e-12). No path: see the class docstring.

Parameters:
    start_nodes: node ids, as for cost_matrix.
    end_nodes: node ids, as many as start_nodes.
    num_thread: worker threads over the pairs (negative: every hardware thread).
    progress: as for route_index, in pairs.

Returns:
    numpy.ndarray of float64 with one cost per pair.

Raises:
    ValueError: the two sequences differ in length.

Example:
    >>> index.pair_costs([1, 2], [3, 4])
)";

constexpr const char* kShortestPathDoc = R"(The cost and the node ids of a cheapest path from start to end.

The cost is the cell (start, end) of cost_matrix with an infinite cut-off, up to rounding
(relative 1e-12). The path is given in the graph's own nodes (shortcuts unpacked), both ends
included; where several paths share the cheapest cost, any one of them may be returned. A
node to itself gives (0.0, [start]). No path: see the class docstring; the path is then [].

Parameters:
    start: node id.
    end: node id.

Returns:
    (cost, path): a float and a list of ints; (-1.0 or inf, []) when there is no path.

Example:
    >>> index.shortest_path(1, 4)
    (7.5, [1, 2, 4])
)";

constexpr const char* kInfoDoc = R"(The size of the index.

Returns:
    dict with "weight_name", "nodes", "arcs" (edges of the graph it holds, centroid edges
    included), "shortcuts" (arcs added by the contraction), "bytes" (memory it owns) and
    "build_seconds".

Example:
    >>> index.info()["shortcuts"]
)";

// Each query converts its arguments with the interpreter lock, computes without it (the index
// cannot change meanwhile: a second __setstate__ or __init__ on a live object does nothing) and
// makes its result with it.

py::array_t<double> cost_matrix(const RouteIndex& index, const py::object& start_nodes,
                                const py::object& end_nodes, const py::object& cut_off,
                                const py::object& num_thread, const py::object& progress) {
    // The ids are copied into C++ vectors before the lock is released, so a caller who changes the
    // lists during the computation does not change the query.
    const std::vector<int> starts = args::to_ids(start_nodes);
    const std::vector<int> ends = args::to_ids(end_nodes);
    const double limit = args::to_double(cut_off);
    // Read as a signed int because the docstring gives negative counts a meaning;
    // workers_unsigned_rule turns it into the unsigned count the index takes.
    const std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    ProgressReport report(progress);
    // One row per start and one column per end, in C order: with 2 starts and 3 ends, cell (1, 2)
    // is element 1 * 3 + 2 = 5. pybind11 does not zero the memory, so index.cost_matrix has to
    // write each cell. An empty list gives an array with a zero dimension.
    py::array_t<double> matrix({static_cast<py::ssize_t>(starts.size()), static_cast<py::ssize_t>(ends.size())});
    // The new array is reachable from no other thread: its cells are written in place.
    double* cells = matrix.mutable_data();
    // The lambda must touch no Python object, since it runs without the interpreter lock: it works
    // on the vectors, the raw cell pointer and the counter. If run_released throws, the array is
    // dropped during unwinding and the caller sees just the exception.
    run_released(report, [&](progress::Counter& counter) {
        index.cost_matrix(starts, ends, limit, workers, cells, counter);
    });
    return matrix;
}

py::array_t<double> pair_costs(const RouteIndex& index, const py::object& start_nodes,
                               const py::object& end_nodes, const py::object& num_thread,
                               const py::object& progress) {
    const std::vector<int> starts = args::to_ids(start_nodes);
    const std::vector<int> ends = args::to_ids(end_nodes);
    const std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    ProgressReport report(progress);
    // Tested after the conversions, so a bad argument is reported before a difference in length.
    // Ids are paired by position: [1, 2] with [3] raises, naming 2 start nodes and 1 end nodes,
    // while two empty lists pass.
    if (starts.size() != ends.size())
        throw py::value_error("pair_costs needs lists of equal length: got " + std::to_string(starts.size()) +
                              " start nodes and " + std::to_string(ends.size()) + " end nodes");
    // The index returns its own vector here, so the Python array can be made after the
    // computation, with the lock held again.
    std::vector<double> costs = run_released(report, [&](progress::Counter& counter) {
        return index.pair_costs(starts, ends, workers, counter);
    });
    py::array_t<double> result(static_cast<py::ssize_t>(costs.size()));
    std::copy(costs.begin(), costs.end(), result.mutable_data());
    return result;
}

py::tuple shortest_path(const RouteIndex& index, const py::object& start, const py::object& end) {
    const int from = args::to_int(start), to = args::to_int(end);
    // run_released needs a report, so one is made from None and the lambda ignores its counter. A
    // single query thus shares the lock handling of the batch queries.
    ProgressReport unreported{py::none()};
    auto [cost, path] = run_released(unreported, [&](progress::Counter&) { return index.shortest_path(from, to); });
    // The vector becomes a Python list of ints, and an empty one becomes [], the path documented
    // for no route.
    return py::make_tuple(cost, py::cast(path));
}

// "<RouteIndex: 4 nodes, 12 shortcuts, weight 'length'>"; never raises.
std::string route_index_repr(const py::object& self) {
    // Comes before the cast: an object made by __new__ without __init__ has no built RouteIndex to
    // read, so its text is made from the type name alone.
    if (!is_initialised(self)) return uninitialised_text(type_name(self));
    const auto& index = self.cast<const RouteIndex&>();
    // The name goes through Python's repr to get Python's quotes and escapes. The quoted text is
    // not empty even for an empty name, so emptiness is passed as a separate flag.
    return route_index_text(index.node_count(), index.hierarchy.shortcuts,
                            py::repr(py::str(index.weight_name)).cast<std::string>(), index.weight_name.empty());
}

}  // namespace

// Needs GraphAlgorithmInterface to be registered already: pybind11 throws when asked for the
// Python type of an unregistered class.
void register_route_index(py::module_& m) {
    py::class_<RouteIndex> cls(m, "RouteIndex", kRouteIndexDoc);
    // pybind11 matches the py::arg entries to the C++ parameters after index by position. As those
    // parameters are py::object, swapping two entries would still compile and give the names the
    // wrong meaning.
    cls.def("cost_matrix", &cost_matrix, py::arg("start_nodes"), py::arg("end_nodes"),
            py::arg("cut_off") = kInfinity, py::arg("num_thread") = 1, py::arg("progress") = py::none(),
            kCostMatrixDoc)
        .def("pair_costs", &pair_costs, py::arg("start_nodes"), py::arg("end_nodes"), py::arg("num_thread") = 1,
             py::arg("progress") = py::none(), kPairCostsDoc)
        .def("shortest_path", &shortest_path, py::arg("start"), py::arg("end"), kShortestPathDoc)
        .def("info", &route_index_info, kInfoDoc)
        .def("__repr__", &route_index_repr);
    accept_uninitialised(cls.attr("__repr__"));
    // The two functions must stay each other's inverse, as the bytes written by one are read by
    // the other. The string_view does not own its bytes, so the restored index must copy what it
    // keeps.
    register_pickling(
        cls, [](const RouteIndex& index) { return index.to_bytes(); },
        [](std::string_view state) { return RouteIndex::from_bytes(state); });

    // The method joins the registered query class without changing how that class is registered.
    py::handle queries = py::type::of<GraphAlgorithmInterface>();
    // Does by hand what class_::def does: it gives the name, the owning class that makes self
    // bind, and an existing attribute as sibling, or None if there is none. Subclasses such as
    // GraphTavrin inherit the method.
    queries.attr("route_index") = py::cpp_function(
        &GraphAlgorithmInterface::route_index, py::name("route_index"), py::is_method(queries),
        py::sibling(py::getattr(queries, "route_index", py::none())), py::arg("weight_name") = "",
        py::arg("num_thread") = 1, py::arg("progress") = py::none(), kBuildDoc);
}

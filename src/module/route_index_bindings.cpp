/*
 * Exposes a contraction hierarchy to Python: the RouteIndex class with its queries and pickling,
 * and the route_index method through which a graph object builds one. A caller goes from
 * graph.route_index to a RouteIndex, whose bound methods pass node ids to the native members and
 * return their results. The method is attached to a query class registered elsewhere, so that
 * registration has to come first. The long texts are the docstrings handed to the bindings;
 * nothing checks that the parameter names in them match the py::arg names.
 */
#include "module/route_index_bindings.h"

#include <limits>

#include "interface/GraphAlgorithmInterface.h"
#include "route_index/RouteIndex.h"

namespace {


constexpr const char* kRouteIndexDoc = R"(A contraction hierarchy of a graph under one weight.

Made by GraphAlgorithmInterface.route_index. The index is a snapshot: it owns its data,
answers for the graph as it was when built and does not follow later edits (build a new
one after editing the graph). Its answers equal those of the graph's cost_matrix for the
same weight name, centroids included (see cost_matrix for the rule). It pickles to compact
versioned bytes.)";

// This text belongs to the graph's route_index method, not to RouteIndex, so it is passed in the
// last statement of the registration and not in the class chain.
constexpr const char* kBuildDoc = R"(Builds a RouteIndex: a contraction hierarchy of the graph under one weight.

The index sees the graph as cost_matrix does: ordinary edges weigh their `weight_name`
attribute, or 1.0 where an edge lacks it; a centroid start leaves by its own out-edges, a
centroid end is reached through its own in-edges, and in between a route passes through
ordinary nodes only, but for cost_matrix's one exception (start -> c -> end, two edges, where
start, c and end are centroids).
The index is a snapshot and does not follow later edits of the graph.

Parameters:
    weight_name: the edge attribute to use ("" or an unknown name: every edge weighs 1.0).
    num_thread: worker threads for the parts of the build that run in parallel
        (negative: every hardware thread); the index is the same for any count.

Returns:
    RouteIndex

Raises:
    ValueError: an edge weight is negative or NaN (a hierarchy needs non-negative costs).

Example:
    >>> index = graph.route_index(weight_name="time")
    >>> index.cost_matrix([1, 2], [3, 4])
)";

constexpr const char* kCostMatrixDoc = R"(Costs from every start node to every end node.

Equal, cell for cell, to graph.cost_matrix(start_nodes, end_nodes, weight_name=...,
cut_off=cut_off) on the graph the index was built from: 0.0 where a start equals an end
(also for unknown nodes); -1.0 for no path, an unknown end, or a cost above cut_off
(inclusive); +inf for an ordinary end that no path reaches when cut_off is +inf. Duplicates
give duplicated rows and columns. Many ends are answered by one sweep of the hierarchy per
start; fewer ends by searches from both sides.

Parameters:
    start_nodes: list of node ids (rows).
    end_nodes: list of node ids (columns).
    cut_off: the largest cost reported.
    num_thread: worker threads over the starts (negative: every hardware thread).

Returns:
    numpy.ndarray of float64, shape (len(start_nodes), len(end_nodes)), C order.

Example:
    >>> index.cost_matrix([1, 2], [3, 4, 5], cut_off=600.0)
)";

// The binding of pair_costs has no cut_off parameter, so passing that keyword raises TypeError;
// its third positional argument is num_thread, where cost_matrix takes cut_off.
constexpr const char* kPairCostsDoc = R"(The cost from start_nodes[i] to end_nodes[i] for every i.

Each element equals the cell (start_nodes[i], end_nodes[i]) of cost_matrix with an infinite
cut-off: 0.0 for a node to itself, -1.0 for an unknown end or a centroid end without a
path, +inf for an ordinary end that no path reaches.

Parameters:
    start_nodes: list of node ids.
    end_nodes: list of node ids, as many as start_nodes.
    num_thread: worker threads over the pairs (negative: every hardware thread).

Returns:
    numpy.ndarray of float64 with one cost per pair.

Raises:
    ValueError: the two lists differ in length.

Example:
    >>> index.pair_costs([1, 2], [3, 4])
)";

constexpr const char* kShortestPathDoc = R"(The cost and the node ids of a cheapest path from start to end.

The path is given in the graph's own nodes (shortcuts unpacked), both ends included; where
several paths share the cheapest cost, any one of them may be returned. A node to itself
gives (0.0, [start]).

Parameters:
    start: node id.
    end: node id.

Returns:
    (cost, path): a float and a list of ints; (inf, []) when there is no path.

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

}  // namespace

void register_route_index(py::module_& m) {
    // No py::init is given, so calling RouteIndex() from Python raises TypeError; an instance
    // comes from route_index or from unpickling. py::pickle defines __getstate__ and __setstate__
    // from the two lambdas. The string_view passed to from_bytes points into the bytes object
    // without copying, and that object stays alive for the length of the call.
    py::class_<RouteIndex>(m, "RouteIndex", kRouteIndexDoc)
        .def("cost_matrix", &RouteIndex::py_cost_matrix, py::arg("start_nodes"), py::arg("end_nodes"),
             py::arg("cut_off") = kInfinity, py::arg("num_thread") = 1, kCostMatrixDoc)
        .def("pair_costs", &RouteIndex::py_pair_costs, py::arg("start_nodes"), py::arg("end_nodes"),
             py::arg("num_thread") = 1, kPairCostsDoc)
        .def("shortest_path", &RouteIndex::py_shortest_path, py::arg("start"), py::arg("end"), kShortestPathDoc)
        .def("info", &RouteIndex::info, kInfoDoc)
        .def(py::pickle([](const RouteIndex& index) { return py::bytes(index.to_bytes()); },
                        [](const py::bytes& state) { return RouteIndex::from_bytes(std::string_view(state)); }))
        // Every pickle protocol takes the same path (new object, then __setstate__): protocols 0
        // and 1 would otherwise build the object through the binding layer's base class and abort.
        .def("__reduce__", [](const py::object& self) {
            // The tuple holds a callable, its arguments and a state: unpickling calls
            // copyreg.__newobj__(cls), which runs cls.__new__ without __init__, then passes the
            // state to __setstate__. One override covers the protocols because
            // object.__reduce_ex__ defers to a class's own __reduce__. The class is taken from the
            // object itself.
            return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"),
                                  py::make_tuple(py::type::of(self)), self.attr("__getstate__")());
        });

    // The method joins the registered query class without changing how that class is registered.
    py::handle queries = py::type::of<GraphAlgorithmInterface>();
    // Does by hand what class_::def does, because the class_ object is not at hand: is_method
    // makes the function bind self, and sibling chains it to an earlier route_index if there is
    // one, with None meaning there is not. Subclasses registered before this point, such as
    // GraphTavrin, find the method too, since Python looks attributes up through the bases at call
    // time. RouteIndex is registered above, so the signature text can show its Python name as the
    // return type.
    queries.attr("route_index") = py::cpp_function(
        &GraphAlgorithmInterface::route_index, py::name("route_index"), py::is_method(queries),
        py::sibling(py::getattr(queries, "route_index", py::none())), py::arg("weight_name") = "",
        py::arg("num_thread") = 1, kBuildDoc);
}

// The query class: converts the Python arguments, calls the core's query layer and shapes its
// results for Python; and its registration.
#include <optional>

#include "python/conversions.h"
#include "python/docstrings.h"
#include "python/graph_classes.h"
#include "python/pickling.h"
#include "python/stop_check.h"
#include "route_index/RouteIndex.h"

namespace {

// The untyped arguments of the Dijkstra-family queries, converted in parameter order.
template <typename Items, typename ConvertItems>
SearchArguments<Items> convert_search_arguments(ConvertItems convert_items, const py::object& items,
                                                const py::object& method, const py::object& target,
                                                const py::object& cut_off, const py::object& weight_name) {
    // The order of these assignments decides which error a caller sees when several arguments are
    // bad, so it is part of the behaviour. The items are the one argument whose conversion differs
    // between queries and come in through a callable. Callers name Items explicitly because it
    // cannot be deduced from a lambda.
    SearchArguments<Items> converted;
    converted.items = convert_items(items);
    converted.method = args::to_string(method);
    converted.target = args::to_int(target);
    converted.cut_off = args::to_double(cut_off);
    converted.weight_name = args::to_string(weight_name);
    return converted;
}

// One id is wrapped in a vector of one element, so a query from a single start has the same
// argument type as one from a start set and can share code with it.
SearchArguments<std::vector<int>> single_start(const py::object& start, const py::object& method,
                                               const py::object& target, const py::object& cut_off,
                                               const py::object& weight_name) {
    return convert_search_arguments<std::vector<int>>(
        [](const py::object& s) { return std::vector<int>{args::to_int(s)}; }, start, method, target, cut_off,
        weight_name);
}

// What the ids mean depends on the query they are passed to. With [1, 2, 3], multi_source_cost
// runs one search from the three nodes together and returns one dict, while
// multi_single_source_cost treats each id as an item of its own and returns three.
SearchArguments<std::vector<int>> start_set(const py::object& start_nodes, const py::object& method,
                                            const py::object& target, const py::object& cut_off,
                                            const py::object& weight_name) {
    return convert_search_arguments<std::vector<int>>([](const py::object& s) { return args::to_ids(s); },
                                                      start_nodes, method, target, cut_off, weight_name);
}

// One start set per batch item.
SearchArguments<std::vector<std::vector<int>>> start_set_list(const py::object& start_nodes,
                                                              const py::object& method, const py::object& target,
                                                              const py::object& cut_off,
                                                              const py::object& weight_name) {
    // With [[1, 2], [3]] the batch has two items, the first searched from nodes 1 and 2 together
    // and the second from node 3.
    return convert_search_arguments<std::vector<std::vector<int>>>(
        [](const py::object& s) { return args::to_id_lists(s); }, start_nodes, method, target, cut_off,
        weight_name);
}

// Cost dicts are built on the calling thread while the workers search the later items.
template <typename Items>
CostDictList cost_dicts(const QueryEngine& graph, NodeKeys& keys, const SearchArguments<Items>& query,
                        std::size_t workers) {
    // The list is made at its full length first, with one slot per item. The callback stores by
    // index, so the dicts end up in the order of the items whatever order they are delivered in.
    CostDictList dicts(query.items.size());
    // Both helpers stay empty until the first result arrives, because they depend on the view,
    // which is first seen inside the callback. A batch without items does not build them. The
    // second is made from the first, and this order of declaration also destroys the second one
    // first.
    std::optional<CostValues> values;
    std::optional<BatchCostDicts> made;
    graph.cost_batch(query, workers, [&](std::size_t i, const DenseCosts& costs, const DenseView& view) {
        // Done once, with the view that comes with the first delivered item. The later items reuse
        // the same helpers and do not set them up again.
        if (!made) {
            values.emplace(view.unit_weights);
            made.emplace(keys, *values, graph.index_to_node);
        }
        py::dict result = made->make(costs);
        // PyList_SET_ITEM takes over the reference without adding one, so release() has to give it
        // up. Otherwise the destructor of result would drop the reference that the list relies on.
        // The macro also does not release what a slot held before, so a slot must be filled no
        // more than once.
        PyList_SET_ITEM(dicts.ptr(), static_cast<Py_ssize_t>(i), result.release().ptr());
    });
    return dicts;
}

// A single query's cost dict, filled straight from the search's tables in the order the core gives.
py::dict single_cost_dict(const QueryEngine& graph, NodeKeys& keys, const SearchArguments<std::vector<int>>& query) {
    // Taken before the view is fetched and held to the end of the function, so the search and the
    // filling of the dict both lie inside it.
    const GraphStore::ReadingCall reading(graph);
    ViewRef<DenseView> view = graph.dense_view_for(query.weight_name);
    // A method other than Dijkstra gives an empty dict and no error. The view is fetched before
    // this test, so a weight name that dense_view_for refuses is reported whatever the method is.
    if (!is_dijkstra(query.method)) return py::dict();
    // The fill below is made from this object, so it is declared first and is destroyed last.
    CostValues values(view->unit_weights);
    CostDictFill fill(keys, values, graph.index_to_node);
    // The fill is passed in as the receiver of the costs, so no C++ cost map has to be built and
    // then converted.
    graph.multi_source_dijkstra_cost(*view, query.items, query.target, query.cut_off, query.weight_name, fill);
    // Taken after the search has returned, when the dict is complete. If the search throws, the
    // partly filled dict is dropped with fill.
    return fill.take();
}

}  // namespace

// ---- single queries ----

py::dict GraphAlgorithmInterface::multi_source_cost(const py::object& start_nodes, const py::object& method,
                                                    const py::object& target, const py::object& cut_off,
                                                    const py::object& weight_name) {
    // Cost queries build their dict in this layer, using the node keys kept in node_keys_. The
    // path and combined queries below return the core's C++ results and leave their conversion to
    // pybind11.
    return single_cost_dict(core_, node_keys_, start_set(start_nodes, method, target, cut_off, weight_name));
}

PathMap GraphAlgorithmInterface::multi_source_path(const py::object& start_nodes, const py::object& method,
                                                   const py::object& target, const py::object& cut_off,
                                                   const py::object& weight_name) {
    return core_.multi_source_path(start_set(start_nodes, method, target, cut_off, weight_name));
}

dis_and_path GraphAlgorithmInterface::multi_source_all(const py::object& start_nodes, const py::object& method,
                                                       const py::object& target, const py::object& cut_off,
                                                       const py::object& weight_name) {
    return core_.multi_source_all(start_set(start_nodes, method, target, cut_off, weight_name));
}

py::dict GraphAlgorithmInterface::single_source_cost(const py::object& start, const py::object& method,
                                                     const py::object& target, const py::object& cut_off,
                                                     const py::object& weight_name) {
    // Uses the same function as multi_source_cost, with one start. The cost from node 5 alone and
    // from the set [5] therefore comes from the same code.
    return single_cost_dict(core_, node_keys_, single_start(start, method, target, cut_off, weight_name));
}

PathMap GraphAlgorithmInterface::single_source_path(const py::object& start, const py::object& method,
                                                    const py::object& target, const py::object& cut_off,
                                                    const py::object& weight_name) {
    // Calls the core's single-source function and not the multi-source one, although the argument
    // type is the same. The cost query above makes no such distinction.
    return core_.single_source_path(single_start(start, method, target, cut_off, weight_name));
}

dis_and_path GraphAlgorithmInterface::single_source_all(const py::object& start, const py::object& method,
                                                        const py::object& target, const py::object& cut_off,
                                                        const py::object& weight_name) {
    return core_.single_source_all(single_start(start, method, target, cut_off, weight_name));
}

std::pair<double, std::vector<int>> GraphAlgorithmInterface::shortest_path_all(const py::object& source,
                                                                               const py::object& target,
                                                                               const py::object& weight_name) {
    // Each conversion has its own statement, which fixes the order source, target, weight_name.
    // Written inside the call below, they could run in an order that C++ leaves open, and so could
    // the errors.
    int from = args::to_int(source);
    int to = args::to_int(target);
    std::string name = args::to_string(weight_name);
    return core_.shortest_path_all(from, to, name);
}

double GraphAlgorithmInterface::shortest_path_cost(const py::object& source, const py::object& target,
                                                   const py::object& weight_name) {
    // The whole query is run and the path is dropped. A caller who wants both cost and path saves
    // a second search by calling shortest_path_all.
    return shortest_path_all(source, target, weight_name).first;
}

std::vector<int> GraphAlgorithmInterface::shortest_path_path(const py::object& source, const py::object& target,
                                                             const py::object& weight_name) {
    // The counterpart of shortest_path_cost: the same search, keeping the node list and dropping
    // the cost.
    return shortest_path_all(source, target, weight_name).second;
}

// ---- batch queries ----

CostDictList GraphAlgorithmInterface::multi_single_source_cost(const py::object& start_nodes,
                                                               const py::object& method, const py::object& target,
                                                               const py::object& cut_off,
                                                               const py::object& weight_name,
                                                               const py::object& num_thread) {
    // The search arguments are converted before num_thread, so an error in one of them is reported
    // ahead of a bad thread count. The other batch methods keep the same order.
    auto query = start_set(start_nodes, method, target, cut_off, weight_name);
    // This query turns num_thread into a worker count by the signed rule, while the other batch
    // queries here use the unsigned one. Take care to keep the difference when merging code that
    // looks alike.
    std::size_t workers = batch::workers_signed_rule(args::to_int(num_thread));
    return cost_dicts(core_, node_keys_, query, workers);
}

std::vector<PathMap> GraphAlgorithmInterface::multi_single_source_path(
    const py::object& start_nodes, const py::object& method, const py::object& target, const py::object& cut_off,
    const py::object& weight_name, const py::object& num_thread) {
    // The same flat list of ids as in multi_single_source_cost, one search per id, but the results
    // are path maps made by the core.
    auto query = start_set(start_nodes, method, target, cut_off, weight_name);
    return core_.path_batch(query, batch::workers_unsigned_rule(args::to_int(num_thread)));
}

std::vector<dis_and_path> GraphAlgorithmInterface::multi_single_source_all(
    const py::object& start_nodes, const py::object& method, const py::object& target, const py::object& cut_off,
    const py::object& weight_name, const py::object& num_thread) {
    // Each result here pairs what the cost query and the path query would give for that id, so one
    // batch serves both needs.
    auto query = start_set(start_nodes, method, target, cut_off, weight_name);
    return core_.all_batch(query, batch::workers_unsigned_rule(args::to_int(num_thread)));
}

CostDictList GraphAlgorithmInterface::multi_multi_source_cost(const py::object& start_nodes,
                                                              const py::object& method, const py::object& target,
                                                              const py::object& cut_off,
                                                              const py::object& weight_name,
                                                              const py::object& num_thread) {
    // The items are lists of ids here, so the result has one dict per inner list. cost_dicts is a
    // template over the item type and handles both shapes.
    auto query = start_set_list(start_nodes, method, target, cut_off, weight_name);
    std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    return cost_dicts(core_, node_keys_, query, workers);
}

std::vector<PathMap> GraphAlgorithmInterface::multi_multi_source_path(
    const py::object& start_nodes, const py::object& method, const py::object& target, const py::object& cut_off,
    const py::object& weight_name, const py::object& num_thread) {
    // Inner lists are the items again, and one path map comes back per inner list.
    auto query = start_set_list(start_nodes, method, target, cut_off, weight_name);
    return core_.path_batch(query, batch::workers_unsigned_rule(args::to_int(num_thread)));
}

std::vector<dis_and_path> GraphAlgorithmInterface::multi_multi_source_all(
    const py::object& start_nodes, const py::object& method, const py::object& target, const py::object& cut_off,
    const py::object& weight_name, const py::object& num_thread) {
    // The nested form of multi_single_source_all: the core function is the same and the type of
    // query.items tells the two cases apart.
    auto query = start_set_list(start_nodes, method, target, cut_off, weight_name);
    return core_.all_batch(query, batch::workers_unsigned_rule(args::to_int(num_thread)));
}

// ---- origin-destination results ----

py::array_t<double> GraphAlgorithmInterface::cost_matrix(const py::object& starts, const py::object& ends,
                                                         const py::object& method, const py::object& cut_off,
                                                         const py::object& weight_name,
                                                         const py::object& num_thread) {
    // The order of conversion here is starts, ends, weight_name, num_thread, and then method and
    // cut_off, which is not the order of the parameters. Moving a line changes which of several
    // bad arguments is reported.
    std::vector<int> start_ids = args::to_ids(starts);
    std::vector<int> end_ids = args::to_ids(ends);
    std::string name = args::to_string(weight_name);
    // Held from here on: the arguments still to convert may run Python code.
    const GraphStore::ReadingCall reading(core_);
    // Rows are starts and columns are ends. Two starts and three ends give six cells stored row by
    // row, so the cell for the second start and the third end, (1, 2), lies at offset 1 x 3 + 2 =
    // 5.
    const auto rows = static_cast<py::ssize_t>(start_ids.size());
    const auto cols = static_cast<py::ssize_t>(end_ids.size());
    // The new array's memory is not cleared, so the cell values come from the core's writes alone.
    py::array_t<double> matrix({rows, cols});
    std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    // Without starts the result has the shape (0, number of ends) and no cells to fill. The return
    // comes after num_thread is converted but before method and cut_off, so with no starts those
    // two are not looked at.
    if (start_ids.empty()) return matrix;
    std::string method_name = args::to_string(method);
    double limit = args::to_double(cut_off);
    // The core writes straight into the array's memory through the raw pointer, which saves a
    // copy. It learns the shape from the two id lists, so these must be the same ones that the
    // array was sized from.
    core_.cost_matrix(start_ids, end_ids, method_name, limit, name, workers, matrix.mutable_data());
    return matrix;
}

// Searches towards the given ends for each start and returns the paths in one dict keyed by pair.
// Without starts the other arguments are still converted, unlike in cost_matrix.
py::dict GraphAlgorithmInterface::path_dict(const py::object& starts, const py::object& ends,
                                            const py::object& method, const py::object& cut_off,
                                            const py::object& weight_name, const py::object& num_thread) {
    std::vector<int> start_ids = args::to_ids(starts);
    std::vector<int> end_ids = args::to_ids(ends);
    // The order in which multi_multi_source_path converts the rest, so a failing one is named alike.
    std::string method_name = args::to_string(method);
    double limit = args::to_double(cut_off);
    std::string name = args::to_string(weight_name);
    std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    // The core's results carry no pair labels of their own at this point. paths_by_pair below puts
    // them together with the starts and ends, so it must get the same two lists in the same order.
    std::vector<PathMap> paths = core_.paths_to_ends_batch(start_ids, end_ids, method_name, limit, name, workers);
    return paths_by_pair(start_ids, end_ids, paths);
}

// Pairs starts[i] with ends[i] instead of crossing the lists: starts [1, 2] and ends [8, 9] ask
// for 1 to 8 and 2 to 9, where path_dict would also cover 1 to 9 and 2 to 8. There is no cut_off
// argument.
py::dict GraphAlgorithmInterface::path_dict_pairwise(const py::object& starts, const py::object& ends,
                                                     const py::object& method, const py::object& weight_name,
                                                     const py::object& num_thread) {
    std::vector<int> start_ids = args::to_ids(starts);
    std::vector<int> end_ids = args::to_ids(ends);
    std::string method_name = args::to_string(method);
    std::string name = args::to_string(weight_name);
    std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    // Each start needs an end at its own position, so three starts with two ends are refused. More
    // ends than starts pass this test. It runs after the conversions, so a wrongly typed argument
    // is reported first.
    if (end_ids.size() < start_ids.size())
        throw py::value_error("path_dict_pairwise needs an end for every start: got " +
                              std::to_string(start_ids.size()) + " starts and " + std::to_string(end_ids.size()) +
                              " ends");
    std::vector<PathMap> paths = core_.pairwise_paths(start_ids, end_ids, method_name, name, workers);
    return paths_by_pairwise_pair(start_ids, end_ids, paths);
}

// ---- k shortest simple paths ----

std::vector<std::vector<int>> GraphAlgorithmInterface::k_shortest_paths(const py::object& source,
                                                                        const py::object& target,
                                                                        const py::object& num,
                                                                        const py::object& weight_name) {
    // The count is passed on as converted, with no range test in this layer. The result is a list
    // of node lists, without their costs.
    int from = args::to_int(source);
    int to = args::to_int(target);
    int k = args::to_int(num);
    std::string name = args::to_string(weight_name);
    return core_.k_shortest_paths(from, to, k, name);
}

// ---- route index ----

std::unique_ptr<RouteIndex> GraphAlgorithmInterface::route_index(const py::object& weight_name,
                                                                 const py::object& num_thread,
                                                                 const py::object& progress) const {
    // The arguments are converted and the source is made while the interpreter lock is held. The
    // build itself then runs through run_released and works from the source, not from the graph.
    std::string name = args::to_string(weight_name);
    const std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    // Made before the source, so an error about the progress argument comes before the core is
    // asked to do any work.
    ProgressReport report(progress);
    RouteIndexSource source = core_.route_index_source(std::move(name));
    // The source is moved into the build to avoid a copy, which leaves it spent, so the lambda
    // must be run no more than once. It must not touch Python objects, as it runs without the
    // interpreter lock.
    return run_released(report, [&](progress::Counter& counter) {
        return build_route_index(std::move(source), workers, counter);
    });
}

// Needs GraphAlgorithms to be registered already, so register_graph_store has to run first. The
// Python class then inherits the methods for editing the graph through GraphAlgorithms from
// CGraph.
void register_queries(py::module_& m) {
    using G = GraphAlgorithmInterface;
    py::class_<G, GraphAlgorithms> cls(m, "GraphAlgorithmInterface", doc::GraphAlgorithmInterface);
    register_graph_pickling(cls, graph_state::GraphClass::GraphAlgorithmInterface);
    cls.def(py::init<>(), doc::GraphAlgorithmInterface_init);
    // Keeps the defaults of the six single searches in one place. The name of the first argument
    // is a parameter because it is "start" for one node and "start_nodes" for a set, and it is
    // visible to callers who use keywords. method is auto because the bound functions differ in
    // their return types.
    auto search = [&cls](const char* name, auto method, const char* first, const char* text) {
        cls.def(name, method, py::arg(first), py::arg("method") = "Dijkstra", py::arg("target") = kNoTarget,
                py::arg("cut_off") = kInfinity, py::arg("weight_name") = "", text);
    };
    // The same defaults as in search, with num_thread added at the end. The first argument is
    // called start_nodes for flat and nested lists alike. The defaults become Python objects at
    // registration and pass through the same args conversions as values given by the user.
    auto batch = [&cls](const char* name, auto method, const char* text) {
        cls.def(name, method, py::arg("start_nodes"), py::arg("method") = "Dijkstra", py::arg("target") = kNoTarget,
                py::arg("cut_off") = kInfinity, py::arg("weight_name") = "", py::arg("num_thread") = 1, text);
    };
    search("multi_source_cost", &G::multi_source_cost, "start_nodes", doc::multi_source_cost);
    search("multi_source_path", &G::multi_source_path, "start_nodes", doc::multi_source_path);
    search("multi_source_all", &G::multi_source_all, "start_nodes", doc::multi_source_all);
    search("single_source_cost", &G::single_source_cost, "start", doc::single_source_cost);
    search("single_source_path", &G::single_source_path, "start", doc::single_source_path);
    search("single_source_all", &G::single_source_all, "start", doc::single_source_all);
    batch("multi_single_source_cost", &G::multi_single_source_cost, doc::multi_single_source_cost);
    batch("multi_single_source_path", &G::multi_single_source_path, doc::multi_single_source_path);
    batch("multi_single_source_all", &G::multi_single_source_all, doc::multi_single_source_all);
    batch("multi_multi_source_cost", &G::multi_multi_source_cost, doc::multi_multi_source_cost);
    batch("multi_multi_source_path", &G::multi_multi_source_path, doc::multi_multi_source_path);
    batch("multi_multi_source_all", &G::multi_multi_source_all, doc::multi_multi_source_all);
    // Takes no target, since the ends play that part. The argument names must stand in the order
    // of the C++ parameters, because pybind11 matches them by position.
    cls.def("cost_matrix", &G::cost_matrix, py::arg("starts"), py::arg("ends"), py::arg("method") = "Dijkstra",
            py::arg("cut_off") = kInfinity, py::arg("weight_name") = "", py::arg("num_thread") = 1,
            doc::cost_matrix);
    cls.def("path_dict", &G::path_dict, py::arg("starts"), py::arg("ends"), py::arg("method") = "Dijkstra",
            py::arg("cut_off") = kInfinity, py::arg("weight_name") = "", py::arg("num_thread") = 1,
            doc::path_dict);
    // Has no cut_off, in line with the C++ method, so a call that passes one is refused as an
    // unknown keyword.
    cls.def("path_dict_pairwise", &G::path_dict_pairwise, py::arg("starts"), py::arg("ends"),
            py::arg("method") = "Dijkstra", py::arg("weight_name") = "", py::arg("num_thread") = 1,
            doc::path_dict_pairwise);
    cls.def("k_shortest_paths", &G::k_shortest_paths, py::arg("source"), py::arg("target"), py::arg("num"),
            py::arg("weight_name") = "", doc::k_shortest_paths);
    // Shared by the three queries between two nodes, which take the same arguments and differ in
    // what they return: the cost, the path, or both as a tuple.
    auto pair_query = [&cls](const char* name, auto method, const char* text) {
        cls.def(name, method, py::arg("source"), py::arg("target"), py::arg("weight_name") = "", text);
    };
    pair_query("shortest_path_cost", &G::shortest_path_cost, doc::shortest_path_cost);
    pair_query("shortest_path_path", &G::shortest_path_path, doc::shortest_path_path);
    pair_query("shortest_path_all", &G::shortest_path_all, doc::shortest_path_all);
}

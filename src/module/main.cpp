// Module entry: registers the containers, the result records and the four graph classes.
#include "graph/graph_state.h"
#include "module/docstrings.h"
#include "module/initialisation_guard.h"
#include "module/route_index_bindings.h"
#include "module/text_forms.h"
#include "trajectory/GraphTavrin.h"
#include "ventrel/heap_release.h"

namespace {

// Distinct native types behind ListInt, ListListInt and MapIntToDouble, so that these classes
// work as containers of their own while every query converts plain vectors and maps by value.
struct IntList : std::vector<int> {
    using std::vector<int>::vector;
};
// The element type stays a plain std::vector<int>, not IntList, so on the native side this class
// and ListInt are unrelated. The using-declaration is needed because a derived struct does not
// otherwise take over its base's constructors, such as the one taking a size.
struct IntListList : std::vector<std::vector<int>> {
    using std::vector<std::vector<int>>::vector;
};
struct IntDoubleMap : std::unordered_map<int, double> {
    using std::unordered_map<int, double>::unordered_map;
};

// A record whose two fields are Python dicts held by reference.
struct dis_and_path_1 {
    // A default-constructed py::dict is a new empty dict, not a null handle, so a fresh record can
    // be filled and printed at once. Copying the record shares both dicts instead of duplicating
    // their contents.
    py::dict cost;
    py::dict paths;
};

// The module's types and the binding layer's registry of them belong to the main interpreter;
// in a second one that shares the interpreter lock, the lock guards would wait for this very
// thread, and the types' attribute caches would clash with the main interpreter's.
const char* const kSubInterpreterRefusal =
    "ventrel does not support sub-interpreters: import and use it from the main interpreter";

bool in_sub_interpreter() { return PyInterpreterState_Get() != PyInterpreterState_Main(); }

// Replaces the text form that the container binding generated.
template <typename Class, typename Repr>
void set_repr(Class& cls, Repr repr) {
    // Python classes inherit a __repr__ from object, so hasattr alone cannot show that the binding
    // made one, and deleting an inherited attribute would raise AttributeError. The old function
    // must go before def runs: def chains to an existing pybind11 function of the same name as an
    // overload, and the earlier one would keep answering.
    if (py::hasattr(cls, "__repr__") && cls.attr("__dict__").contains("__repr__")) py::delattr(cls, "__repr__");
    cls.def("__repr__", repr);
}

// By default pybind11 makes a container of converted elements such as int module-local;
// module_local(false) puts these classes in the registry shared with other extension modules.
// ListListInt gets no set_repr and keeps whatever text form the binding gives it.
void register_containers(py::module_& m) {
    auto list_int = py::bind_vector<IntList>(m, "ListInt", py::module_local(false));
    set_repr(list_int, [](const IntList& v) { return list_int_text(v); });
    list_int.doc() = doc::ListInt;
    auto list_list = py::bind_vector<IntListList>(m, "ListListInt", py::module_local(false));
    list_list.doc() = doc::ListListInt;
    auto map_double = py::bind_map<IntDoubleMap>(m, "MapIntToDouble", py::module_local(false));
    set_repr(map_double, [](const IntDoubleMap& v) { return map_int_double_text(v); });
    map_double.doc() = doc::MapIntToDouble;
    // PathMap is bound directly, without a wrapper struct, and with its own holder: an instance
    // owned by Python is destroyed through ReleasingDelete instead of the default deleter.
    auto map_list = py::bind_map<PathMap, std::unique_ptr<PathMap, ReleasingDelete>>(m, "MapIntToListInt",
                                                                                    py::module_local(false));
    set_repr(map_list, [](const PathMap& v) { return map_int_list_text(v); });
    map_list.doc() = doc::MapIntToListInt;
}

void register_records(py::module_& m) {
    py::class_<dis_and_path, std::unique_ptr<dis_and_path, ReleasingDelete>>(m, "dis_and_path", doc::dis_and_path)
        .def(py::init<>())
        .def_readwrite("cost", &dis_and_path::cost, doc::dis_and_path_cost)
        .def_readwrite("paths", &dis_and_path::paths, doc::dis_and_path_paths)
        .def("__repr__", [](const dis_and_path& r) { return dis_and_path_text(r.cost.size(), r.paths.size()); });
    // Uses the default holder, unlike dis_and_path. Assigning to a field swaps the reference held,
    // and a value that is not a dict is rejected with TypeError.
    py::class_<dis_and_path_1>(m, "dis_and_path_1", doc::dis_and_path_1)
        .def(py::init<>())
        .def_readwrite("cost", &dis_and_path_1::cost, doc::dis_and_path_1_cost)
        .def_readwrite("paths", &dis_and_path_1::paths, doc::dis_and_path_1_paths)
        .def("__repr__", [](const dis_and_path_1& r) { return dis_and_path_text(py::len(r.cost), py::len(r.paths)); });
}

using graph_state::GraphClass;
using graph_state::register_pickling;

// pybind11 refuses a class whose native base is not registered yet, so CGraph comes before
// GraphAlgorithms here, and this function before register_queries.
void register_graph_store(py::module_& m) {
    py::class_<GraphStore> store(m, "CGraph", doc::CGraph);
    register_pickling(store, GraphClass::CGraph);
    // The default for attribute_dict is one dict made at registration, and that same object
    // reaches each add_edge call that omits the argument. The two native set_centroid overloads
    // get separate Python names, so the caller chooses by name and not by argument type.
    store.def(py::init<>(), doc::CGraph_init)
        .def("get_graph_info", &GraphStore::get_graph_info, doc::get_graph_info)
        .def("get_node_info", &GraphStore::get_node_info, py::arg("id"), doc::get_node_info)
        .def("get_link_info", &GraphStore::get_link_info, py::arg("start_node"), py::arg("end_node"),
             doc::get_link_info)
        .def("add_edge", &GraphStore::add_edge, py::arg("start_node"), py::arg("end_node"),
             py::arg("attribute_dict") = py::dict(), doc::add_edge)
        .def("add_edges", &GraphStore::add_edges, py::arg("edges"), doc::add_edges)
        .def("add_edges_from_arrays", &GraphStore::add_edges_from_arrays, py::arg("start_nodes"),
             py::arg("end_nodes"), py::arg("weights") = py::none(), doc::add_edges_from_arrays)
        .def("remove_edge", &GraphStore::remove_edge, py::arg("start"), py::arg("end"), doc::remove_edge)
        .def("remove_edges", &GraphStore::remove_edges, py::arg("edges"), doc::remove_edges)
        .def("set_centroid", py::overload_cast<int>(&GraphStore::set_centroid), py::arg("node"), doc::set_centroid)
        .def("set_centroids", py::overload_cast<const std::vector<int>&>(&GraphStore::set_centroid),
             py::arg("nodes"), doc::set_centroids);
    py::class_<SearchEngine, GraphStore> engine(m, "GraphAlgorithms", doc::GraphAlgorithms);
    register_pickling(engine, GraphClass::GraphAlgorithms);
    engine.def(py::init<>(), doc::GraphAlgorithms_init);
}

void register_queries(py::module_& m) {
    using G = GraphAlgorithmInterface;
    py::class_<G, SearchEngine> cls(m, "GraphAlgorithmInterface", doc::GraphAlgorithmInterface);
    register_pickling(cls, GraphClass::GraphAlgorithmInterface);
    cls.def(py::init<>(), doc::GraphAlgorithmInterface_init);
    // Names are tied to native parameters by position, so they must follow the method's own order:
    // pybind11 checks how many there are, not what they mean. For example, single_source_cost(1,
    // "Dijkstra", 4) binds 4 to target.
    auto search = [&cls](const char* name, auto method, const char* first, const char* text) {
        cls.def(name, method, py::arg(first), py::arg("method") = "Dijkstra", py::arg("target") = kNoTarget,
                py::arg("cut_off") = kInfinity, py::arg("weight_name") = "", text);
    };
    // num_thread comes last, so the positional order up to weight_name is the same as for the
    // queries registered through search.
    auto batch = [&cls](const char* name, auto method, const char* text) {
        cls.def(name, method, py::arg("start_nodes"), py::arg("method") = "Dijkstra",
                py::arg("target") = kNoTarget, py::arg("cut_off") = kInfinity, py::arg("weight_name") = "",
                py::arg("num_thread") = 1, text);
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
    cls.def("cost_matrix", &G::cost_matrix, py::arg("starts"), py::arg("ends"),
            py::arg("method") = "Dijkstra", py::arg("cut_off") = kInfinity, py::arg("weight_name") = "",
            py::arg("num_thread") = 1, doc::cost_matrix);
    cls.def("path_dict", &G::path_dict, py::arg("starts"), py::arg("ends"), py::arg("method") = "Dijkstra",
            py::arg("cut_off") = kInfinity, py::arg("weight_name") = "", py::arg("num_thread") = 1,
            doc::path_dict);
    // There is no cut_off here, so the fourth positional argument is weight_name, while in
    // path_dict it is cut_off.
    cls.def("path_dict_pairwise", &G::path_dict_pairwise, py::arg("starts"), py::arg("ends"),
            py::arg("method") = "Dijkstra", py::arg("weight_name") = "", py::arg("num_thread") = 1,
            doc::path_dict_pairwise);
    cls.def("k_shortest_paths", &G::k_shortest_paths, py::arg("source"), py::arg("target"), py::arg("num"),
            py::arg("weight_name") = "", doc::k_shortest_paths);
    // Queries for one pair take no method, cut-off or thread count; their third positional
    // argument is the weight name.
    auto pair_query = [&cls](const char* name, auto method, const char* text) {
        cls.def(name, method, py::arg("source"), py::arg("target"), py::arg("weight_name") = "", text);
    };
    pair_query("shortest_path_cost", &G::shortest_path_cost, doc::shortest_path_cost);
    pair_query("shortest_path_path", &G::shortest_path_path, doc::shortest_path_path);
    pair_query("shortest_path_all", &G::shortest_path_all, doc::shortest_path_all);
}

void register_trajectory(py::module_& m) {
    // Keyword callers must mind the thread count's name: calc_global_cache calls it thread_num and
    // places it before weight_name, while tavrin_calc calls it num_thread. The first four
    // arguments of tavrin_calc have no defaults.
    py::class_<GraphTavrin, GraphAlgorithmInterface> cls(m, "GraphTavrin", doc::GraphTavrin);
    register_pickling(cls, GraphClass::GraphTavrin);
    cls.def(py::init<>(), doc::GraphTavrin_init)
        .def("calc_global_cache", &GraphTavrin::calc_global_cache, py::arg("o_list"),
             py::arg("cut_off") = kInfinity, py::arg("thread_num") = 1, py::arg("weight_name") = "",
             doc::calc_global_cache)
        .def("del_temp_cache", &GraphTavrin::del_temp_cache, doc::del_temp_cache)
        .def("has_path", &GraphTavrin::has_path, py::arg("o"), py::arg("d"), py::arg("use_cache") = true,
             py::arg("cut_off") = kInfinity, py::arg("weight_name") = "", doc::has_path)
        .def("tavrin_calc", &GraphTavrin::tavrin_calc, py::arg("seq_k_candidate_info"),
             py::arg("gps_adj_dis_map"), py::arg("use_global_cache"), py::arg("not_conn_cost"),
             py::arg("num_thread") = 1, py::arg("cut_off") = kInfinity, py::arg("weight_name") = "",
             doc::tavrin_calc);
}

}  // namespace

namespace {

// The order carries dependencies: base classes precede derived ones, and register_route_index
// looks up GraphAlgorithmInterface. Containers and records go first because pybind11 writes a
// method's signature text when the method is defined, and shows the native name of a type it does
// not know yet.
void register_module(py::module_& m) {
    m.doc() = "module using pybind11";
    register_containers(m);
    register_records(m);
    register_graph_store(m);
    register_queries(m);
    register_trajectory(m);
    m.attr("__version__") = VENTREL_VERSION;
    register_route_index(m);
    refuse_uninitialised_arguments(m);
    refuse_base_class_instances();
}

// Static storage, because the interpreter keeps a pointer to the definition while the module
// lives.
py::module_::module_def module_definition;
// The module made by the first initialisation, handed out again when the main interpreter
// imports the module anew (after it was removed from sys.modules, or on a reload).
PyObject* main_module = nullptr;

}  // namespace

// The usual pybind11 module entry, with two differences that keep a second interpreter out:
// it is refused before the binding layer sets anything up for it, and the definition size is 0
// rather than -1, so that the interpreter calls this function there too instead of handing the
// second interpreter a copy of this module's dict.
PYBIND11_PLUGIN_IMPL(ventrel) {
    PYBIND11_CHECK_PYTHON_VERSION
    if (in_sub_interpreter()) {
        // A null return with an exception set is how an init function reports failure. This test
        // precedes the main_module one, which would otherwise hand the main interpreter's module
        // to a second interpreter.
        PyErr_SetString(PyExc_ImportError, kSubInterpreterRefusal);
        return nullptr;
    }
    // Registering again would fail, since pybind11 rejects a native type it already knows. The
    // caller gets a new reference and main_module keeps its own.
    if (main_module) return Py_NewRef(main_module);
    PYBIND11_ENSURE_INTERNALS_READY
    auto m = py::module_::create_extension_module("ventrel", nullptr, &module_definition);
    // Must follow create_extension_module, which fills in the definition with size -1, and precede
    // the return, after which the interpreter reads the size.
    module_definition.m_size = 0;
    try {
        register_module(m);
        // Set once registration has finished: if register_module throws, the pointer stays null
        // and no half-filled module is handed out later. The extra reference keeps the module
        // alive after its removal from sys.modules.
        main_module = Py_NewRef(m.ptr());
        return m.ptr();
    }
    // Turns an exception thrown during registration into a Python import error and a null return,
    // as a C++ exception must not cross into the interpreter's C code.
    PYBIND11_CATCH_INIT_EXCEPTIONS
}

// The store's Python class: its methods convert their arguments and report bad input the way
// each method documents, then call the core; and its registration with GraphAlgorithms.
#include <iostream>
#include <string>
#include <utility>

#include "python/conversions.h"
#include "python/docstrings.h"
#include "python/graph_classes.h"
#include "python/initialisation_guard.h"
#include "python/pickling.h"
#include "python/text_forms.h"
#include "runtime/heap_release.h"

namespace {

// Writes one line to the process's standard output and flushes it.
void native_message(const char* text) { std::cout << text << std::endl; }

// PyLong_Check accepts subclasses of int too, so True and False pass. A float, a string or a numpy
// integer does not.
bool is_python_int(const py::handle& obj) { return PyLong_Check(obj.ptr()) != 0; }

// Lookup failures go back as an ordinary return value with the single key "error", so a Python
// caller tests for that key instead of catching an exception.
py::dict error_dict(const std::string& text) {
    py::dict result;
    result["error"] = text;
    return result;
}

std::string missing_node_text(int node) { return "Node " + std::to_string(node) + " does not exist"; }

}  // namespace

// attrs is taken by value and moved on, so a caller that has just built a map can hand it over
// without a copy.
void CGraph::basic_add_edge(int start, int end, AttributeMap attrs) { core_.basic_add_edge(start, end, std::move(attrs)); }

void CGraph::basic_remove_edge(int start, int end) { core_.basic_remove_edge(start, end); }

// The core reports what happened as an enum value and the text is made here. Both messages go
// through Python's print, so they follow a redirected sys.stdout, unlike native_message, which
// writes to the C++ stream. Nothing is raised for a missing node, which lets the list overload
// carry on.
void CGraph::basic_set_centroid(int node) {
    switch (core_.basic_set_centroid(node)) {
        case GraphStore::CentroidMarking::no_such_node:
            py::print("Error: Node", node, "does not exist");
            break;
        case GraphStore::CentroidMarking::already_centroid:
            py::print("Warning: Node", node, "is already a centroid");
            break;
        case GraphStore::CentroidMarking::marked:
            break;
    }
}

void CGraph::set_centroid(int node) { basic_set_centroid(node); }

// A node that is missing or already marked prints its line and the loop goes on with the next one,
// so one bad id does not undo or stop the rest.
void CGraph::set_centroid(const std::vector<int>& nodes) {
    for (int node : nodes) basic_set_centroid(node);
}

py::dict CGraph::get_graph_info() {
    py::dict info;
    info["number_of_node"] = core_.node_attrs.size();
    info["number_of_link"] = core_.link_count;
    return info;
}

// An id that cannot be converted and an id that is not in the graph both come back as error dicts,
// with different texts. Only py::cast_error is caught, so an exception of another kind still
// reaches the caller.
py::dict CGraph::get_node_info(const py::object& id) {
    int node;
    try {
        node = args::to_int(id);
    } catch (const py::cast_error& e) {
        return error_dict(std::string("Invalid node ID type: ") + e.what());
    }
    // This test comes before edge_map_entry, so the entry is asked for only when the node is in
    // the store.
    if (!core_.has_node(node)) return error_dict(missing_node_text(node));
    py::dict info;
    info["out_degree"] = core_.edge_map_entry(node).size();
    return info;
}

// The start is converted and looked up before the end, so when both are bad the message speaks of
// the start alone.
py::dict CGraph::get_link_info(const py::object& start_node, const py::object& end_node) {
    int start, end;
    try {
        start = args::to_int(start_node);
        end = args::to_int(end_node);
    } catch (const py::cast_error& e) {
        return error_dict(std::string("Invalid node ID type: ") + e.what());
    }
    if (!core_.has_node(start)) return error_dict(missing_node_text(start));
    if (!core_.has_node(end)) return error_dict(missing_node_text(end));
    // A null pointer means that there is no ordinary edge. An edge without attributes gives a
    // pointer to an empty map, so the caller gets an empty dict and not an error.
    if (const AttributeMap* edge = core_.ordinary_edge(start, end)) {
        py::dict attrs;
        // The stored map is keyed by the form that weight_names works with, so name_of has to turn
        // each key back into text for Python.
        for (const auto& [name, value] : *edge) attrs[py::str(weight_names::name_of(name))] = value;
        return attrs;
    }
    return error_dict("No edge between " + std::to_string(start) + " and " + std::to_string(end));
}

// The ids and the attributes are converted before basic_add_edge is reached, so a failed
// conversion leaves the graph as it was. The failure is thrown to the caller here, where add_edges
// prints a message for a cast error.
void CGraph::add_edge(const py::object& start_node, const py::object& end_node,
                      const py::dict& attribute_dict) {
    int start = args::to_int(start_node);
    int end = args::to_int(end_node);
    basic_add_edge(start, end, edge_list::to_attribute_map(attribute_dict));
}

// Elements that the plain reader accepts are gathered and added in batches; the others are
// converted one at a time. List order is kept: plain, plain, other, plain becomes a batch of two,
// one single edge, then a batch of one.
void CGraph::add_edges(const py::list& edges) {
    edge_list::PlainEdgeReader reader;
    GraphStore::EdgeBatch read_ahead;
    // Counts the edges that went in through batches. Edges added singly through basic_add_edge are
    // left out, so they do not count towards the heap release at the end.
    std::size_t added = 0;
    // Edges read ahead go in before the next element is converted by code that may run Python
    // (which may look at the graph, or change it or the list).
    auto add_read_ahead = [&] {
        // The size has to be read before the exchange, which leaves read_ahead as a fresh empty
        // batch for the reader to fill again.
        added += read_ahead.size();
        core_.add_edge_batch(std::exchange(read_ahead, GraphStore::EdgeBatch()));
    };
    for (py::object element : walk::ListItems(edges)) {
        if (reader.read(element, read_ahead)) continue;
        add_read_ahead();
        // This stands outside the try, so an exception from as_tuple reaches the caller instead of
        // becoming the printed message.
        py::tuple edge = edge_list::as_tuple(element);
        try {
            int start = args::to_int(edge[0]);
            int end = args::to_int(edge[1]);
            AttributeMap attrs;
            // Without a third element the edge goes in with an empty attribute map.
            if (edge.size() == 3) attrs = edge_list::to_attribute_map(edge[2]);
            basic_add_edge(start, end, std::move(attrs));
        } catch (const py::cast_error&) {
            // The method stops at the first bad element. If the third of four is bad, the first
            // two stay in the graph and the fourth is not looked at. Returning here loses no
            // gathered edges, as add_read_ahead ran before the conversion.
            native_message("Error: Invalid edge format.");
            return;
        }
    }
    // Adds the plain edges that follow the last singly converted element. For a list of plain
    // edges alone, this is the one call that adds them.
    add_read_ahead();
    // The converted edges lie below the store's memory in the heap: a large list hands their
    // pages back once they are freed.
    if (added >= kReleasedHeapSize) return_free_heap_pages();
}

// The type test comes first and prints a message, so a numpy integer or a float is refused here
// even if args::to_int could convert it.
void CGraph::remove_edge(const py::object& start, const py::object& end) {
    if (!is_python_int(start) || !is_python_int(end)) {
        native_message("Error: Node IDs must be of type 'int'.");
        return;
    }
    basic_remove_edge(args::to_int(start), args::to_int(end));
}

// Edges are removed one by one with no rollback. For [(1, 2), (3,), (4, 5)] the edge 1 to 2 is
// removed, the message about tuples is printed, and 4 to 5 is left alone.
void CGraph::remove_edges(const py::list& edges) {
    for (py::object element : walk::ListItems(edges)) {
        py::tuple edge = edge_list::as_tuple(element);
        // The length is tested before the elements are read, so edge[0] and edge[1] below exist.
        if (edge.size() != 2) {
            native_message("Error: Each edge must be a tuple of (start, end).");
            return;
        }
        if (!is_python_int(edge[0]) || !is_python_int(edge[1])) {
            native_message("Error: Node IDs must be of type 'int'.");
            return;
        }
        // Having the right Python type does not settle the conversion to a C++ int, so a cast
        // error is still caught here and ends the loop with a message.
        try {
            int start = args::to_int(edge[0]);
            int end = args::to_int(edge[1]);
            basic_remove_edge(start, end);
        } catch (const py::cast_error&) {
            native_message("Error: Invalid edge format.");
            return;
        }
    }
}

void CGraph::add_edges_from_arrays(const py::object& start_nodes, const py::object& end_nodes,
                                   const py::object& weights) {
    py::ssize_t rows = 0;
    // from_columns sets rows through its reference parameter and returns the batch that the core
    // takes in the same statement. That temporary is gone when the statement ends, so its memory
    // has been freed before return_free_heap_pages runs below. If the conversion throws, the core
    // is not called.
    core_.add_edge_batch(edge_list::from_columns(start_nodes, end_nodes, weights, rows));
    // The converted columns lie below the store's memory in the heap, where a free leaves them
    // resident: a large build hands their pages back.
    if (rows >= kReleasedHeapSize) return_free_heap_pages();
}

// The class name comes from the caller because the C++ object does not know which Python subclass
// it belongs to.
std::string CGraph::text(const std::string& class_name) const {
    return graph_text(class_name, core_.node_attrs.size(), static_cast<std::size_t>(core_.link_count),
                      core_.carried_weight_names());
}

namespace {

// The graph's text form under its own class's name (a subclass's too); never raises.
std::string graph_repr(const py::object& self) {
    // The name is taken from the Python type, which exists even when __init__ has not run, and
    // both returns below need it.
    const std::string class_name = type_name(self);
    // An object made without running __init__ holds no C++ graph, so this test has to come before
    // the cast.
    if (!is_initialised(self)) return uninitialised_text(class_name);
    return self.cast<const CGraph&>().text(class_name);
}

}  // namespace

// The order of the two classes matters: pybind11 needs a base class to be registered before a
// class that names it as its base.
void register_graph_store(py::module_& m) {
    py::class_<CGraph> store(m, "CGraph", doc::CGraph);
    register_graph_pickling(store, graph_state::GraphClass::CGraph);
    store.def("__repr__", &graph_repr);
    // Works on the attribute that the line above has just created, so it must come after that def.
    accept_uninitialised(store.attr("__repr__"));
    // The default for attribute_dict is one dict object, made at registration and shared by the
    // calls that omit it, so add_edge must not change its argument. The two C++ overloads of
    // set_centroid get separate Python names, and overload_cast picks which one is bound to each.
    store.def(py::init<>(), doc::CGraph_init)
        .def("get_graph_info", &CGraph::get_graph_info, doc::get_graph_info)
        .def("get_node_info", &CGraph::get_node_info, py::arg("id"), doc::get_node_info)
        .def("get_link_info", &CGraph::get_link_info, py::arg("start_node"), py::arg("end_node"),
             doc::get_link_info)
        .def("add_edge", &CGraph::add_edge, py::arg("start_node"), py::arg("end_node"),
             py::arg("attribute_dict") = py::dict(), doc::add_edge)
        .def("add_edges", &CGraph::add_edges, py::arg("edges"), doc::add_edges)
        .def("add_edges_from_arrays", &CGraph::add_edges_from_arrays, py::arg("start_nodes"),
             py::arg("end_nodes"), py::arg("weights") = py::none(), doc::add_edges_from_arrays)
        .def("remove_edge", &CGraph::remove_edge, py::arg("start"), py::arg("end"), doc::remove_edge)
        .def("remove_edges", &CGraph::remove_edges, py::arg("edges"), doc::remove_edges)
        .def("set_centroid", py::overload_cast<int>(&CGraph::set_centroid), py::arg("node"), doc::set_centroid)
        .def("set_centroids", py::overload_cast<const std::vector<int>&>(&CGraph::set_centroid),
             py::arg("nodes"), doc::set_centroids);
    // Naming CGraph as the base gives this class the store's methods by inheritance, so only
    // pickling and the constructor are added here.
    py::class_<GraphAlgorithms, CGraph> engine(m, "GraphAlgorithms", doc::GraphAlgorithms);
    register_graph_pickling(engine, graph_state::GraphClass::GraphAlgorithms);
    engine.def(py::init<>(), doc::GraphAlgorithms_init);
}

// The store's Python-facing methods: they convert their arguments and report bad input the way
// each method documents, then call the core (CGraphBase.cpp).
#include <iostream>
#include <string>

#include "graph/CGraphBase.h"
#include "interface/arguments.h"
#include "ventrel/python_walks.h"

namespace {

// Writes one line to the process's standard output and flushes it.
void native_message(const char* text) { std::cout << text << std::endl; }

// A tuple view of one element of an edge list: tuples as they are, other sequences converted.
py::tuple as_tuple(const py::handle& element) {
    if (PyTuple_Check(element.ptr())) return py::reinterpret_borrow<py::tuple>(element);
    PyObject* converted = PySequence_Tuple(element.ptr());
    if (converted == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(converted);
}

// A dict of str -> number as an AttributeMap; anything else raises the binding layer's cast error,
// worded as pybind11 words its own.
AttributeMap to_attribute_map(const py::handle& value) {
    auto failure = [&value] {
        return py::cast_error("Unable to cast Python instance of type " +
                              py::str(py::type::handle_of(value)).cast<std::string>() + " to C++ type '" +
                              py::type_id<AttributeMap>() + "'");
    };
    if (!PyDict_Check(value.ptr())) throw failure();
    AttributeMap attrs;
    py::detail::make_caster<std::string> name;
    py::detail::make_caster<double> number;
    walk::dict_items(value, [&](const py::handle& key, const py::handle& item) {
        if (!name.load(key, true) || !number.load(item, true)) throw failure();
        attrs.emplace(py::detail::cast_op<std::string&>(name), py::detail::cast_op<double>(number));
        return true;
    });
    return attrs;
}

bool is_python_int(const py::handle& obj) { return PyLong_Check(obj.ptr()) != 0; }

py::dict error_dict(const std::string& text) {
    py::dict result;
    result["error"] = text;
    return result;
}

std::string missing_node_text(int node) { return "Node " + std::to_string(node) + " does not exist"; }

}  // namespace

void CGraph::set_centroid(int node) { basic_set_centroid(node); }

void CGraph::set_centroid(const std::vector<int>& nodes) {
    for (int node : nodes) basic_set_centroid(node);
}

py::dict CGraph::get_graph_info() {
    py::dict info;
    info["number_of_node"] = node_attrs.size();
    info["number_of_link"] = link_count;
    return info;
}

py::dict CGraph::get_node_info(const py::object& id) {
    int node;
    try {
        node = args::to_int(id);
    } catch (const py::cast_error& e) {
        return error_dict(std::string("Invalid node ID type: ") + e.what());
    }
    if (!has_node(node)) return error_dict(missing_node_text(node));
    py::dict info;
    info["out_degree"] = edge_map_entry(node).size();
    return info;
}

py::dict CGraph::get_link_info(const py::object& start_node, const py::object& end_node) {
    int start, end;
    try {
        start = args::to_int(start_node);
        end = args::to_int(end_node);
    } catch (const py::cast_error& e) {
        return error_dict(std::string("Invalid node ID type: ") + e.what());
    }
    if (!has_node(start)) return error_dict(missing_node_text(start));
    if (!has_node(end)) return error_dict(missing_node_text(end));
    if (const AttributeMap* edge = ordinary_edge(start, end)) {
        py::dict attrs;
        for (const auto& [name, value] : *edge) attrs[py::str(weight_names::name_of(name))] = value;
        return attrs;
    }
    return error_dict("No edge between " + std::to_string(start) + " and " + std::to_string(end));
}

void CGraph::add_edge(const py::object& start_node, const py::object& end_node,
                      const py::dict& attribute_dict) {
    int start = args::to_int(start_node);
    int end = args::to_int(end_node);
    basic_add_edge(start, end, to_attribute_map(attribute_dict));
}

void CGraph::add_edges(const py::list& edges) {
    for (py::object element : walk::ListItems(edges)) {
        py::tuple edge = as_tuple(element);
        try {
            int start = args::to_int(edge[0]);
            int end = args::to_int(edge[1]);
            AttributeMap attrs;
            if (edge.size() == 3) attrs = to_attribute_map(edge[2]);
            basic_add_edge(start, end, std::move(attrs));
        } catch (const py::cast_error&) {
            native_message("Error: Invalid edge format.");
            return;
        }
    }
}

void CGraph::remove_edge(const py::object& start, const py::object& end) {
    if (!is_python_int(start) || !is_python_int(end)) {
        native_message("Error: Node IDs must be of type 'int'.");
        return;
    }
    basic_remove_edge(args::to_int(start), args::to_int(end));
}

void CGraph::remove_edges(const py::list& edges) {
    for (py::object element : walk::ListItems(edges)) {
        py::tuple edge = as_tuple(element);
        if (edge.size() != 2) {
            native_message("Error: Each edge must be a tuple of (start, end).");
            return;
        }
        if (!is_python_int(edge[0]) || !is_python_int(edge[1])) {
            native_message("Error: Node IDs must be of type 'int'.");
            return;
        }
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

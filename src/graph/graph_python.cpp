// The store's Python-facing methods: they convert their arguments and report bad input the way
// each method documents, then call the core (CGraphBase.cpp).
#include <iostream>
#include <limits>
#include <string>
#include <utility>

#include "graph/graph_store.h"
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

// Reads edge-list elements made only of exact ints, floats, strs, tuples, lists and dicts.
// Converting those runs no Python code and gives what the general conversion gives, so they can
// be read ahead and added together; any other element is left to the general conversion.
class PlainEdgeReader {
public:
    // Adds the element's edge to `batch` and returns true, or returns false and adds nothing.
    bool read(const py::handle& element, GraphStore::EdgeBatch& batch) {
        PyObject* edge = element.ptr();
        if (!PyTuple_CheckExact(edge) && !PyList_CheckExact(edge)) return false;
        PyObject** items = PySequence_Fast_ITEMS(edge);
        const Py_ssize_t size = PySequence_Fast_GET_SIZE(edge);
        int start, end;
        if (size < 2 || !read_id(items[0], start) || !read_id(items[1], end)) return false;
        AttributeMap attrs;
        if (size == 3 && !read_attributes(items[2], attrs)) return false;
        batch.add(start, end, std::move(attrs));
        return true;
    }

private:
    static bool read_id(PyObject* value, int& id) {
        if (!PyLong_CheckExact(value)) return false;
        int overflow = 0;
        const long number = PyLong_AsLongAndOverflow(value, &overflow);
        if (overflow != 0 || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
            return false;
        id = static_cast<int>(number);
        return true;
    }
    static bool read_number(PyObject* value, double& number) {
        if (PyFloat_CheckExact(value)) {
            number = PyFloat_AS_DOUBLE(value);
            return true;
        }
        if (!PyLong_CheckExact(value)) return false;
        number = PyLong_AsDouble(value);
        if (number == -1.0 && PyErr_Occurred()) {
            PyErr_Clear();  // too large for a double: the general conversion reports it
            return false;
        }
        return true;
    }
    bool read_attributes(PyObject* dict, AttributeMap& attrs) {
        if (!PyDict_CheckExact(dict)) return false;
        Py_ssize_t position = 0;
        PyObject *key, *value;
        while (PyDict_Next(dict, &position, &key, &value)) {
            WeightId name;
            double number;
            if (!read_name(key, name) || !read_number(value, number)) return false;
            attrs.emplace(name, number);
        }
        return true;
    }
    // The edges of one list mostly share their key objects: the last one is remembered (and held,
    // so that its address cannot come back as another string).
    bool read_name(PyObject* key, WeightId& name) {
        if (key == last_key_.ptr()) {
            name = last_name_;
            return true;
        }
        if (!PyUnicode_CheckExact(key)) return false;
        Py_ssize_t length = 0;
        const char* text = PyUnicode_AsUTF8AndSize(key, &length);
        if (text == nullptr) {
            PyErr_Clear();  // not encodable: the general conversion reports it
            return false;
        }
        last_name_ = weight_names::intern(std::string(text, static_cast<std::size_t>(length)));
        last_key_ = py::reinterpret_borrow<py::object>(key);
        name = last_name_;
        return true;
    }

    py::object last_key_;
    WeightId last_name_ = kUnknownWeight;
};

bool is_python_int(const py::handle& obj) { return PyLong_Check(obj.ptr()) != 0; }

py::dict error_dict(const std::string& text) {
    py::dict result;
    result["error"] = text;
    return result;
}

std::string missing_node_text(int node) { return "Node " + std::to_string(node) + " does not exist"; }

}  // namespace

void GraphStore::set_centroid(int node) { basic_set_centroid(node); }

void GraphStore::set_centroid(const std::vector<int>& nodes) {
    for (int node : nodes) basic_set_centroid(node);
}

py::dict GraphStore::get_graph_info() {
    py::dict info;
    info["number_of_node"] = node_attrs.size();
    info["number_of_link"] = link_count;
    return info;
}

py::dict GraphStore::get_node_info(const py::object& id) {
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

py::dict GraphStore::get_link_info(const py::object& start_node, const py::object& end_node) {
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

void GraphStore::add_edge(const py::object& start_node, const py::object& end_node,
                      const py::dict& attribute_dict) {
    int start = args::to_int(start_node);
    int end = args::to_int(end_node);
    basic_add_edge(start, end, to_attribute_map(attribute_dict));
}

void GraphStore::add_edges(const py::list& edges) {
    PlainEdgeReader reader;
    EdgeBatch read_ahead;
    std::size_t added = 0;
    // Edges read ahead go in before the next element is converted by code that may run Python
    // (which may look at the graph, or change it or the list).
    auto add_read_ahead = [&] {
        added += read_ahead.size();
        add_edge_batch(std::exchange(read_ahead, EdgeBatch()));
    };
    for (py::object element : walk::ListItems(edges)) {
        if (reader.read(element, read_ahead)) continue;
        add_read_ahead();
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
    add_read_ahead();
    // The converted edges lie below the store's memory in the heap: a large list hands their
    // pages back once they are freed.
    if (added >= kReleasedHeapSize) return_free_heap_pages();
}

void GraphStore::remove_edge(const py::object& start, const py::object& end) {
    if (!is_python_int(start) || !is_python_int(end)) {
        native_message("Error: Node IDs must be of type 'int'.");
        return;
    }
    basic_remove_edge(args::to_int(start), args::to_int(end));
}

void GraphStore::remove_edges(const py::list& edges) {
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

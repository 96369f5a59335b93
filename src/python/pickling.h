// Pickling and copying of the module's classes: __getstate__ gives the object's saved state as
// bytes, __setstate__ fills a new object from them, and __reduce__ sends every pickle protocol
// down that same path (new object, then __setstate__): protocols 0 and 1 would otherwise try to
// build the state through the binding layer's own base class, which cannot be instantiated.
#pragma once

#include <memory>
#include <string>
#include <string_view>

#include "graph/graph_state.h"
#include "python/pybind_common.h"

// save(const Class&) gives the state as std::string; load(std::string_view) gives a
// std::unique_ptr<Class> or throws (a native error: ValueError for bad bytes).
template <typename Class, typename... Options, typename Save, typename Load>
void register_pickling(py::class_<Class, Options...>& cls, Save save, Load load) {
    cls.def(py::pickle([save](const Class& object) { return py::bytes(save(object)); },
                       [load](const py::bytes& state) { return load(std::string_view(state)); }));
    cls.def("__reduce__", [](const py::object& self) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(self)),
                              self.attr("__getstate__")());
    });
}

// A graph class's state: its own write_state/read_state, sealed for that class alone.
template <typename Graph, typename... Options>
void register_graph_pickling(py::class_<Graph, Options...>& cls, graph_state::GraphClass saved_class) {
    register_pickling(
        cls,
        [saved_class](const Graph& graph) {
            return graph_state::seal(saved_class, [&graph](state_io::Writer& out) { graph.write_state(out); });
        },
        [saved_class](std::string_view state) {
            auto graph = std::make_unique<Graph>();
            graph_state::open(state, saved_class, [&graph](state_io::Reader& in) { graph->read_state(in); });
            return graph;
        });
}

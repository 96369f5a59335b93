// Saved states of the graph classes, for pickling and copying: in the shared frame (magic, format
// version, checksum), the class and the body each class writes. The body is the graph's logical
// content, never a copy of container layouts.
#pragma once

#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <string_view>

#include "state/state_io.h"
#include "ventrel/pybind_common.h"

namespace graph_state {

// Raised to a reader of states of another format; bump it whenever the body changes.
constexpr std::uint32_t kFormatVersion = 2;

// Which graph class a state belongs to; a state loads only into its own class.
enum class GraphClass : std::uint8_t { CGraph = 0, GraphAlgorithms = 1, GraphAlgorithmInterface = 2, GraphTavrin = 3 };

std::string seal(GraphClass cls, const std::function<void(state_io::Writer&)>& write_body);
// Checks the header, runs read_body, then requires the body to end exactly at the checksum and
// the checksum to match; raises state_io::StateError otherwise.
void open(std::string_view state, GraphClass cls, const std::function<void(state_io::Reader&)>& read_body);
// The error for a graph state whose content is not one this module could have made.
state_io::StateError corrupted(std::string_view what);

// Registers __getstate__, __setstate__ and __reduce__ on a graph class that has write_state and
// read_state. __reduce__ sends every pickle protocol down the same path (new object, then
// __setstate__): protocols 0 and 1 would otherwise try to build the state through the binding
// layer's own base class, which cannot be instantiated.
template <typename Graph, typename... Options>
void register_pickling(py::class_<Graph, Options...>& cls, GraphClass saved_class) {
    cls.def(py::pickle(
        [saved_class](const Graph& graph) {
            return py::bytes(seal(saved_class, [&graph](state_io::Writer& out) { graph.write_state(out); }));
        },
        [saved_class](const py::bytes& state) {
            auto graph = std::make_unique<Graph>();
            open(std::string_view(state), saved_class, [&graph](state_io::Reader& in) { graph->read_state(in); });
            return graph;
        }));
    cls.def("__reduce__", [](const py::object& self) {
        return py::make_tuple(py::module_::import("copyreg").attr("__newobj__"), py::make_tuple(py::type::of(self)),
                              self.attr("__getstate__")());
    });
}

}  // namespace graph_state

// Saved states of the graph classes, for pickling and copying: in the shared frame (magic, format
// version, checksum), the class and the body each class writes. The body is the graph's logical
// content, never a copy of container layouts.
#pragma once

#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

#include "state/state_io.h"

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

}  // namespace graph_state

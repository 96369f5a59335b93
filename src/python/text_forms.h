// Text forms of the result records and the bound containers.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <unordered_map>
#include <vector>

#include "python/pybind_common.h"
#include "ventrel/types.h"

std::string list_int_text(const std::vector<int>& values);
std::string map_int_double_text(const std::unordered_map<int, double>& values);
std::string map_int_list_text(const PathMap& values);
std::string dis_and_path_text(std::size_t cost_entries, std::size_t path_entries);

// "<GraphTavrin: 4 nodes, 5 links, weights: length, time>"; `weights` in the order to show.
std::string graph_text(const std::string& class_name, std::size_t nodes, std::size_t links,
                       const std::vector<std::string>& weights);
// "<RouteIndex: 4 nodes, 12 shortcuts, weight 'length'>"; `weight_repr` is the name as Python
// shows it, and an index of hop counts says so instead.
std::string route_index_text(std::size_t nodes, std::uint64_t shortcuts, const std::string& weight_repr,
                             bool hop_counts);
// "<GraphTavrin: not initialised>", for an object whose constructor never ran.
std::string uninitialised_text(const std::string& class_name);
// The __name__ of the object's class; runs no Python code.
std::string type_name(py::handle object);

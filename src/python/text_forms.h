// Text forms of the result records and the bound containers.
#pragma once

#include <cstddef>
#include <string>
#include <unordered_map>
#include <vector>

#include "ventrel/types.h"

std::string list_int_text(const std::vector<int>& values);
std::string map_int_double_text(const std::unordered_map<int, double>& values);
std::string map_int_list_text(const PathMap& values);
std::string dis_and_path_text(std::size_t cost_entries, std::size_t path_entries);

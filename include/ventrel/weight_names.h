// Interned weight names: every name an edge or node attribute has ever used gets a small number
// once, so that attribute maps keep 4-byte numbers instead of strings. Numbers are never reused
// and names never move, so a number stays valid for the life of the process.
#pragma once

#include <cstdint>
#include <limits>
#include <string>
#include <string_view>

using WeightId = std::uint32_t;
// The number of a name no attribute has used: no map holds it.
constexpr WeightId kUnknownWeight = std::numeric_limits<WeightId>::max();

namespace weight_names {

// The number of `name`, giving it the next one on first sight.
WeightId intern(const std::string& name);
// The number of `name`, or kUnknownWeight; never adds. Safe on any thread.
WeightId find(const std::string& name);
const std::string& name_of(WeightId id);

// The marker of a centroid node, the one node attribute there is.
WeightId centroid_mark();

// True when `name` is text Python can read: well-formed UTF-8 (no overlong forms, surrogates or
// code points beyond U+10FFFF). Every name that reaches the store from Python is.
bool is_utf8(std::string_view name);

}  // namespace weight_names

/*
 * Builds the display strings of containers, result records, graphs and indexes from plain native
 * values; only type_name looks at a Python object. Lists and maps follow the look of Python
 * literals, while the other forms are one-line summaries in angle brackets.
 */
#include "python/text_forms.h"

#include <cstdio>

namespace {

// Appends to the caller's string, so a map of paths needs no temporary per path. {3, 5} gives "[3,
// 5]" and an empty vector "[]".
void append_ints(std::string& out, const std::vector<int>& values) {
    out += '[';
    for (std::size_t i = 0; i < values.size(); ++i) {
        if (i) out += ", ";
        out += std::to_string(values[i]);
    }
    out += ']';
}

// The value as C's "%f" renders it: six decimals, inf/-inf/nan as they are.
std::string fixed_six(double value) {
    // The first call only measures, since a large double can need over 300 characters. 1.5 gives
    // "1.500000", length 8; the second call is passed 9 to leave room for the terminator, which
    // falls on the string's own.
    int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

// "1 node", "4 nodes".
std::string counted(std::uint64_t count, const char* noun) {
    // Zero takes the plural: "0 nodes".
    return std::to_string(count) + " " + noun + (count == 1 ? "" : "s");
}

}  // namespace

std::string list_int_text(const std::vector<int>& values) {
    std::string out;
    append_ints(out, values);
    return out;
}

// Entries come in the hash table's order, so equal maps may print differently. {3: 0.5} gives "{3:
// 0.500000}".
std::string map_int_double_text(const std::unordered_map<int, double>& values) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, value] : values) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(key) + ": " + fixed_six(value);
    }
    return out + "}";
}

std::string map_int_list_text(const PathMap& values) {
    std::string out = "{";
    bool first = true;
    for (const auto& [key, path] : values) {
        if (!first) out += ", ";
        first = false;
        out += std::to_string(key) + ": ";
        append_ints(out, path);
    }
    return out + "}";
}

std::string dis_and_path_text(std::size_t cost_entries, std::size_t path_entries) {
    return "<dis_and_path cost=" + std::to_string(cost_entries) + " paths=" +
           std::to_string(path_entries) + ">";
}

std::string graph_text(const std::string& class_name, std::size_t nodes, std::size_t links,
                       const std::vector<std::string>& weights) {
    // Ends in a separator because both the weights and "no weights" follow it.
    std::string out = "<" + class_name + ": " + counted(nodes, "node") + ", " + counted(links, "link") + ", ";
    if (weights.empty()) return out + "no weights>";
    out += "weights: ";
    for (std::size_t i = 0; i < weights.size(); ++i) out += (i ? ", " : "") + weights[i];
    return out + ">";
}

std::string route_index_text(std::size_t nodes, std::uint64_t shortcuts, const std::string& weight_repr,
                             bool hop_counts) {
    return "<RouteIndex: " + counted(nodes, "node") + ", " + counted(shortcuts, "shortcut") + ", " +
           (hop_counts ? std::string("hop counts") : "weight " + weight_repr) + ">";
}

std::string uninitialised_text(const std::string& class_name) { return "<" + class_name + ": not initialised>"; }

std::string type_name(py::handle object) {
    // PyType_GetName returns a new reference, which is stolen here so that it is released once the
    // text is copied.
    return py::reinterpret_steal<py::str>(PyType_GetName(Py_TYPE(object.ptr()))).cast<std::string>();
}

#include "python/text_forms.h"

#include <cstdio>

namespace {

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
    int length = std::snprintf(nullptr, 0, "%f", value);
    std::string text(static_cast<std::size_t>(length), '\0');
    std::snprintf(text.data(), text.size() + 1, "%f", value);
    return text;
}

}  // namespace

std::string list_int_text(const std::vector<int>& values) {
    std::string out;
    append_ints(out, values);
    return out;
}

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

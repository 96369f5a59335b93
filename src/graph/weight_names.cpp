#include "ventrel/weight_names.h"

#include <deque>
#include <mutex>
#include <shared_mutex>
#include <stdexcept>

#include <boost/unordered/unordered_flat_map.hpp>

namespace {

// One table for the process: graphs share their names, and searches on worker threads look
// names up while another graph may be adding one.
struct NameTable {
    std::shared_mutex lock;
    std::deque<std::string> names;  // a deque never moves its elements
    boost::unordered_flat_map<std::string_view, WeightId> numbers;  // views of `names`
};

NameTable& table() {
    static NameTable* const names = new NameTable();  // outlives every graph freed at exit
    return *names;
}

}  // namespace

namespace weight_names {

WeightId find(const std::string& name) {
    // A loop over edges asks for the same name again and again: the last hit of each thread is
    // answered without the lock (a name, once numbered, keeps its number).
    thread_local const std::string* last_name = nullptr;
    thread_local WeightId last_id = kUnknownWeight;
    if (last_name && *last_name == name) return last_id;
    NameTable& t = table();
    std::shared_lock<std::shared_mutex> reading(t.lock);
    auto it = t.numbers.find(std::string_view(name));
    if (it == t.numbers.end()) return kUnknownWeight;
    last_name = &t.names[it->second];
    last_id = it->second;
    return last_id;
}

WeightId intern(const std::string& name) {
    WeightId known = find(name);
    if (known != kUnknownWeight) return known;
    NameTable& t = table();
    std::unique_lock<std::shared_mutex> writing(t.lock);
    auto it = t.numbers.find(std::string_view(name));
    if (it != t.numbers.end()) return it->second;
    if (t.names.size() >= kUnknownWeight) throw std::length_error("too many distinct weight names");
    const WeightId id = static_cast<WeightId>(t.names.size());
    t.numbers.emplace(std::string_view(t.names.emplace_back(name)), id);
    return id;
}

const std::string& name_of(WeightId id) {
    NameTable& t = table();
    std::shared_lock<std::shared_mutex> reading(t.lock);
    return t.names.at(id);
}

WeightId centroid_mark() {
    static const WeightId mark = intern("centroid_");
    return mark;
}

bool is_utf8(std::string_view name) {
    std::size_t i = 0;
    while (i < name.size()) {
        const auto lead = static_cast<unsigned char>(name[i]);
        if (lead < 0x80) {
            ++i;
            continue;
        }
        std::size_t continuation;
        std::uint32_t code, lowest;
        if ((lead & 0xE0) == 0xC0) {
            continuation = 1, code = lead & 0x1Fu, lowest = 0x80;
        } else if ((lead & 0xF0) == 0xE0) {
            continuation = 2, code = lead & 0x0Fu, lowest = 0x800;
        } else if ((lead & 0xF8) == 0xF0) {
            continuation = 3, code = lead & 0x07u, lowest = 0x10000;
        } else {
            return false;
        }
        if (name.size() - i <= continuation) return false;
        for (std::size_t k = 1; k <= continuation; ++k) {
            const auto next = static_cast<unsigned char>(name[i + k]);
            if ((next & 0xC0) != 0x80) return false;
            code = (code << 6) | (next & 0x3Fu);
        }
        if (code < lowest || code > 0x10FFFF || (code >= 0xD800 && code <= 0xDFFF)) return false;
        i += continuation + 1;
    }
    return true;
}

}  // namespace weight_names

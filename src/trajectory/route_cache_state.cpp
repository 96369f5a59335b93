/*
 * Saves the global and the temporary route cache to a byte stream and rebuilds them from it. The
 * stream holds two full-form sections and then two tree sections, the global cache first in each
 * pair, and reading must follow exactly the order of writing. Both readers turn node ids into the
 * graph's dense indices, build a RouteTree per start node and add it to the cache, so the graph
 * has to be complete beforehand. Inconsistent data ends in the exception made by corrupted.
 */
#include "trajectory/route_cache_state.h"

#include <stdexcept>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "graph/graph_state.h"

using graph_state::corrupted;
using state_io::kIdBytes;
using state_io::kNumberBytes;
using state_io::Reader;
using state_io::Writer;

namespace {

// A tree of the graph, or a StateError saying what is wrong with it.
template <typename Make>
RouteTree checked_tree(Make make) {
    // Only std::invalid_argument is translated, keeping its message; other exceptions pass through
    // unchanged.
    try {
        return make();
    } catch (const std::invalid_argument& e) {
        throw corrupted(e.what());
    }
}

void add_new(RouteCache& cache, int start, RouteTree tree) {
    if (cache.contains(start)) throw corrupted("a cached start node listed twice");
    cache.put(start, std::move(tree));
}

// ---- the full form of earlier releases: per start node, its costs, then its paths ----

int dense_index_in(const GraphStore& graph, int node) {
    const int index = graph.dense_index(node);
    if (index < 0) throw corrupted("a cached path holds a node outside the graph");
    return index;
}

void read_full_form(Reader& in, const GraphStore& graph, RouteCache& cache) {
    const std::size_t node_count = static_cast<std::size_t>(graph.node_count);
    for (std::size_t starts = in.elements(3); starts > 0; --starts) {
        const int start = in.id();
        std::unordered_map<int, double> costs;
        for (std::size_t n = in.elements(kIdBytes + kNumberBytes); n > 0; --n) {
            // The id is read in its own statement because C++ leaves the evaluation order of
            // function arguments open; two reads inside emplace could take the number first.
            const int node = in.id();
            if (!costs.emplace(node, in.number()).second)
                throw corrupted("a cached cost listed twice");
        }
        const std::size_t path_count = in.elements(2);
        // Equal counts alone are not enough: costs for nodes 4 and 5 with paths for 4 and 6 pass
        // here, and the look-up below then refuses 6.
        if (path_count != costs.size()) throw corrupted("cached costs and paths differ");
        std::vector<RouteTree::Route> routes;
        routes.reserve(path_count);
        for (std::size_t p = 0; p < path_count; ++p) {
            const int node = in.id();
            auto cost = costs.find(node);
            if (cost == costs.end()) throw corrupted("cached costs and paths differ");
            std::vector<int> path(in.elements(kIdBytes));
            for (int& step : path) step = dense_index_in(graph, in.id());
            routes.push_back({dense_index_in(graph, node), cost->second, std::move(path)});
        }
        const int start_index = graph.dense_index(start);
        // The tree is built as an argument, so a malformed one is reported before a repeated start
        // node is.
        add_new(cache, start,
                checked_tree([&] { return RouteTree::from_routes(start_index, std::move(routes), node_count); }));
    }
}

// ---- trees: per start node, its rows (keys first) ----

void write_trees(Writer& out, const RouteCache& cache) {
    out.count(cache.size());
    for (const auto& [start, tree] : cache.trees()) {
        out.id(start);
        const std::vector<RouteTree::Vertex> vertices = tree.vertices();
        out.count(vertices.size());
        // The order of the rows matters, since a parent is given as a row number, not as a node. A
        // parent in row 3 is stored as 4, which leaves 0 free for the start.
        for (const RouteTree::Vertex& v : vertices) {
            out.count(static_cast<std::uint64_t>(v.index));
            out.count(static_cast<std::uint64_t>(v.parent + 1));  // the start's kNone as 0
            out.byte(v.key ? 1 : 0);
            if (v.key) out.number(v.cost);
        }
    }
}

void read_trees(Reader& in, const GraphStore& graph, RouteCache& cache) {
    const std::size_t node_count = static_cast<std::size_t>(graph.node_count);
    for (std::size_t starts = in.elements(2); starts > 0; --starts) {
        const int start = in.id();
        std::vector<RouteTree::Vertex> vertices(in.elements(3));
        for (RouteTree::Vertex& v : vertices) {
            // Out of range values are left to from_vertices, which refuses them.
            v.index = in.natural();
            v.parent = in.natural() - 1;
            const std::uint8_t key = in.byte();
            if (key > 1) throw corrupted("a cached row neither key nor path");
            v.key = key == 1;
            // A row that is no key has no cost in the stream; reading one anyway would shift every
            // later field.
            v.cost = v.key ? in.number() : 0.0;
        }
        const int start_index = graph.dense_index(start);
        add_new(cache, start,
                checked_tree([&] { return RouteTree::from_vertices(start_index, std::move(vertices), node_count); }));
    }
}

}  // namespace

void route_cache_state::write(Writer& out, const RouteCache& global_cache, const RouteCache& temp_cache) {
    // The full-form sections, empty: a state of an earlier release holds its caches there.
    out.count(0);
    // One zero for each cache: read_full_form takes a count of 0 as no start nodes and goes
    // straight on to the next section.
    out.count(0);
    write_trees(out, global_cache);
    write_trees(out, temp_cache);
}

// Trees are added to what the caches already hold, and a start node already present counts as
// listed twice, so callers should pass empty caches. Trees added before an exception stay in them.
void route_cache_state::read(Reader& in, const GraphStore& graph, RouteCache& global_cache, RouteCache& temp_cache) {
    read_full_form(in, graph, global_cache);
    read_full_form(in, graph, temp_cache);
    // States of earlier releases end here, at the checksum.
    if (in.remaining() <= state_io::kChecksumBytes) return;
    read_trees(in, graph, global_cache);
    read_trees(in, graph, temp_cache);
}

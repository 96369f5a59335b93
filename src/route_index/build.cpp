// Building a route index from a graph: the snapshot of the graph it is built from, checked
// for weights a hierarchy can use, then contracted.
#include <chrono>
#include <sstream>
#include <stdexcept>

#include "interface/query_engine.h"
#include "route_index/RouteIndex.h"
#include "runtime/interrupt.h"

namespace {

// A hierarchy needs costs that never decrease along a path.
void check_weight(int tail, int head, double weight, const std::string& weight_name) {
    if (weight >= 0.0) return;
    std::ostringstream text;
    text << "route_index needs non-negative weights: edge " << tail << " -> " << head << " weighs " << weight
         << " under '" << weight_name << "'";
    throw std::invalid_argument(text.str());
}

// One row per dense index of the edges of `store` (tail -> (head -> attributes)).
PackedDenseRows link_rows(const QueryEngine& graph, const EdgeStore& store, const std::string& name) {
    std::vector<RowArc> arcs;
    for (const auto& [owner, others] : store)
        for (const auto& [other, attrs] : others)
            arcs.push_back({graph.node_to_index.at(owner), graph.node_to_index.at(other), attrs.value_or(name, 1.0)});
    return PackedDenseRows::gather(static_cast<std::size_t>(graph.node_count), arcs,
                                   PackedDenseRows::UnitWeights::kept);
}

}  // namespace

RouteIndexSource QueryEngine::route_index_source(std::string name) const {
    if (!name.empty() && carried_by_no_edge(name))
        throw std::invalid_argument("route_index: no edge carries the weight '" + name +
                                    "' (\"\" weighs every edge 1.0)");
    RouteIndexSource source;
    const ReadingCall reading(*this);
    // Everything the index takes from the graph is read under the guard above, which refuses
    // every edit meanwhile (a Ctrl-C check may run the caller's code): the numbering, the centroid
    // flags and the edges all describe the same graph.
    auto& index = source.index = std::make_unique<RouteIndex>();
    const auto n = static_cast<std::size_t>(node_count);
    index->index_to_node = index_to_node;
    index->node_to_index.insert(node_to_index.begin(), node_to_index.end());
    source.rows = ordinary_edge_rows([&name](const AttributeMap& attrs) { return attrs.value_or(name, 1.0); });
    source.rows.resize(n);
    index->centroid.assign(n, 0);
    for (std::size_t i = 0; i < n; ++i) index->centroid[i] = is_centroid(index_to_node[i]) ? 1 : 0;
    // The in-edges are stored by the centroid they enter, so their rows list tails.
    index->centroid_out = link_rows(*this, centroid_out_edges, name);
    index->centroid_in = link_rows(*this, centroid_in_edges, name);
    // An edge between two centroids may be in both stores; count it once.
    for (const auto& [tail, heads] : centroid_out_edges) index->graph_arcs += heads.size();
    for (const auto& [head, tails] : centroid_in_edges) {
        for (const auto& entry : tails) {
            auto out_edges = centroid_out_edges.find(entry.first);
            index->graph_arcs += out_edges == centroid_out_edges.end() || !out_edges->second.count(head);
        }
    }
    index->weight_name = std::move(name);
    return source;
}

std::unique_ptr<RouteIndex> QueryEngine::route_index(std::string name, std::size_t workers) const {
    return build_route_index(route_index_source(std::move(name)), workers);
}

std::unique_ptr<RouteIndex> build_route_index(RouteIndexSource source, std::size_t workers,
                                              progress::Counter& progress) {
    RouteIndex& index = *source.index;
    DenseRows& rows = source.rows;
    const std::string& name = index.weight_name;
    const std::size_t n = index.node_count();
    // The set-up below takes a good part of a second on a large graph; Ctrl-C is looked at
    // between its steps, as the contraction does throughout.
    interrupt::check();
    const std::vector<int>& ids = index.index_to_node;
    interrupt::Poll poll;
    for (std::size_t i = 0; i < n; ++i) {
        poll.step();
        if (index.centroid[i]) rows[i].clear();  // a centroid leaves only as a start, by its own edges
        for (const auto& [head, weight] : rows[i]) check_weight(ids[i], ids[head], weight, name);
        index.graph_arcs += rows[i].size();
    }
    interrupt::check();
    for (std::size_t c = 0; c < n; ++c) {
        index.centroid_out.for_each_arc(c, [&](int head, double weight) { check_weight(ids[c], ids[head], weight, name); });
        index.centroid_in.for_each_arc(c, [&](int tail, double weight) { check_weight(ids[tail], ids[c], weight, name); });
    }
    interrupt::check();
    index.hierarchy = contract(rows, workers, progress);
    index.build_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - source.started).count();
    return std::move(source.index);
}

std::size_t RouteIndex::memory_bytes() const {
    auto vector_bytes = [](const auto& v) { return v.capacity() * sizeof(v[0]); };
    return sizeof(*this) + weight_name.capacity() + vector_bytes(index_to_node) +
           node_to_index.bucket_count() * sizeof(void*) +
           node_to_index.size() * (sizeof(std::pair<const int, int>) + 2 * sizeof(void*)) +
           vector_bytes(centroid) + centroid_out.bytes() + centroid_in.bytes() + vector_bytes(hierarchy.rank) +
           vector_bytes(hierarchy.node_at_rank) + hierarchy.upward.bytes() + hierarchy.downward.bytes();
}


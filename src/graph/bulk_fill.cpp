// Filling an empty store with a whole batch of edges. Edge by edge, an addition costs about ten
// hash lookups; an empty store can instead be numbered, counted, reserved and filled in one pass.
// The result is the store basic_add_edge leaves edge by edge, down to the order within every row
// and the insertion order of every hash container that a saved state lists in its own order.
#include <algorithm>
#include <limits>

#include "graph/graph_store.h"

namespace {

// A batch numbered in first-appearance order (start before end) and grouped by start.
struct NumberedBatch {
    NodeMap<int> node_to_index;
    std::vector<int> index_to_node;
    std::vector<int> start_index;  // per edge
    std::vector<int> end_index;    // per edge
    // The edges of start i, in batch order: by_start[offsets[i] .. offsets[i + 1]), with their
    // ends at the same positions (read in that order, they are read once each, in sequence).
    std::vector<std::uint32_t> offsets;
    std::vector<std::uint32_t> by_start;
    std::vector<int> grouped_end_index;
    std::vector<int> grouped_end;
    // Per edge: an earlier edge of the batch has the same ends, so this one is ignored.
    std::vector<char> repeated;

    std::size_t node_count() const { return index_to_node.size(); }
};

// Numbers the ends of every edge in batch order, start before end, with index_of(node), which
// hands out the next index on first sight.
template <typename IndexOf>
void number_in_order(const GraphStore::EdgeBatch& batch, NumberedBatch& numbered, IndexOf index_of) {
    const std::size_t m = batch.size();
    numbered.start_index.resize(m);
    numbered.end_index.resize(m);
    for (std::size_t e = 0; e < m; ++e) {
        numbered.start_index[e] = index_of(batch.starts[e]);
        numbered.end_index[e] = index_of(batch.ends[e]);
    }
}

void number_nodes(const GraphStore::EdgeBatch& batch, NumberedBatch& numbered) {
    auto [lowest_start, highest_start] = std::minmax_element(batch.starts.begin(), batch.starts.end());
    auto [lowest_end, highest_end] = std::minmax_element(batch.ends.begin(), batch.ends.end());
    const std::int64_t lowest = std::min(*lowest_start, *lowest_end);
    const std::int64_t span = std::int64_t{std::max(*highest_start, *highest_end)} - lowest + 1;
    auto& index_to_node = numbered.index_to_node;
    // Road networks number their nodes densely: over a compact id range, a table by id numbers
    // them without hashing (a few bytes an edge), and the hash map is filled once at the end.
    if (static_cast<std::uint64_t>(span) <= 4 * static_cast<std::uint64_t>(batch.size()) + 1024) {
        std::vector<int> index_by_id(static_cast<std::size_t>(span), -1);
        number_in_order(batch, numbered, [&](int node) {
            int& index = index_by_id[static_cast<std::size_t>(node - lowest)];
            if (index < 0) {
                index = static_cast<int>(index_to_node.size());
                index_to_node.push_back(node);
            }
            return index;
        });
        numbered.node_to_index.reserve(index_to_node.size());
        for (std::size_t i = 0; i < index_to_node.size(); ++i)
            numbered.node_to_index.emplace(index_to_node[i], static_cast<int>(i));
        return;
    }
    number_in_order(batch, numbered, [&](int node) {
        auto [it, added] = numbered.node_to_index.try_emplace(node, static_cast<int>(index_to_node.size()));
        if (added) index_to_node.push_back(node);
        return it->second;
    });
}

// A stable counting sort of the edges by start.
void group_by_start(const GraphStore::EdgeBatch& batch, NumberedBatch& numbered) {
    const std::size_t n = numbered.node_count();
    numbered.offsets.assign(n + 1, 0);
    for (int i : numbered.start_index) ++numbered.offsets[static_cast<std::size_t>(i) + 1];
    for (std::size_t i = 0; i < n; ++i) numbered.offsets[i + 1] += numbered.offsets[i];
    const std::size_t m = batch.size();
    numbered.by_start.resize(m);
    numbered.grouped_end_index.resize(m);
    numbered.grouped_end.resize(m);
    std::vector<std::uint32_t> next(numbered.offsets.begin(), numbered.offsets.end() - 1);
    for (std::size_t e = 0; e < m; ++e) {
        const std::uint32_t p = next[static_cast<std::size_t>(numbered.start_index[e])]++;
        numbered.by_start[p] = static_cast<std::uint32_t>(e);
        numbered.grouped_end_index[p] = numbered.end_index[e];
        numbered.grouped_end[p] = batch.ends[e];
    }
}

// Marks every edge whose ends an earlier edge of its start's group already joins.
void mark_repeated_edges(NumberedBatch& numbered) {
    // Road nodes have a handful of edges: comparing each with the earlier ones is cheapest there.
    constexpr std::uint32_t kPairwiseLimit = 16;
    numbered.repeated.assign(numbered.start_index.size(), 0);
    std::vector<std::pair<int, std::uint32_t>> by_end;
    for (std::size_t i = 0; i + 1 < numbered.offsets.size(); ++i) {
        const std::uint32_t first = numbered.offsets[i], last = numbered.offsets[i + 1];
        if (last - first <= kPairwiseLimit) {
            for (std::uint32_t p = first + 1; p < last; ++p) {
                const int end = numbered.grouped_end_index[p];
                for (std::uint32_t q = first; q < p; ++q) {
                    if (numbered.grouped_end_index[q] == end) {
                        numbered.repeated[numbered.by_start[p]] = 1;
                        break;
                    }
                }
            }
            continue;
        }
        by_end.clear();
        for (std::uint32_t p = first; p < last; ++p)
            by_end.emplace_back(numbered.grouped_end_index[p], numbered.by_start[p]);
        std::sort(by_end.begin(), by_end.end());
        for (std::size_t p = 1; p < by_end.size(); ++p)
            if (by_end[p].first == by_end[p - 1].first) numbered.repeated[by_end[p].second] = 1;
    }
}

// How many kept edges carry each name, in the order the names first appear.
std::vector<std::pair<WeightId, int>> count_weight_names(const GraphStore::EdgeBatch& batch,
                                                         const std::vector<char>& repeated) {
    std::vector<std::pair<WeightId, int>> counts;
    for (std::size_t e = 0; e < batch.size(); ++e) {
        if (repeated[e]) continue;
        for (const auto& entry : batch.attrs[e]) {
            auto it = std::find_if(counts.begin(), counts.end(),
                                   [&entry](const auto& count) { return count.first == entry.first; });
            if (it == counts.end()) {
                counts.emplace_back(entry.first, 1);
            } else {
                ++it->second;
            }
        }
    }
    return counts;
}

// edge_map gains the end of an edge, then its start, when first seen.
EdgeStore empty_rows_in_first_seen_order(const NumberedBatch& numbered, std::size_t m) {
    EdgeStore rows;
    std::vector<char> keyed(numbered.node_count(), 0);
    for (std::size_t e = 0; e < m; ++e) {
        if (numbered.repeated[e]) continue;
        for (int i : {numbered.end_index[e], numbered.start_index[e]}) {
            if (keyed[static_cast<std::size_t>(i)]) continue;
            keyed[static_cast<std::size_t>(i)] = 1;
            rows.try_emplace(numbered.index_to_node[static_cast<std::size_t>(i)]);
        }
    }
    return rows;
}

// The starts of the kept edges into each node, by the node's dense index.
std::vector<NeighbourSet> predecessor_sets(const GraphStore::EdgeBatch& batch, const NumberedBatch& numbered) {
    std::vector<NeighbourSet> predecessors(numbered.node_count());
    for (std::size_t e = 0; e < batch.size(); ++e)
        if (!numbered.repeated[e])
            predecessors[static_cast<std::size_t>(numbered.end_index[e])].insert(batch.starts[e]);
    return predecessors;
}

// The number of kept edges out of each node, by the node's dense index.
std::vector<std::uint32_t> kept_out_degrees(const NumberedBatch& numbered, std::size_t m) {
    std::vector<std::uint32_t> out_degrees(numbered.node_count(), 0);
    for (std::size_t e = 0; e < m; ++e)
        if (!numbered.repeated[e]) ++out_degrees[static_cast<std::size_t>(numbered.start_index[e])];
    return out_degrees;
}

// The names of the first edge become full with it; each stays full while every later edge
// carries it, and a name that an edge lacks is emptied then and not filled again by adding.
std::vector<char> names_carried_by_all(const std::vector<WeightId>& first_edge_names,
                                       const std::vector<std::pair<WeightId, int>>& counts, int kept_edges) {
    std::vector<char> carried(first_edge_names.size(), 0);
    for (std::size_t k = 0; k < first_edge_names.size(); ++k) {
        auto count = std::find_if(counts.begin(), counts.end(),
                                  [&](const auto& c) { return c.first == first_edge_names[k]; });
        carried[k] = count->second == kept_edges;
    }
    return carried;
}

}  // namespace

bool GraphStore::is_empty_store() const {
    return node_count == 0 && link_count == 0 && edge_map.empty() && centroid_out_edges.empty() &&
           centroid_in_edges.empty() && weight_name_counts.empty() && full_weight_names.empty();
}

void GraphStore::add_edge_batch(EdgeBatch batch) {
    if (batch.size() == 0) return;
    // Counts and offsets are 32-bit, as link_count is.
    if (is_empty_store() && batch.size() <= static_cast<std::size_t>(std::numeric_limits<int>::max())) {
        fill_empty_store(batch);
        return;
    }
    for (std::size_t e = 0; e < batch.size(); ++e)
        basic_add_edge(batch.starts[e], batch.ends[e], std::move(batch.attrs[e]));
}

// Everything is built beside the store and moved in at the end, so a failed allocation leaves the
// store empty, as it was. In an empty store no node is a centroid: every edge is ordinary.
void GraphStore::fill_empty_store(EdgeBatch& batch) {
    refuse_changes_while_reading();
    NumberedBatch numbered;
    number_nodes(batch, numbered);
    group_by_start(batch, numbered);
    mark_repeated_edges(numbered);
    const std::size_t n = numbered.node_count();
    const std::size_t m = batch.size();

    EdgeStore rows = empty_rows_in_first_seen_order(numbered, m);
    std::vector<NeighbourSet> predecessors = predecessor_sets(batch, numbered);
    const int kept_edges = static_cast<int>(
        std::count(numbered.repeated.begin(), numbered.repeated.end(), static_cast<char>(0)));

    const auto counts = count_weight_names(batch, numbered.repeated);
    std::vector<WeightId> full_ids;
    for (const auto& entry : batch.attrs[0]) full_ids.push_back(entry.first);
    const std::vector<char> carried_by_all = names_carried_by_all(full_ids, counts, kept_edges);
    // A full name's rows reach the first edge's nodes and every start after it.
    std::size_t dense_rows = batch.starts[0] == batch.ends[0] ? 1 : 2;
    std::vector<std::uint32_t> out_degrees = kept_out_degrees(numbered, m);
    for (std::size_t i = 0; i < n; ++i)
        if (out_degrees[i] != 0) dense_rows = std::max(dense_rows, i + 1);
    // The full names' rows, packed: they list the same arcs, so they share one topology.
    const bool any_full = std::find(carried_by_all.begin(), carried_by_all.end(), 1) != carried_by_all.end();
    auto dense_arcs = std::make_shared<DenseTopology>();
    std::vector<std::vector<double>> dense_weights(full_ids.size());
    if (any_full) {
        dense_arcs->offsets.resize(dense_rows + 1);
        for (std::size_t i = 0; i < dense_rows; ++i) dense_arcs->offsets[i + 1] = dense_arcs->offsets[i] + out_degrees[i];
        dense_arcs->heads.reserve(static_cast<std::size_t>(kept_edges));
        for (std::size_t k = 0; k < full_ids.size(); ++k)
            if (carried_by_all[k]) dense_weights[k].reserve(static_cast<std::size_t>(kept_edges));
    }

    // Rows by start, each edge in batch order.
    for (std::size_t i = 0; i < n; ++i) {
        if (out_degrees[i] == 0) continue;
        EdgeRow& row = rows.find(numbered.index_to_node[i])->second;
        row.reserve(out_degrees[i]);
        for (std::uint32_t p = numbered.offsets[i]; p < numbered.offsets[i + 1]; ++p) {
            const std::uint32_t e = numbered.by_start[p];
            if (numbered.repeated[e]) continue;
            if (any_full) dense_arcs->heads.push_back(numbered.grouped_end_index[p]);
            for (std::size_t k = 0; k < full_ids.size(); ++k)
                if (carried_by_all[k]) dense_weights[k].push_back(batch.attrs[e].value_or(full_ids[k], 0.0));
            row.append_new(numbered.grouped_end[p], std::move(batch.attrs[e]));
        }
    }
    std::vector<DenseAdjacency> dense(full_ids.size());
    for (std::size_t k = 0; k < full_ids.size(); ++k)
        if (carried_by_all[k]) dense[k] = DenseAdjacency(PackedDenseRows::of(dense_arcs, std::move(dense_weights[k])));

    boost::unordered_flat_map<WeightId, int> name_counts;
    for (const auto& [name, count] : counts) name_counts.emplace(name, count);
    std::vector<std::string> full_names;
    for (WeightId name : full_ids) full_names.push_back(weight_names::name_of(name));
    std::vector<AttributeMap> no_attributes(n);

    // Nothing below allocates.
    edge_map = std::move(rows);
    node_to_index = std::move(numbered.node_to_index);
    index_to_node = std::move(numbered.index_to_node);
    node_count = static_cast<int>(n);
    node_attrs = std::move(no_attributes);
    in_neighbors = std::move(predecessors);
    out_degree = std::move(out_degrees);
    link_count = kept_edges;
    weight_name_counts = std::move(name_counts);
    full_weight_names = std::move(full_names);
    full_weight_ids_ = std::move(full_ids);
    full_weight_dense_adj = std::move(dense);
    edit_epoch_ += static_cast<std::uint64_t>(kept_edges);
}

// The store's core: adding, removing and centroid marking, and the full-weight structures kept
// in step with them.
#include "graph/graph_store.h"

#include <algorithm>
#include <stdexcept>

#include "runtime/interrupt.h"

namespace {

// Erases inner[key] from store[outer]; drops the outer key once its row is empty.
bool erase_from_store(EdgeStore& store, int outer, int key) {
    auto it = store.find(outer);
    if (it == store.end() || it->second.erase(key) == 0) return false;
    if (it->second.empty()) store.erase(it);
    return true;
}

// The attributes stored under store[outer][inner], or null.
const AttributeMap* find_in_store(const EdgeStore& store, int outer, int inner) {
    auto row = store.find(outer);
    if (row == store.end()) return nullptr;
    auto edge = row->second.find(inner);
    return edge == row->second.end() ? nullptr : &edge->second;
}

}  // namespace

bool GraphStore::marks_centroid(const AttributeMap& node_attributes) {
    return node_attributes.value_or(weight_names::centroid_mark(), 0.0) == 1.0;
}

bool GraphStore::is_centroid(int node) const {
    const int i = dense_index(node);
    return i >= 0 && marks_centroid(node_attrs[i]);
}

const AttributeMap* GraphStore::ordinary_edge(int start, int end) const { return find_in_store(edge_map, start, end); }

int GraphStore::full_weight_slot(WeightId name) const {
    for (std::size_t k = 0; k < full_weight_ids_.size(); ++k)
        if (full_weight_ids_[k] == name) return static_cast<int>(k);
    return -1;
}

bool GraphStore::carried_by_every_edge(WeightId name) const {
    auto count = weight_name_counts.find(name);
    return count != weight_name_counts.end() && count->second == link_count;
}

int GraphStore::full_weight_position(const std::string& name) const {
    const WeightId id = weight_names::find(name);
    int k = full_weight_slot(id);
    return k >= 0 && carried_by_every_edge(id) ? k : -1;
}

bool GraphStore::full_weight_rows_are_ordinary(int k) const {
    // While a name is full its rows hold every ordinary edge, each once, and only current edges
    // (an edge enters them when added and leaves them when removed or when centroid marking
    // moves it): they hold nothing else exactly when they are as many.
    std::size_t ordinary = 0;
    for (const auto& entry : edge_map) ordinary += entry.second.size();
    return full_weight_dense_adj[static_cast<std::size_t>(k)].arc_count() == ordinary;
}

bool GraphStore::carried_by_no_edge(const std::string& name) const {
    auto count = weight_name_counts.find(weight_names::find(name));
    return count == weight_name_counts.end() || count->second == 0;
}

std::vector<std::string> GraphStore::carried_weight_names() const {
    std::vector<std::string> names;
    for (const auto& [name, count] : weight_name_counts)
        if (count > 0) names.push_back(weight_names::name_of(name));
    std::sort(names.begin(), names.end());
    return names;
}

EdgeRow& GraphStore::edge_map_entry(int node) {
    auto found = edge_map.find(node);
    if (found != edge_map.end()) return found->second;
    // Adding a key is an edit: a running call may be walking edge_map.
    refuse_changes_while_reading();
    note_edit();
    return edge_map.try_emplace(node).first->second;
}

int GraphStore::assign_dense_index(int node) {
    auto [it, added] = node_to_index.try_emplace(node, node_count);
    if (added) {
        index_to_node.push_back(node);
        node_attrs.emplace_back();
        in_neighbors.emplace_back();
        out_degree.push_back(0);
        ++node_count;
    }
    return it->second;
}

GraphStore::EdgeRows GraphStore::edge_rows(WeightId name, double fallback, EdgeSet edges, RowsBy rows) const {
    // One walk over the stores (their keys are node ids, each looked up once), then a stable
    // counting sort by owner.
    std::vector<RowArc> found;
    found.reserve(static_cast<std::size_t>(link_count));
    const bool by_start = rows == RowsBy::start;
    interrupt::Poll poll;  // long on a large network
    for_each_edge(edges, [&](int start, int end, const AttributeMap& attrs) {
        poll.step();
        found.push_back({by_start ? start : end, by_start ? end : start, attrs.value_or(name, fallback)});
    });
    return PackedDenseRows::gather(static_cast<std::size_t>(node_count), found, PackedDenseRows::UnitWeights::kept);
}

bool GraphStore::in_both_centroid_stores(int start, int end) const {
    return find_in_store(centroid_out_edges, start, end) != nullptr;
}

const AttributeMap* GraphStore::stored_attributes(int start, int end) const {
    if (const AttributeMap* attrs = ordinary_edge(start, end)) return attrs;
    if (const AttributeMap* attrs = find_in_store(centroid_out_edges, start, end)) return attrs;
    return find_in_store(centroid_in_edges, end, start);
}

void GraphStore::add_full_weight_name(WeightId name) {
    full_weight_names.push_back(weight_names::name_of(name));
    full_weight_ids_.push_back(name);
    full_weight_dense_adj.emplace_back();
}

void GraphStore::clear_full_weight(std::size_t k) { full_weight_dense_adj[k].clear(); }

void GraphStore::rebuild_full_weight(std::size_t k) {
    clear_full_weight(k);
    const WeightId name = full_weight_ids_[k];
    DenseRows rows(static_cast<std::size_t>(node_count));
    for_each_edge(EdgeSet::ordinary, [&](int start, int end, const AttributeMap& attrs) {
        rows[static_cast<std::size_t>(start)].emplace_back(end, attrs.value_or(name, 0.0));
    });
    full_weight_dense_adj[k] = DenseAdjacency(std::move(rows));
}

void GraphStore::record_full_weights(int start_index, int end_index, const AttributeMap& attrs) {
    for (const auto& entry : attrs) ++weight_name_counts[entry.first];
    // A maintained name this edge lacks no longer describes every edge: its structures go until
    // it does again.
    for (std::size_t k = 0; k < full_weight_ids_.size(); ++k) {
        const WeightId name = full_weight_ids_[k];
        if (!attrs.count(name) && weight_name_counts[name] == link_count - 1) clear_full_weight(k);
    }
    for (const auto& [name, value] : attrs) {
        if (!carried_by_every_edge(name)) continue;
        int k = full_weight_slot(name);
        if (k < 0) {
            // New to the list: start from every current edge, all of which carry the name.
            add_full_weight_name(name);
            rebuild_full_weight(full_weight_ids_.size() - 1);
            continue;
        }
        // Carried by every edge before this one too, so the structures are complete: extend them.
        full_weight_dense_adj[k].append(start_index, end_index, value);
    }
}

void GraphStore::complete_full_weights(const AttributeMap& removed) {
    for (std::size_t k = 0; k < full_weight_ids_.size(); ++k) {
        // A name the removed edge carried kept step with the removal; one it lacked was behind
        // (its structures cleared) and may now be carried by every edge again.
        const WeightId name = full_weight_ids_[k];
        if (!removed.count(name) && carried_by_every_edge(name)) rebuild_full_weight(k);
    }
}

void GraphStore::refuse_changes_while_reading() const {
    if (reading_calls_ > 0 || interrupt::handlers_running)
        throw std::runtime_error("the graph cannot be changed while one of its own calls is running");
}

void GraphStore::basic_add_edge(int start, int end, AttributeMap attrs) {
    refuse_changes_while_reading();
    // A duplicate edge finds both ends numbered already, so numbering first changes nothing.
    const int start_index = assign_dense_index(start);
    const int end_index = assign_dense_index(end);
    if (stored_attributes(start, end)) return;  // duplicate edges are ignored

    bool start_is_centroid = marks_centroid(node_attrs[start_index]);
    bool end_is_centroid = marks_centroid(node_attrs[end_index]);
    const AttributeMap* stored;
    if (!start_is_centroid && !end_is_centroid) {
        edge_map.try_emplace(end);
        stored = &edge_map[start].append_new(end, std::move(attrs));
    } else if (start_is_centroid && end_is_centroid) {
        centroid_out_edges[start].append_new(end, attrs);
        stored = &centroid_in_edges[end].append_new(start, std::move(attrs));
    } else if (start_is_centroid) {
        stored = &centroid_out_edges[start].append_new(end, std::move(attrs));
    } else {
        stored = &centroid_in_edges[end].append_new(start, std::move(attrs));
    }
    in_neighbors[end_index].insert(start);
    ++out_degree[start_index];
    ++link_count;
    record_full_weights(start_index, end_index, *stored);
    note_edit();
}

void GraphStore::basic_remove_edge(int start, int end) {
    refuse_changes_while_reading();
    const AttributeMap* existing = stored_attributes(start, end);
    AttributeMap removed = existing ? *existing : AttributeMap();

    int found = 0;
    // A node keeps its edge_map key when its last out-edge goes: it is still a node of the graph.
    auto ordinary = edge_map.find(start);
    if (ordinary != edge_map.end()) found += static_cast<int>(ordinary->second.erase(end));
    found += erase_from_store(centroid_out_edges, start, end);
    found += erase_from_store(centroid_in_edges, end, start);
    int i = dense_index(start), j = dense_index(end);
    if (i >= 0 && j >= 0) {
        in_neighbors[j].erase(start);
        if (found > 0) --out_degree[i];
        for (DenseAdjacency& dense : full_weight_dense_adj) dense.erase_arcs_to(i, j);
    }
    if (found > 0) {
        link_count = std::max(link_count - 1, 0);
        for (const auto& entry : removed) --weight_name_counts[entry.first];
        complete_full_weights(removed);
    }
    note_edit();
}

GraphStore::CentroidMarking GraphStore::basic_set_centroid(int c) {
    refuse_changes_while_reading();
    const int i = dense_index(c);
    if (i < 0) return CentroidMarking::no_such_node;
    if (marks_centroid(node_attrs[i])) return CentroidMarking::already_centroid;
    node_attrs[i][weight_names::centroid_mark()] = 1.0;
    note_edit();

    if (out_degree[i] > 0) {
        for (DenseAdjacency& dense : full_weight_dense_adj) dense.clear_row(i);
        EdgeRow& moved_to = centroid_out_edges[c];
        auto own = edge_map.find(c);
        if (own != edge_map.end()) {
            moved_to = std::move(own->second);
            edge_map.erase(own);
        } else {
            moved_to.clear();
        }
    }
    for (int u : in_neighbors[i].members()) {
        EdgeRow& out_of_u = edge_map[u];
        auto edge = out_of_u.find(c);
        if (edge == out_of_u.end()) continue;  // u is a centroid itself: its edge stays put
        int j = node_to_index.at(u);
        for (DenseAdjacency& dense : full_weight_dense_adj) dense.erase_arcs_to(j, i);
        centroid_in_edges[c][u] = std::move(edge->second);
        out_of_u.erase(c);
    }
    return CentroidMarking::marked;
}

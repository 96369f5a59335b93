// The graph store's saved state. Every container is written with its logical content: the
// dense numbering, the node attributes and the three edge stores (with the keys of edge_map
// that map to nothing), the neighbour sets, and the full-weight names with their dense rows. A
// full weight's dense rows depend on the history of the graph (centroid marking empties them)
// and are written as they are; its forward and reverse adjacency follow from the edges and are
// not written. Attribute maps keep their order; weight names are written once and then referred
// to by number.
#include <algorithm>

#include "graph/graph_state.h"
#include "graph/graph_store.h"
#include "runtime/interrupt.h"

using graph_state::corrupted;
using state_io::kIdBytes;
using state_io::kNumberBytes;
using state_io::Reader;
using state_io::Writer;

namespace {

// Weight names by number: a name is written in full the first time and as its number later.
class NameWriter {
public:
    void write(Writer& out, WeightId name) {
        // Edges of one network mostly carry the same names: try the last one before the table.
        if (name == last_name_) {
            out.count(last_number_);
            return;
        }
        auto [it, added] = numbers_.try_emplace(name, numbers_.size());
        out.count(it->second);
        if (added) out.text(weight_names::name_of(name));
        last_name_ = name;
        last_number_ = it->second;
    }

private:
    boost::unordered_flat_map<WeightId, std::size_t> numbers_;
    WeightId last_name_ = kUnknownWeight;
    std::size_t last_number_ = 0;
};

class NameReader {
public:
    const std::string& read(Reader& in) {
        const std::uint64_t number = in.count();
        if (number == names_.size()) {
            names_.push_back(in.text());
            if (!weight_names::is_utf8(names_.back())) throw corrupted("a name that is not UTF-8 text");
        }
        if (number >= names_.size()) throw corrupted("an unknown weight name");
        return names_[number];
    }

private:
    std::vector<std::string> names_;
};

// A weight or an arc: an id or a name's number, then a number.
constexpr std::size_t kPairBytes = kIdBytes + kNumberBytes;

void write_attributes(Writer& out, NameWriter& names, const AttributeMap& attrs) {
    out.count(attrs.size());
    for (const auto& [name, value] : attrs) {
        names.write(out, name);
        out.number(value);
    }
}

AttributeMap read_attributes(Reader& in, NameReader& names) {
    AttributeMap attrs;
    for (std::size_t n = in.elements(kPairBytes); n > 0; --n) {
        const std::string& name = names.read(in);
        if (!attrs.emplace(name, in.number())) throw corrupted("a weight name twice in one edge");
    }
    return attrs;
}

// Inserts key into a map that must not hold it yet.
template <typename Map>
typename Map::mapped_type& insert_new(Map& map, int key) {
    auto [it, added] = map.try_emplace(key);
    if (!added) throw corrupted("a node listed twice");
    return it->second;
}

// Dense indices of the nodes a section lists, each at most once.
class ListedOnce {
public:
    explicit ListedOnce(std::size_t node_count) : listed_(node_count, 0) {}
    void mark(int index) {
        char& listed = listed_[static_cast<std::size_t>(index)];
        if (listed) throw corrupted("a node listed twice");
        listed = 1;
    }

private:
    std::vector<char> listed_;
};

// Membership tests for the ids read after the numbering. Road networks number their nodes
// densely, so a bitmap over the id range (a few bits a node, cache-resident) serves where it is
// small enough; otherwise the node_to_index hash map does.
class StoreChecks {
public:
    explicit StoreChecks(const GraphStore& graph) : graph(graph) {}

    // Call once the numbering is read.
    void numbering_done() {
        if (graph.index_to_node.empty()) return;
        auto [low, high] = std::minmax_element(graph.index_to_node.begin(), graph.index_to_node.end());
        const std::uint64_t span = static_cast<std::uint64_t>(static_cast<std::int64_t>(*high) - *low) + 1;
        if (span > 64 * graph.index_to_node.size() + 4096) return;
        lowest_ = *low;
        present_.assign(static_cast<std::size_t>(span + 63) / 64, 0);
        for (int id : graph.index_to_node) {
            const std::uint64_t offset = static_cast<std::uint64_t>(static_cast<std::int64_t>(id) - lowest_);
            present_[offset / 64] |= std::uint64_t{1} << (offset % 64);
        }
    }
    int node(int id) const {
        if (!is_node(id)) throw corrupted("an edge of an unknown node");
        return id;
    }
    int index_of(int id) const { return graph.node_to_index.at(node(id)); }
    int dense_index(std::uint64_t index) const {
        if (index >= static_cast<std::uint64_t>(graph.node_count))
            throw corrupted("a dense index beyond the node count");
        return static_cast<int>(index);
    }

    const GraphStore& graph;

private:
    bool is_node(int id) const {
        if (present_.empty()) return graph.node_to_index.count(id) != 0;
        const std::int64_t offset = static_cast<std::int64_t>(id) - lowest_;
        if (offset < 0 || static_cast<std::uint64_t>(offset) >= 64 * present_.size()) return false;
        return (present_[static_cast<std::size_t>(offset) / 64] >> (offset % 64)) & 1;
    }

    std::int64_t lowest_ = 0;
    std::vector<std::uint64_t> present_;
};

void write_edge_store(Writer& out, NameWriter& names, const EdgeStore& store) {
    out.count(store.size());
    interrupt::Poll poll;  // long on a large network
    for (const auto& [tail, heads] : store) {
        poll.step();
        out.id(tail);
        out.count(heads.size());
        for (const auto& [head, attrs] : heads) {
            out.id(head);
            write_attributes(out, names, attrs);
        }
    }
}

// A key mapping to no edge may be any id (edge_map keeps such keys for ids that were only
// looked up); the ends of every edge must be nodes.
void read_edge_store(Reader& in, NameReader& names, const StoreChecks& check, EdgeStore& store) {
    const std::size_t tails = in.elements(2 * kIdBytes);
    store.reserve(tails);
    for (std::size_t t = 0; t < tails; ++t) {
        const int tail = in.id();
        auto& heads = insert_new(store, tail);
        const std::size_t count = in.elements(2 * kIdBytes);
        if (count > 0) check.node(tail);
        heads.reserve(count);
        for (std::size_t h = 0; h < count; ++h) {
            auto& attrs = insert_new(heads, check.node(in.id()));
            attrs = read_attributes(in, names);
        }
    }
}

// The sets of the nodes that have any, each under its node's id.
void write_neighbour_sets(Writer& out, const std::vector<NeighbourSet>& sets, const std::vector<int>& index_to_node) {
    out.count(static_cast<std::size_t>(
        std::count_if(sets.begin(), sets.end(), [](const NeighbourSet& set) { return !set.empty(); })));
    for (std::size_t i = 0; i < sets.size(); ++i) {
        if (sets[i].empty()) continue;
        out.id(index_to_node[i]);
        out.count(sets[i].size());
        sets[i].for_each([&out](int member) { out.id(member); });
    }
}

void read_neighbour_sets(Reader& in, const StoreChecks& check, std::vector<NeighbourSet>& sets) {
    const std::size_t owners = in.elements(2 * kIdBytes);
    for (std::size_t o = 0; o < owners; ++o) {
        NeighbourSet& set = sets[static_cast<std::size_t>(check.index_of(in.id()))];
        if (!set.empty()) throw corrupted("a node listed twice");
        for (std::size_t n = in.elements(kIdBytes); n > 0; --n)
            if (!set.insert(check.node(in.id()))) throw corrupted("a neighbour listed twice");
    }
}

// Saved successor sets are checked; the store keeps their sizes.
void read_successor_sets(Reader& in, const StoreChecks& check, std::vector<std::uint32_t>& out_degree) {
    const std::size_t owners = in.elements(2 * kIdBytes);
    ListedOnce listed(out_degree.size());
    for (std::size_t o = 0; o < owners; ++o) {
        const int i = check.index_of(in.id());
        listed.mark(i);
        NeighbourSet members;
        for (std::size_t n = in.elements(kIdBytes); n > 0; --n)
            if (!members.insert(check.node(in.id()))) throw corrupted("a neighbour listed twice");
        out_degree[i] = static_cast<std::uint32_t>(members.size());
    }
}

// The successor sets, from the edge rows: the rows of the nodes that have any, under node ids.
void write_successor_sets(Writer& out, const GraphStore::EdgeRows& rows, const std::vector<int>& index_to_node) {
    const std::size_t n = index_to_node.size();
    std::size_t listed = 0;
    for (std::size_t i = 0; i < n; ++i) listed += rows.has_row(i);
    out.count(listed);
    for (std::size_t i = 0; i < n; ++i) {
        if (!rows.has_row(i)) continue;
        out.id(index_to_node[i]);
        out.count(rows.end_arc(i) - rows.first_arc(i));
        rows.for_each_arc(i, [&](int head, double) { out.id(index_to_node[static_cast<std::size_t>(head)]); });
    }
}

void write_dense(Writer& out, const DenseAdjacency& dense) {
    out.count(dense.row_count());
    dense.read_rows([&out](std::size_t, std::size_t arcs) { out.count(arcs); },
                    [&out](int neighbour, double weight) {
                        out.count(static_cast<std::uint64_t>(neighbour));
                        out.number(weight);
                    });
}

// Read straight into the packed form, the one a search would make of them.
DenseAdjacency read_dense(Reader& in, const StoreChecks& check) {
    const std::size_t rows = in.elements(1);
    if (rows > static_cast<std::size_t>(check.graph.node_count))
        throw corrupted("more dense rows than nodes");
    auto arcs = std::make_shared<DenseTopology>();
    std::vector<double> weights;
    arcs->offsets.reserve(rows + 1);
    for (std::size_t i = 0; i < rows; ++i) {
        for (std::size_t n = in.elements(kPairBytes); n > 0; --n) {
            arcs->heads.push_back(check.dense_index(in.count()));
            weights.push_back(in.number());
        }
        arcs->end_row();
    }
    return DenseAdjacency(PackedDenseRows::of(std::move(arcs), std::move(weights)));
}

// Node ids by dense index.
void write_numbering(Writer& out, const std::vector<int>& index_to_node) {
    out.count(index_to_node.size());
    for (int node : index_to_node) out.id(node);
}

void read_numbering(Reader& in, GraphStore& graph) {
    const std::size_t numbered = in.elements(kIdBytes);
    graph.index_to_node.resize(numbered);
    graph.node_to_index.reserve(numbered);
    for (std::size_t i = 0; i < numbered; ++i) {
        graph.index_to_node[i] = in.id();
        insert_new(graph.node_to_index, graph.index_to_node[i]) = static_cast<int>(i);
    }
    graph.node_count = static_cast<int>(numbered);
}

void write_node_attributes(Writer& out, NameWriter& names, const GraphStore& graph) {
    out.count(graph.node_attrs.size());
    for (std::size_t i = 0; i < graph.node_attrs.size(); ++i) {
        out.id(graph.index_to_node[i]);
        write_attributes(out, names, graph.node_attrs[i]);
    }
}

// A node is numbered exactly when it has an attribute entry.
void read_node_attributes(Reader& in, NameReader& names, const StoreChecks& check, std::vector<AttributeMap>& attrs) {
    const std::size_t nodes = in.elements(2 * kIdBytes);
    if (nodes != attrs.size()) throw corrupted("node set and numbering differ");
    ListedOnce listed(nodes);
    for (std::size_t n = 0; n < nodes; ++n) {
        const int i = check.index_of(in.id());
        listed.mark(i);
        attrs[static_cast<std::size_t>(i)] = read_attributes(in, names);
    }
}

using WeightCounts = boost::unordered_flat_map<WeightId, int>;

void write_weight_counts(Writer& out, NameWriter& names, const WeightCounts& counts) {
    out.count(counts.size());
    for (const auto& [name, count] : counts) {
        names.write(out, name);
        out.count(static_cast<std::uint64_t>(count));
    }
}

void read_weight_counts(Reader& in, NameReader& names, WeightCounts& counts) {
    for (std::size_t n = in.elements(2); n > 0; --n) {
        const WeightId name = weight_names::intern(names.read(in));
        if (!counts.try_emplace(name, in.natural()).second) throw corrupted("a weight name counted twice");
    }
}

}  // namespace

void GraphStore::write_state(Writer& out) const {
    // About 40 bytes an edge (see the benchmark): one allocation instead of a chain of regrowths.
    out.bytes().reserve(out.bytes().size() + 48 * static_cast<std::size_t>(link_count) + 32 * index_to_node.size());
    NameWriter names;
    write_numbering(out, index_to_node);
    write_node_attributes(out, names, *this);
    write_edge_store(out, names, edge_map);
    write_edge_store(out, names, centroid_out_edges);
    write_edge_store(out, names, centroid_in_edges);
    out.count(static_cast<std::uint64_t>(link_count));
    write_neighbour_sets(out, in_neighbors, index_to_node);
    write_successor_sets(out, edge_rows(kUnknownWeight, 0.0, EdgeSet::all, RowsBy::start), index_to_node);
    write_weight_counts(out, names, weight_name_counts);
    out.count(full_weight_names.size());
    for (std::size_t k = 0; k < full_weight_names.size(); ++k) {
        names.write(out, full_weight_ids_[k]);
        write_dense(out, full_weight_dense_adj[k]);
    }
}

void GraphStore::read_state(Reader& in) {
    NameReader names;
    StoreChecks check(*this);
    // The numbering first: every later section is checked against it.
    read_numbering(in, *this);
    check.numbering_done();
    node_attrs.resize(index_to_node.size());
    in_neighbors.resize(index_to_node.size());
    out_degree.resize(index_to_node.size());
    read_node_attributes(in, names, check, node_attrs);
    read_edge_store(in, names, check, edge_map);
    read_edge_store(in, names, check, centroid_out_edges);
    read_edge_store(in, names, check, centroid_in_edges);
    link_count = in.natural();
    read_neighbour_sets(in, check, in_neighbors);
    read_successor_sets(in, check, out_degree);
    read_weight_counts(in, names, weight_name_counts);
    for (std::size_t full = in.elements(2); full > 0; --full) {
        add_full_weight_name(weight_names::intern(names.read(in)));
        full_weight_dense_adj.back() = read_dense(in, check);
    }
    check_loaded_content();
    note_edit();
}

// ---- the content as a whole ----

namespace {

bool same_weights(const AttributeMap& a, const AttributeMap& b) {
    if (a.size() != b.size()) return false;
    for (const auto& [name, value] : a) {
        auto other = b.find(name);
        if (other == b.end() || Writer::bits_of(other->second) != Writer::bits_of(value)) return false;
    }
    return true;
}

// The neighbour sets and the weight counts follow from the edges, each edge counted once.
void check_counts_follow_edges(const GraphStore& graph) {
    std::size_t edges = 0;
    std::vector<std::uint32_t> edges_out(static_cast<std::size_t>(graph.node_count), 0);
    boost::unordered_flat_map<WeightId, int> carried;
    graph.for_each_edge(GraphStore::EdgeSet::all, [&](int start, int end, const AttributeMap& attrs) {
        const int tail = graph.index_to_node[static_cast<std::size_t>(start)];
        if (!graph.in_neighbors[static_cast<std::size_t>(end)].count(tail))
            throw corrupted("neighbour sets differ from the edges");
        ++edges;
        ++edges_out[static_cast<std::size_t>(start)];
        for (const auto& entry : attrs) ++carried[entry.first];
    });
    if (edges != static_cast<std::size_t>(graph.link_count))
        throw corrupted("the link count differs from the edges");
    std::size_t in_listed = 0;
    for (const NeighbourSet& set : graph.in_neighbors) in_listed += set.size();
    if (in_listed != edges || edges_out != graph.out_degree) throw corrupted("neighbour sets differ from the edges");
    for (const auto& [name, count] : graph.weight_name_counts) {
        auto found = carried.find(name);
        if (count != (found == carried.end() ? 0 : found->second))
            throw corrupted("a weight count differs from the edges");
    }
    for (const auto& entry : carried)
        if (!graph.weight_name_counts.count(entry.first)) throw corrupted("a weight count differs from the edges");
}

}  // namespace

void GraphStore::check_loaded_content() const {
    check_counts_follow_edges(*this);

    // Each store holds its own kind of edge: the centroid stores those of centroids (an edge
    // between two centroids may be in both, with the same weights), edge_map the others. The
    // in-neighbour sets, now known to list every edge, name the tails of a centroid's in-edges.
    for (const EdgeStore* store : {&centroid_out_edges, &centroid_in_edges})
        for (const auto& [owner, row] : *store)
            if (!row.empty() && !is_centroid(owner))
                throw corrupted("centroid edges stored under an ordinary node");
    for (const auto& [head, tails] : centroid_in_edges)
        for (const auto& [tail, attrs] : tails)
            if (in_both_centroid_stores(tail, head) && !same_weights(*stored_attributes(tail, head), attrs))
                throw corrupted("an edge in both centroid stores with two sets of weights");
    for (int c = 0; c < node_count; ++c) {
        if (!marks_centroid(node_attrs[static_cast<std::size_t>(c)])) continue;
        const int id = index_to_node[static_cast<std::size_t>(c)];
        auto own = edge_map.find(id);
        bool ordinary = own != edge_map.end() && !own->second.empty();
        for (int tail : in_neighbors[static_cast<std::size_t>(c)].members()) ordinary |= ordinary_edge(tail, id) != nullptr;
        if (ordinary) throw corrupted("an ordinary edge touches a centroid");
    }

    for (std::size_t k = 0; k < full_weight_ids_.size(); ++k) {
        if (full_weight_slot(full_weight_ids_[k]) != static_cast<int>(k))
            throw corrupted("a full weight name listed twice");
        check_loaded_dense_rows(k);
    }
}

void GraphStore::check_loaded_dense_rows(std::size_t k) const {
    // A name carried by every edge lists each ordinary edge once, and may list edges of centroids
    // added after their marking; the rows of any other name were emptied when it fell behind.
    const WeightId name = full_weight_ids_[k];
    const DenseAdjacency& dense = full_weight_dense_adj[k];
    if (!carried_by_every_edge(name)) {
        if (dense.arc_count() != 0) throw corrupted("dense rows of a name not carried by every edge");
        return;
    }
    std::vector<int> listed_in_row(static_cast<std::size_t>(node_count), -1);
    int row = -1, tail = 0;
    const EdgeRow* ordinary_row = nullptr;  // edge_map's row of the tail, looked up once a row
    std::size_t ordinary_listed = 0;
    dense.read_rows(
        [&](std::size_t i, std::size_t) {
            row = static_cast<int>(i);
            tail = index_to_node[i];
            auto found = edge_map.find(tail);
            ordinary_row = found == edge_map.end() ? nullptr : &found->second;
        },
        [&](int head, double weight) {
            const int head_id = index_to_node[static_cast<std::size_t>(head)];
            const AttributeMap* attrs = nullptr;
            if (ordinary_row) {
                auto edge = ordinary_row->find(head_id);
                if (edge != ordinary_row->end()) attrs = &edge->second;
            }
            ordinary_listed += attrs != nullptr;
            if (!attrs) attrs = stored_attributes(tail, head_id);
            auto value = attrs ? attrs->find(name) : AttributeMap::const_iterator();
            if (!attrs || value == attrs->end() || listed_in_row[static_cast<std::size_t>(head)] == row ||
                Writer::bits_of(value->second) != Writer::bits_of(weight))
                throw corrupted("dense rows differ from the edges");
            listed_in_row[static_cast<std::size_t>(head)] = row;
        });
    std::size_t ordinary = 0;
    for (const auto& entry : edge_map) ordinary += entry.second.size();
    if (ordinary_listed != ordinary) throw corrupted("dense rows differ from the edges");
}

// The graph store's saved state. Every container is written with its logical content: the
// dense numbering, the node attributes and the three edge stores (with the keys of edge_map
// that map to nothing), the neighbour sets, and the full-weight structures. A full weight's
// dense rows depend on the history of the graph (centroid marking empties them) and are written
// as they are; its forward and reverse adjacency are every edge's weight, written from the edges
// and derived again on reading. Attribute maps keep their order; weight names are written once
// and then referred to by number.
#include "graph/graph_state.h"

#include <algorithm>

#include "graph/graph_store.h"
#include "runtime/interrupt.h"

using state_io::Reader;
using state_io::StateError;
using state_io::Writer;

namespace {

constexpr char kMagic[] = "ventrelG";  // 8 bytes, the terminating zero is not written
constexpr std::size_t kMagicSize = sizeof kMagic - 1;

const char* class_name(graph_state::GraphClass cls) {
    switch (cls) {
        case graph_state::GraphClass::CGraph: return "CGraph";
        case graph_state::GraphClass::GraphAlgorithms: return "GraphAlgorithms";
        case graph_state::GraphClass::GraphAlgorithmInterface: return "GraphAlgorithmInterface";
        case graph_state::GraphClass::GraphTavrin: return "GraphTavrin";
    }
    return "an unknown class";
}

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
            if (!weight_names::is_utf8(names_.back())) throw StateError("is corrupted (a name that is not UTF-8 text)");
        }
        if (number >= names_.size()) throw StateError("is corrupted (an unknown weight name)");
        return names_[number];
    }

private:
    std::vector<std::string> names_;
};

// The smallest encodings, used to bound counts read from the state.
constexpr std::size_t kIdBytes = 1, kNumberBytes = 8, kPairBytes = kIdBytes + kNumberBytes;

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
        if (!attrs.emplace(name, in.number())) throw StateError("is corrupted (a weight name twice in one edge)");
    }
    return attrs;
}

// Inserts key into a map that must not hold it yet.
template <typename Map>
typename Map::mapped_type& insert_new(Map& map, int key) {
    auto [it, added] = map.try_emplace(key);
    if (!added) throw StateError("is corrupted (a node listed twice)");
    return it->second;
}

}  // namespace

// ---- the store ----

namespace {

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
        if (!is_node(id)) throw StateError("is corrupted (an edge of an unknown node)");
        return id;
    }
    int index_of(int id) const { return graph.node_to_index.at(node(id)); }
    int dense_index(std::uint64_t index) const {
        if (index >= static_cast<std::uint64_t>(graph.node_count))
            throw StateError("is corrupted (a dense index beyond the node count)");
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
        if (!set.empty()) throw StateError("is corrupted (a node listed twice)");
        for (std::size_t n = in.elements(kIdBytes); n > 0; --n)
            if (!set.insert(check.node(in.id()))) throw StateError("is corrupted (a neighbour listed twice)");
    }
}

// Saved successor sets are checked; the store keeps their sizes.
void read_successor_sets(Reader& in, const StoreChecks& check, std::vector<std::uint32_t>& out_degree) {
    const std::size_t owners = in.elements(2 * kIdBytes);
    std::vector<char> listed(out_degree.size(), 0);
    for (std::size_t o = 0; o < owners; ++o) {
        const int i = check.index_of(in.id());
        if (listed[i]) throw StateError("is corrupted (a node listed twice)");
        listed[i] = 1;
        NeighbourSet members;
        for (std::size_t n = in.elements(kIdBytes); n > 0; --n)
            if (!members.insert(check.node(in.id()))) throw StateError("is corrupted (a neighbour listed twice)");
        out_degree[i] = static_cast<std::uint32_t>(members.size());
    }
}

// The rows of the nodes that have any, under node ids: the form a full weight's forward and
// reverse adjacency are saved in, and without the weights, the successor sets.
enum class Weights { written, left_out };
void write_rows(Writer& out, const GraphStore::EdgeRows& rows, const std::vector<int>& index_to_node, Weights weights) {
    const std::size_t n = index_to_node.size();
    std::size_t listed = 0;
    for (std::size_t i = 0; i < n; ++i) listed += rows.has_row(i);
    out.count(listed);
    for (std::size_t i = 0; i < n; ++i) {
        if (!rows.has_row(i)) continue;
        out.id(index_to_node[i]);
        out.count(rows.end_arc(i) - rows.first_arc(i));
        for (std::size_t a = rows.first_arc(i); a < rows.end_arc(i); ++a) {
            out.id(index_to_node[static_cast<std::size_t>(rows.head(a))]);
            if (weights == Weights::written) out.number(rows.weight(a));
        }
    }
}

// A saved adjacency is checked and passed over: the store derives it from its edges.
void skip_adjacency(Reader& in, const StoreChecks& check) {
    const std::size_t nodes = in.elements(2 * kIdBytes);
    NodeMap<char> listed;
    for (std::size_t n = 0; n < nodes; ++n) {
        if (!listed.emplace(check.node(in.id()), 1).second) throw StateError("is corrupted (a node listed twice)");
        for (std::size_t p = in.elements(kPairBytes); p > 0; --p) {
            check.node(in.id());
            in.number();
        }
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
        throw StateError("is corrupted (more dense rows than nodes)");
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

}  // namespace

void GraphStore::write_state(Writer& out) const {
    // About 60 bytes an edge (see the benchmark): one allocation instead of a chain of regrowths.
    out.bytes().reserve(out.bytes().size() + 64 * static_cast<std::size_t>(link_count) + 32 * index_to_node.size());
    NameWriter names;
    out.count(index_to_node.size());
    for (int node : index_to_node) out.id(node);
    out.count(node_attrs.size());
    for (std::size_t i = 0; i < node_attrs.size(); ++i) {
        out.id(index_to_node[i]);
        write_attributes(out, names, node_attrs[i]);
    }
    write_edge_store(out, names, edge_map);
    write_edge_store(out, names, centroid_out_edges);
    write_edge_store(out, names, centroid_in_edges);
    out.count(static_cast<std::uint64_t>(link_count));
    write_neighbour_sets(out, in_neighbors, index_to_node);
    write_rows(out, edge_rows(kUnknownWeight, 0.0, EdgeSet::all, RowsBy::start), index_to_node, Weights::left_out);
    out.count(weight_name_counts.size());
    for (const auto& [name, count] : weight_name_counts) {
        names.write(out, name);
        out.count(static_cast<std::uint64_t>(count));
    }
    out.count(full_weight_names.size());
    for (std::size_t k = 0; k < full_weight_names.size(); ++k) {
        names.write(out, full_weight_ids_[k]);
        // A name that fell behind the edges has no adjacency until it is carried by every edge again.
        for (RowsBy rows : {RowsBy::start, RowsBy::end}) {
            if (carried_by_every_edge(full_weight_ids_[k]))
                write_rows(out, edge_rows(full_weight_ids_[k], 0.0, EdgeSet::all, rows), index_to_node, Weights::written);
            else
                out.count(0);
        }
        write_dense(out, full_weight_dense_adj[k]);
    }
}

void GraphStore::read_state(Reader& in) {
    NameReader names;
    StoreChecks check(*this);

    // The numbering first: every later section is checked against it.
    const std::size_t numbered = in.elements(kIdBytes);
    index_to_node.resize(numbered);
    node_to_index.reserve(numbered);
    for (std::size_t i = 0; i < numbered; ++i) {
        index_to_node[i] = in.id();
        insert_new(node_to_index, index_to_node[i]) = static_cast<int>(i);
    }
    node_count = static_cast<int>(numbered);
    check.numbering_done();

    // A node is numbered exactly when it has an attribute entry.
    const std::size_t nodes = in.elements(2 * kIdBytes);
    if (nodes != numbered) throw StateError("is corrupted (node set and numbering differ)");
    node_attrs.resize(numbered);
    in_neighbors.resize(numbered);
    out_degree.resize(numbered);
    std::vector<char> has_attributes(numbered, 0);
    for (std::size_t n = 0; n < nodes; ++n) {
        const int i = check.index_of(in.id());
        if (has_attributes[i]) throw StateError("is corrupted (a node listed twice)");
        has_attributes[i] = 1;
        node_attrs[i] = read_attributes(in, names);
    }

    read_edge_store(in, names, check, edge_map);
    read_edge_store(in, names, check, centroid_out_edges);
    read_edge_store(in, names, check, centroid_in_edges);
    link_count = in.natural();
    read_neighbour_sets(in, check, in_neighbors);
    read_successor_sets(in, check, out_degree);

    for (std::size_t n = in.elements(2); n > 0; --n) {
        const WeightId name = weight_names::intern(names.read(in));
        if (!weight_name_counts.try_emplace(name, in.natural()).second)
            throw StateError("is corrupted (a weight name counted twice)");
    }
    const std::size_t full = in.elements(4);
    for (std::size_t k = 0; k < full; ++k) {
        add_full_weight_name(weight_names::intern(names.read(in)));
        skip_adjacency(in, check);
        skip_adjacency(in, check);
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

}  // namespace

void GraphStore::check_loaded_content() const {
    // The neighbour sets and the weight counts follow from the edges, each edge counted once.
    std::size_t edges = 0;
    std::vector<std::uint32_t> edges_out(static_cast<std::size_t>(node_count), 0);
    boost::unordered_flat_map<WeightId, int> carried;
    for_each_edge(EdgeSet::all, [&](int start, int end, const AttributeMap& attrs) {
        if (!in_neighbors[static_cast<std::size_t>(end)].count(index_to_node[static_cast<std::size_t>(start)]))
            throw StateError("is corrupted (neighbour sets differ from the edges)");
        ++edges;
        ++edges_out[static_cast<std::size_t>(start)];
        for (const auto& entry : attrs) ++carried[entry.first];
    });
    if (edges != static_cast<std::size_t>(link_count)) throw StateError("is corrupted (the link count differs from the edges)");
    std::size_t in_listed = 0;
    for (const NeighbourSet& set : in_neighbors) in_listed += set.size();
    if (in_listed != edges || edges_out != out_degree) throw StateError("is corrupted (neighbour sets differ from the edges)");
    for (const auto& [name, count] : weight_name_counts) {
        auto found = carried.find(name);
        if (count != (found == carried.end() ? 0 : found->second))
            throw StateError("is corrupted (a weight count differs from the edges)");
    }
    for (const auto& entry : carried)
        if (!weight_name_counts.count(entry.first)) throw StateError("is corrupted (a weight count differs from the edges)");

    // Each store holds its own kind of edge: the centroid stores those of centroids (an edge
    // between two centroids may be in both, with the same weights), edge_map the others. The
    // in-neighbour sets, now known to list every edge, name the tails of a centroid's in-edges.
    for (const EdgeStore* store : {&centroid_out_edges, &centroid_in_edges})
        for (const auto& [owner, row] : *store)
            if (!row.empty() && !is_centroid(owner))
                throw StateError("is corrupted (centroid edges stored under an ordinary node)");
    for (const auto& [head, tails] : centroid_in_edges)
        for (const auto& [tail, attrs] : tails)
            if (in_both_centroid_stores(tail, head) && !same_weights(*stored_attributes(tail, head), attrs))
                throw StateError("is corrupted (an edge in both centroid stores with two sets of weights)");
    for (int c = 0; c < node_count; ++c) {
        if (!marks_centroid(node_attrs[static_cast<std::size_t>(c)])) continue;
        const int id = index_to_node[static_cast<std::size_t>(c)];
        auto own = edge_map.find(id);
        bool ordinary = own != edge_map.end() && !own->second.empty();
        for (int tail : in_neighbors[static_cast<std::size_t>(c)].members()) ordinary |= ordinary_edge(tail, id) != nullptr;
        if (ordinary) throw StateError("is corrupted (an ordinary edge touches a centroid)");
    }

    for (std::size_t k = 0; k < full_weight_ids_.size(); ++k) {
        if (full_weight_slot(full_weight_ids_[k]) != static_cast<int>(k))
            throw StateError("is corrupted (a full weight name listed twice)");
        check_loaded_dense_rows(k);
    }
}

void GraphStore::check_loaded_dense_rows(std::size_t k) const {
    // A name carried by every edge lists each ordinary edge once, and may list edges of centroids
    // added after their marking; the rows of any other name were emptied when it fell behind.
    const WeightId name = full_weight_ids_[k];
    const DenseAdjacency& dense = full_weight_dense_adj[k];
    if (!carried_by_every_edge(name)) {
        if (dense.arc_count() != 0) throw StateError("is corrupted (dense rows of a name not carried by every edge)");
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
                throw StateError("is corrupted (dense rows differ from the edges)");
            listed_in_row[static_cast<std::size_t>(head)] = row;
        });
    std::size_t ordinary = 0;
    for (const auto& entry : edge_map) ordinary += entry.second.size();
    if (ordinary_listed != ordinary) throw StateError("is corrupted (dense rows differ from the edges)");
}

// ---- the envelope ----

std::string graph_state::seal(GraphClass cls, const std::function<void(Writer&)>& write_body) {
    Writer out;
    out.bytes().append(kMagic, kMagicSize);
    out.count(kFormatVersion);
    out.byte(static_cast<std::uint8_t>(cls));
    write_body(out);
    out.fixed64(state_io::checksum(out.bytes()));
    return std::move(out.bytes());
}

void graph_state::open(std::string_view state, GraphClass cls, const std::function<void(Reader&)>& read_body) {
    if (state.substr(0, kMagicSize) != std::string_view(kMagic, kMagicSize))
        throw std::invalid_argument("not a ventrel graph state");
    Reader in(state.substr(kMagicSize));
    const std::uint64_t version = in.count();
    if (version != kFormatVersion)
        throw StateError("has format version " + std::to_string(version) + "; this ventrel reads version " +
                         std::to_string(kFormatVersion));
    const std::uint8_t saved_class = in.byte();
    if (saved_class != static_cast<std::uint8_t>(cls)) {
        const auto saved = static_cast<GraphClass>(saved_class);
        throw StateError("belongs to " + std::string(saved_class <= 3 ? class_name(saved) : "an unknown class") +
                         ", not to " + class_name(cls));
    }
    read_body(in);
    if (in.remaining() < state_io::kChecksumBytes) throw StateError("is truncated");
    if (in.remaining() > state_io::kChecksumBytes) throw StateError("is corrupted (unexpected bytes after the graph)");
    const std::size_t body_end = kMagicSize + in.position();
    if (in.fixed64() != state_io::checksum(state.substr(0, body_end)))
        throw StateError("is corrupted (checksum mismatch)");
}

// The index as bytes and back, in the shared frame (magic, format version, checksum): every
// member as a count and its raw little-endian values. Loading checks everything a query relies
// on, so bytes from anywhere give an index that answers or a ValueError, never a fault.
#include <algorithm>
#include <cmath>
#include <string>

#include "route_index/RouteIndex.h"
#include "state/envelope.h"
#include "runtime/interrupt.h"
#include "ventrel/weight_names.h"

using state_io::Reader;
using state_io::StateError;
using state_io::Writer;

namespace {

constexpr std::uint32_t kFormatVersion = 2;  // bump it whenever the bytes change
constexpr char kNotAnIndex[] = "not a RouteIndex state: ";
const state_io::StateKind kIndexState{"VRIX", kFormatVersion, "not a RouteIndex state: wrong tag",
                                      "not a RouteIndex state: the state ", "the index"};

// Arcs are copied byte for byte: no padding may reach the state (and its checksum).
static_assert(sizeof(HierarchyArc) == 2 * sizeof(std::uint32_t) + sizeof(double));

[[noreturn]] void invalid(const std::string& why) { throw StateError(kNotAnIndex + why); }

// Links as the three arrays of their packed rows: offsets, heads, weights.
void write_links(Writer& out, const PackedDenseRows& rows) {
    // Offsets travel as 64-bit values, which leaves room for rows held wider one day.
    out.array(std::vector<std::uint64_t>(rows.arcs->offsets.begin(), rows.arcs->offsets.end()));
    out.array(rows.arcs->heads);
    out.array(*rows.with_weights().weights);
}

// Rows as written; check_links tells whether they are whole.
PackedDenseRows read_links(Reader& in) {
    const auto offsets = in.array<std::uint64_t>();
    auto arcs = std::make_shared<DenseTopology>();
    arcs->heads = in.array<std::int32_t>();
    auto weights = in.array<double>();
    if (arcs->heads.size() != weights.size()) invalid("edge lists differ in length");
    if (arcs->heads.size() >= DenseTopology::kMostArcs) invalid("too many edges");
    // An offset past the arcs is bad wherever it is; made one past them, it stays bad (rather
    // than wrapping to a good one in 32 bits).
    const std::uint64_t past = arcs->heads.size() + 1;
    arcs->offsets.assign(offsets.size(), 0);
    for (std::size_t r = 0; r < offsets.size(); ++r)
        arcs->offsets[r] = static_cast<std::uint32_t>(std::min(offsets[r], past));
    return PackedDenseRows::of(std::move(arcs), std::move(weights), PackedDenseRows::UnitWeights::kept);
}

void write_arcs(Writer& out, const PackedRows<HierarchyArc>& rows) {
    out.array(rows.offsets);
    out.array(rows.arcs);
}

PackedRows<HierarchyArc> read_arcs(Reader& in) {
    PackedRows<HierarchyArc> rows;
    rows.offsets = in.array<std::uint64_t>();
    rows.arcs = in.array<HierarchyArc>();
    return rows;
}

bool valid_weight(double weight) { return weight >= 0.0; }  // false for NaN too

// Offsets that start at 0, never decrease and end at the arc count, for `rows` rows.
template <typename Arc>
void check_rows(const PackedRows<Arc>& rows, std::size_t count, const char* what) {
    if (rows.offsets.size() != count + 1 || rows.offsets.front() != 0 || rows.offsets.back() != rows.arcs.size())
        invalid(std::string("bad row offsets of ") + what);
    for (std::size_t r = 0; r < count; ++r)
        if (rows.offsets[r] > rows.offsets[r + 1]) invalid(std::string("bad row offsets of ") + what);
}

void check_links(const PackedDenseRows& rows, std::size_t n, const char* what) {
    const std::vector<std::uint32_t>& offsets = rows.arcs->offsets;
    if (offsets.size() != n + 1 || offsets.front() != 0 || offsets.back() != rows.arc_count())
        invalid(std::string("bad row offsets of ") + what);
    for (std::size_t r = 0; r < n; ++r)
        if (offsets[r] > offsets[r + 1]) invalid(std::string("bad row offsets of ") + what);
    for (std::size_t a = 0; a < rows.arc_count(); ++a)
        if (rows.head(a) < 0 || static_cast<std::size_t>(rows.head(a)) >= n || !valid_weight(rows.weight(a)))
            invalid(std::string("bad edge in ") + what);
}

// Every arc climbs (far end above the row) and a shortcut's middle lies below the row, which
// keeps sweeps in range and makes unpacking finish.
void check_arcs(const PackedRows<HierarchyArc>& rows, std::size_t n, const char* what) {
    check_rows(rows, n, what);
    interrupt::Poll poll;
    for (std::size_t r = 0; r < n; ++r) {
        poll.step();
        for (const HierarchyArc* a = rows.begin(r); a != rows.end(r); ++a)
            if (a->other >= n || a->other <= r || (a->middle != kOriginalArc && a->middle >= r) ||
                !valid_weight(a->weight))
                invalid(std::string("bad arc in ") + what);
    }
}

// Position in rows.arcs of the first arc of row `row` to `other` (the one unpacking takes), or
// the arc count when there is none.
std::size_t first_arc(const PackedRows<HierarchyArc>& rows, std::uint32_t row, std::uint32_t other) {
    const HierarchyArc* found = std::find_if(rows.begin(row), rows.end(row),
                                             [other](const HierarchyArc& arc) { return arc.other == other; });
    return found == rows.end(row) ? rows.arcs.size() : static_cast<std::size_t>(found - rows.arcs.data());
}

// A shortcut tail -> head through m stands for the arcs tail -> m (downward row m) and
// m -> head (upward row m): paths unpack only when both are there. Unpacked, an arc is a path of
// the graph, so it stands for fewer edges than there are nodes; counted rank by rank (the halves
// lie in a lower row), this bounds every unpacking, which doubles per level in a forged chain.
void check_shortcut_halves(const ContractionHierarchy& h) {
    const std::size_t n = h.rank.size();
    std::vector<std::uint64_t> up_edges(h.upward.arcs.size(), 1), down_edges(h.downward.arcs.size(), 1);
    // Edges of the arc tail -> head through m, from its halves; arcs of lower rows are counted.
    auto halves = [&](std::uint32_t m, std::uint32_t tail, std::uint32_t head) {
        const std::size_t into = first_arc(h.downward, m, tail), out_of = first_arc(h.upward, m, head);
        if (into == h.downward.arcs.size() || out_of == h.upward.arcs.size()) invalid("a shortcut without its halves");
        const std::uint64_t edges = down_edges[into] + up_edges[out_of];
        if (edges >= n) invalid("a shortcut that stands for more edges than a path can have");
        return edges;
    };
    interrupt::Poll poll;
    for (std::uint32_t r = 0; r < n; ++r) {
        poll.step();
        for (std::size_t a = h.upward.offsets[r]; a < h.upward.offsets[r + 1]; ++a) {
            const HierarchyArc& arc = h.upward.arcs[a];
            if (arc.middle != kOriginalArc) up_edges[a] = halves(arc.middle, r, arc.other);
        }
        for (std::size_t a = h.downward.offsets[r]; a < h.downward.offsets[r + 1]; ++a) {
            const HierarchyArc& arc = h.downward.arcs[a];
            if (arc.middle != kOriginalArc) down_edges[a] = halves(arc.middle, arc.other, r);
        }
    }
}

// A centroid is left by its own edges and entered by its own in-edges, which no other node has;
// inside the hierarchy it has no arc at all, so no route passes through it.
void check_centroids(const RouteIndex& index) {
    const ContractionHierarchy& h = index.hierarchy;
    for (std::size_t v = 0; v < index.centroid.size(); ++v) {
        const bool has_links = index.centroid_out.has_row(v) || index.centroid_in.has_row(v);
        if (!index.centroid[v] && has_links) invalid("centroid edges of a node that is no centroid");
        const std::uint32_t r = h.rank[v];
        if (index.centroid[v] && (h.upward.begin(r) != h.upward.end(r) || h.downward.begin(r) != h.downward.end(r)))
            invalid("a centroid inside the hierarchy");
    }
    for (const PackedRows<HierarchyArc>* rows : {&h.upward, &h.downward})
        for (const HierarchyArc& arc : rows->arcs)
            if (index.centroid[h.node_at_rank[arc.other]]) invalid("a centroid inside the hierarchy");
}

std::uint64_t count_shortcuts(const PackedRows<HierarchyArc>& rows) {
    std::uint64_t shortcuts = 0;
    for (const HierarchyArc& arc : rows.arcs) shortcuts += arc.middle != kOriginalArc;
    return shortcuts;
}

// Every array of the index, so that the state takes one allocation.
std::size_t array_bytes(const RouteIndex& index) {
    const ContractionHierarchy& h = index.hierarchy;
    auto links = [](const PackedDenseRows& rows) {
        return rows.arcs->offsets.size() * sizeof(std::uint64_t) + rows.arc_count() * (sizeof(std::int32_t) + sizeof(double));
    };
    auto arcs = [](const PackedRows<HierarchyArc>& rows) {
        return rows.offsets.size() * sizeof(std::uint64_t) + rows.arcs.size() * sizeof(HierarchyArc);
    };
    return index.weight_name.size() + index.index_to_node.size() * sizeof(int) + index.centroid.size() +
           links(index.centroid_out) + links(index.centroid_in) + h.rank.size() * sizeof(std::uint32_t) +
           arcs(h.upward) + arcs(h.downward);
}

void write_members(Writer& out, const RouteIndex& index) {
    constexpr std::size_t kCountsAndScalars = 256;
    out.bytes().reserve(out.bytes().size() + array_bytes(index) + kCountsAndScalars);
    out.text(index.weight_name);
    out.number(index.build_seconds);
    out.count(index.graph_arcs);
    out.array(index.index_to_node);
    out.array(index.centroid);
    write_links(out, index.centroid_out);
    write_links(out, index.centroid_in);
    out.array(index.hierarchy.rank);
    write_arcs(out, index.hierarchy.upward);
    write_arcs(out, index.hierarchy.downward);
}

void read_members(Reader& in, RouteIndex& index) {
    index.weight_name = in.text();
    index.build_seconds = in.number();
    index.graph_arcs = in.count();
    index.index_to_node = in.array<int>();
    index.centroid = in.array<char>();
    index.centroid_out = read_links(in);
    index.centroid_in = read_links(in);
    index.hierarchy.rank = in.array<std::uint32_t>();
    index.hierarchy.upward = read_arcs(in);
    index.hierarchy.downward = read_arcs(in);
}

void number_nodes(RouteIndex& index) {
    const std::size_t n = index.index_to_node.size();
    if (n >= kOriginalArc) invalid("too many nodes");
    index.node_to_index.reserve(n);
    interrupt::Poll poll;  // long on a large network
    for (std::size_t i = 0; i < n; ++i) {
        poll.step();
        if (!index.node_to_index.emplace(index.index_to_node[i], static_cast<int>(i)).second)
            invalid("a node id appears twice");
    }
}

void check_centroid_flags(const RouteIndex& index) {
    if (index.centroid.size() != index.node_count()) invalid("centroid flags do not match the nodes");
    for (char flag : index.centroid)
        if (flag != 0 && flag != 1) invalid("bad centroid flag");
}

// node_at_rank, from ranks that must be a permutation of the dense indices.
void invert_ranks(ContractionHierarchy& h, std::size_t n) {
    if (h.rank.size() != n) invalid("ranks do not match the nodes");
    h.node_at_rank.assign(n, kOriginalArc);
    for (std::size_t v = 0; v < n; ++v) {
        if (h.rank[v] >= n || h.node_at_rank[h.rank[v]] != kOriginalArc) invalid("ranks are not a permutation");
        h.node_at_rank[h.rank[v]] = static_cast<std::uint32_t>(v);
    }
}

// Completes a loaded index (the node map, the rank order, the shortcut count), checking it whole.
void check_loaded(RouteIndex& index) {
    if (!weight_names::is_utf8(index.weight_name)) invalid("a weight name that is not UTF-8 text");
    number_nodes(index);
    check_centroid_flags(index);
    const std::size_t n = index.node_count();
    check_links(index.centroid_out, n, "centroid out-edges");
    check_links(index.centroid_in, n, "centroid in-edges");
    ContractionHierarchy& h = index.hierarchy;
    invert_ranks(h, n);
    check_arcs(h.upward, n, "upward arcs");
    check_arcs(h.downward, n, "downward arcs");
    check_shortcut_halves(h);
    check_centroids(index);
    h.shortcuts = count_shortcuts(h.upward) + count_shortcuts(h.downward);
}

}  // namespace

std::string RouteIndex::to_bytes() const {
    return state_io::seal(kIndexState, [this](Writer& out) { write_members(out, *this); });
}

std::unique_ptr<RouteIndex> RouteIndex::from_bytes(std::string_view state) {
    auto index = std::make_unique<RouteIndex>();
    state_io::open(state, kIndexState, [&index](Reader& in) { read_members(in, *index); });
    check_loaded(*index);
    return index;
}

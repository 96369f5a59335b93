// The index as bytes and back: a magic tag, a format version, then every member as a count
// and its raw little-endian values. Loading checks everything a query relies on, so bytes
// from anywhere give an index that answers or a ValueError, never a fault.
#include <algorithm>
#include <cmath>
#include <cstring>
#include <string>
#include <type_traits>

#include "route_index/RouteIndex.h"
#include "runtime/interrupt.h"
#include "ventrel/weight_names.h"

namespace {

constexpr char kMagic[4] = {'V', 'R', 'I', 'X'};
constexpr std::uint32_t kFormatVersion = 1;

class Writer {
public:
    template <typename T>
    void put(const T& value) {
        static_assert(std::is_trivially_copyable_v<T>);
        bytes_.append(reinterpret_cast<const char*>(&value), sizeof(T));
    }
    template <typename T>
    void put_all(const std::vector<T>& values) {
        static_assert(std::is_trivially_copyable_v<T>);
        put<std::uint64_t>(values.size());
        bytes_.append(reinterpret_cast<const char*>(values.data()), values.size() * sizeof(T));
    }
    void put_links(const PackedDenseRows& rows) {
        put_all(std::vector<std::uint64_t>(rows.arcs->offsets.begin(), rows.arcs->offsets.end()));
        put_all(rows.arcs->heads);
        put_all(*rows.with_weights().weights);
    }
    std::string& bytes() { return bytes_; }

private:
    std::string bytes_;
};

[[noreturn]] void invalid(const std::string& why) {
    throw std::invalid_argument("not a RouteIndex state: " + why);
}

class Reader {
public:
    Reader(const char* data, std::size_t size) : data_(data), size_(size) {}

    template <typename T>
    T get() {
        static_assert(std::is_trivially_copyable_v<T>);
        need(sizeof(T));
        T value;
        std::memcpy(&value, data_ + used_, sizeof(T));
        used_ += sizeof(T);
        return value;
    }
    template <typename T>
    std::vector<T> get_all() {
        const auto count = get<std::uint64_t>();
        if (count > (size_ - used_) / sizeof(T)) invalid("truncated");
        std::vector<T> values(count);
        if (count > 0) std::memcpy(values.data(), data_ + used_, count * sizeof(T));  // data() may be null
        used_ += count * sizeof(T);
        return values;
    }
    // Rows as written; check_links tells whether they are whole.
    PackedDenseRows get_links() {
        const auto offsets = get_all<std::uint64_t>();
        auto arcs = std::make_shared<DenseTopology>();
        arcs->heads = get_all<std::int32_t>();
        auto weights = get_all<double>();
        if (arcs->heads.size() != weights.size()) invalid("edge lists differ in length");
        if (arcs->heads.size() >= DenseTopology::kMostArcs) invalid("too many edges");
        // An offset past the arcs is bad wherever it is; made one past them, it stays bad.
        const std::uint64_t past = arcs->heads.size() + 1;
        arcs->offsets.assign(offsets.size(), 0);
        for (std::size_t r = 0; r < offsets.size(); ++r)
            arcs->offsets[r] = static_cast<std::uint32_t>(std::min(offsets[r], past));
        return PackedDenseRows::of(std::move(arcs), std::move(weights), PackedDenseRows::UnitWeights::kept);
    }
    bool finished() const { return used_ == size_; }

private:
    void need(std::size_t count) const {
        if (count > size_ - used_) invalid("truncated");
    }
    const char* data_;
    std::size_t size_;
    std::size_t used_ = 0;
};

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

}  // namespace

std::string RouteIndex::to_bytes() const {
    Writer out;
    for (char c : kMagic) out.put(c);
    out.put(kFormatVersion);
    out.put_all(std::vector<char>(weight_name.begin(), weight_name.end()));
    out.put(build_seconds);
    out.put(graph_arcs);
    out.put_all(index_to_node);
    out.put_all(centroid);
    out.put_links(centroid_out);
    out.put_links(centroid_in);
    out.put_all(hierarchy.rank);
    out.put_all(hierarchy.upward.offsets);
    out.put_all(hierarchy.upward.arcs);
    out.put_all(hierarchy.downward.offsets);
    out.put_all(hierarchy.downward.arcs);
    return std::move(out.bytes());
}

std::unique_ptr<RouteIndex> RouteIndex::from_bytes(std::string_view state) {
    Reader in(state.data(), state.size());
    for (char c : kMagic)
        if (in.get<char>() != c) invalid("wrong tag");
    const auto version = in.get<std::uint32_t>();
    if (version != kFormatVersion) invalid("format version " + std::to_string(version) + " is not known");

    auto index = std::make_unique<RouteIndex>();
    const auto name = in.get_all<char>();
    index->weight_name.assign(name.begin(), name.end());
    if (!weight_names::is_utf8(index->weight_name)) invalid("a weight name that is not UTF-8 text");
    index->build_seconds = in.get<double>();
    index->graph_arcs = in.get<std::uint64_t>();
    index->index_to_node = in.get_all<int>();
    index->centroid = in.get_all<char>();
    index->centroid_out = in.get_links();
    index->centroid_in = in.get_links();
    ContractionHierarchy& h = index->hierarchy;
    h.rank = in.get_all<std::uint32_t>();
    h.upward.offsets = in.get_all<std::uint64_t>();
    h.upward.arcs = in.get_all<HierarchyArc>();
    h.downward.offsets = in.get_all<std::uint64_t>();
    h.downward.arcs = in.get_all<HierarchyArc>();
    if (!in.finished()) invalid("trailing bytes");

    const std::size_t n = index->index_to_node.size();
    if (n >= kOriginalArc) invalid("too many nodes");
    index->node_to_index.reserve(n);
    interrupt::Poll poll;  // long on a large network
    for (std::size_t i = 0; i < n; ++i) {
        poll.step();
        if (!index->node_to_index.emplace(index->index_to_node[i], static_cast<int>(i)).second)
            invalid("a node id appears twice");
    }
    if (index->centroid.size() != n) invalid("centroid flags do not match the nodes");
    for (char flag : index->centroid)
        if (flag != 0 && flag != 1) invalid("bad centroid flag");
    check_links(index->centroid_out, n, "centroid out-edges");
    check_links(index->centroid_in, n, "centroid in-edges");
    if (h.rank.size() != n) invalid("ranks do not match the nodes");
    h.node_at_rank.assign(n, kOriginalArc);
    for (std::size_t v = 0; v < n; ++v) {
        if (h.rank[v] >= n || h.node_at_rank[h.rank[v]] != kOriginalArc) invalid("ranks are not a permutation");
        h.node_at_rank[h.rank[v]] = static_cast<std::uint32_t>(v);
    }
    check_arcs(h.upward, n, "upward arcs");
    check_arcs(h.downward, n, "downward arcs");
    check_shortcut_halves(h);
    check_centroids(*index);
    h.shortcuts = count_shortcuts(h.upward) + count_shortcuts(h.downward);
    return index;
}

// The dense rows of one full weight name, kept in one of two forms: rows that edits change in
// place, or the same rows packed into arrays that the searches' views share instead of copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// One arc of a row: the dense index it leads to and its weight.
struct DenseArc {
    DenseArc() = default;
    DenseArc(int arc_head, double arc_weight) : head(arc_head), weight(arc_weight) {}
    int head = 0;
    double weight = 0.0;
};

// Row i: the arcs of the node with dense index i.
using DenseRow = std::vector<DenseArc>;
using DenseRows = std::vector<DenseRow>;

// The arcs of packed rows without their weights: row i holds heads[offsets[i] .. offsets[i + 1]).
// Kept apart from the weights so that a hop-count view can share the arcs of a weighted view.
// Offsets are 32-bit, like the store's edge count: half the bytes of the table a search reads at
// random, once for every node it reaches.
struct DenseTopology {
    std::size_t rows() const { return offsets.size() - 1; }
    // Ends the row being filled after the heads appended so far.
    void end_row() {
        if (heads.size() > kMostArcs) throw std::length_error("too many arcs for one weight");
        offsets.push_back(static_cast<std::uint32_t>(heads.size()));
    }

    static constexpr std::size_t kMostArcs = UINT32_MAX;
    std::vector<std::uint32_t> offsets{0};  // rows + 1 entries
    std::vector<int> heads;
};

// An arc of rows listed in any order: the row it belongs to, its head and weight.
struct RowArc {
    int row;
    int head;
    double weight;
};

// Rows packed row after row: the same rows, in the same order within each row. The one packed
// form of weighted rows: the store's rows, the engine's views and the route index's centroid rows.
// Heads and weights in arrays of their own, 12 bytes an arc where (head, weight) pairs would pad
// to 16. The arrays never change once made, as views may hold them for as long as they live.
struct PackedDenseRows {
    // Whether rows whose every weight is exactly 1.0 keep them (a search may want an array to read)
    // or keep none (hop counts need no weights).
    enum class UnitWeights { kept, dropped };

    // No rows.
    static PackedDenseRows empty();
    // Packs `rows`.
    static PackedDenseRows pack(const DenseRows& rows, UnitWeights unit = UnitWeights::dropped);
    // Packs `row_count` rows from arcs listed in any order; the arcs of a row keep the order of
    // the list.
    static PackedDenseRows gather(std::size_t row_count, const std::vector<RowArc>& arcs,
                                  UnitWeights unit = UnitWeights::dropped);
    // Takes arrays built elsewhere; `weights` has one entry per arc.
    static PackedDenseRows of(std::shared_ptr<const DenseTopology> arcs, std::vector<double> weights,
                              UnitWeights unit = UnitWeights::dropped);
    // The rows again, as pack() was given them.
    DenseRows unpack() const;
    // The same arcs with an array of weights, 1.0s included when none were kept.
    PackedDenseRows with_weights() const;

    std::size_t rows() const { return arcs->rows(); }
    std::size_t arc_count() const { return arcs->heads.size(); }
    // Row i holds arcs first_arc(i) .. end_arc(i) - 1.
    std::size_t first_arc(std::size_t i) const { return arcs->offsets[i]; }
    std::size_t end_arc(std::size_t i) const { return arcs->offsets[i + 1]; }
    // False for an empty row and for an index past the last row.
    bool has_row(std::size_t i) const { return i < rows() && first_arc(i) != end_arc(i); }
    int head(std::size_t a) const { return arcs->heads[a]; }
    // The weight of arc a.
    double weight(std::size_t a) const { return weights ? (*weights)[a] : 1.0; }
    // Calls visit(head, weight) for the arcs of row i in order.
    template <typename Visit>
    void for_each_arc(std::size_t i, Visit visit) const {
        for (std::size_t a = first_arc(i); a < end_arc(i); ++a) visit(head(a), weight(a));
    }
    // The bytes of the arrays.
    std::size_t bytes() const;

    std::shared_ptr<const DenseTopology> arcs;  // null only in a default-made value
    // Per arc; none when every arc weighs exactly 1.0 and the maker dropped them.
    std::shared_ptr<const std::vector<double>> weights;
};

// dense index -> (neighbour dense index, weight); a row missing at the end reads as empty.
// Readers see the same rows in either form; an edit of packed rows first copies them into
// editable rows (the shared arrays stay as they are), and packed() packs them again.
class DenseAdjacency {
public:
    DenseAdjacency() = default;
    explicit DenseAdjacency(PackedDenseRows packed) : packed_(std::move(packed)) {}
    explicit DenseAdjacency(DenseRows rows) : rows_(std::move(rows)) {}

    std::size_t row_count() const { return is_packed() ? packed_.arcs->rows() : rows_.size(); }
    std::size_t arc_count() const;
    // Calls row(i, arcs in row i) for every row in order, then arc(head, weight) for each of its arcs.
    template <typename Row, typename Arc>
    void read_rows(Row row, Arc arc) const {
        if (!is_packed()) {
            for (std::size_t i = 0; i < rows_.size(); ++i) {
                row(i, rows_[i].size());
                for (const DenseArc& a : rows_[i]) arc(a.head, a.weight);
            }
            return;
        }
        const DenseTopology& arcs = *packed_.arcs;
        for (std::size_t i = 0; i < arcs.rows(); ++i) {
            row(i, arcs.offsets[i + 1] - arcs.offsets[i]);
            for (std::size_t a = arcs.offsets[i]; a < arcs.offsets[i + 1]; ++a)
                arc(arcs.heads[a], packed_.weight(a));
        }
    }

    // The rows packed, packing them first when they were edited since. Packing changes the form
    // only: it is done on the calling thread, where every edit is made too, and no other thread
    // reads a store's rows.
    const PackedDenseRows& packed() const;

    // Appends an arc to row `row`, adding empty rows up to it.
    void append(int row, int head, double weight);
    // Erases every arc of row `row` that leads to `head`, keeping the order of the others.
    void erase_arcs_to(int row, int head);
    // Empties row `row` (when there is one).
    void clear_row(int row);
    // No rows at all; the memory of both forms goes.
    void clear() { *this = DenseAdjacency(); }

private:
    bool is_packed() const { return packed_.arcs != nullptr; }
    // The rows to edit, copied out of the packed arrays when packed.
    DenseRows& editable_rows();

    mutable DenseRows rows_;
    mutable PackedDenseRows packed_;  // the current form when it holds arrays
};

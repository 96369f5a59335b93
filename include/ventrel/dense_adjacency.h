// The dense rows of one full weight name, kept in one of two forms: rows that edits change in
// place, or the same rows packed into arrays that the searches' views share instead of copying.
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <stdexcept>
#include <utility>
#include <vector>

// Row i: (neighbour dense index, weight) pairs of the node with dense index i.
using DenseRow = std::vector<std::pair<int, double>>;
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

// Rows packed row after row: the same rows, in the same order within each row. The arrays never
// change once made, as views may hold them for as long as they live.
struct PackedDenseRows {
    // Packs `rows`.
    static PackedDenseRows pack(const DenseRows& rows);
    // Takes arrays built elsewhere; `weights` has one entry per arc.
    static PackedDenseRows of(std::shared_ptr<const DenseTopology> arcs, std::vector<double> weights);
    // The rows again, as pack() was given them.
    DenseRows unpack() const;
    // The weight of arc a.
    double weight(std::size_t a) const { return weights ? (*weights)[a] : 1.0; }

    std::shared_ptr<const DenseTopology> arcs;
    // Per arc; none when every arc weighs exactly 1.0 (hop counts need no weights).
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
                for (const auto& [head, weight] : rows_[i]) arc(head, weight);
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

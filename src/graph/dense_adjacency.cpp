/*
 * Converts adjacency rows between a nested form, one vector of head and weight pairs per node, and
 * a packed form of flat offsets, heads and weights. An adjacency holds one form at a time:
 * packed() packs the rows and frees them, and editable_rows() unpacks them again for append,
 * erase_arcs_to and clear_row. Alternating reads and edits therefore converts the whole adjacency
 * each time, so edits are best grouped.
 */
#include "ventrel/dense_adjacency.h"

#include <algorithm>
#include <cstdint>
#include <stdexcept>

#include "runtime/interrupt.h"

PackedDenseRows PackedDenseRows::empty() { return of(std::make_shared<const DenseTopology>(), {}); }

PackedDenseRows PackedDenseRows::pack(const DenseRows& rows, UnitWeights unit) {
    auto arcs = std::make_shared<DenseTopology>();
    std::size_t arc_count = 0;
    for (const DenseRow& row : rows) arc_count += row.size();
    arcs->offsets.reserve(rows.size() + 1);
    arcs->heads.reserve(arc_count);
    std::vector<double> weights;
    weights.reserve(arc_count);
    interrupt::Poll poll;  // long on a large network
    for (const DenseRow& row : rows) {
        poll.step();
        for (const DenseArc& arc : row) {
            arcs->heads.push_back(arc.head);
            weights.push_back(arc.weight);
        }
        // Runs for an empty row too, so that row indices stay aligned with the offsets.
        arcs->end_row();
    }
    return of(std::move(arcs), std::move(weights), unit);
}

PackedDenseRows PackedDenseRows::gather(std::size_t row_count, const std::vector<RowArc>& arcs, UnitWeights unit) {
    // A stable counting sort by row, each arc written straight to its place.
    if (arcs.size() > DenseTopology::kMostArcs) throw std::length_error("too many arcs for one weight");
    auto packed = std::make_shared<DenseTopology>();
    std::vector<std::uint32_t>& offsets = packed->offsets;
    offsets.assign(row_count + 1, 0);
    // Counting one place to the right makes the running sum give each row's first position. Arcs
    // in rows 0, 2, 0 with row_count 3 count to 0, 2, 0, 1 and sum to 0, 2, 2, 3, so row 1 is
    // empty. Each arc.row must lie in 0 to row_count - 1.
    for (const RowArc& arc : arcs) ++offsets[static_cast<std::size_t>(arc.row) + 1];
    for (std::size_t i = 0; i < row_count; ++i) offsets[i + 1] += offsets[i];
    packed->heads.resize(arcs.size());
    std::vector<double> weights(arcs.size());
    // A separate cursor per row, since offsets must keep the row starts. The final offset is the
    // total, not a start, so it is left out.
    std::vector<std::uint32_t> next(offsets.begin(), offsets.end() - 1);
    interrupt::Poll poll;  // long on a large network
    for (const RowArc& arc : arcs) {
        poll.step();
        const std::uint32_t a = next[static_cast<std::size_t>(arc.row)]++;
        packed->heads[a] = arc.head;
        weights[a] = arc.weight;
    }
    return of(std::move(packed), std::move(weights), unit);
}

// The weights must be in the order of the heads. Unless unit is kept, a list of nothing but 1.0,
// or an empty one, is dropped and a null pointer stands for it.
PackedDenseRows PackedDenseRows::of(std::shared_ptr<const DenseTopology> arcs, std::vector<double> weights,
                                    UnitWeights unit) {
    PackedDenseRows packed;
    packed.arcs = std::move(arcs);
    // Exactly 1.0: unpacking gives back the very same values.
    if (unit == UnitWeights::kept ||
        !std::all_of(weights.begin(), weights.end(), [](double weight) { return weight == 1.0; }))
        packed.weights = std::make_shared<const std::vector<double>>(std::move(weights));
    return packed;
}

DenseRows PackedDenseRows::unpack() const {
    DenseRows rows(arcs->rows());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        rows[i].reserve(end_arc(i) - first_arc(i));
        for (std::size_t a = first_arc(i); a < end_arc(i); ++a) rows[i].emplace_back(head(a), weight(a));
    }
    return rows;
}

PackedDenseRows PackedDenseRows::with_weights() const {
    PackedDenseRows copy = *this;
    // Only the copy gains the ones; the topology stays shared with the original.
    if (!copy.weights) copy.weights = std::make_shared<const std::vector<double>>(arc_count(), 1.0);
    return copy;
}

// Counts capacity, not size. Topology shared by several weights is counted in full for each.
std::size_t PackedDenseRows::bytes() const {
    return arcs->offsets.capacity() * sizeof(std::uint32_t) + arcs->heads.capacity() * sizeof(int) +
           (weights ? weights->capacity() * sizeof(double) : 0);
}

std::size_t DenseAdjacency::arc_count() const {
    if (is_packed()) return packed_.arcs->heads.size();
    std::size_t arcs = 0;
    for (const DenseRow& row : rows_) arcs += row.size();
    return arcs;
}

const PackedDenseRows& DenseAdjacency::packed() const {
    if (!is_packed()) {
        // The rows are released only after packing succeeds, so an exception here leaves them in
        // place.
        packed_ = PackedDenseRows::pack(rows_);
        // Swapping with a temporary frees the memory, which clear() would keep.
        DenseRows().swap(rows_);
    }
    return packed_;
}

// The reference should not be held across a call to packed(), which empties these rows.
DenseRows& DenseAdjacency::editable_rows() {
    if (is_packed()) {
        // A copy: views made from the arrays keep reading them unchanged.
        rows_ = packed_.unpack();
        packed_ = PackedDenseRows();
    }
    return rows_;
}

void DenseAdjacency::append(int row, int head, double weight) {
    DenseRows& rows = editable_rows();
    const std::size_t i = static_cast<std::size_t>(row);
    // Appending to row 5 of three rows makes six, with rows 3 and 4 empty.
    if (rows.size() <= i) rows.resize(i + 1);
    rows[i].emplace_back(head, weight);
}

void DenseAdjacency::erase_arcs_to(int row, int head) {
    const std::size_t i = static_cast<std::size_t>(row);
    // A negative row becomes a huge index and returns here too.
    if (i >= row_count()) return;
    if (is_packed()) {
        // An edit that changes nothing leaves the rows packed: removing an absent edge, or one
        // that centroid marking took out of the rows already.
        const DenseTopology& arcs = *packed_.arcs;
        auto first = arcs.heads.begin() + static_cast<std::ptrdiff_t>(arcs.offsets[i]);
        auto last = arcs.heads.begin() + static_cast<std::ptrdiff_t>(arcs.offsets[i + 1]);
        if (std::find(first, last, head) == last) return;
    }
    DenseRow& arcs = editable_rows()[i];
    // Removes parallel arcs to the same head together and keeps the order of the rest.
    arcs.erase(std::remove_if(arcs.begin(), arcs.end(), [head](const DenseArc& arc) { return arc.head == head; }),
               arcs.end());
}

void DenseAdjacency::clear_row(int row) {
    const std::size_t i = static_cast<std::size_t>(row);
    if (i >= row_count()) return;
    if (is_packed() && packed_.arcs->offsets[i] == packed_.arcs->offsets[i + 1]) return;
    // The row stays, empty, so later rows keep their indices.
    editable_rows()[i].clear();
}

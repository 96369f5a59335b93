#include "ventrel/dense_adjacency.h"

#include <algorithm>

#include "runtime/interrupt.h"

PackedDenseRows PackedDenseRows::pack(const DenseRows& rows) {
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
        for (const auto& [head, weight] : row) {
            arcs->heads.push_back(head);
            weights.push_back(weight);
        }
        arcs->end_row();
    }
    return of(std::move(arcs), std::move(weights));
}

PackedDenseRows PackedDenseRows::of(std::shared_ptr<const DenseTopology> arcs, std::vector<double> weights) {
    PackedDenseRows packed;
    packed.arcs = std::move(arcs);
    // Exactly 1.0: unpacking gives back the very same values.
    if (!std::all_of(weights.begin(), weights.end(), [](double weight) { return weight == 1.0; }))
        packed.weights = std::make_shared<const std::vector<double>>(std::move(weights));
    return packed;
}

DenseRows PackedDenseRows::unpack() const {
    DenseRows rows(arcs->rows());
    for (std::size_t i = 0; i < rows.size(); ++i) {
        const std::size_t first = arcs->offsets[i], last = arcs->offsets[i + 1];
        rows[i].reserve(last - first);
        for (std::size_t a = first; a < last; ++a) rows[i].emplace_back(arcs->heads[a], weight(a));
    }
    return rows;
}

std::size_t DenseAdjacency::arc_count() const {
    if (is_packed()) return packed_.arcs->heads.size();
    std::size_t arcs = 0;
    for (const DenseRow& row : rows_) arcs += row.size();
    return arcs;
}

const PackedDenseRows& DenseAdjacency::packed() const {
    if (!is_packed()) {
        packed_ = PackedDenseRows::pack(rows_);
        DenseRows().swap(rows_);
    }
    return packed_;
}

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
    if (rows.size() <= i) rows.resize(i + 1);
    rows[i].emplace_back(head, weight);
}

void DenseAdjacency::erase_arcs_to(int row, int head) {
    const std::size_t i = static_cast<std::size_t>(row);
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
    arcs.erase(std::remove_if(arcs.begin(), arcs.end(), [head](const auto& arc) { return arc.first == head; }),
               arcs.end());
}

void DenseAdjacency::clear_row(int row) {
    const std::size_t i = static_cast<std::size_t>(row);
    if (i >= row_count()) return;
    if (is_packed() && packed_.arcs->offsets[i] == packed_.arcs->offsets[i + 1]) return;
    editable_rows()[i].clear();
}

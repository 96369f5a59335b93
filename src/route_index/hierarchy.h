// The contraction hierarchy of one weight: the contraction order and the arcs between nodes
// by rank, each arc joining a node to one of higher rank.
#pragma once

#include <cstdint>
#include <limits>
#include <utility>
#include <vector>

#include "runtime/progress.h"
#include "ventrel/dense_adjacency.h"

// One arc of the hierarchy. Nodes are named by rank (the contraction order).
struct HierarchyArc {
    std::uint32_t other;   // rank of the far end, always above the row's own rank
    std::uint32_t middle;  // rank of the node a shortcut stands for, or kOriginalArc
    double weight;
};
constexpr std::uint32_t kOriginalArc = std::numeric_limits<std::uint32_t>::max();

// Arcs in rows packed one after the other: row r is arcs[offsets[r] .. offsets[r + 1]). Not the
// graph's packed rows (PackedDenseRows): an arc carries a middle node too, and a search reads it
// whole, the three fields in one place.
template <typename Arc>
struct PackedRows {
    std::vector<std::uint64_t> offsets{0};
    std::vector<Arc> arcs;

    std::size_t rows() const { return offsets.size() - 1; }
    const Arc* begin(std::size_t r) const { return arcs.data() + offsets[r]; }
    const Arc* end(std::size_t r) const { return arcs.data() + offsets[r + 1]; }
    std::size_t bytes() const { return offsets.size() * sizeof(std::uint64_t) + arcs.size() * sizeof(Arc); }
};

// The hierarchy proper: every arc joins a node to one of higher rank.
struct ContractionHierarchy {
    std::vector<std::uint32_t> rank;  // dense index -> rank
    std::vector<std::uint32_t> node_at_rank;
    PackedRows<HierarchyArc> upward;    // row r: arcs r -> other
    PackedRows<HierarchyArc> downward;  // row r: arcs other -> r
    std::uint64_t shortcuts = 0;
};

// Contracts the graph with `rows` (by dense index, row i: the out-edges of node i; weights
// non-negative, +infinity meaning no edge), on up to `workers` threads where that helps; counts
// the contracted nodes.
ContractionHierarchy contract(const DenseRows& rows, std::size_t workers,
                              progress::Counter& progress = progress::discarded());


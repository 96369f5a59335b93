// How the target-set search reports a cost, and how a cell of a cost matrix is decided from
// the costs one start's search reported. The Dijkstra cost matrix and the route index both
// read their cells here, so the two agree on the diagonal, unreached and unknown ends,
// centroid ends and the cut-off.
#pragma once

#include <algorithm>

#include "ventrel/types.h"

namespace matrix_cells {

// A target's cost as a search reports it: the cost when within the inclusive cut-off, else
// kNoPath. An unreached target costs +infinity, which an infinite cut-off admits.
inline double reported(double cost, double cut_off) { return cut_off >= cost ? cost : kNoPath; }

// A centroid end whose cheapest arrival is unreached (+infinity) has no path.
inline double centroid_end_cost(double cheapest) { return cheapest > kMaxFiniteCost ? kNoPath : cheapest; }

// The cell of a centroid end from its in-edges [first, last), each (predecessor, weight):
// the cheapest reported predecessor cost plus the edge into the end; kNoPath when the end
// has no in-edges or none of its predecessors is reached. cost_of(predecessor) is the
// predecessor's reported cost.
template <typename InEdge, typename CostOf>
double centroid_end(InEdge first, InEdge last, CostOf cost_of) {
    if (first == last) return kNoPath;
    double best = kInfinity;
    for (; first != last; ++first) {
        const double cost = cost_of(first->first);
        if (cost != kNoPath) best = std::min(best, cost + first->second);
    }
    return centroid_end_cost(best);
}

// The cell (start, end): 0 on the diagonal (whether or not the node exists), else
// off_diagonal(), which reads the end as its kind has it.
template <typename OffDiagonal>
double cell(int start, int end, OffDiagonal off_diagonal) {
    return start == end ? 0.0 : off_diagonal();
}

}  // namespace matrix_cells

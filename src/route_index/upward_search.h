// One search of a contraction hierarchy that only climbs: from the starts along upward arcs,
// or from the ends backwards along downward arcs. The caller owns the settle loop. Not a
// DenseSearch: it stalls a node on the opposite arcs before relaxing and keeps each arc's middle.
#pragma once

#include <cassert>
#include <cstdint>
#include <limits>
#include <vector>

#include "algorithms/heaps.h"
#include "route_index/hierarchy.h"
#include "ventrel/types.h"

// Which arcs a search climbs: forward from starts, or backward towards ends.
enum class Climb { from_starts, to_ends };

class UpwardSearch {
public:
    static constexpr std::uint32_t kSeed = std::numeric_limits<std::uint32_t>::max();

    // Starts a search over `node_count` ranks with no seeds.
    void begin(std::size_t node_count) {
        if (distance_.size() < node_count) {
            distance_.resize(node_count, kInfinity);
            parent_.resize(node_count);
            middle_.resize(node_count);
        }
        heap_.reset(node_count);
    }
    // Puts every written slot back; to be called once the results are read.
    void end() {
        for (std::uint32_t r : touched_) distance_[r] = kInfinity;
        touched_.clear();
        heap_.reset(0);
    }

    // Keeps the smaller of d and the distance r has; +infinity seeds nothing.
    void seed(std::uint32_t r, double d) {
        if (d < distance_[r]) reach(r, d, kSeed, kOriginalArc);
    }
    bool done() const { return heap_.empty(); }
    double next_distance() const {
        assert(!done());
        return distance_[heap_.top()];
    }
    double distance(std::uint32_t r) const { return distance_[r]; }
    // The rank this one was reached from (kSeed for a seed) and the arc's middle.
    std::uint32_t parent(std::uint32_t r) const { return parent_[r]; }
    std::uint32_t middle(std::uint32_t r) const { return middle_[r]; }
    // Every rank given a distance, in no order.
    const std::vector<std::uint32_t>& touched() const { return touched_; }

    // Settles the nearest waiting node and returns its rank. `useful` is false when its
    // distance cannot be part of an answer: a higher node reaches it more cheaply the other
    // way (stall on demand), or it lies beyond `limit`; its arcs are then not followed.
    std::uint32_t settle(const ContractionHierarchy& h, Climb climb, double limit, bool& useful) {
        const auto r = static_cast<std::uint32_t>(heap_.pop());
        const double d = distance_[r];
        const PackedRows<HierarchyArc>& climbing = climb == Climb::from_starts ? h.upward : h.downward;
        const PackedRows<HierarchyArc>& opposite = climb == Climb::from_starts ? h.downward : h.upward;
        useful = !(d > limit);
        for (const HierarchyArc* a = opposite.begin(r), *e = opposite.end(r); useful && a != e; ++a)
            if (distance_[a->other] + a->weight < d) useful = false;
        if (!useful) return r;
        for (const HierarchyArc* a = climbing.begin(r), *e = climbing.end(r); a != e; ++a) {
            const double nd = d + a->weight;
            if (nd < distance_[a->other]) reach(a->other, nd, r, a->middle);
        }
        return r;
    }

private:

    void reach(std::uint32_t r, double d, std::uint32_t from, std::uint32_t middle) {
        if (distance_[r] == kInfinity) touched_.push_back(r);
        distance_[r] = d;
        parent_[r] = from;
        middle_[r] = middle;
        heap_.push_or_decrease(static_cast<int>(r), d);
    }

    std::vector<double> distance_;
    std::vector<std::uint32_t> parent_;
    std::vector<std::uint32_t> middle_;
    std::vector<std::uint32_t> touched_;
    IndexHeap heap_;
};

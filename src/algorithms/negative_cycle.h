// The negative-cycle guard of searches over weights that may be negative.
#pragma once

#include <cstddef>
#include <cstdint>
#include <stdexcept>
#include <string>

#include "runtime/mapped_allocator.h"
#include "ventrel/types.h"

// Raised when a search meets a cycle of negative total weight: costs along it have no minimum.
class NegativeCycle : public std::invalid_argument {
public:
    explicit NegativeCycle(const std::string& weight_name)
        : std::invalid_argument("negative cycle reachable from the sources under weight '" + weight_name + "'") {}
};

// The walk behind each node's distance, kept by searches over views with negative weights, where
// a negative cycle would lower distances for ever. A distance reached by a walk of as many edges
// as the graph has nodes repeats a node; one that falls to -infinity through a walk from the node
// itself closes a cycle that cannot be told by its length. Either way the cycle is negative.
class WalkGuard {
public:
    // Starts over for `node_count` nodes. Without a negative weight every walk a search records
    // is a simple path and no distance reaches -infinity, so only the predecessors are kept
    // unless `watch_cycles` asks for the checks.
    void reset(std::size_t node_count, bool watch_cycles = true) {
        node_count_ = node_count;
        watching_ = watch_cycles;
        if (predecessor_.size() < node_count) predecessor_.resize(node_count);
        if (watching_ && hops_.size() < node_count) hops_.resize(node_count);
    }
    void seed(int i) {
        if (watching_) hops_[i] = 0;
        predecessor_[i] = kNone;
    }
    // Called before v's distance falls to `distance` through u; records the step.
    void step(int u, int v, double distance, const std::string& weight_name) {
        if (watching_) {
            if (hops_[u] + std::size_t{1} >= node_count_) throw NegativeCycle(weight_name);
            if (distance == -kInfinity) {
                std::size_t walked = 0;
                for (int x = u; x != kNone && walked <= node_count_; x = predecessor_[x], ++walked)
                    if (x == v) throw NegativeCycle(weight_name);
            }
            hops_[v] = hops_[u] + 1;
        }
        predecessor_[v] = u;
    }
    // The node v was reached from, or kNone for a seed.
    int predecessor(int v) const { return predecessor_[v]; }
    static constexpr int kNone = -1;

private:
    std::size_t node_count_ = 0;
    bool watching_ = true;
    PagedVector<std::uint32_t> hops_;  // edges of the walk behind each distance; below node_count_
    PagedVector<int> predecessor_;
};

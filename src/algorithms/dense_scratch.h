// Working tables of the searches, lent from a pool that the graph owns. A search on a large
// graph would otherwise allocate (and fault in) tables sized by the whole graph on every call;
// these are sized once per table and reset cheaply: by a generation stamp, or by putting back
// only the slots a search wrote.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <deque>
#include <vector>

#include "algorithms/bucket_queue.h"
#include "algorithms/heaps.h"
#include "algorithms/negative_cycle.h"
#include "algorithms/scratch_pool.h"
#include "algorithms/stamped_table.h"
#include "runtime/mapped_allocator.h"
#include "ventrel/types.h"

// Working tables of one dense search, reused from search to search. Only the slots a
// search wrote are put back afterwards, so a search that reaches a few nodes of a large graph
// costs what it reaches. The heap takes the smallest (distance, dense index) first: equal
// distances leave in ascending index.
class DenseScratch {
public:
    // Starts a search over `node_count` dense indices: every distance +infinity, no paths.
    void begin(std::size_t node_count, bool record_paths) {
        if (distance_.size() < node_count) distance_.resize(node_count, kInfinity);
        if (record_paths && path_slot_.size() < node_count) {
            path_slot_.resize(node_count, kNoSlot);
            predecessor_.resize(node_count);
        }
        node_count_ = node_count;
        heap_sized_ = false;  // most searches take the bucket queue: the heap's table waits for its first push
    }
    // Readies the bucket queue, whose keys must never fall below the key last taken: for searches
    // over non-negative weights only.
    void queue_by_buckets(double width) { buckets.reset(width); }
    // Puts every written slot back; to be called once the search's results are taken.
    void end() {
        for (int i : touched_) {
            distance_[i] = kInfinity;
            if (i < static_cast<int>(path_slot_.size())) path_slot_[i] = kNoSlot;
        }
        touched_.clear();
        paths_.clear();
        heap.reset(0);
        buckets.clear();
    }

    double distance(int i) const { return distance_[i]; }
    void set_distance(int i, double d) {
        if (distance_[i] == kInfinity) touched_.push_back(i);  // a distance is never set to +inf
        distance_[i] = d;
    }
    // The queue operations, kByBuckets after queue_by_buckets(), else the heap's. The queue is a
    // template argument: the hot loop tests no queue kind at every step.
    // Sets i's distance and queues i at it.
    template <bool kByBuckets>
    void reach_in(int i, double d) {
        set_distance(i, d);
        if constexpr (kByBuckets) {
            buckets.push(i, d);
        } else {
            if (!heap_sized_) {
                heap.reset(node_count_);
                heap_sized_ = true;
            }
            heap.push_or_decrease(i, d);
        }
    }
    template <bool kByBuckets>
    bool queued_in() const {
        if constexpr (kByBuckets)
            return !buckets.empty();
        else
            return !heap.empty();
    }
    // Takes the queued node of smallest (distance, index); kStale when the bucket queue hands
    // out an entry whose node has been queued again since, at a lower distance.
    template <bool kByBuckets>
    int take_queued_in() {
        assert(queued_in<kByBuckets>());
        if constexpr (kByBuckets) {
            const int i = buckets.pop();
            return distance_[i] == buckets.last_key() ? i : kStale;
        } else {
            return heap.pop();
        }
    }
    static constexpr int kStale = -1;

    // The path to i, empty until set. Only a search begun with record_paths keeps paths; the
    // reference stays valid until end().
    std::vector<int>& path(int i) {
        int& slot = path_slot_[i];
        if (slot == kNoSlot) {
            slot = static_cast<int>(paths_.size());
            paths_.emplace_back();
        }
        return paths_[static_cast<std::size_t>(slot)];
    }
    // Notes that i's distance last fell through u (searches recording paths).
    void set_predecessor(int i, int u) { predecessor_[i] = u; }
    // The node i's distance last fell through; set for every node reached but the sources.
    int predecessor(int i) const { return predecessor_[i]; }
    // The path to i along the noted predecessors, built from the nearest node whose path is
    // known (the sources' paths are set when they are seeded), and kept for every node on the
    // way. Valid while no settled node's distance falls again, as over non-negative weights.
    std::vector<int>& path_along_predecessors(int i, const int* index_to_node) {
        chain_.clear();
        for (int x = i; !has_path(x); x = predecessor_[x]) chain_.push_back(x);
        for (auto step = chain_.rbegin(); step != chain_.rend(); ++step) {
            std::vector<int>& to_step = path(*step);
            const std::vector<int>& to_predecessor = path(predecessor_[*step]);
            to_step.reserve(to_predecessor.size() + 1);
            to_step = to_predecessor;
            to_step.push_back(index_to_node[*step]);
        }
        return path(i);
    }
    // The dense indices holding a finite distance, in ascending order.
    const PagedVector<int>& reached_in_order(std::size_t node_count) {
        if (!mostly_reached(node_count)) {
            std::sort(touched_.begin(), touched_.end());
        } else {
            touched_.clear();
            for (std::size_t i = 0; i < node_count; ++i)
                if (distance_[i] != kInfinity) touched_.push_back(static_cast<int>(i));
        }
        return touched_;
    }

    // How many dense indices hold a finite distance.
    std::size_t reached_count() const { return touched_.size(); }
    // Calls emit(i, distance) for every dense index holding a finite distance, in ascending
    // order, putting each slot back as it goes: one pass where reached_in_order() and end() take
    // two more. For searches that recorded no paths.
    template <typename Emit>
    void take_reached_in_order(std::size_t node_count, Emit emit) {
        if (!mostly_reached(node_count)) {
            std::sort(touched_.begin(), touched_.end());
            for (int i : touched_) {
                emit(i, distance_[i]);
                distance_[i] = kInfinity;
            }
        } else {
            for (std::size_t i = 0; i < node_count; ++i) {
                const double d = distance_[i];
                if (d == kInfinity) continue;
                emit(static_cast<int>(i), d);
                distance_[i] = kInfinity;
            }
        }
        touched_.clear();  // only once every slot is back: should emit throw, end() puts them back
    }

    IndexHeap heap;
    BucketQueue buckets;                 // instead of heap after queue_by_buckets()
    WalkGuard walks;                     // only for views with negative weights
    PagedVector<int> level, next_level;  // breadth-first search over unit weights
    StampedTable<char> pending;          // targets of a target-set search not yet settled

private:
    static constexpr int kNoSlot = -1;  // a node's slot in paths_ before its path is set
    // Whether a search reached enough of the nodes that a scan of the table finds them in
    // order faster than a sort of the touched list.
    bool mostly_reached(std::size_t node_count) const { return touched_.size() * 16 >= node_count; }
    bool has_path(int i) const {
        const int slot = path_slot_[i];
        return slot != kNoSlot && !paths_[static_cast<std::size_t>(slot)].empty();
    }

    std::size_t node_count_ = 0;
    bool heap_sized_ = false;  // the heap's position table covers node_count_ indices
    PagedVector<double> distance_;
    PagedVector<int> touched_;
    // The paths set, in the order their nodes were first given one, and each node's place among
    // them: a search that builds a few paths keeps a few, not one per node of the graph. A deque
    // keeps the references path() gave out while it grows.
    PagedVector<int> path_slot_;
    std::deque<std::vector<int>> paths_;
    PagedVector<int> predecessor_;        // searches recording paths: see set_predecessor
    PagedVector<int> chain_;
};

// A pool's dense tables for the length of one search; put back even if the search fails.
class ScratchLease {
public:
    ScratchLease(ScratchPool<DenseScratch>& pool, int node_count, bool record_paths) : lease_(pool.borrow()) {
        lease_->begin(static_cast<std::size_t>(node_count), record_paths);
    }
    ~ScratchLease() { lease_->end(); }
    ScratchLease(const ScratchLease&) = delete;
    ScratchLease& operator=(const ScratchLease&) = delete;
    DenseScratch& operator*() { return *lease_; }
    DenseScratch* operator->() { return &*lease_; }

private:
    ScratchPool<DenseScratch>::Lease lease_;
};

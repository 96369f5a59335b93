// Working tables of the searches, lent from a pool that the graph owns. A search on a large
// graph would otherwise allocate (and fault in) tables sized by the whole graph on every call;
// these are sized once per table and reset cheaply: by a generation stamp, or by putting back
// only the slots a search wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
    std::vector<std::uint32_t> hops_;  // edges of the walk behind each distance; below node_count_
    std::vector<int> predecessor_;
};

// Values per dense index; an index not written since the last reset reads as absent.
template <typename Value>
class StampedTable {
public:
    // Forgets every value; makes room for `size` indices.
    void reset(std::size_t size) {
        if (values_.size() < size) {
            values_.resize(size);
            stamps_.resize(size, 0);
        }
        if (++generation_ == 0) {  // wrapped: old stamps could collide
            std::fill(stamps_.begin(), stamps_.end(), 0);
            generation_ = 1;
        }
    }
    bool has(std::size_t i) const { return stamps_[i] == generation_; }
    const Value& operator[](std::size_t i) const { return values_[i]; }
    void set(std::size_t i, const Value& value) {
        values_[i] = value;
        stamps_[i] = generation_;
    }
    void erase(std::size_t i) { stamps_[i] = generation_ - 1; }

private:
    std::vector<Value> values_;
    std::vector<std::uint32_t> stamps_;
    std::uint32_t generation_ = 0;
};

// A binary min-heap over a reusable vector, with std::priority_queue's ordering.
template <typename Entry>
class ReusableMinHeap {
public:
    void clear() { entries_.clear(); }
    bool empty() const { return entries_.empty(); }
    const Entry& top() const { return entries_.front(); }
    void push(const Entry& entry) {
        entries_.push_back(entry);
        std::push_heap(entries_.begin(), entries_.end(), std::greater<Entry>());
    }
    Entry pop() {
        std::pop_heap(entries_.begin(), entries_.end(), std::greater<Entry>());
        Entry entry = entries_.back();
        entries_.pop_back();
        return entry;
    }

private:
    std::vector<Entry> entries_;
};

// A 4-ary min-heap of dense indices with decrease-key, ordered by (distance, index). Each entry
// carries its distance, so comparisons read the heap's own contiguous memory rather than a
// distance table. It holds each index at most once, so it stays as small as the frontier instead
// of growing with every relaxation.
class IndexHeap {
public:
    // Empties the heap (at a cost of its current size) and makes room for `size` indices.
    void reset(std::size_t size) {
        for (const Entry& entry : heap_) position_[entry.index] = kAbsent;
        heap_.clear();
        if (position_.size() < size) position_.resize(size, kAbsent);
    }
    bool empty() const { return heap_.empty(); }
    // Precondition: not empty.
    int top() const { return heap_.front().index; }
    // Inserts i at `distance`, or moves it up after its distance decreased to `distance`.
    void push_or_decrease(int i, double distance) {
        int slot = position_[i];
        if (slot == kAbsent) {
            slot = static_cast<int>(heap_.size());
            heap_.push_back({distance, i});
        }
        sift_up(static_cast<std::size_t>(slot), {distance, i});
    }
    int pop() {
        const int top = heap_.front().index;
        position_[top] = kAbsent;
        const Entry last = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) sift_down(last);
        return top;
    }

private:
    struct Entry {
        double distance;
        int index;
    };
    static constexpr int kAbsent = -1;

    static bool before(const Entry& a, const Entry& b) {
        return a.distance < b.distance || (!(b.distance < a.distance) && a.index < b.index);
    }
    void place(std::size_t slot, const Entry& entry) {
        heap_[slot] = entry;
        position_[entry.index] = static_cast<int>(slot);
    }
    void sift_up(std::size_t slot, const Entry& moving) {
        while (slot > 0) {
            const std::size_t parent = (slot - 1) / 4;
            if (!before(moving, heap_[parent])) break;
            place(slot, heap_[parent]);
            slot = parent;
        }
        place(slot, moving);
    }
    // Settles `moving` from the root down into the place the root left.
    void sift_down(const Entry& moving) {
        std::size_t slot = 0;
        const std::size_t size = heap_.size();
        for (;;) {
            const std::size_t first = 4 * slot + 1;
            if (first >= size) break;
            std::size_t best = first;
            const std::size_t last = std::min(first + 4, size);
            for (std::size_t child = first + 1; child < last; ++child)
                if (before(heap_[child], heap_[best])) best = child;
            if (!before(heap_[best], moving)) break;
            place(slot, heap_[best]);
            slot = best;
        }
        place(slot, moving);
    }

    std::vector<Entry> heap_;
    std::vector<int> position_;  // slot in heap_, or kAbsent
};

// Working tables that searches running at the same time borrow and give back, so that each
// is allocated once per concurrent search rather than once per search.
template <typename Scratch>
class ScratchPool {
public:
    class Lease {
    public:
        Lease(ScratchPool& pool, std::unique_ptr<Scratch> scratch) : pool_(&pool), scratch_(std::move(scratch)) {}
        Lease(Lease&& other) noexcept = default;
        Lease(const Lease&) = delete;
        Lease& operator=(const Lease&) = delete;
        Lease& operator=(Lease&&) = delete;
        ~Lease() {
            if (scratch_) pool_->give_back(std::move(scratch_));
        }
        Scratch& operator*() { return *scratch_; }
        Scratch* operator->() { return scratch_.get(); }

    private:
        ScratchPool* pool_;
        std::unique_ptr<Scratch> scratch_;
    };

    Lease borrow() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.empty()) {
            // Room to take every table back is made now, so giving back never allocates.
            free_.reserve(++created_);
            return Lease(*this, std::make_unique<Scratch>());
        }
        std::unique_ptr<Scratch> scratch = std::move(free_.back());
        free_.pop_back();
        return Lease(*this, std::move(scratch));
    }

private:
    void give_back(std::unique_ptr<Scratch> scratch) {
        std::lock_guard<std::mutex> lock(mutex_);
        free_.push_back(std::move(scratch));
    }

    std::mutex mutex_;
    std::vector<std::unique_ptr<Scratch>> free_;
    std::size_t created_ = 0;
};

// Working tables of one dense search, reused from search to search. Only the slots a
// search wrote are put back afterwards, so a search that reaches a few nodes of a large graph
// costs what it reaches. The heap takes the smallest (distance, dense index) first: equal
// distances leave in ascending index.
class DenseScratch {
public:
    // Starts a search over `node_count` dense indices: every distance +infinity, no paths.
    void begin(std::size_t node_count, bool record_paths) {
        if (distance_.size() < node_count) distance_.resize(node_count, kInfinity);
        if (record_paths && path_.size() < node_count) {
            path_.resize(node_count);
            predecessor_.resize(node_count);
        }
        heap.reset(node_count);
    }
    // Puts every written slot back; to be called once the search's results are taken.
    void end() {
        for (int i : touched_) {
            distance_[i] = kInfinity;
            if (i < static_cast<int>(path_.size())) std::vector<int>().swap(path_[i]);
        }
        touched_.clear();
        heap.reset(0);
    }

    double distance(int i) const { return distance_[i]; }
    void set_distance(int i, double d) {
        if (distance_[i] == kInfinity) touched_.push_back(i);  // a distance is never set to +inf
        distance_[i] = d;
    }
    // Sets i's distance and queues i at it.
    void reach(int i, double d) {
        set_distance(i, d);
        heap.push_or_decrease(i, d);
    }
    std::vector<int>& path(int i) { return path_[i]; }
    std::vector<std::vector<int>>& paths() { return path_; }
    // Notes that i's distance last fell through u (searches recording paths).
    void set_predecessor(int i, int u) { predecessor_[i] = u; }
    // The path to i along the noted predecessors, built from the nearest node whose path is
    // known (the sources' paths are set when they are seeded), and kept for every node on the
    // way. Valid while no settled node's distance falls again, as over non-negative weights.
    std::vector<int>& path_along_predecessors(int i, const int* index_to_node) {
        chain_.clear();
        for (int x = i; path_[x].empty(); x = predecessor_[x]) chain_.push_back(x);
        for (auto step = chain_.rbegin(); step != chain_.rend(); ++step) {
            std::vector<int>& to_step = path_[*step];
            const std::vector<int>& to_predecessor = path_[predecessor_[*step]];
            to_step.reserve(to_predecessor.size() + 1);
            to_step = to_predecessor;
            to_step.push_back(index_to_node[*step]);
        }
        return path_[i];
    }
    // The dense indices holding a finite distance, in ascending order.
    const std::vector<int>& reached_in_order(std::size_t node_count) {
        if (touched_.size() * 16 < node_count) {
            std::sort(touched_.begin(), touched_.end());
        } else {  // most nodes reached: a scan beats a sort
            touched_.clear();
            for (std::size_t i = 0; i < node_count; ++i)
                if (distance_[i] != kInfinity) touched_.push_back(static_cast<int>(i));
        }
        return touched_;
    }

    IndexHeap heap;
    WalkGuard walks;                     // only for views with negative weights
    std::vector<int> level, next_level;  // breadth-first search over unit weights
    StampedTable<char> pending;          // targets of a target-set search not yet settled

private:
    std::vector<double> distance_;
    std::vector<int> touched_;
    std::vector<std::vector<int>> path_;
    std::vector<int> predecessor_;  // searches recording paths: see set_predecessor
    std::vector<int> chain_;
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

// Heap entry ordered by (distance, node id): equal distances leave in ascending id.
struct Reached {
    double distance;
    int node;
    int index;
    bool operator>(const Reached& other) const {
        return other.distance < distance || (!(distance < other.distance) && other.node < node);
    }
};

// One half of a bidirectional search: distances and predecessors per dense index.
struct SearchSide {
    StampedTable<double> distance;
    WalkGuard walks;  // predecessors, and the negative-cycle check
    ReusableMinHeap<Reached> heap;

    void reset(std::size_t node_count, bool watch_cycles) {
        distance.reset(node_count);
        walks.reset(node_count, watch_cycles);
        heap.clear();
    }
    void seed(int index, int node) {
        distance.set(index, 0.0);
        walks.seed(index);
        heap.push({0.0, node, index});
    }
    void reach(int index, int node, double d, int from, const std::string& weight_name) {
        walks.step(from, index, d, weight_name);
        distance.set(index, d);
        heap.push({d, node, index});
    }
    int predecessor(int index) const { return walks.predecessor(index); }
};

struct BidirectionalScratch {
    SearchSide forward, backward;
    // Dense indices of the ignored nodes, and of the tails of the ignored edges: most arcs are
    // then let through by one flag instead of a search in the ignored sets. Sized only once a
    // search ignores something.
    StampedTable<char> ignored_node, ignored_tail;
};

// Per-thread working tables of the searches. A search on a large graph would otherwise
// allocate (and fault in) tables sized by the whole graph on every call; these are sized
// once per thread and reset by a generation stamp, so a reset costs nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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
    void reset(std::size_t node_count) {
        node_count_ = node_count;
        if (hops_.size() < node_count) {
            hops_.resize(node_count);
            predecessor_.resize(node_count);
        }
    }
    void seed(int i) {
        hops_[i] = 0;
        predecessor_[i] = kNone;
    }
    // Called before v's distance falls to `distance` through u; records the step.
    void step(int u, int v, double distance, const std::string& weight_name) {
        if (hops_[u] + 1 >= node_count_) throw NegativeCycle(weight_name);
        if (distance == -std::numeric_limits<double>::infinity()) {
            std::size_t walked = 0;
            for (int x = u; x != kNone && walked <= node_count_; x = predecessor_[x], ++walked)
                if (x == v) throw NegativeCycle(weight_name);
        }
        hops_[v] = hops_[u] + 1;
        predecessor_[v] = u;
    }
    // The node v was reached from, or kNone for a seed.
    int predecessor(int v) const { return predecessor_[v]; }
    static constexpr int kNone = -1;

private:
    std::size_t node_count_ = 0;
    std::vector<std::size_t> hops_;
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

// A 4-ary min-heap of dense indices with decrease-key, ordered by (distance, index) like a
// heap of (distance, index) pairs. It holds each index at most once, so it stays as small
// as the frontier instead of growing with every relaxation.
class IndexHeap {
public:
    // Empties the heap (at a cost of its current size) and makes room for `size` indices;
    // `distance` (one slot per index) supplies the keys from now on.
    void reset(std::size_t size, const double* distance) {
        distance_ = distance;
        for (int i : heap_) position_[i] = kAbsent;
        heap_.clear();
        if (position_.size() < size) position_.resize(size, kAbsent);
    }
    bool empty() const { return heap_.empty(); }
    // Precondition: not empty.
    int top() const { return heap_.front(); }
    // Inserts i, or moves it up after its distance decreased.
    void push_or_decrease(int i) {
        int slot = position_[i];
        if (slot == kAbsent) {
            heap_.push_back(i);
            slot = static_cast<int>(heap_.size()) - 1;
        }
        sift_up(static_cast<std::size_t>(slot));
    }
    int pop() {
        const int top = heap_.front();
        position_[top] = kAbsent;
        const int last = heap_.back();
        heap_.pop_back();
        if (!heap_.empty()) {
            heap_[0] = last;
            sift_down(0);
        }
        return top;
    }

private:
    static constexpr int kAbsent = -1;

    bool before(int a, int b) const {
        const double da = distance_[a], db = distance_[b];
        return da < db || (!(db < da) && a < b);
    }
    void place(std::size_t slot, int i) {
        heap_[slot] = i;
        position_[i] = static_cast<int>(slot);
    }
    void sift_up(std::size_t slot) {
        const int moving = heap_[slot];
        while (slot > 0) {
            const std::size_t parent = (slot - 1) / 4;
            if (!before(moving, heap_[parent])) break;
            place(slot, heap_[parent]);
            slot = parent;
        }
        place(slot, moving);
    }
    void sift_down(std::size_t slot) {
        const int moving = heap_[slot];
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

    const double* distance_ = nullptr;
    std::vector<int> heap_;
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
    static constexpr double kInfinity = std::numeric_limits<double>::infinity();


public:
    // Starts a search over `node_count` dense indices: every distance +infinity, no paths.
    void begin(std::size_t node_count, bool record_paths) {
        if (distance_.size() < node_count) distance_.resize(node_count, kInfinity);
        if (record_paths && path_.size() < node_count) path_.resize(node_count);
        heap.reset(node_count, distance_.data());
    }
    // Puts every written slot back; to be called once the search's results are taken.
    void end() {
        for (int i : touched_) {
            distance_[i] = kInfinity;
            if (i < static_cast<int>(path_.size())) std::vector<int>().swap(path_[i]);
        }
        touched_.clear();
        heap.reset(0, distance_.data());
    }

    double distance(int i) const { return distance_[i]; }
    void set_distance(int i, double d) {
        if (distance_[i] == kInfinity) touched_.push_back(i);  // a distance is never set to +inf
        distance_[i] = d;
    }
    const double* distances() const { return distance_.data(); }
    std::vector<int>& path(int i) { return path_[i]; }
    std::vector<std::vector<int>>& paths() { return path_; }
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

    void reset(std::size_t node_count) {
        distance.reset(node_count);
        walks.reset(node_count);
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
};

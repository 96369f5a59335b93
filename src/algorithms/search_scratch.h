// Per-thread working tables of the searches. A search on a large graph would otherwise
// allocate (and fault in) tables sized by the whole graph on every call; these are sized
// once per thread and reset by a generation stamp, so a reset costs nothing.
#pragma once

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <utility>
#include <vector>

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

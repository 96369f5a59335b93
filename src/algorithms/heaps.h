// Binary and 4-ary min-heaps that searches reuse from search to search.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <functional>

#include "runtime/mapped_allocator.h"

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
        assert(!entries_.empty());
        std::pop_heap(entries_.begin(), entries_.end(), std::greater<Entry>());
        Entry entry = entries_.back();
        entries_.pop_back();
        return entry;
    }

private:
    PagedVector<Entry> entries_;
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
    int top() const {
        assert(!heap_.empty());
        return heap_.front().index;
    }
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
        assert(!heap_.empty());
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

    PagedVector<Entry> heap_;
    PagedVector<int> position_;  // slot in heap_, or kAbsent
};

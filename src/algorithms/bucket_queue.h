// The bucket queue of searches over non-negative weights.
#pragma once

#include <algorithm>
#include <cassert>
#include <cstddef>
#include <cstdint>
#include <iterator>
#include <limits>
#include <stdexcept>

#include "runtime/mapped_allocator.h"
#include "ventrel/types.h"

// A min-queue of dense indices by (key, index) for searches whose keys never fall below the key
// last taken, as over non-negative weights. Keys are sorted into buckets of `width` each; only
// the bucket being taken is ordered (sorted when its turn comes), the others are unordered chains
// of links in one shared store, so most pushes cost writing one link. Buckets beyond a ring of
// kRing wait in a heap of their own. The ring's entries live in that one store rather than a
// list per bucket: thousands of small lists would each be left in the malloc arena of the thread
// that grew them.
// Entries are never moved: a key that falls is pushed again, and the caller drops an entry
// whose key is no longer its index's distance (see last_key). Pops come out in exactly the
// order of IndexHeap's, smallest (key, index) first.
class BucketQueue {
public:
    // Empties the queue and sizes its buckets.
    void reset(double width) {
        assert(width >= std::numeric_limits<double>::min() && width < kInfinity);  // 1 / width finite
        clear();
        per_width_ = 1.0 / width;
    }
    // Empties the queue at a cost of what it holds, so a search that stops early costs what it
    // queued, not the whole ring.
    void clear() {
        if (size_ != 0) {
            std::fill(std::begin(filled_), std::end(filled_), std::uint64_t{0});
            links_.clear();
            free_link_ = kNoLink;
            now_.clear();
            joined_.clear();
            beyond_.clear();
        }
        size_ = 0;
        current_ = 0;
        last_key_ = 0.0;
    }
    bool empty() const { return size_ == 0; }
    void push(int i, double key) {
        assert(key >= last_key_ && key < kInfinity);
        const Entry entry{key, i};
        const std::uint64_t bucket = bucket_of(key);
        ++size_;
        // Most keys land in a later bucket of the ring; bucket >= current_, so the difference
        // minus one wraps round for the current bucket.
        if (bucket - current_ - 1 < kRing - 1)
            add_to_ring(bucket, entry);
        else
            push_current_or_beyond(bucket, entry);
    }
    // Takes the smallest (key, index).
    int pop() {
        assert(!empty());
        if (now_.empty() && joined_.empty()) take_next_bucket();
        Entry taken;
        if (!joined_.empty() && (now_.empty() || after(now_.back(), joined_.front()))) {
            std::pop_heap(joined_.begin(), joined_.end(), after);
            taken = joined_.back();
            joined_.pop_back();
        } else {
            taken = now_.back();
            now_.pop_back();
        }
        --size_;
        last_key_ = taken.key;
        return taken.index;
    }
    // The key the last popped index was queued with.
    double last_key() const { return last_key_; }

private:
    struct Entry {
        double key;
        int index;
    };
    // An entry of a ring bucket and the next of its bucket (or of the free links); fills the
    // padding of an Entry, so a link takes no more room than an entry.
    struct Link {
        double key;
        int index;
        std::uint32_t next;
    };
    static constexpr std::uint32_t kNoLink = ~std::uint32_t{0};
    static constexpr std::uint64_t kRing = 4096;  // a power of two
    static constexpr std::size_t kWords = kRing / 64;
    // Far enough for any double key, yet adding kRing cannot wrap.
    static constexpr double kLastBucket = 4611686018427387904.0;  // 2^62

    // Order of std heaps, which keep the largest first: the entry taken later compares greater.
    // A type of its own rather than a function pointer, so that the heap calls inline it.
    struct After {
        bool operator()(const Entry& a, const Entry& b) const {
            return b.key < a.key || (!(a.key < b.key) && b.index < a.index);
        }
    };
    static constexpr After after{};
    // Never decreases as the key grows (rounding included), so a lower bucket holds lower keys.
    std::uint64_t bucket_of(double key) const {
        const double bucket = key * per_width_;
        return bucket < kLastBucket ? static_cast<std::uint64_t>(bucket) : static_cast<std::uint64_t>(kLastBucket);
    }
    // Kept out of push, so that the common case inlines into a search's loop.
    __attribute__((noinline)) void push_current_or_beyond(std::uint64_t bucket, const Entry& entry) {
        if (bucket == current_) {
            joined_.push_back(entry);
            std::push_heap(joined_.begin(), joined_.end(), after);
        } else {
            beyond_.push_back(entry);
            std::push_heap(beyond_.begin(), beyond_.end(), after);
        }
    }
    void add_to_ring(std::uint64_t bucket, const Entry& entry) {
        assert(current_ < bucket && bucket - current_ < kRing);
        const std::size_t slot = static_cast<std::size_t>(bucket & (kRing - 1));
        std::uint64_t& word = filled_[slot / 64];
        const std::uint64_t bit = std::uint64_t{1} << (slot % 64);
        const Link link{entry.key, entry.index, (word & bit) != 0 ? first_link_[slot] : kNoLink};
        word |= bit;
        first_link_[slot] = store_link(link);
    }
    // Puts `link` into a free place of the store (the bucket taken last gave its places back, so
    // they are still in the cache) and returns the place.
    std::uint32_t store_link(const Link& link) {
        if (free_link_ != kNoLink) {
            const std::uint32_t place = free_link_;
            free_link_ = links_[place].next;
            links_[place] = link;
            return place;
        }
        return append_link(link);
    }
    __attribute__((noinline)) std::uint32_t append_link(const Link& link) {
        if (links_.size() >= kNoLink) throw std::length_error("bucket queue full");
        links_.push_back(link);
        return static_cast<std::uint32_t>(links_.size() - 1);
    }
    // Moves the entries of the ring bucket at `slot` to now_ and frees their links.
    void take_ring_bucket(std::size_t slot) {
        const std::uint32_t first = first_link_[slot];
        std::uint32_t last = first;
        for (std::uint32_t place = first; place != kNoLink; place = links_[place].next) {
            now_.push_back({links_[place].key, links_[place].index});
            last = place;
        }
        links_[last].next = free_link_;
        free_link_ = first;
        filled_[slot / 64] &= ~(std::uint64_t{1} << (slot % 64));
    }
    // The bucket after current_ that the ring holds entries for.
    std::uint64_t next_filled_bucket() const {
        assert(size_ > now_.size() + joined_.size() + beyond_.size());  // the ring holds some
        const std::size_t start = static_cast<std::size_t>((current_ + 1) & (kRing - 1));
        std::size_t word = start / 64;
        std::uint64_t bits = filled_[word] & (~std::uint64_t{0} << (start % 64));
        while (bits == 0) {  // at most once round the ring, back to the bits below start
            word = (word + 1) % kWords;
            bits = filled_[word];
        }
        const std::uint64_t slot = word * 64 + static_cast<std::uint64_t>(__builtin_ctzll(bits));
        return current_ + ((slot - current_) & (kRing - 1));
    }
    // Moves on to the next bucket holding entries, which then becomes the ordered one. Far
    // entries join the ring as it comes within kRing buckets of them.
    void take_next_bucket() {
        assert(now_.empty() && joined_.empty() && !empty());
        if (size_ == beyond_.size()) {  // the ring is empty: straight to the nearest far bucket
            current_ = bucket_of(beyond_.front().key);
        } else {
            current_ = next_filled_bucket();
            take_ring_bucket(static_cast<std::size_t>(current_ & (kRing - 1)));
        }
        while (!beyond_.empty() && bucket_of(beyond_.front().key) - current_ < kRing) {
            std::pop_heap(beyond_.begin(), beyond_.end(), after);
            const std::uint64_t bucket = bucket_of(beyond_.back().key);
            if (bucket == current_)
                now_.push_back(beyond_.back());
            else
                add_to_ring(bucket, beyond_.back());
            beyond_.pop_back();
        }
        std::sort(now_.begin(), now_.end(), after);
    }

    PagedVector<Link> links_;          // the ring's entries, and places freed for reuse
    std::uint32_t free_link_ = kNoLink;  // first free place in links_, the rest chained by next
    // Bucket b, while current_ < b < current_ + kRing, chained from first_link_[b % kRing].
    std::uint32_t first_link_[kRing];
    std::uint64_t filled_[kWords] = {};  // bit s set while first_link_[s] holds a chain
    PagedVector<Entry> now_;                // bucket current_ when its turn came, the next at the back
    PagedVector<Entry> joined_;             // pushed into bucket current_ since, a heap
    PagedVector<Entry> beyond_;             // buckets past the ring, a heap
    std::size_t size_ = 0;
    std::uint64_t current_ = 0;
    double per_width_ = 1.0;
    double last_key_ = 0.0;
};

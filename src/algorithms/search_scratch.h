// Working tables of the searches, lent from a pool that the graph owns. A search on a large
// graph would otherwise allocate (and fault in) tables sized by the whole graph on every call;
// these are sized once per table and reset cheaply: by a generation stamp, or by putting back
// only the slots a search wrote.
#pragma once

#include <algorithm>
#include <cstdint>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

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

// Values per dense index; an index not written since the last reset reads as absent. Stamps are
// a byte each: the table is as large as the graph, and clearing it once every 255 resets costs
// less per reset than the wider stamps' room would.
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
    void erase(std::size_t i) { stamps_[i] = static_cast<std::uint8_t>(generation_ - 1); }

private:
    PagedVector<Value> values_;
    PagedVector<std::uint8_t> stamps_;
    std::uint8_t generation_ = 0;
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

    PagedVector<Entry> heap_;
    PagedVector<int> position_;  // slot in heap_, or kAbsent
};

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
    // Empties the queue and sizes its buckets. Precondition: width a positive normal double
    // below +infinity.
    void reset(double width) {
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
    // Precondition: key finite and not below last_key().
    void push(int i, double key) {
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
    // Takes the smallest (key, index). Precondition: not empty.
    int pop() {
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
    // Precondition: current_ < bucket < current_ + kRing.
    void add_to_ring(std::uint64_t bucket, const Entry& entry) {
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
    // The bucket after current_ that the ring holds entries for. Precondition: the ring holds some.
    std::uint64_t next_filled_bucket() const {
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
    // entries join the ring as it comes within kRing buckets of them. Precondition: now_ and
    // joined_ empty, the queue not.
    void take_next_bucket() {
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

    // Frees the tables no search holds, but one: a batch on several threads leaves one set per
    // thread, which the single searches that usually follow would keep for nothing. The next
    // batch makes its extra sets again, for a few page faults each.
    void keep_one_free() noexcept {
        std::lock_guard<std::mutex> lock(mutex_);
        if (free_.size() <= 1) return;
        created_ -= free_.size() - 1;
        free_.resize(1);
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
        if (record_paths && path_slot_.size() < node_count) {
            path_slot_.resize(node_count, kNoSlot);
            predecessor_.resize(node_count);
        }
        node_count_ = node_count;
        heap_sized_ = false;  // most searches take the bucket queue: the heap's table waits for its first push
        by_buckets_ = false;
    }
    // From now on reach() queues in the bucket queue, whose keys must never fall below the key
    // last taken: for searches over non-negative weights only.
    void queue_by_buckets(double width) {
        buckets.reset(width);
        by_buckets_ = true;
    }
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
    // Sets i's distance and queues i at it.
    void reach(int i, double d) {
        if (by_buckets_)
            reach_in<true>(i, d);
        else
            reach_in<false>(i, d);
    }
    // The queue operations for a search that knows its queue: kByBuckets when queue_by_buckets()
    // was called. They spare the hot loop a test of the queue kind at every step.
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
    // Precondition: queued_in<kByBuckets>().
    template <bool kByBuckets>
    int take_queued_in() {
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

    bool by_buckets_ = false;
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

// Heap entry ordered by (distance, node id): equal distances leave in ascending id.
struct Reached {
    double distance;
    int node;
    int index;
    bool operator>(const Reached& other) const {
        return other.distance < distance || (!(distance < other.distance) && other.node < node);
    }
};

// One half of a bidirectional search: distances and predecessors per dense index (13 bytes a
// node: distance, its stamp, predecessor).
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

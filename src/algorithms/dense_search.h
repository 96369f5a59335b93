// One Dijkstra search over packed rows whose caller owns the settle loop:
//
//     while (!search.done()) {
//         const int u = search.take();
//         if (u == DenseSearch<...>::kStale) continue;
//         ... stop, or search.relax_row(u, search.distance(u), ...) ...
//     }
//
// The tables policy keeps the distances and the queue: DenseTables over a pool's DenseScratch
// (the Dijkstra family, the k-paths distances), SearchSide for one side of a bidirectional search.
// Arcs are relaxed the one way whatever the tables: only a strictly shorter distance replaces one.
#pragma once

#include <cassert>
#include <cstddef>
#include <cstdint>
#include <string>

#include "algorithms/dense_scratch.h"
#include "algorithms/heaps.h"
#include "algorithms/negative_cycle.h"
#include "algorithms/stamped_table.h"
#include "ventrel/dense_adjacency.h"
#include "ventrel/types.h"

// The tables of a search in a pool's DenseScratch. kByBuckets: queued in its bucket queue, for
// weights that are never negative (a key never falls below the one last taken); else in its index
// heap. kWatchWalks: each step is checked for closing a negative cycle (scratch.walks reset first).
template <bool kByBuckets, bool kWatchWalks>
class DenseTables {
public:
    DenseTables(DenseScratch& scratch, const std::string& weight_name) : scratch_(scratch), weight_name_(weight_name) {}

    bool empty() const { return !scratch_.queued_in<kByBuckets>(); }
    // The queued index of smallest (distance, index), or DenseScratch::kStale.
    int take() { return scratch_.take_queued_in<kByBuckets>(); }
    // The distance of the index take() hands out next; the heap only, whose entries are never stale.
    double next_distance() const {
        static_assert(!kByBuckets, "bucket entries may be stale");
        return scratch_.distance(scratch_.heap.top());
    }
    double distance(int i) const { return scratch_.distance(i); }
    bool improves(int v, double distance) const { return scratch_.distance(v) > distance; }
    void seed(int i, double distance) {
        scratch_.reach_in<kByBuckets>(i, distance);
        if constexpr (kWatchWalks) scratch_.walks.seed(i);
    }
    void reach(int u, int v, double distance) {
        if constexpr (kWatchWalks) scratch_.walks.step(u, v, distance, weight_name_);
        scratch_.reach_in<kByBuckets>(v, distance);
    }

private:
    DenseScratch& scratch_;
    const std::string& weight_name_;
};

// Entry of a bidirectional side's heap, ordered by (distance, node id): equal distances leave in
// ascending id.
struct Reached {
    double distance;
    int node;
    int index;
    bool operator>(const Reached& other) const {
        return other.distance < distance || (!(distance < other.distance) && other.node < node);
    }
};

// One half of a bidirectional search, the tables policy of its DenseSearch: distances and
// predecessors per dense index (13 bytes a node: distance, its stamp, predecessor). A distance is
// set the first time a node is reached, whatever it is; entries stay in the heap when their node's
// distance falls, and are handed out as stale.
class SearchSide {
public:
    // Starts over for `node_count` nodes named by `index_to_node`.
    void reset(std::size_t node_count, bool watch_cycles, const int* index_to_node, const std::string& weight_name) {
        distance_.reset(node_count);
        walks_.reset(node_count, watch_cycles);
        heap_.clear();
        index_to_node_ = index_to_node;
        weight_name_ = &weight_name;
    }
    bool empty() const { return heap_.empty(); }
    // The distance of the entry take() hands out next, stale or not.
    double next_distance() const { return heap_.top().distance; }
    int take() {
        const Reached taken = heap_.pop();
        return taken.distance > distance_[taken.index] ? DenseScratch::kStale : taken.index;
    }
    bool has(int i) const { return distance_.has(static_cast<std::size_t>(i)); }
    // Only where has(i).
    double distance(int i) const { return distance_[static_cast<std::size_t>(i)]; }
    // Written so that a NaN weight cannot relabel a node again and again and keep a search going.
    bool improves(int v, double distance) const { return !has(v) || distance < distance_[static_cast<std::size_t>(v)]; }
    void seed(int i, double distance) {
        distance_.set(static_cast<std::size_t>(i), distance);
        walks_.seed(i);
        heap_.push({distance, index_to_node_[i], i});
    }
    void reach(int u, int v, double distance) {
        walks_.step(u, v, distance, *weight_name_);
        distance_.set(static_cast<std::size_t>(v), distance);
        heap_.push({distance, index_to_node_[v], v});
    }
    // The index i was reached from, or WalkGuard::kNone for a seed.
    int predecessor(int i) const { return walks_.predecessor(i); }

private:
    StampedTable<double> distance_;
    WalkGuard walks_;  // predecessors, and the negative-cycle check
    ReusableMinHeap<Reached> heap_;
    const int* index_to_node_ = nullptr;
    const std::string* weight_name_ = nullptr;
};

struct BidirectionalScratch {
    SearchSide forward, backward;
    // Dense indices of the ignored nodes, and of the tails of the ignored edges: most arcs are
    // then let through by one flag instead of a search in the ignored sets. Sized only once a
    // search ignores something.
    StampedTable<char> ignored_node, ignored_tail;
};

// A search over packed rows (row u: the out-arcs of dense index u; an index past the last row has
// none) with the distances and queue of `Tables`. kUnitWeights: the rows keep no weights, every arc
// weighs 1.0.
template <typename Tables, bool kUnitWeights = false>
class DenseSearch {
public:
    static constexpr int kStale = DenseScratch::kStale;

    DenseSearch(Tables& tables, const PackedDenseRows& rows)
        : tables_(tables), rows_(rows.rows()), offsets_(rows.arcs->offsets.data()),
          heads_(rows.arcs->heads.data()), weights_(rows.weights ? rows.weights->data() : nullptr) {
        assert(kUnitWeights || rows.weights);  // data() itself may be null: no arcs
    }

    void seed(int i, double distance) { tables_.seed(i, distance); }
    bool done() const { return tables_.empty(); }
    double next_distance() const {
        assert(!done());
        return tables_.next_distance();
    }
    // Takes the queued index of smallest distance: kStale for an entry left behind when its
    // index was queued again at a lower distance.
    int take() {
        assert(!done());
        return tables_.take();
    }
    double distance(int i) const { return tables_.distance(i); }
    bool has_row(int u) const { return static_cast<std::size_t>(u) < rows_ && offsets_[u] != offsets_[u + 1]; }

    // Relaxes the arcs of u's row from `distance` (u's), those that admit(v) lets through;
    // relaxed(u, v) runs after v's distance fell through u.
    template <typename Relaxed, typename Admit>
    void relax_row(int u, double distance, Relaxed relaxed, Admit admit) {
        if (static_cast<std::size_t>(u) >= rows_) return;
        for (std::size_t a = offsets_[u], end = offsets_[u + 1]; a < end; ++a) {
            const int v = heads_[a];
            if (admit(v)) relax(u, v, distance + (kUnitWeights ? 1.0 : weights_[a]), relaxed);
        }
    }
    template <typename Relaxed>
    void relax_row(int u, double distance, Relaxed relaxed) {
        relax_row(u, distance, relaxed, [](int) { return true; });
    }
    // The same for arcs given apart from the rows (Arc: head and weight).
    template <typename Arcs, typename Relaxed>
    void relax_arcs(int u, double distance, const Arcs& arcs, Relaxed relaxed) {
        for (const auto& arc : arcs) relax(u, arc.head, distance + arc.weight, relaxed);
    }

private:
    template <typename Relaxed>
    void relax(int u, int v, double distance, Relaxed& relaxed) {
        if (!tables_.improves(v, distance)) return;
        tables_.reach(u, v, distance);
        // v leaves the queue after the nodes queued before it, by when its row would have left
        // the cache: fetching it now overlaps the wait with that work.
        if (static_cast<std::size_t>(v) < rows_) {
            const std::size_t first = offsets_[v];
            __builtin_prefetch(heads_ + first);
            if constexpr (!kUnitWeights) __builtin_prefetch(weights_ + first);
        }
        relaxed(u, v);
    }

    Tables& tables_;
    std::size_t rows_;
    const std::uint32_t* offsets_;
    const int* heads_;
    const double* weights_;
};

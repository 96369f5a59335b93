// Answers from the hierarchy. A start climbs from itself, or, when it is a centroid, from the
// heads of its own out-edges; an end is climbed to from itself, or, when it is a centroid,
// from its predecessors. Centroids are never inside the hierarchy's paths, so no route passes
// through one.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "runtime/batch_runner.h"
#include "ventrel/matrix_cells.h"
#include "route_index/RouteIndex.h"

namespace {

// With this many targets per node or more (targets * kSweepTargetShare >= nodes), a sweep over
// the whole hierarchy per start beats searching from every target and scanning buckets.
constexpr std::size_t kSweepTargetShare = 16;

// The nodes whose costs a matrix needs (the ordinary ends and the predecessors of the
// centroid ends, each once, as target slots) and how every end column reads them.
struct MatrixTargets {
    static constexpr std::int64_t kUnknownEnd = -1;
    static constexpr std::int64_t kCentroidEnd = -2;

    std::vector<int> dense;              // by slot: the target's dense index
    std::vector<int> end_nodes;          // by column
    std::vector<std::int64_t> end_slot;  // by column: the slot of an ordinary end, else a kind above
    // By column, for centroid ends: (predecessor slot, edge weight) in
    // predecessors[predecessor_offsets[c] .. predecessor_offsets[c + 1]).
    std::vector<std::size_t> predecessor_offsets{0};
    std::vector<std::pair<std::size_t, double>> predecessors;
};

// The value of cell (start, column c); `costs` holds the row's reported target costs.
inline double cell_value(int start, std::size_t c, const MatrixTargets& targets, const double* costs) {
    return matrix_cells::cell(start, targets.end_nodes[c], [&] {
        const std::int64_t slot = targets.end_slot[c];
        if (slot >= 0) return costs[slot];
        if (slot == MatrixTargets::kUnknownEnd) return kNoPath;
        const auto first = targets.predecessors.begin() + static_cast<std::ptrdiff_t>(targets.predecessor_offsets[c]);
        const auto last = targets.predecessors.begin() + static_cast<std::ptrdiff_t>(targets.predecessor_offsets[c + 1]);
        return matrix_cells::centroid_end(first, last, [costs](std::size_t slot) { return costs[slot]; });
    });
}

// Two searches borrowed for one query and given back clean.
class SearchPair {
public:
    SearchPair(ScratchPool<UpwardSearch>& pool, std::size_t node_count)
        : forward_(pool.borrow()), backward_(pool.borrow()) {
        forward_->begin(node_count);
        backward_->begin(node_count);
    }
    ~SearchPair() {
        forward_->end();
        backward_->end();
    }
    SearchPair(const SearchPair&) = delete;
    SearchPair& operator=(const SearchPair&) = delete;
    UpwardSearch& forward() { return *forward_; }
    UpwardSearch& backward() { return *backward_; }

private:
    ScratchPool<UpwardSearch>::Lease forward_, backward_;
};

// Seeds a search from the start with dense index `start` (nothing for -1).
void seed_start(const RouteIndex& index, int start, UpwardSearch& search) {
    if (start < 0) return;
    const auto& rank = index.hierarchy.rank;
    if (!index.centroid[start]) return search.seed(rank[start], 0.0);
    index.centroid_out.for_each_arc(static_cast<std::size_t>(start), [&](int head, double weight) {
        if (!index.centroid[head]) search.seed(rank[head], weight);
    });
}

// The cost from `start` to the centroid `target` without the hierarchy: 0 to itself, else the
// weight of a centroid start's own edge to it, else +infinity.
double centroid_target_cost(const RouteIndex& index, int start, int target) {
    if (start == target) return 0.0;
    if (start < 0 || !index.centroid[start]) return kInfinity;
    const PackedDenseRows& out = index.centroid_out;
    for (std::size_t a = out.first_arc(start); a < out.end_arc(start); ++a)
        if (out.head(a) == target) return out.weight(a);
    return kInfinity;
}

MatrixTargets matrix_targets(const RouteIndex& index, const std::vector<int>& ends) {
    MatrixTargets targets;
    std::unordered_map<int, std::size_t> slot_of;
    auto slot = [&](int dense) {
        auto [it, added] = slot_of.try_emplace(dense, targets.dense.size());
        if (added) targets.dense.push_back(dense);
        return it->second;
    };
    targets.end_nodes = ends;
    targets.end_slot.reserve(ends.size());
    targets.predecessor_offsets.reserve(ends.size() + 1);
    for (int e : ends) {
        const int d = index.dense_index(e);
        if (d < 0) {
            targets.end_slot.push_back(MatrixTargets::kUnknownEnd);
        } else if (!index.centroid[d]) {
            targets.end_slot.push_back(static_cast<std::int64_t>(slot(d)));
        } else {
            targets.end_slot.push_back(MatrixTargets::kCentroidEnd);
            index.centroid_in.for_each_arc(static_cast<std::size_t>(d), [&](int tail, double weight) {
                targets.predecessors.emplace_back(slot(tail), weight);
            });
        }
        targets.predecessor_offsets.push_back(targets.predecessors.size());
    }
    return targets;
}

// Backward searches from the ordinary targets, their labels gathered by node: bucket r holds
// (target slot, cost from r to the target) for every target whose search reached r usefully.
struct Buckets {
    struct Entry {
        std::uint32_t slot;
        double cost;
    };
    std::vector<std::uint64_t> offsets;
    std::vector<Entry> entries;
};

Buckets fill_buckets(const RouteIndex& index, ScratchPool<UpwardSearch>& pool, const MatrixTargets& targets,
                     double cut_off, std::size_t workers) {
    const ContractionHierarchy& h = index.hierarchy;
    const std::size_t n = index.node_count();
    std::vector<std::vector<std::pair<std::uint32_t, double>>> labels(targets.dense.size());
    batch::run(targets.dense.size(), workers, [&](std::size_t j) {
        const int t = targets.dense[j];
        if (index.centroid[t]) return;
        auto search = pool.borrow();
        search->begin(n);
        search->seed(h.rank[t], 0.0);
        while (!search->done()) {
            bool useful = false;
            const std::uint32_t r = search->settle(h, Climb::to_ends, cut_off, useful);
            if (useful) labels[j].emplace_back(r, search->distance(r));
        }
        search->end();
    });
    Buckets buckets;
    buckets.offsets.assign(n + 1, 0);
    for (const auto& list : labels)
        for (const auto& label : list) ++buckets.offsets[label.first + 1];
    for (std::size_t r = 0; r < n; ++r) buckets.offsets[r + 1] += buckets.offsets[r];
    buckets.entries.resize(buckets.offsets[n]);
    std::vector<std::uint64_t> next(buckets.offsets.begin(), buckets.offsets.end() - 1);
    for (std::size_t j = 0; j < labels.size(); ++j)
        for (const auto& [r, cost] : labels[j])
            buckets.entries[next[r]++] = {static_cast<std::uint32_t>(j), cost};
    return buckets;
}

// The costs of every target from one start, cut-off applied (kNoPath where not reported).
class RowCosts {
public:
    RowCosts(const RouteIndex& index, const MatrixTargets& targets) : index_(index), targets_(targets) {}

    // Targets inside the hierarchy take `hierarchy_cost(slot)`; centroid targets are direct.
    template <typename HierarchyCost>
    const double* fill(int start, double cut_off, HierarchyCost hierarchy_cost) {
        costs_.resize(targets_.dense.size());
        for (std::size_t j = 0; j < costs_.size(); ++j) {
            const int t = targets_.dense[j];
            double cost = t == start ? 0.0
                          : index_.centroid[t] ? centroid_target_cost(index_, start, t)
                          : start < 0 ? kInfinity
                                      : hierarchy_cost(j);
            costs_[j] = matrix_cells::reported(cost, cut_off);
        }
        return costs_.data();
    }

private:
    const RouteIndex& index_;
    const MatrixTargets& targets_;
    std::vector<double> costs_;
};

void write_row(double* row, int start, const MatrixTargets& targets, const double* costs) {
    for (std::size_t c = 0; c < targets.end_nodes.size(); ++c) row[c] = cell_value(start, c, targets, costs);
}

// Distances from a few starts at once to every node by rank: an upward search per start,
// then one pass over the nodes from the top rank down, each taking its downward arcs. The
// starts share the pass, so its arcs are read once for all of them.
class Sweep {
public:
    static constexpr std::size_t kStarts = 8;  // one cache line of labels per node

    // Labels of starts[0 .. count) (dense indices, -1 for unknown); slot k of labels(r) is start k's.
    void run(const RouteIndex& index, ScratchPool<UpwardSearch>& pool, const int* starts, std::size_t count,
             double cut_off) {
        const ContractionHierarchy& h = index.hierarchy;
        const std::size_t n = index.node_count();
        label_.assign(n * kStarts, kInfinity);
        auto search = pool.borrow();
        for (std::size_t k = 0; k < count; ++k) {
            search->begin(n);
            seed_start(index, starts[k], *search);
            while (!search->done()) {
                bool useful = false;
                search->settle(h, Climb::from_starts, cut_off, useful);
            }
            for (std::uint32_t r : search->touched()) label_[static_cast<std::size_t>(r) * kStarts + k] = search->distance(r);
            search->end();
        }
        const std::uint64_t* offsets = h.downward.offsets.data();
        const HierarchyArc* arcs = h.downward.arcs.data();
        double* label = label_.data();
        for (std::size_t r = n; r-- > 0;) {
            double best[kStarts];
            std::copy(label + r * kStarts, label + (r + 1) * kStarts, best);
            for (std::uint64_t a = offsets[r], e = offsets[r + 1]; a < e; ++a) {
                const double* above = label + static_cast<std::size_t>(arcs[a].other) * kStarts;
                const double w = arcs[a].weight;
                for (std::size_t k = 0; k < kStarts; ++k) best[k] = std::min(best[k], above[k] + w);
            }
            std::copy(best, best + kStarts, label + r * kStarts);
        }
    }
    // The kStarts labels of the node with rank r.
    const double* labels(std::uint32_t r) const { return label_.data() + static_cast<std::size_t>(r) * kStarts; }

private:
    std::vector<double> label_;
};

}  // namespace

void RouteIndex::cost_matrix(const std::vector<int>& starts, const std::vector<int>& ends, double cut_off,
                             std::size_t workers, double* cells, progress::Counter& progress) const {
    progress.set_total(starts.size());
    if (ends.empty()) progress.advance(starts.size());  // rows without cells
    if (starts.empty() || ends.empty()) return;
    const MatrixTargets targets = matrix_targets(*this, ends);
    const std::size_t columns = ends.size();
    const ContractionHierarchy& h = hierarchy;
    std::size_t ordinary_targets = 0;
    for (int t : targets.dense) ordinary_targets += centroid[t] ? 0 : 1;

    if (ordinary_targets * kSweepTargetShare >= node_count()) {
        const std::size_t groups = (starts.size() + Sweep::kStarts - 1) / Sweep::kStarts;
        batch::run(groups, workers, [&](std::size_t group) {
            const std::size_t first = group * Sweep::kStarts;
            const std::size_t count = std::min(Sweep::kStarts, starts.size() - first);
            int dense[Sweep::kStarts];
            for (std::size_t k = 0; k < count; ++k) dense[k] = dense_index(starts[first + k]);
            Sweep sweep;
            sweep.run(*this, searches_, dense, count, cut_off);
            // Gathered target by target: each target's labels for all starts share a cache line.
            const std::size_t slots = targets.dense.size();
            std::vector<double> gathered(Sweep::kStarts * slots);
            for (std::size_t j = 0; j < slots; ++j) {
                const double* labels = sweep.labels(h.rank[targets.dense[j]]);
                for (std::size_t k = 0; k < count; ++k) gathered[k * slots + j] = labels[k];
            }
            RowCosts row(*this, targets);
            for (std::size_t k = 0; k < count; ++k) {
                const double* costs = row.fill(dense[k], cut_off, [&](std::size_t j) { return gathered[k * slots + j]; });
                write_row(cells + (first + k) * columns, starts[first + k], targets, costs);
            }
            progress.advance(count);
        });
        return;
    }

    const Buckets buckets = fill_buckets(*this, searches_, targets, cut_off, workers);
    batch::run(starts.size(), workers, [&](std::size_t i) {
        const int start = dense_index(starts[i]);
        std::vector<double> best(targets.dense.size(), kInfinity);
        auto search = searches_.borrow();
        search->begin(node_count());
        seed_start(*this, start, *search);
        while (!search->done()) {
            bool useful = false;
            const std::uint32_t r = search->settle(h, Climb::from_starts, cut_off, useful);
            if (!useful) continue;
            const double d = search->distance(r);
            for (std::uint64_t b = buckets.offsets[r], e = buckets.offsets[r + 1]; b < e; ++b) {
                const Buckets::Entry& entry = buckets.entries[b];
                best[entry.slot] = std::min(best[entry.slot], d + entry.cost);
            }
        }
        search->end();
        RowCosts row(*this, targets);
        const double* costs = row.fill(start, cut_off, [&](std::size_t j) { return best[j]; });
        write_row(cells + i * columns, starts[i], targets, costs);
        progress.advance();
    });
}

namespace {

// The cheapest path found by a pair of searches: its cost and the rank where they met.
struct Meeting {
    double cost = kInfinity;
    std::uint32_t rank = UpwardSearch::kSeed;
};

// Alternates the two searches, nearer one first, until neither can improve on the best meeting.
Meeting meet(const ContractionHierarchy& h, UpwardSearch& forward, UpwardSearch& backward) {
    Meeting best;
    for (;;) {
        const bool forward_open = !forward.done() && forward.next_distance() < best.cost;
        const bool backward_open = !backward.done() && backward.next_distance() < best.cost;
        if (!forward_open && !backward_open) return best;
        const bool go_forward =
            forward_open && (!backward_open || forward.next_distance() <= backward.next_distance());
        UpwardSearch& side = go_forward ? forward : backward;
        const UpwardSearch& other = go_forward ? backward : forward;
        bool useful = false;
        const std::uint32_t r = side.settle(h, go_forward ? Climb::from_starts : Climb::to_ends, kInfinity, useful);
        const double through = side.distance(r) + other.distance(r);
        if (useful && through < best.cost) best = {through, r};
    }
}

// Seeds the backward search from the end with dense index `end`: the end itself, or the
// predecessors of a centroid end that lie inside the hierarchy.
void seed_end(const RouteIndex& index, int end, UpwardSearch& search) {
    const auto& rank = index.hierarchy.rank;
    if (!index.centroid[end]) return search.seed(rank[end], 0.0);
    index.centroid_in.for_each_arc(static_cast<std::size_t>(end), [&](int tail, double weight) {
        if (!index.centroid[tail]) search.seed(rank[tail], weight);
    });
}

// The nodes (by rank) of the arc a -> b unpacked into graph edges, a excluded, b included.
void unpack_arc(const ContractionHierarchy& h, std::uint32_t a, std::uint32_t b, std::uint32_t middle,
                std::vector<std::uint32_t>& ranks) {
    struct Pending {
        std::uint32_t from, to, middle;
    };
    auto middle_of = [](const PackedRows<HierarchyArc>& rows, std::uint32_t row, std::uint32_t other) {
        for (const HierarchyArc* arc = rows.begin(row); arc != rows.end(row); ++arc)
            if (arc->other == other) return arc->middle;
        throw std::runtime_error("route index is inconsistent: a shortcut has no arcs to unpack");
    };
    std::vector<Pending> stack{{a, b, middle}};
    while (!stack.empty()) {
        const Pending arc = stack.back();
        stack.pop_back();
        if (arc.middle == kOriginalArc) {
            ranks.push_back(arc.to);
            continue;
        }
        stack.push_back({arc.middle, arc.to, middle_of(h.upward, arc.middle, arc.to)});
        stack.push_back({arc.from, arc.middle, middle_of(h.downward, arc.middle, arc.from)});
    }
}

// The path of a meeting in ranks, from the forward seed to the backward seed.
std::vector<std::uint32_t> meeting_path(const ContractionHierarchy& h, const UpwardSearch& forward,
                                        const UpwardSearch& backward, std::uint32_t top) {
    std::vector<std::uint32_t> climb{top};  // the forward chain, top first
    for (std::uint32_t r = top; forward.parent(r) != UpwardSearch::kSeed; r = forward.parent(r))
        climb.push_back(forward.parent(r));
    std::vector<std::uint32_t> ranks{climb.back()};
    for (std::size_t k = climb.size() - 1; k > 0; --k)
        unpack_arc(h, climb[k], climb[k - 1], forward.middle(climb[k - 1]), ranks);
    for (std::uint32_t r = top; backward.parent(r) != UpwardSearch::kSeed; r = backward.parent(r))
        unpack_arc(h, r, backward.parent(r), backward.middle(r), ranks);
    return ranks;
}

}  // namespace

// Cost from dense `start` to dense `end` (both known, different); with `path`, the node ids.
double RouteIndex::pair_search(int start, int end, std::vector<int>* path) const {
    SearchPair searches(searches_, node_count());
    seed_start(*this, start, searches.forward());
    seed_end(*this, end, searches.backward());
    const Meeting met = meet(hierarchy, searches.forward(), searches.backward());
    double cost = met.cost;
    int direct_predecessor = -1;  // a centroid predecessor of a centroid end that wins
    if (centroid[end]) {
        centroid_in.for_each_arc(static_cast<std::size_t>(end), [&](int tail, double weight) {
            if (!centroid[tail]) return;
            const double via = centroid_target_cost(*this, start, tail) + weight;
            if (via < cost) {
                cost = via;
                direct_predecessor = tail;
            }
        });
    }
    if (path == nullptr || !is_path_cost(cost)) return cost;

    const int start_id = index_to_node[start], end_id = index_to_node[end];
    if (direct_predecessor >= 0) {
        *path = {start_id};
        if (direct_predecessor != start) path->push_back(index_to_node[direct_predecessor]);
        path->push_back(end_id);
        return cost;
    }
    path->clear();
    if (centroid[start]) path->push_back(start_id);
    for (std::uint32_t r : meeting_path(hierarchy, searches.forward(), searches.backward(), met.rank))
        path->push_back(index_to_node[hierarchy.node_at_rank[r]]);
    if (centroid[end]) path->push_back(end_id);
    return cost;
}

double RouteIndex::pair_cell(int start_id, int end_id, std::vector<int>* path) const {
    return matrix_cells::cell(start_id, end_id, [&] {
        const int start = dense_index(start_id), end = dense_index(end_id);
        if (end < 0) return kNoPath;
        const double cost = start < 0 ? kInfinity : pair_search(start, end, path);
        return centroid[end] ? matrix_cells::centroid_end_cost(cost) : cost;
    });
}

std::vector<double> RouteIndex::pair_costs(const std::vector<int>& starts, const std::vector<int>& ends,
                                           std::size_t workers, progress::Counter& progress) const {
    std::vector<double> costs(starts.size());
    progress.set_total(starts.size());
    batch::run(starts.size(), workers, [&](std::size_t i) {
        costs[i] = pair_cell(starts[i], ends[i], nullptr);
        progress.advance();
    });
    return costs;
}

std::pair<double, std::vector<int>> RouteIndex::shortest_path(int start, int end) const {
    if (start == end) return {0.0, {start}};
    std::vector<int> path;  // left empty when there is no path
    const double cost = pair_cell(start, end, &path);
    return {cost, std::move(path)};
}

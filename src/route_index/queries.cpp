// Answers from the hierarchy. A start climbs from itself, or, when it is a centroid, from the
// heads of its own out-edges; an end is climbed to from itself, or, when it is a centroid,
// from its predecessors. Centroids are never inside the hierarchy's paths, so no route passes
// through one.
#include <algorithm>
#include <limits>
#include <stdexcept>

#include "interface/batch_runner.h"
#include "route_index/RouteIndex.h"

namespace {

constexpr double kInfinity = std::numeric_limits<double>::infinity();
constexpr double kNoPath = -1.0;

// With this many targets per node or more (targets * kSweepTargetShare >= nodes), a sweep over
// the whole hierarchy per start beats searching from every target and scanning buckets.
constexpr std::size_t kSweepTargetShare = 16;

// How one end column reads the costs of a row's targets.
struct EndColumn {
    enum class Kind { unknown, ordinary, centroid };
    int node;
    Kind kind;
    std::size_t target;                                    // ordinary: its target slot
    std::vector<std::pair<std::size_t, double>> entries;  // centroid: (predecessor slot, edge weight)
};

// The nodes whose costs a matrix needs: the ordinary ends and the predecessors of the
// centroid ends, each once, and how every column reads them.
struct MatrixTargets {
    std::vector<int> dense;
    std::vector<EndColumn> columns;
};

// The value of one cell; `costs` holds the row's target costs, kNoPath where not reported.
double cell_value(int start, const EndColumn& end, const double* costs) {
    if (start == end.node) return 0.0;
    switch (end.kind) {
        case EndColumn::Kind::unknown:
            return kNoPath;
        case EndColumn::Kind::ordinary:
            return costs[end.target];
        case EndColumn::Kind::centroid:
            break;
    }
    if (end.entries.empty()) return kNoPath;
    double best = kInfinity;
    for (const auto& [slot, weight] : end.entries)
        if (costs[slot] != kNoPath) best = std::min(best, costs[slot] + weight);
    return best > kMaxFiniteCost ? kNoPath : best;
}

// A target's cost as a search reports it: reached within the inclusive cut-off, else kNoPath
// (an unreached target counts as +infinity, which an infinite cut-off admits).
inline double reported(double cost, double cut_off) { return cut_off >= cost ? cost : kNoPath; }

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
    for (const Link* l = index.centroid_out.begin(start); l != index.centroid_out.end(start); ++l)
        if (!index.centroid[l->first]) search.seed(rank[l->first], l->second);
}

// The cost from `start` to the centroid `target` without the hierarchy: 0 to itself, else the
// weight of a centroid start's own edge to it, else +infinity.
double centroid_target_cost(const RouteIndex& index, int start, int target) {
    if (start == target) return 0.0;
    if (start < 0 || !index.centroid[start]) return kInfinity;
    for (const Link* l = index.centroid_out.begin(start); l != index.centroid_out.end(start); ++l)
        if (l->first == target) return l->second;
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
    targets.columns.reserve(ends.size());
    for (int e : ends) {
        EndColumn column{e, EndColumn::Kind::unknown, 0, {}};
        const int d = index.dense_index(e);
        if (d >= 0 && !index.centroid[d]) {
            column.kind = EndColumn::Kind::ordinary;
            column.target = slot(d);
        } else if (d >= 0) {
            column.kind = EndColumn::Kind::centroid;
            for (const Link* l = index.centroid_in.begin(d); l != index.centroid_in.end(d); ++l)
                column.entries.emplace_back(slot(l->first), l->second);
        }
        targets.columns.push_back(std::move(column));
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
            costs_[j] = reported(cost, cut_off);
        }
        return costs_.data();
    }

private:
    const RouteIndex& index_;
    const MatrixTargets& targets_;
    std::vector<double> costs_;
};

void write_row(double* row, int start, const MatrixTargets& targets, const double* costs) {
    for (std::size_t c = 0; c < targets.columns.size(); ++c) row[c] = cell_value(start, targets.columns[c], costs);
}

// Distances from one start to every node by rank: an upward search, then one pass over the
// nodes from the top rank down that takes each node's downward arcs.
class Sweep {
public:
    const std::vector<double>& run(const RouteIndex& index, ScratchPool<UpwardSearch>& pool, int start,
                                   double cut_off) {
        const ContractionHierarchy& h = index.hierarchy;
        const std::size_t n = index.node_count();
        label_.assign(n, kInfinity);
        auto search = pool.borrow();
        search->begin(n);
        seed_start(index, start, *search);
        while (!search->done()) {
            bool useful = false;
            search->settle(h, Climb::from_starts, cut_off, useful);
        }
        for (std::uint32_t r : search->touched()) label_[r] = search->distance(r);
        search->end();
        const std::uint64_t* offsets = h.downward.offsets.data();
        const HierarchyArc* arcs = h.downward.arcs.data();
        double* label = label_.data();
        for (std::size_t r = n; r-- > 0;) {
            double best = label[r];
            for (std::uint64_t a = offsets[r], e = offsets[r + 1]; a < e; ++a)
                best = std::min(best, label[arcs[a].other] + arcs[a].weight);
            label[r] = best;
        }
        return label_;
    }

private:
    std::vector<double> label_;
};

}  // namespace

void RouteIndex::cost_matrix(const std::vector<int>& starts, const std::vector<int>& ends, double cut_off,
                             std::size_t workers, double* cells) const {
    if (starts.empty() || ends.empty()) return;
    const MatrixTargets targets = matrix_targets(*this, ends);
    const std::size_t columns = ends.size();
    const ContractionHierarchy& h = hierarchy;
    std::size_t ordinary_targets = 0;
    for (int t : targets.dense) ordinary_targets += centroid[t] ? 0 : 1;

    if (ordinary_targets * kSweepTargetShare >= node_count()) {
        batch::run(starts.size(), workers, [&](std::size_t i) {
            const int start = dense_index(starts[i]);
            Sweep sweep;
            const std::vector<double>& label = sweep.run(*this, searches_, start, cut_off);
            RowCosts row(*this, targets);
            const double* costs = row.fill(start, cut_off, [&](std::size_t j) { return label[h.rank[targets.dense[j]]]; });
            write_row(cells + i * columns, starts[i], targets, costs);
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
    for (const Link* l = index.centroid_in.begin(end); l != index.centroid_in.end(end); ++l)
        if (!index.centroid[l->first]) search.seed(rank[l->first], l->second);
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
        for (const Link* l = centroid_in.begin(end); l != centroid_in.end(end); ++l) {
            if (!centroid[l->first]) continue;
            const double via = centroid_target_cost(*this, start, l->first) + l->second;
            if (via < cost) {
                cost = via;
                direct_predecessor = l->first;
            }
        }
    }
    if (path == nullptr || !(cost < kInfinity)) return cost;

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

std::vector<double> RouteIndex::pair_costs(const std::vector<int>& starts, const std::vector<int>& ends,
                                           std::size_t workers) const {
    std::vector<double> costs(starts.size());
    batch::run(starts.size(), workers, [&](std::size_t i) {
        const int start = dense_index(starts[i]), end = dense_index(ends[i]);
        double cost;
        if (starts[i] == ends[i]) cost = 0.0;
        else if (end < 0) cost = kNoPath;
        else if (start < 0) cost = kInfinity;
        else cost = pair_search(start, end, nullptr);
        // A centroid end takes the no-path value where an ordinary end would be +infinity.
        if (end >= 0 && centroid[end] && cost > kMaxFiniteCost) cost = kNoPath;
        costs[i] = cost;
    });
    return costs;
}

std::pair<double, std::vector<int>> RouteIndex::shortest_path(int start, int end) const {
    if (start == end) return {0.0, {start}};
    const int from = dense_index(start), to = dense_index(end);
    if (from < 0 || to < 0) return {kInfinity, {}};
    std::vector<int> path;
    const double cost = pair_search(from, to, &path);
    if (!(cost < kInfinity)) return {kInfinity, {}};
    return {cost, path};
}

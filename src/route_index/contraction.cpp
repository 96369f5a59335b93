// Builds the hierarchy: nodes are contracted one by one, least important first, and every
// cheapest path through a contracted node that no witness path avoids becomes a shortcut.
#include <algorithm>
#include <functional>
#include <limits>
#include <queue>

#include "algorithms/search_scratch.h"
#include "interface/batch_runner.h"
#include "route_index/hierarchy.h"
#include "ventrel/interrupt.h"

namespace {

constexpr std::uint32_t kUnranked = std::numeric_limits<std::uint32_t>::max();

// A witness search settles at most this many nodes: a witness it misses costs a needless
// shortcut, never a wrong answer. Estimating a node's importance, which happens far more
// often than contracting it, may miss more.
constexpr int kEstimateSettleLimit = 40;
constexpr int kContractSettleLimit = 150;

// How the importance of a node is weighed: the arcs its contraction would add minus those it
// removes, how many of its neighbours are gone already (spreads contraction evenly), and how
// deep in the hierarchy it would sit (keeps upward searches short).
constexpr double kEdgeDifferenceWeight = 2.0;
constexpr double kDeletedNeighbourWeight = 1.0;
constexpr double kLevelWeight = 1.0;

struct Shortcut {
    std::uint32_t from;
    std::uint32_t to;
    double weight;
};

// The arcs among the nodes not contracted yet, both ways round. middle is as in HierarchyArc
// but a dense index until the end.
class WorkGraph {
public:
    explicit WorkGraph(const std::vector<std::vector<Link>>& rows) : out(rows.size()), in(rows.size()) {
        for (std::size_t tail = 0; tail < rows.size(); ++tail)
            for (const auto& [head, weight] : rows[tail])
                if (static_cast<std::size_t>(head) != tail && weight < kInfinity)
                    add_or_lower(static_cast<std::uint32_t>(tail), static_cast<std::uint32_t>(head), weight,
                                 kOriginalArc);
    }

    // Adds from -> to, or lowers the weight of the arc there is.
    void add_or_lower(std::uint32_t from, std::uint32_t to, double weight, std::uint32_t middle) {
        for (HierarchyArc& arc : out[from]) {
            if (arc.other != to) continue;
            if (weight < arc.weight) {
                arc = {to, middle, weight};
                for (HierarchyArc& back : in[to])
                    if (back.other == from) back = {from, middle, weight};
            }
            return;
        }
        out[from].push_back({to, middle, weight});
        in[to].push_back({from, middle, weight});
    }

    // Takes v out of its neighbours' lists; v's own lists are left to the caller.
    void detach(std::uint32_t v) {
        for (const HierarchyArc& arc : out[v]) erase_arc(in[arc.other], v);
        for (const HierarchyArc& arc : in[v]) erase_arc(out[arc.other], v);
    }

    std::vector<std::vector<HierarchyArc>> out, in;

private:
    static void erase_arc(std::vector<HierarchyArc>& arcs, std::uint32_t other) {
        for (std::size_t a = 0; a < arcs.size(); ++a) {
            if (arcs[a].other != other) continue;
            arcs[a] = arcs.back();
            arcs.pop_back();
            return;
        }
    }
};

// A Dijkstra search among the nodes not contracted yet, avoiding one node, for witnesses.
class WitnessSearch {
public:
    // Distances from `source` avoiding `avoided`, until every node of `targets` is settled,
    // or `settle_limit` nodes are, or the next lies beyond `limit`.
    void run(const WorkGraph& g, std::uint32_t source, std::uint32_t avoided, double limit, int settle_limit) {
        poll_.step();  // a build takes seconds on a large graph: Ctrl-C stops it
        const std::size_t n = g.out.size();
        for (std::uint32_t v : touched_) distance_[v] = kInfinity;
        touched_.clear();
        if (distance_.size() < n) {
            distance_.resize(n, kInfinity);
            target_stamp_.resize(n, 0);
        }
        ++stamp_;
        std::size_t pending = 0;
        for (std::uint32_t t : targets)
            if (target_stamp_[t] != stamp_) {
                target_stamp_[t] = stamp_;
                ++pending;
            }
        heap_.reset(n);
        reach(source, 0.0);
        for (int settled = 0; pending > 0 && !heap_.empty() && settled < settle_limit; ++settled) {
            const auto u = static_cast<std::uint32_t>(heap_.pop());
            const double d = distance_[u];
            if (d > limit) break;
            if (target_stamp_[u] == stamp_) --pending;
            for (const HierarchyArc& arc : g.out[u]) {
                const double nd = d + arc.weight;
                if (arc.other != avoided && nd < distance_[arc.other]) reach(arc.other, nd);
            }
        }
    }
    // An upper bound on the cheapest path found (tentative distances count: each is a path).
    double distance(std::uint32_t v) const { return distance_[v]; }

    std::vector<std::uint32_t> targets;  // set by the caller before run()

private:
    void reach(std::uint32_t v, double d) {
        if (distance_[v] == kInfinity) touched_.push_back(v);
        distance_[v] = d;
        heap_.push_or_decrease(static_cast<int>(v), d);
    }

    std::vector<double> distance_;
    std::vector<std::uint32_t> touched_;
    std::vector<std::uint32_t> target_stamp_;  // == stamp_: a target of the current run
    std::uint32_t stamp_ = 0;
    IndexHeap heap_;
    interrupt::Poll poll_;
};

// The shortcuts that contracting v needs now, as witness searches of `settle_limit` nodes find.
void find_shortcuts(const WorkGraph& g, std::uint32_t v, int settle_limit, WitnessSearch& witness,
                    std::vector<Shortcut>& shortcuts) {
    shortcuts.clear();
    for (const HierarchyArc& into : g.in[v]) {
        const std::uint32_t u = into.other;
        double longest = -1.0;
        witness.targets.clear();
        for (const HierarchyArc& from : g.out[v]) {
            if (from.other == u) continue;
            longest = std::max(longest, into.weight + from.weight);
            witness.targets.push_back(from.other);
        }
        if (witness.targets.empty()) continue;
        witness.run(g, u, v, longest, settle_limit);
        for (const HierarchyArc& from : g.out[v]) {
            const double via = into.weight + from.weight;
            if (from.other != u && !(witness.distance(from.other) <= via) && via < kInfinity)
                shortcuts.push_back({u, from.other, via});
        }
    }
}

class Contraction {
public:
    explicit Contraction(const std::vector<std::vector<Link>>& rows)
        : g_(rows), rank_(rows.size(), kUnranked), deleted_(rows.size(), 0), level_(rows.size(), 0),
          priority_(rows.size(), 0.0), seen_(rows.size(), 0), up_(rows.size()), down_(rows.size()) {}

    ContractionHierarchy run(std::size_t workers) {
        const std::size_t n = g_.out.size();
        initial_priorities(workers);
        for (std::uint32_t v = 0; v < n; ++v) queue_.push({priority_[v], v});
        WitnessSearch witness;
        std::vector<Shortcut> shortcuts;
        std::uint32_t next_rank = 0;
        while (!queue_.empty()) {
            const auto [queued, v] = queue_.top();
            queue_.pop();
            if (rank_[v] != kUnranked || queued != priority_[v]) continue;  // stale entry
            // Every contraction re-scores the nodes it touches, so the queue's order is kept
            // up to date as it goes and the node on top is taken as it is.
            rank_[v] = next_rank++;
            find_shortcuts(g_, v, kContractSettleLimit, witness, shortcuts);
            contract_node(v, shortcuts, witness);
        }
        return packed();
    }

private:
    using Entry = std::pair<double, std::uint32_t>;

    double score(std::uint32_t v, std::size_t added) const {
        const double removed = static_cast<double>(g_.in[v].size() + g_.out[v].size());
        return kEdgeDifferenceWeight * (static_cast<double>(added) - removed) +
               kDeletedNeighbourWeight * deleted_[v] + kLevelWeight * level_[v];
    }

    void initial_priorities(std::size_t workers) {
        const std::size_t n = g_.out.size();
        constexpr std::size_t kBlock = 2048;
        ScratchPool<WitnessSearch> witnesses;
        batch::run((n + kBlock - 1) / kBlock, workers, [&](std::size_t block) {
            auto witness = witnesses.borrow();
            std::vector<Shortcut> shortcuts;
            for (std::size_t v = block * kBlock, end = std::min(n, v + kBlock); v < end; ++v) {
                find_shortcuts(g_, static_cast<std::uint32_t>(v), kEstimateSettleLimit, *witness, shortcuts);
                priority_[v] = score(static_cast<std::uint32_t>(v), shortcuts.size());
            }
        });
    }

    void contract_node(std::uint32_t v, const std::vector<Shortcut>& shortcuts, WitnessSearch& witness) {
        g_.detach(v);
        up_[v].swap(g_.out[v]);
        down_[v].swap(g_.in[v]);
        std::vector<HierarchyArc>().swap(g_.out[v]);
        std::vector<HierarchyArc>().swap(g_.in[v]);
        for (const Shortcut& s : shortcuts) g_.add_or_lower(s.from, s.to, s.weight, v);

        // The neighbours' importance changed: re-score each once.
        std::vector<Shortcut> scratch;
        ++stamp_;
        for (const auto* arcs : {&up_[v], &down_[v]}) {
            for (const HierarchyArc& arc : *arcs) {
                const std::uint32_t w = arc.other;
                if (seen_[w] == stamp_) continue;
                seen_[w] = stamp_;
                ++deleted_[w];
                level_[w] = std::max(level_[w], level_[v] + 1);
                find_shortcuts(g_, w, kEstimateSettleLimit, witness, scratch);
                priority_[w] = score(w, scratch.size());
                queue_.push({priority_[w], w});
            }
        }
    }

    // The arcs kept at each contraction, by rank, with every node named by rank.
    ContractionHierarchy packed() const {
        const std::size_t n = rank_.size();
        ContractionHierarchy h;
        h.rank = rank_;
        h.node_at_rank.resize(n);
        for (std::uint32_t v = 0; v < n; ++v) h.node_at_rank[rank_[v]] = v;
        auto pack = [&](const std::vector<std::vector<HierarchyArc>>& lists, PackedRows<HierarchyArc>& rows) {
            rows.offsets.assign(1, 0);
            rows.offsets.reserve(n + 1);
            for (std::uint32_t r = 0; r < n; ++r) {
                for (HierarchyArc arc : lists[h.node_at_rank[r]]) {
                    arc.other = rank_[arc.other];
                    if (arc.middle != kOriginalArc) {
                        arc.middle = rank_[arc.middle];
                        ++h.shortcuts;
                    }
                    rows.arcs.push_back(arc);
                }
                rows.offsets.push_back(rows.arcs.size());
            }
            rows.arcs.shrink_to_fit();
        };
        pack(up_, h.upward);
        pack(down_, h.downward);
        return h;
    }

    WorkGraph g_;
    std::vector<std::uint32_t> rank_;
    std::vector<int> deleted_;
    std::vector<int> level_;
    std::vector<double> priority_;
    std::vector<std::uint32_t> seen_;
    std::uint32_t stamp_ = 0;
    std::vector<std::vector<HierarchyArc>> up_, down_;  // by dense index: the arcs kept at contraction
    std::priority_queue<Entry, std::vector<Entry>, std::greater<Entry>> queue_;
};

}  // namespace

ContractionHierarchy contract(const std::vector<std::vector<Link>>& rows, std::size_t workers) {
    return Contraction(rows).run(workers);
}

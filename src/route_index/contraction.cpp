// Builds the hierarchy in rounds. Each round takes the nodes that are less important than all
// of their neighbours (an independent set), finds the shortcuts every one of them needs, then
// contracts them together and re-scores their neighbours. Shortcuts and scores are computed
// per node on worker threads; everything that changes the graph runs on the calling thread in
// node order, so the hierarchy is the same whatever the number of threads.
#include <algorithm>
#include <limits>

#include "algorithms/heaps.h"
#include "algorithms/scratch_pool.h"
#include "runtime/batch_runner.h"
#include "route_index/hierarchy.h"
#include "runtime/interrupt.h"
#include "ventrel/types.h"

namespace {

constexpr std::uint32_t kUnranked = std::numeric_limits<std::uint32_t>::max();

// A witness search settles at most this many nodes: a witness it misses costs a needless
// shortcut, never a wrong answer. Scoring a node, which happens far more often than
// contracting it, may miss more.
constexpr int kScoreSettleLimit = 30;
constexpr int kContractSettleLimit = 200;

// How the importance of a node is weighed: the arcs its contraction would add per arc it
// removes, the same counted in graph edges (a shortcut stands for several), and how deep in
// the hierarchy it would sit, which keeps upward searches short.
constexpr double kArcQuotientWeight = 3.0;
constexpr double kEdgeQuotientWeight = 4.0;
constexpr double kLevelWeight = 0.5;

// Below this many nodes a round's searches run on the calling thread: starting workers would
// cost more than they save.
constexpr std::size_t kParallelRoundSize = 256;

// An arc among the nodes not contracted yet; middle as in HierarchyArc but a dense index.
struct WorkArc {
    std::uint32_t other;
    std::uint32_t middle;
    std::uint32_t edges;  // graph edges it stands for
    double weight;
};

struct Shortcut {
    std::uint32_t from;
    std::uint32_t to;
    std::uint32_t edges;
    double weight;
};

// The arcs among the nodes not contracted yet, both ways round.
class WorkGraph {
public:
    explicit WorkGraph(const DenseRows& rows) : out(rows.size()), in(rows.size()) {
        interrupt::Poll poll;
        for (std::size_t tail = 0; tail < rows.size(); ++tail) {
            poll.step();
            for (const auto& [head, weight] : rows[tail])
                if (static_cast<std::size_t>(head) != tail && weight < kInfinity)
                    add_or_lower({static_cast<std::uint32_t>(tail), static_cast<std::uint32_t>(head), 1, weight},
                                 kOriginalArc);
        }
    }

    // Adds the arc, or lowers the weight of the arc there is.
    void add_or_lower(const Shortcut& s, std::uint32_t middle) {
        for (WorkArc& arc : out[s.from]) {
            if (arc.other != s.to) continue;
            if (s.weight < arc.weight) {
                arc = {s.to, middle, s.edges, s.weight};
                for (WorkArc& back : in[s.to])
                    if (back.other == s.from) back = {s.from, middle, s.edges, s.weight};
            }
            return;
        }
        out[s.from].push_back({s.to, middle, s.edges, s.weight});
        in[s.to].push_back({s.from, middle, s.edges, s.weight});
    }

    // Takes v out of its neighbours' lists; v's own lists are left to the caller.
    void detach(std::uint32_t v) {
        for (const WorkArc& arc : out[v]) erase_arc(in[arc.other], v);
        for (const WorkArc& arc : in[v]) erase_arc(out[arc.other], v);
    }

    std::vector<std::vector<WorkArc>> out, in;

private:
    static void erase_arc(std::vector<WorkArc>& arcs, std::uint32_t other) {
        for (std::size_t a = 0; a < arcs.size(); ++a) {
            if (arcs[a].other != other) continue;
            arcs[a] = arcs.back();
            arcs.pop_back();
            return;
        }
    }
};

// A path from the search's source to `node` is a witness when it costs at most `bound`.
struct WitnessTarget {
    std::uint32_t node;
    double bound;
};

// A Dijkstra search among the nodes not contracted yet, for witnesses. Its tables are sized
// once and told apart from earlier runs by a generation stamp. Not a DenseSearch: it reads the
// changing work graph, passes by the blocked nodes and stops on witnesses and a settle count.
class WitnessSearch {
public:
    // Searches from `source`, passing neither `avoided` nor a node flagged in `blocked`, until
    // every target has a witness or is settled, or `settle_limit` nodes are settled, or the
    // next lies beyond `limit`.
    void run(const WorkGraph& g, const std::vector<char>& blocked, std::uint32_t source, std::uint32_t avoided,
             const std::vector<WitnessTarget>& targets, double limit, int settle_limit) {
        next_generation(g.out.size());
        pending_ = 0;
        for (const WitnessTarget& t : targets) {
            Label& label = labels_[t.node];
            bound_[t.node] = t.bound;
            pending_ += label.pending != generation_;
            label.pending = generation_;
        }
        heap_.reset(g.out.size());
        reach(source, 0.0);
        for (int settled = 0; pending_ > 0 && !heap_.empty() && settled < settle_limit; ++settled) {
            poll_.step();  // a build takes seconds on a large graph: Ctrl-C stops it
            const auto u = static_cast<std::uint32_t>(heap_.pop());
            Label& label = labels_[u];
            const double d = label.distance;
            if (d > limit) break;
            if (label.pending == generation_) {  // settled without a witness: none will come
                label.pending = 0;
                --pending_;
            }
            for (const WorkArc& arc : g.out[u]) {
                const double nd = d + arc.weight;
                if (arc.other != avoided && !blocked[arc.other] && nd < distance(arc.other)) reach(arc.other, nd);
            }
        }
    }
    // An upper bound on the cheapest path found (tentative distances count: each is a path).
    double distance(std::uint32_t v) const {
        return labels_[v].reached == generation_ ? labels_[v].distance : kInfinity;
    }

private:
    // What a run keeps for every node it visits, side by side in 16 bytes so that a visit
    // reads one cache line.
    struct Label {
        double distance = kInfinity;
        std::uint32_t reached = 0;  // == generation_: distance is this run's
        std::uint32_t pending = 0;  // == generation_: a target still without a witness
    };

    void next_generation(std::size_t n) {
        if (labels_.size() < n) {
            labels_.resize(n);
            bound_.resize(n);
        }
        if (++generation_ == 0) {  // wrapped: old stamps could collide
            std::fill(labels_.begin(), labels_.end(), Label{});
            generation_ = 1;
        }
    }
    void reach(std::uint32_t v, double d) {
        Label& label = labels_[v];
        label.reached = generation_;
        label.distance = d;
        heap_.push_or_decrease(static_cast<int>(v), d);
        if (label.pending == generation_ && d <= bound_[v]) {
            label.pending = 0;
            --pending_;
        }
    }

    std::vector<Label> labels_;
    std::vector<double> bound_;  // of the targets: the cost a witness may have
    std::uint32_t generation_ = 0;
    std::size_t pending_ = 0;
    IndexHeap heap_;
    interrupt::Poll poll_;
};

// What one thread needs to find shortcuts.
struct ShortcutFinder {
    WitnessSearch witness;
    std::vector<WitnessTarget> targets;
    std::vector<double> last_arc;  // by out-arc of the node: its head's cheapest in-arc from elsewhere
    std::vector<Shortcut> shortcuts;
};

// Fills finder.shortcuts with those that contracting v needs now, as witness searches of
// `settle_limit` nodes find, the nodes flagged in `blocked` being contracted too.
void find_shortcuts(const WorkGraph& g, const std::vector<char>& blocked, std::uint32_t v, int settle_limit,
                    ShortcutFinder& finder) {
    finder.shortcuts.clear();
    // A witness to w ends with an arc into w from a node other than v: the search need not
    // settle nodes farther than the bound minus the cheapest such arc.
    finder.last_arc.clear();
    for (const WorkArc& from : g.out[v]) {
        double cheapest = kInfinity;
        for (const WorkArc& into_head : g.in[from.other])
            if (into_head.other != v) cheapest = std::min(cheapest, into_head.weight);
        finder.last_arc.push_back(cheapest);
    }
    for (const WorkArc& into : g.in[v]) {
        const std::uint32_t u = into.other;
        double limit = -kInfinity;
        finder.targets.clear();
        for (std::size_t k = 0; k < g.out[v].size(); ++k) {
            const WorkArc& from = g.out[v][k];
            const double via = into.weight + from.weight;
            if (from.other == u || !(via < kInfinity)) continue;
            limit = std::max(limit, via - finder.last_arc[k]);
            finder.targets.push_back({from.other, via});
        }
        if (finder.targets.empty()) continue;
        finder.witness.run(g, blocked, u, v, finder.targets, limit, settle_limit);
        for (const WorkArc& from : g.out[v]) {
            const double via = into.weight + from.weight;
            if (from.other != u && via < kInfinity && !(finder.witness.distance(from.other) <= via))
                finder.shortcuts.push_back({u, from.other, into.edges + from.edges, via});
        }
    }
}

class Contraction {
public:
    Contraction(const DenseRows& rows, std::size_t workers, progress::Counter& progress)
        : g_(rows), workers_(workers), progress_(progress), rank_(rows.size(), kUnranked), level_(rows.size(), 0),
          priority_(rows.size(), 0.0), blocked_(rows.size(), 0), neighbour_mark_(rows.size(), 0),
          up_(rows.size()), down_(rows.size()) {}

    ContractionHierarchy run() {
        const std::size_t n = g_.out.size();
        std::vector<std::uint32_t> remaining(n);
        for (std::uint32_t v = 0; v < n; ++v) remaining[v] = v;
        progress_.set_total(n);
        score(remaining);
        std::uint32_t next_rank = 0;
        std::vector<std::uint32_t> chosen;
        std::vector<std::vector<Shortcut>> shortcuts;
        while (!remaining.empty()) {
            interrupt::check();
            choose_independent(remaining, chosen);
            for (std::uint32_t v : chosen) blocked_[v] = 1;
            shortcuts.resize(chosen.size());
            for_each_node(chosen.size(), [&](std::size_t k, ShortcutFinder& finder) {
                find_shortcuts(g_, blocked_, chosen[k], kContractSettleLimit, finder);
                shortcuts[k].swap(finder.shortcuts);
            });
            for (std::size_t k = 0; k < chosen.size(); ++k) {
                rank_[chosen[k]] = next_rank++;
                contract_node(chosen[k], shortcuts[k]);
            }
            for (std::uint32_t v : chosen) blocked_[v] = 0;
            progress_.advance(chosen.size());
            score(touched_neighbours(chosen));
            remaining.erase(std::remove_if(remaining.begin(), remaining.end(),
                                           [&](std::uint32_t v) { return rank_[v] != kUnranked; }),
                            remaining.end());
        }
        return packed();
    }

private:
    // Calls body(k, finder) for k below `count`, on the workers when there are many.
    template <typename Body>
    void for_each_node(std::size_t count, Body body) {
        constexpr std::size_t kBlock = 64;
        const std::size_t workers = count < kParallelRoundSize ? 1 : workers_;
        batch::run((count + kBlock - 1) / kBlock, workers, [&](std::size_t block) {
            auto finder = finders_.borrow();
            for (std::size_t k = block * kBlock, end = std::min(count, k + kBlock); k < end; ++k) body(k, *finder);
        });
    }

    // True when (priority, index) orders a before b: ties go to the lower index.
    bool before(std::uint32_t a, std::uint32_t b) const {
        return priority_[a] < priority_[b] || (priority_[a] == priority_[b] && a < b);
    }

    // The nodes of `remaining` that come before every neighbour, in the order of `remaining`.
    void choose_independent(const std::vector<std::uint32_t>& remaining, std::vector<std::uint32_t>& chosen) const {
        chosen.clear();
        for (std::uint32_t v : remaining) {
            auto first = [&](const std::vector<WorkArc>& arcs) {
                return std::all_of(arcs.begin(), arcs.end(), [&](const WorkArc& arc) { return before(v, arc.other); });
            };
            if (first(g_.out[v]) && first(g_.in[v])) chosen.push_back(v);
        }
    }

    // Scores every node of `nodes` as if it were contracted now.
    void score(const std::vector<std::uint32_t>& nodes) {
        for_each_node(nodes.size(), [&](std::size_t k, ShortcutFinder& finder) {
            const std::uint32_t v = nodes[k];
            find_shortcuts(g_, blocked_, v, kScoreSettleLimit, finder);
            priority_[v] = importance(v, finder.shortcuts);
        });
    }

    double importance(std::uint32_t v, const std::vector<Shortcut>& shortcuts) const {
        std::uint64_t removed_edges = 0, added_edges = 0;
        for (const auto* arcs : {&g_.out[v], &g_.in[v]})
            for (const WorkArc& arc : *arcs) removed_edges += arc.edges;
        for (const Shortcut& s : shortcuts) added_edges += s.edges;
        const double removed_arcs = static_cast<double>(g_.out[v].size() + g_.in[v].size());
        return kArcQuotientWeight * static_cast<double>(shortcuts.size()) / std::max(1.0, removed_arcs) +
               kEdgeQuotientWeight * static_cast<double>(added_edges) / std::max<double>(1.0, removed_edges) +
               kLevelWeight * level_[v];
    }

    void contract_node(std::uint32_t v, const std::vector<Shortcut>& shortcuts) {
        g_.detach(v);
        up_[v].swap(g_.out[v]);
        down_[v].swap(g_.in[v]);
        std::vector<WorkArc>().swap(g_.out[v]);
        std::vector<WorkArc>().swap(g_.in[v]);
        for (const Shortcut& s : shortcuts) g_.add_or_lower(s, v);
        for (const auto* arcs : {&up_[v], &down_[v]})
            for (const WorkArc& arc : *arcs) level_[arc.other] = std::max(level_[arc.other], level_[v] + 1);
    }

    // The neighbours of the nodes just contracted, each once, in the order first met.
    std::vector<std::uint32_t> touched_neighbours(const std::vector<std::uint32_t>& contracted) {
        std::vector<std::uint32_t> touched;
        for (std::uint32_t v : contracted)
            for (const auto* arcs : {&up_[v], &down_[v]})
                for (const WorkArc& arc : *arcs)
                    if (!neighbour_mark_[arc.other]) {
                        neighbour_mark_[arc.other] = 1;
                        touched.push_back(arc.other);
                    }
        for (std::uint32_t w : touched) neighbour_mark_[w] = 0;
        return touched;
    }

    // The arcs kept at each contraction, by rank, with every node named by rank.
    ContractionHierarchy packed() const {
        const std::size_t n = rank_.size();
        ContractionHierarchy h;
        h.rank = rank_;
        h.node_at_rank.resize(n);
        for (std::uint32_t v = 0; v < n; ++v) h.node_at_rank[rank_[v]] = v;
        auto pack = [&](const std::vector<std::vector<WorkArc>>& lists, PackedRows<HierarchyArc>& rows) {
            std::size_t total = 0;
            for (const auto& list : lists) total += list.size();
            rows.offsets.assign(1, 0);
            rows.offsets.reserve(n + 1);
            rows.arcs.reserve(total);
            interrupt::Poll poll;
            for (std::uint32_t r = 0; r < n; ++r) {
                poll.step();
                for (const WorkArc& arc : lists[h.node_at_rank[r]]) {
                    const bool shortcut = arc.middle != kOriginalArc;
                    rows.arcs.push_back({rank_[arc.other], shortcut ? rank_[arc.middle] : kOriginalArc, arc.weight});
                    h.shortcuts += shortcut;
                }
                rows.offsets.push_back(rows.arcs.size());
            }
        };
        pack(up_, h.upward);
        pack(down_, h.downward);
        return h;
    }

    WorkGraph g_;
    std::size_t workers_;
    progress::Counter& progress_;
    std::vector<std::uint32_t> rank_;
    std::vector<int> level_;
    std::vector<double> priority_;
    std::vector<char> blocked_;         // the nodes being contracted in this round
    std::vector<char> neighbour_mark_;  // all zero between uses
    std::vector<std::vector<WorkArc>> up_, down_;  // by dense index: the arcs kept at contraction
    ScratchPool<ShortcutFinder> finders_;
};

}  // namespace

ContractionHierarchy contract(const DenseRows& rows, std::size_t workers, progress::Counter& progress) {
    return Contraction(rows, workers, progress).run();
}

#include <algorithm>
#include <type_traits>

#include "algorithms/dense_search.h"
#include "algorithms/search_engine.h"
#include "runtime/interrupt.h"
#include "ventrel/matrix_cells.h"

namespace {

constexpr int kNoIndex = -1;

// The dense index a search stops at: none for "no target", so that a node whose id is -1 is
// searched through like any other.
int stop_index(const SearchEngine& graph, int target) {
    return target == kNoTarget ? kNoIndex : graph.dense_index(target);
}

// The path to v becomes the path to u followed by v (copied eagerly, so every node's path is
// ready without a predecessor walk).
inline void extend_path(DenseScratch& scratch, int u, int v, int v_node) {
    std::vector<int>& to_v = scratch.path(v);
    to_v = scratch.path(u);
    to_v.push_back(v_node);
}

// Over a view with negative weights a search keeps the walk behind every distance.
bool watches_walks(const DenseView& g, const OwnRow* own_row) {
    return g.negative_weights || (own_row && own_row->negative_weights);
}

// What a search does with the node it has just taken from the queue.
enum class Taken { expand, stop };

// Whether a node taken at `distance` ends a search limited by `cut_off`. The queue hands out its
// smallest distance first and only an expanded node queues more, so once the node taken lies
// beyond the cut-off every node still queued does too: none would be expanded, and the search
// would only drain the queue.
inline bool beyond(double distance, double cut_off) { return distance > cut_off; }

// Calls run(search) with the search object that fits g (with own_row's arcs in place of its row),
// its queue picked. A negative weight could take a distance below one already taken: only the
// index heap copes, and every step is then checked for closing a negative cycle; otherwise the
// bucket queue. Rows without weights weigh 1.0 an arc.
template <typename Run>
void with_search(const SearchEngine& graph, const DenseView& g, const OwnRow* own_row, DenseScratch& scratch,
                 const std::string& weight_name, Run run) {
    auto over_rows = [&](auto& tables) {
        using Tables = std::remove_reference_t<decltype(tables)>;
        if (g.arcs.weights) {
            DenseSearch<Tables> search(tables, g.arcs);
            run(search);
        } else {
            DenseSearch<Tables, true> search(tables, g.arcs);
            run(search);
        }
    };
    if (watches_walks(g, own_row)) {
        scratch.walks.reset(static_cast<std::size_t>(graph.node_count));
        DenseTables<false, true> tables(scratch, weight_name);
        over_rows(tables);
    } else {
        scratch.queue_by_buckets(g.bucket_width);
        DenseTables<true, false> tables(scratch, weight_name);
        over_rows(tables);
    }
}

// Gives every source with a dense index distance 0 and a place in the queue, calls seeded(i, id)
// for each, and stops seeding once it returns true.
template <typename Search, typename Seeded>
void seed_sources(const SearchEngine& graph, const std::vector<int>& sources, Search& search, Seeded seeded) {
    for (int s : sources) {
        int i = graph.dense_index(s);
        if (i < 0) continue;
        if (search.distance(i) != 0.0) search.seed(i, 0.0);  // a source listed again is queued once
        if (seeded(i, s)) return;
    }
}

// The settle loop of every heap search: take(u, distance) decides after each pop whether to
// expand u or stop; relaxed(u, v) runs after v's distance fell through u.
template <typename Search, typename Take, typename Relaxed>
void settle(Search& search, const OwnRow* own_row, Take take, Relaxed relaxed) {
    interrupt::Poll poll;
    while (!search.done()) {
        poll.step();
        const int u = search.take();
        if (u == Search::kStale) continue;
        const double d = search.distance(u);
        if (take(u, d) == Taken::stop) break;
        if (own_row && u == own_row->index)
            search.relax_arcs(u, d, own_row->arcs, relaxed);
        else
            search.relax_row(u, d, relaxed);
    }
}

// How a search records paths. Over non-negative weights a node's path is final once the node is
// settled, so noting the predecessor of each relaxation and building the wanted paths afterwards
// gives the same paths as copying them eagerly; over negative weights a settled node can still be
// lowered, and the paths already copied from it keep the walk they were copied with.
enum class Paths { none, eager, by_predecessor };

// Dijkstra over a view whose weights are all 1.0, done level by level: a breadth-first search,
// which needs no queue and so no DenseSearch. Each level is taken in ascending dense index, the
// order in which the heap would hand those nodes out, so costs, paths and the early stop are
// exactly those of the heap search. Only paths (the first node of a level to reach a node gives
// its path) and the stop at a target depend on that order; without them a level is taken as
// found, which spares the sorting.
void unit_weight_search(const SearchEngine& graph, const DenseView& g,
                        const std::vector<int>& sources, int target, double cut_off,
                        DenseScratch& scratch, Paths paths) {
    const bool record_paths = paths != Paths::none;
    const int* const index_to_node = graph.index_to_node.data();
    const int stop = stop_index(graph, target);
    auto& level = scratch.level;
    auto& next_level = scratch.next_level;
    level.clear();
    for (int s : sources) {
        int i = graph.dense_index(s);
        if (i < 0) continue;
        if (scratch.distance(i) != 0.0) level.push_back(i);
        scratch.set_distance(i, 0.0);
        if (record_paths) scratch.path(i) = {s};
    }
    const std::size_t rows = g.rows();
    const std::uint32_t* const offsets = g.arcs.arcs->offsets.data();
    const int* const heads = g.arcs.arcs->heads.data();
    const bool in_heap_order = record_paths || stop != kNoIndex;
    interrupt::Poll poll;
    for (double d = 0.0; !level.empty(); d += 1.0) {
        if (in_heap_order) std::sort(level.begin(), level.end());
        next_level.clear();
        const double nd = d + 1.0;
        for (int u : level) {
            poll.step();
            if (u == stop) return;
            if (d > cut_off) continue;
            if (static_cast<std::size_t>(u) >= rows) continue;
            for (std::size_t a = offsets[u], end = offsets[u + 1]; a < end; ++a) {
                const int v = heads[a];
                if (scratch.distance(v) > nd) {
                    scratch.set_distance(v, nd);
                    next_level.push_back(v);
                    // A node's distance is set once, from a node whose path is final: its
                    // predecessor gives the path the eager copy would.
                    if (paths == Paths::eager)
                        extend_path(scratch, u, v, index_to_node[v]);
                    else if (paths == Paths::by_predecessor)
                        scratch.set_predecessor(v, u);
                }
            }
        }
        level.swap(next_level);
    }
}

Paths path_recording(const DenseView& g, bool record_paths) {
    if (!record_paths) return Paths::none;
    return g.unit_weights || watches_walks(g, nullptr) ? Paths::eager : Paths::by_predecessor;
}

// The search shared by the whole family, optionally recording paths.
void dense_dijkstra(const SearchEngine& graph, const DenseView& g,
                    const std::vector<int>& sources, int target, double cut_off,
                    const std::string& weight_name, DenseScratch& scratch, Paths paths) {
    const bool record_paths = paths != Paths::none;
    if (g.unit_weights) return unit_weight_search(graph, g, sources, target, cut_off, scratch, paths);
    const int stop = stop_index(graph, target);
    const int* const index_to_node = graph.index_to_node.data();
    auto take = [&](int u, double d) {
        return u == stop || beyond(d, cut_off) ? Taken::stop : Taken::expand;
    };
    with_search(graph, g, nullptr, scratch, weight_name, [&](auto& search) {
        seed_sources(graph, sources, search, [&](int i, int s) {
            if (record_paths) scratch.path(i) = {s};
            return false;
        });
        if (paths == Paths::eager)
            settle(search, nullptr, take, [&](int u, int v) { extend_path(scratch, u, v, index_to_node[v]); });
        else if (paths == Paths::by_predecessor)
            settle(search, nullptr, take, [&](int u, int v) { scratch.set_predecessor(v, u); });
        else
            settle(search, nullptr, take, [](int, int) {});
    });
}

// The path to dense index i once the search is over.
std::vector<int>& path_of(const SearchEngine& graph, DenseScratch& scratch, Paths paths, int i) {
    if (paths == Paths::by_predecessor) return scratch.path_along_predecessors(i, graph.index_to_node.data());
    return scratch.path(i);
}

// Reached within the (inclusive) cut-off.
inline bool is_reported(double distance, double cut_off) {
    return is_path_cost(distance) && distance <= cut_off;
}

// The path routines answer a target that is also a source at once ("no target" is not a node).
bool target_is_source(const std::vector<int>& sources, int target) {
    return target != kNoTarget && std::find(sources.begin(), sources.end(), target) != sources.end();
}

// Runs the search with paths; calls emit(dense index, distance, path) per reported node in
// ascending dense index.
template <typename Emit>
void search_with_paths(const SearchEngine& graph, const DenseView& g,
                       const std::vector<int>& sources, int target, double cut_off,
                       const std::string& weight_name, Emit emit) {
    const std::size_t n = static_cast<std::size_t>(graph.node_count);
    ScratchLease scratch(graph.dense_scratch(), graph.node_count, true);
    const Paths paths = path_recording(g, true);
    dense_dijkstra(graph, g, sources, target, cut_off, weight_name, *scratch, paths);
    const auto& reached = scratch->reached_in_order(n);
    // Building and handing over a path to each of a road network's nodes takes as long as the
    // search: both passes check for Ctrl-C (or a stopped batch) as the search does.
    interrupt::Poll poll;
    // Every path is built before the first is handed over: later ones may extend it.
    for (int i : reached) {
        poll.step();
        if (is_reported(scratch->distance(i), cut_off)) path_of(graph, *scratch, paths, i);
    }
    for (int i : reached) {
        poll.step();
        if (is_reported(scratch->distance(i), cut_off)) emit(i, scratch->distance(i), std::move(scratch->path(i)));
    }
}

}  // namespace

void SearchEngine::multi_source_dijkstra_cost(const DenseView& g, const std::vector<int>& sources,
                                              const int& target, const double& cut_off,
                                              const std::string& weight_name, ReachedCosts& out) const {
    ScratchLease scratch(dense_scratch(), node_count, false);
    dense_dijkstra(*this, g, sources, target, cut_off, weight_name, *scratch, Paths::none);
    const auto& reached = scratch->reached_in_order(static_cast<std::size_t>(node_count));
    out.reserve(static_cast<std::size_t>(std::count_if(
        reached.begin(), reached.end(), [&](int i) { return is_reported(scratch->distance(i), cut_off); })));
    for (int i : reached)
        if (is_reported(scratch->distance(i), cut_off)) out.add(i, scratch->distance(i));
}

DenseCosts SearchEngine::multi_source_dijkstra_cost_threading(const DenseView& g,
                                                                 const std::vector<int>& sources,
                                                                 const int& target,
                                                                 const double& cut_off,
                                                                 const std::string& weight_name,
                                                                 DenseCosts storage) const {
    const std::size_t n = static_cast<std::size_t>(node_count);
    ScratchLease scratch(dense_scratch(), node_count, false);
    dense_dijkstra(*this, g, sources, target, cut_off, weight_name, *scratch, Paths::none);
    DenseCosts costs = std::move(storage);
    costs.clear();
    costs.reserve(scratch->reached_count());
    scratch->take_reached_in_order(n, [&](int i, double distance) {
        if (is_reported(distance, cut_off)) costs.emplace_back(i, distance);
    });
    return costs;
}

PathMap SearchEngine::multi_source_dijkstra_path(const DenseView& g,
                                                    const std::vector<int>& sources, int target,
                                                    double cut_off, std::string weight_name) const {
    if (target_is_source(sources, target)) return PathMap{{target, {target}}};
    PathMap paths;
    search_with_paths(*this, g, sources, target, cut_off, weight_name,
                      [&](std::size_t i, double, std::vector<int>&& path) {
                          paths.emplace(index_to_node[i], std::move(path));
                      });
    return paths;
}

PathMap SearchEngine::multi_source_dijkstra_path_threading(const DenseView& g,
                                                              const std::vector<int>& sources,
                                                              int target, double cut_off,
                                                              std::string weight_name) const {
    return multi_source_dijkstra_path(g, sources, target, cut_off, std::move(weight_name));
}

PathMap SearchEngine::multi_source_dijkstra_paths_to(const DenseView& g, const std::vector<int>& sources,
                                                        const std::vector<int>& ends, double cut_off,
                                                        const std::string& weight_name) const {
    // Only the ends' paths are built: over non-negative weights that walks their predecessors
    // alone, where the whole map would hold a path for every node reached.
    ScratchLease scratch(dense_scratch(), node_count, true);
    const Paths paths = path_recording(g, true);
    dense_dijkstra(*this, g, sources, kNoTarget, cut_off, weight_name, *scratch, paths);
    PathMap found;
    interrupt::Poll poll;
    for (int e : ends) {
        poll.step();
        const int i = dense_index(e);
        if (i >= 0 && is_reported(scratch->distance(i), cut_off) && !found.count(e))
            found.emplace(e, path_of(*this, *scratch, paths, i));
    }
    return found;
}

dis_and_path SearchEngine::multi_source_dijkstra(const DenseView& g,
                                                    const std::vector<int>& sources, int target,
                                                    double cut_off, std::string weight_name) const {
    dis_and_path result;
    if (target_is_source(sources, target)) {
        result.cost.emplace(target, 0.0);
        result.paths.emplace(target, std::vector<int>{target});
        return result;
    }
    search_with_paths(*this, g, sources, target, cut_off, weight_name,
                      [&](std::size_t i, double distance, std::vector<int>&& path) {
                          result.cost.emplace(index_to_node[i], distance);
                          result.paths.emplace(index_to_node[i], std::move(path));
                      });
    return result;
}

dis_and_path SearchEngine::multi_source_dijkstra_threading(const DenseView& g,
                                                              const std::vector<int>& sources,
                                                              int target, double cut_off,
                                                              std::string weight_name) const {
    return multi_source_dijkstra(g, sources, target, cut_off, std::move(weight_name));
}

RouteTree SearchEngine::single_source_tree(const DenseView& g, int source, double cut_off,
                                              const std::string& weight_name) const {
    const std::size_t n = static_cast<std::size_t>(node_count);
    const int start = dense_index(source);
    if (watches_walks(g, nullptr)) {
        // The eagerly copied paths, as multi_source_dijkstra reports them: a copy keeps the walk it
        // was made from even when a distance on it falls later, which no predecessor records.
        std::vector<RouteTree::Route> routes;
        search_with_paths(*this, g, {source}, kNoTarget, cut_off, weight_name,
                          [&](std::size_t i, double distance, std::vector<int>&& path) {
                              for (int& node : path) node = dense_index(node);
                              routes.push_back({static_cast<int>(i), distance, std::move(path)});
                          });
        return RouteTree::from_routes(start, std::move(routes), n);
    }
    ScratchLease scratch(dense_scratch(), node_count, true);
    dense_dijkstra(*this, g, {source}, kNoTarget, cut_off, weight_name, *scratch, Paths::by_predecessor);
    PagedVector<int> reported;
    for (int i : scratch->reached_in_order(n))
        if (is_reported(scratch->distance(i), cut_off)) reported.push_back(i);
    return RouteTree::from_predecessors(
        reported, start, [&](int i) { return scratch->distance(i); }, [&](int i) { return scratch->predecessor(i); },
        n);
}

bool SearchEngine::dense_path_to_target(const DenseView& g, int source, int target,
                                           const std::string& weight_name, double& cost,
                                           std::vector<int>& path) const {
    if (source == target) {
        cost = 0.0;
        path = {target};
        return true;
    }
    const int i = dense_index(target);
    if (i < 0) return false;
    ScratchLease scratch(dense_scratch(), node_count, true);
    const Paths paths = path_recording(g, true);
    dense_dijkstra(*this, g, {source}, target, kInfinity, weight_name, *scratch, paths);
    cost = scratch->distance(i);
    if (!is_reported(cost, kInfinity)) return false;
    path = std::move(path_of(*this, *scratch, paths, i));
    return true;
}

CostMap SearchEngine::target_set_costs(const DenseView& g, const std::vector<int>& sources,
                                          const std::unordered_set<int>& targets, double cut_off,
                                          const std::string& weight_name, const OwnRow* own_row) const {
    ScratchLease scratch(dense_scratch(), node_count, false);

    // Pending targets: a flag per dense index and a count give the set's early stop cheaply.
    StampedTable<char>& pending = scratch->pending;
    pending.reset(static_cast<std::size_t>(node_count));
    std::size_t pending_count = 0;
    for (int t : targets) {
        int i = dense_index(t);
        if (i >= 0 && !pending.has(i)) {
            pending.set(i, 1);
            ++pending_count;
        }
    }
    auto settled_last = [&](int i) {
        if (!pending.has(i)) return false;
        pending.erase(i);
        return --pending_count == 0;
    };

    if (pending_count != 0) {
        with_search(*this, g, own_row, *scratch, weight_name, [&](auto& search) {
            bool all_settled = false;
            seed_sources(*this, sources, search, [&](int i, int) {
                all_settled = settled_last(i);
                return all_settled;
            });
            if (all_settled) return;
            settle(search, own_row, [&](int u, double d) {
                if (beyond(d, cut_off)) return Taken::stop;
                return settled_last(u) ? Taken::stop : Taken::expand;
            }, [](int, int) {});
        });
    }

    CostMap costs;
    costs.reserve(targets.size());
    for (int t : targets) {
        const int i = dense_index(t);
        costs.emplace(t, i < 0 ? kNoPath : matrix_cells::reported(scratch->distance(i), cut_off));
    }
    return costs;
}

// The search engine: weight views of the graph store and the shortest-path routines.
// Routines take their views and arguments explicitly and keep all working data local, so
// any number of them may run at once on worker threads while the graph is left unchanged.
#pragma once

#include <cstdint>
#include <memory>
#include <set>
#include <string>
#include <unordered_set>
#include <utility>
#include <vector>

#include "algorithms/route_tree.h"
#include "algorithms/dense_scratch.h"
#include "algorithms/dense_search.h"
#include "algorithms/scratch_pool.h"
#include "algorithms/view_cache.h"
#include "graph/graph_store.h"
#include "runtime/interrupt.h"

// A weight view handed to a search: either a structure maintained by the graph store
// (borrowed, never copied) or one built for the request (owned by the holder).
template <typename View>
using ViewRef = std::shared_ptr<const View>;

// Candidate paths of the k-shortest-paths search: a min-heap on (cost, node sequence)
// that refuses a path while an equal one is waiting.
struct PathBuffer {
    // False when the path is already waiting (it keeps the cost it was queued with).
    bool push(double cost, const std::vector<int>& path);
    std::vector<int> pop();  // not when empty
    bool empty() const { return heap.empty(); }

    std::vector<std::pair<double, std::vector<int>>> heap;
    std::set<std::vector<int>> queued_paths;
};

// Takes the costs of one search: their number first, then each (dense index, cost).
class ReachedCosts {
public:
    virtual void reserve(std::size_t count) = 0;
    virtual void add(int dense_index, double cost) = 0;

protected:
    ~ReachedCosts() = default;
};

// Dense rows packed row after row (same rows, same order within each row), so the searches'
// inner loop reads contiguous memory instead of one vector per row.
struct DenseView {
    DenseView() : arcs(PackedDenseRows::empty()) {}
    // Over packed rows, sharing their arrays: a full weight's view and its store hold one copy.
    explicit DenseView(const PackedDenseRows& rows);
    explicit DenseView(const DenseRows& rows) : DenseView(PackedDenseRows::pack(rows)) {}
    // The hop-count view over the arcs of `topology`, shared rather than copied.
    explicit DenseView(std::shared_ptr<const DenseTopology> topology) { arcs.arcs = std::move(topology); }
    std::size_t rows() const { return arcs.rows(); }

    PackedDenseRows arcs;  // without weights when every arc weighs 1.0
    bool unit_weights = true;       // every weight is exactly 1.0: searches may go level by level
    bool negative_weights = false;  // some weight below 0: searches watch for negative cycles
    // Bucket width of the searches' bucket queue (BucketQueue): a small part of a typical weight,
    // so that most arcs lead a few hundred buckets on. It affects speed only.
    double bucket_width = 1.0;
};

// The edges of one weight name by dense index, for the bidirectional searches: row i lists the
// arcs of node index_to_node[i]; a node without edges in the view has an empty row, or none past
// the last. The arrays are the view's own, or a dense view's that lists the same arcs.
struct IndexedView {
    bool has_row(int i) const { return arcs.has_row(static_cast<std::size_t>(i)); }

    PackedDenseRows arcs = PackedDenseRows::empty();  // every weight kept, 1.0s too
    std::string weight_name;  // the weight the view was built from, for messages
    bool negative_weights = false;  // some weight below 0: searches watch for negative cycles
};

// The out-arcs of one node that replace its row of a view for one search: a centroid start of
// the cost matrix leaves by its own out-edges, which no other start may use.
struct OwnRow {
    int index = -1;  // dense index of the node, -1 for none
    std::vector<DenseArc> arcs;
    bool negative_weights = false;
};

// The forward and reverse views of one weight name, for the bidirectional searches.
struct RouteViews {
    IndexedView forward;
    IndexedView reverse;
    // Every weight finite and not negative, and so is their total: no cost sum overflows, and a
    // distance in the whole graph bounds from below the cost of any path in a part of it.
    bool bounded_weights = false;
};

class SearchEngine : public GraphStore {
public:
    // ---- weight views ----
    // The successors (rows by start) or predecessors (rows by end) of every node under a weight
    // name, for the bidirectional searches.
    IndexedView edge_view(const std::string& weight_name, RowsBy rows) const;
    // The successors under a weight name; the arrays of the name's dense view when it lists the
    // same arcs.
    IndexedView forward_edge_view(const std::string& weight_name) const;
    // Every ordinary edge with weight 1.0; kept until the graph next changes.
    ViewRef<DenseView> get_not_full_weight_map() const;
    // The dense view of a full weight name, else the unit-weight view (hop counts).
    ViewRef<DenseView> dense_view_for(const std::string& weight_name) const;
    // Forward and reverse views of a weight name re-indexed for the bidirectional searches;
    // kept until the graph next changes.
    ViewRef<RouteViews> route_views(const std::string& weight_name) const;
    // Sum of the first matching edge weight of each step; throws out_of_range for a step
    // whose tail has no list in g.
    double calculate_path_length(const IndexedView& g, const std::vector<int>& path,
                                 const std::string& weight_name) const;

    // ---- multi-source Dijkstra family (dense views) ----
    // Hands the reported costs to `out` straight from the search's tables, in ascending dense
    // index (the order in which the nodes were numbered): no list of them in between.
    void multi_source_dijkstra_cost(const DenseView& g, const std::vector<int>& sources, const int& target,
                                    const double& cut_off, const std::string& weight_name,
                                    ReachedCosts& out) const;
    // `storage`: a vector whose memory the result may take over instead of allocating its own.
    DenseCosts multi_source_dijkstra_cost_threading(const DenseView& g,
                                                    const std::vector<int>& sources,
                                                    const int& target, const double& cut_off,
                                                    const std::string& weight_name,
                                                    DenseCosts storage = {}) const;
    PathMap multi_source_dijkstra_path(const DenseView& g, const std::vector<int>& sources,
                                       int target, double cut_off, std::string weight_name) const;
    PathMap multi_source_dijkstra_path_threading(const DenseView& g,
                                                 const std::vector<int>& sources, int target,
                                                 double cut_off, std::string weight_name) const;
    // The entries of multi_source_dijkstra_path (no target) for the given ends only.
    PathMap multi_source_dijkstra_paths_to(const DenseView& g, const std::vector<int>& sources,
                                           const std::vector<int>& ends, double cut_off,
                                           const std::string& weight_name) const;
    dis_and_path multi_source_dijkstra(const DenseView& g, const std::vector<int>& sources,
                                       int target, double cut_off, std::string weight_name) const;
    dis_and_path multi_source_dijkstra_threading(const DenseView& g,
                                                 const std::vector<int>& sources, int target,
                                                 double cut_off, std::string weight_name) const;

    // What multi_source_dijkstra from {source} without a target reports, as a tree: the same
    // costs, and the same paths once rebuilt. Nodes are by dense index.
    RouteTree single_source_tree(const DenseView& g, int source, double cut_off,
                                 const std::string& weight_name) const;

    // The cost and path to target that multi_source_dijkstra from {source} reports, built for the
    // target alone; false when it reports none.
    bool dense_path_to_target(const DenseView& g, int source, int target, const std::string& weight_name,
                              double& cost, std::vector<int>& path) const;

    // ---- target-set cost search ----
    // One entry per target: its cost, or -1.0 beyond cut_off / without a dense index; the row of
    // own_row->index (when given) replaced for this search.
    CostMap target_set_costs(const DenseView& g, const std::vector<int>& sources,
                             const std::unordered_set<int>& targets, double cut_off,
                             const std::string& weight_name, const OwnRow* own_row) const;

    // ---- bidirectional Dijkstra (reverse view first) ----
    dis_and_path bidirectional_dijkstra(const IndexedView& reverse_view,
                                        const IndexedView& forward_view,
                                        const std::vector<int>& sources, int target,
                                        double cut_off) const;
    dis_and_path bidirectional_dijkstra_ignore(const IndexedView& reverse_view,
                                               const IndexedView& forward_view,
                                               const std::vector<int>& sources, int target,
                                               double cut_off, const std::set<int>& ignored_nodes,
                                               const std::set<std::pair<int, int>>& ignored_edges) const;
    // Cost and path of the cheapest source->target path; throws runtime_error otherwise.
    std::pair<double, std::vector<int>> single_source_to_target(int source, int target,
                                                                const std::string& weight_name) const;

    // ---- k shortest simple paths ----
    std::vector<std::vector<int>> shortest_simple_paths_few(int source, int target, int k,
                                                            const std::string& weight_name) const;

    // The trajectory class's route caches (start node -> search).
    RouteCache global_cache;
    RouteCache temp_cache;

    // Working tables of the searches, lent to one search at a time.
    ScratchPool<DenseScratch>& dense_scratch() const { return dense_scratch_; }
    ScratchPool<BidirectionalScratch>& route_scratch() const { return route_scratch_; }
    // Keeps one free set of each kind of working tables: for the end of a batch on several threads.
    void drop_spare_tables() const {
        dense_scratch_.keep_one_free();
        route_scratch_.keep_one_free();
    }

protected:
    // Rows by dense index of the ordinary edges (edge_map), each edge weighing weight_of(attrs).
    template <typename WeightOf>
    DenseRows ordinary_edge_rows(WeightOf weight_of) const {
        DenseRows rows(static_cast<std::size_t>(node_count) + 1);
        interrupt::Poll poll;  // long on a large network
        for (const auto& [tail, heads] : edge_map) {
            poll.step();
            // A key without edges may be no node at all (calc_global_cache inserts its start ids).
            if (heads.empty()) continue;
            auto& row = rows[node_to_index.at(tail)];
            for (const auto& [head, attrs] : heads) row.emplace_back(node_to_index.at(head), weight_of(attrs));
        }
        return rows;
    }

    // Cost-matrix views of starts without centroids, by weight name.
    mutable ViewCache<std::string, DenseView> matrix_views_;

private:
    void check_endpoints_in_graph(int source, int target) const;
    dis_and_path bidirectional_search(const IndexedView& reverse_view, const IndexedView& forward_view,
                                      const std::vector<int>& sources, int target, double cut_off,
                                      const std::set<int>* ignored_nodes,
                                      const std::set<std::pair<int, int>>* ignored_edges) const;

    static constexpr int kHopCounts = -1;  // the key of the hop-count view in dense_views_
    mutable ViewCache<int, DenseView> dense_views_;  // key: full weight position, or kHopCounts
    mutable ViewCache<std::string, RouteViews> route_views_;
    mutable ScratchPool<DenseScratch> dense_scratch_;
    mutable ScratchPool<BidirectionalScratch> route_scratch_;
};

// Drops a graph's spare working tables when a batch on several threads ends, however it ends.
class SpareTablesDropped {
public:
    explicit SpareTablesDropped(const SearchEngine& graph) : graph_(graph) {}
    SpareTablesDropped(const SpareTablesDropped&) = delete;
    SpareTablesDropped& operator=(const SpareTablesDropped&) = delete;
    ~SpareTablesDropped() { graph_.drop_spare_tables(); }

private:
    const SearchEngine& graph_;
};

// The graph store: nodes, edges with named weights, the dense node numbering and the
// per-weight adjacency structures that the search engine reads without rebuilding.
#pragma once

#include <algorithm>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "runtime/heap_release.h"
#include "ventrel/types.h"

namespace state_io {
class Writer;
class Reader;
}  // namespace state_io

class GraphStore : private ReleasesHeapWhenGone {
public:
    GraphStore() = default;
    // Each object is destroyed through the holder of its own class. A large graph hands its
    // memory back to the system once its stores are gone.
    ~GraphStore() { release_heap_when_gone(std::max(link_count, node_count) >= kReleasedHeapSize); }
    GraphStore(const GraphStore&) = delete;
    GraphStore& operator=(const GraphStore&) = delete;

    // Adds start->end unless that edge exists; an existing edge keeps its first attributes.
    void basic_add_edge(int start, int end, AttributeMap attrs);
    // Removes start->end from whichever store holds it; silent when absent.
    void basic_remove_edge(int start, int end);
    // What marking a node as a centroid did: only an existing node that is no centroid yet is marked.
    enum class CentroidMarking { marked, no_such_node, already_centroid };
    // Marks an existing node as a centroid and moves its edges to the centroid stores.
    CentroidMarking basic_set_centroid(int node);
    // Edges of one call, in the order they are to be added.
    struct EdgeBatch {
        std::vector<int> starts;
        std::vector<int> ends;
        std::vector<AttributeMap> attrs;

        std::size_t size() const { return starts.size(); }
        void add(int start, int end, AttributeMap edge_attrs) {
            starts.push_back(start);
            ends.push_back(end);
            attrs.push_back(std::move(edge_attrs));
        }
    };
    // Adds the edges in order, leaving the store exactly as basic_add_edge would edge by edge. An
    // empty store is filled in one pass (bulk_fill.cpp); on any other the edges go one by one.
    void add_edge_batch(EdgeBatch batch);

    // The store's logical content, written and read back in a fixed order (graph_state.cpp).
    // read_state fills a new, empty store and raises state_io::StateError for bytes that are not
    // a consistent store.
    void write_state(state_io::Writer& out) const;
    void read_state(state_io::Reader& in);

    // True when the node's "centroid_" attribute is exactly 1.0; never inserts.
    bool is_centroid(int node) const;
    // The attributes of the ordinary edge start->end (in edge_map), or null; never inserts.
    const AttributeMap* ordinary_edge(int start, int end) const;
    // Dense index of a node, or -1; never inserts.
    int dense_index(int node) const {
        auto it = node_to_index.find(node);
        return it == node_to_index.end() ? -1 : it->second;
    }
    // Position of a full weight name whose maintained structures hold exactly the current
    // edges (its count equals link_count), or -1: a name that fell behind is not used.
    int full_weight_position(const std::string& name) const;
    // True when the dense rows of the full weight at position k (from full_weight_position) list
    // the ordinary edges (edge_map) and no other: a centroid's edges added after its marking are
    // listed there too. Walks the rows of both.
    bool full_weight_rows_are_ordinary(int k) const;
    // True when no current edge carries the name.
    bool carried_by_no_edge(const std::string& name) const;
    // The names some current edge carries, in alphabetical order.
    std::vector<std::string> carried_weight_names() const;
    // Changes whenever the edges, their stores or the key set of edge_map change; views
    // built from edge_map stay valid while it is unchanged.
    std::uint64_t edit_epoch() const { return edit_epoch_; }

    // Marks one of the graph's own calls as reading it, for as long as it lives: every change to
    // the graph is refused meanwhile, whatever thread asks. Such a call may run Python code as it
    // goes (signal handlers, conversions), and another Python thread may run while it does.
    class ReadingCall {
    public:
        explicit ReadingCall(const GraphStore& graph) : graph_(graph) { ++graph_.reading_calls_; }
        ~ReadingCall() { --graph_.reading_calls_; }
        ReadingCall(const ReadingCall&) = delete;
        ReadingCall& operator=(const ReadingCall&) = delete;

    private:
        const GraphStore& graph_;
    };

    EdgeStore edge_map;
    EdgeStore centroid_out_edges;
    EdgeStore centroid_in_edges;
    // Per node, by dense index (every node has one from its first edge on): its attributes, the
    // nodes of its edges in (empty for none), and the number of its edges out. The nodes of its
    // edges out are the heads of its rows in the stores (edge_rows by start lists them).
    std::vector<AttributeMap> node_attrs;
    int link_count = 0;
    std::vector<NeighbourSet> in_neighbors;
    std::vector<std::uint32_t> out_degree;
    std::vector<std::string> full_weight_names;
    boost::unordered_flat_map<WeightId, int> weight_name_counts;  // edges carrying each name
    int node_count = 0;
    std::vector<int> index_to_node;
    NodeMap<int> node_to_index;
    std::vector<DenseAdjacency> full_weight_dense_adj;

    bool has_node(int node) const { return node_to_index.count(node) != 0; }

    // Every current edge once, packed by the dense index of one end: row i lists (dense index of
    // the other end, the edge's `name` value or `fallback`). The ordinary edges only, or those of
    // centroids too; rows by start (successors) or by end (predecessors). A full weight name's
    // forward and reverse adjacency are the rows of every edge by start and by end. There are
    // node_count rows, each weight kept (1.0s too).
    using EdgeRows = PackedDenseRows;
    enum class EdgeSet { ordinary, all };
    enum class RowsBy { start, end };
    EdgeRows edge_rows(WeightId name, double fallback, EdgeSet edges, RowsBy rows) const;

    // Calls visit(start_index, end_index, attrs) once for every edge of the set: the ordinary
    // edges first, then those of centroids.
    template <typename Visit>
    void for_each_edge(EdgeSet edges, Visit visit) const {
        // Rows are keyed by node id: a row's own node is looked up once, not once per edge.
        auto each_edge_of = [this, &visit](const EdgeStore& store, RowsBy owner_is) {
            for (const auto& [owner, row] : store) {
                // A key without edges may be no node at all (calc_global_cache inserts its start ids).
                if (row.empty()) continue;
                const int i = node_to_index.at(owner);
                for (const auto& [other, attrs] : row) {
                    const int j = node_to_index.at(other);
                    if (owner_is == RowsBy::start) {
                        visit(i, j, attrs);
                    } else if (!in_both_centroid_stores(other, owner)) {
                        visit(j, i, attrs);
                    }
                }
            }
        };
        each_edge_of(edge_map, RowsBy::start);
        if (edges == EdgeSet::ordinary) return;
        each_edge_of(centroid_out_edges, RowsBy::start);
        each_edge_of(centroid_in_edges, RowsBy::end);
    }

    // Looks a node up in edge_map, creating an empty entry when absent (and noting the edit).
    EdgeRow& edge_map_entry(int node);
    // Throws runtime_error while one of the graph's calls reads it (ReadingCall), or while the stop
    // check runs inside one of our calls on this thread: a change now could corrupt that read.
    void refuse_changes_while_reading() const;

protected:
    void note_edit() { ++edit_epoch_; }

private:
    // True when nothing was ever added, looked up or marked: a batch may fill it in one pass.
    bool is_empty_store() const;
    void fill_empty_store(EdgeBatch& batch);
    static bool marks_centroid(const AttributeMap& node_attributes);
    // Appends a name to full_weight_names with empty structures.
    void add_full_weight_name(WeightId name);
    // The node's dense index, handing out the next one on first sight.
    int assign_dense_index(int node);
    // Position of a name in full_weight_names, current or not, or -1.
    int full_weight_slot(WeightId name) const;
    // True when every current edge carries the name.
    bool carried_by_every_edge(WeightId name) const;
    void record_full_weights(int start_index, int end_index, const AttributeMap& attrs);
    // After a removal lowered link_count: names now carried by every edge get complete structures.
    void complete_full_weights(const AttributeMap& removed);
    // Raises state_io::StateError unless the loaded content is a store that edits could have made:
    // counts, neighbour sets, centroid stores and dense rows agree with the edges (graph_state.cpp).
    void check_loaded_content() const;
    void check_loaded_dense_rows(std::size_t k) const;
    void clear_full_weight(std::size_t k);
    // Fills name k's dense rows from the ordinary edges, as centroid marking leaves them.
    void rebuild_full_weight(std::size_t k);
    // The attributes of start->end in whichever store holds it, or null.
    const AttributeMap* stored_attributes(int start, int end) const;
    // True for an edge added between two centroids, which sits in both centroid stores.
    bool in_both_centroid_stores(int start, int end) const;

    std::vector<WeightId> full_weight_ids_;  // the interned full_weight_names, position by position
    std::uint64_t edit_epoch_ = 0;
    // Calls reading the graph now (ReadingCall); changed and read by the calling thread only (the
    // embedding program serialises its calls: the module holds the interpreter lock through each).
    mutable int reading_calls_ = 0;
};

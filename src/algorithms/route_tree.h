// Single-source search results kept for later look-ups (the trajectory class's route caches), in
// compact form: the tree the search's paths form and the cost of every node it reports. A path
// is rebuilt from the tree when it is read.
#pragma once

#include <cassert>
#include <cstddef>
#include <stdexcept>
#include <unordered_map>
#include <utility>
#include <vector>

// The tree of one search's paths. A row is a vertex of the tree: a node (by dense index) and the
// row its path comes through. Rows of the nodes the search reports (its keys) come first; rows
// that only carry paths follow (the search's own path to a node whose answer was replaced, or a
// path that an eager copy kept while the node's distance fell later).
// Rows hold dense indices, which a graph never changes or reuses: a tree stays valid however the
// graph is edited afterwards, and nodes numbered after it was made are simply not in it.
class RouteTree {
public:
    static constexpr int kNone = -1;  // no row; the parent of the start's row

    // One row of a tree being built: rows refer to their parents by position in the list.
    struct Vertex {
        int index;  // dense index of the node
        int parent;  // position of the row the path comes through, or kNone for the start
        bool key;    // the search reports this node, at `cost`, with this row's path
        double cost;
    };
    // One reported node with the path the search gave it (start first, the node last).
    struct Route {
        int index;
        double cost;
        std::vector<int> path;  // dense indices
    };

    RouteTree() = default;
    // The tree of a search whose every path is its predecessor's path and one more node, as over
    // non-negative weights: `reported` lists the reported dense indices ascending (the start's
    // among them); distance(i) is i's cost and predecessor(i) the node i was reached from.
    // Indices are below `node_count`. Throws logic_error when a predecessor is not reported.
    template <typename Indices, typename DistanceOf, typename PredecessorOf>
    static RouteTree from_predecessors(const Indices& reported, int start, DistanceOf distance,
                                       PredecessorOf predecessor, std::size_t node_count);
    // The tree of routes given with their whole paths, which share what they have in common.
    // Throws invalid_argument for a path that does not run from `start` to its node, or a node
    // listed twice.
    static RouteTree from_routes(int start, std::vector<Route> routes, std::size_t node_count);
    // Throws invalid_argument unless the vertices form one tree rooted at `start` over indices
    // below `node_count`, with at most one key per node (an empty list: an empty tree).
    static RouteTree from_vertices(int start, std::vector<Vertex> vertices, std::size_t node_count);
    // The rows as vertices, keys first: from_vertices gives the tree back.
    std::vector<Vertex> vertices() const;

    // Answers the nodes in `direct` (dense index -> cost, each index once) with the cost given and
    // the path [start, node]; the paths that went through such a node keep going the search's way.
    // `start` is the dense index the tree grew from (a direct route needs it even in an empty tree).
    void set_direct_routes(int start, const std::vector<std::pair<int, double>>& direct);

    // The row of a reported node, or kNone (also for an index this tree never knew).
    int key_row(int index) const;
    // Each of these takes a row of this tree (cost: a key row).
    double cost(int row) const {
        assert(is_row(row) && static_cast<std::size_t>(row) < key_rows_);
        return cost_[static_cast<std::size_t>(row)];
    }
    int parent(int row) const {
        assert(is_row(row));
        return parent_[static_cast<std::size_t>(row)];
    }
    int index_of(int row) const {
        assert(is_row(row));
        const auto r = static_cast<std::size_t>(row);
        if (r >= key_rows_) return extra_index_[r - key_rows_];
        return by_index_ ? row : key_index_[r];
    }
    // The row of the second node on the path to `row`; kNone for the start's row.
    int second_row(int row) const;
    // The path to `row` as node ids, start first.
    std::vector<int> path(int row, const std::vector<int>& index_to_node) const;

    std::size_t rows() const { return parent_.size(); }
    std::size_t keys() const { return keys_; }

private:
    // A present row of a node in the by-index layout has a parent; an absent one has this.
    static constexpr int kAbsent = -2;
    // Whether rows by dense index (12 bytes a node of the graph) take less room than rows of the
    // keys alone (16 bytes a key: its index too).
    static bool by_index_is_smaller(std::size_t keys, std::size_t node_count) { return 3 * node_count <= 4 * keys; }
    // A row in use: in range, and in the by-index layout not an absent node's.
    bool is_row(int row) const {
        const auto r = static_cast<std::size_t>(row);
        return row >= 0 && r < parent_.size() && parent_[r] != kAbsent;
    }
    // The row of the start's path, or kNone in an empty tree.
    int root_row(int start) const;
    // Whether a node has a key row, or one waiting for it (rows by index).
    bool has_key_row(int index) const;
    // This tree with a row for the start and a key row [start, node] for each node in `direct`
    // without one, laid out anew.
    RouteTree with_rows_for(int start, const std::vector<std::pair<int, double>>& direct) const;

    // Rows 0 .. key_rows_-1 are keys, by dense index (by_index_: row i is index i, absent when its
    // parent is kAbsent) or in key_index_'s ascending order; the rest carry paths only.
    bool by_index_ = false;
    std::size_t node_count_ = 0;  // bound of the indices: the graph's node count when made
    std::size_t key_rows_ = 0;
    std::size_t keys_ = 0;
    std::vector<double> cost_;       // per key row
    std::vector<int> parent_;        // per row
    std::vector<int> key_index_;     // per key row unless by_index_
    std::vector<int> extra_index_;   // per row after the keys
};

// Cached searches by start node id. Emptying or destroying a cache that held many rows hands the
// freed pages back to the system: the trees are large blocks that would otherwise stay resident.
class RouteCache {
public:
    RouteCache() = default;
    RouteCache(const RouteCache&) = delete;
    RouteCache& operator=(const RouteCache&) = delete;
    ~RouteCache() { clear(); }

    // The tree of a start node, or null; never inserts.
    const RouteTree* find(int start) const {
        auto it = trees_.find(start);
        return it == trees_.end() ? nullptr : &it->second;
    }
    bool contains(int start) const { return trees_.count(start) != 0; }
    // Stores the tree of a start node in place of any it had.
    void put(int start, RouteTree tree);
    void clear();
    std::size_t size() const { return trees_.size(); }
    const std::unordered_map<int, RouteTree>& trees() const { return trees_; }

private:
    std::unordered_map<int, RouteTree> trees_;
    std::size_t rows_ = 0;  // held by all trees
};

template <typename Indices, typename DistanceOf, typename PredecessorOf>
RouteTree RouteTree::from_predecessors(const Indices& reported, int start, DistanceOf distance,
                                       PredecessorOf predecessor, std::size_t node_count) {
    RouteTree tree;
    tree.node_count_ = node_count;
    tree.keys_ = reported.size();
    if (tree.keys_ == 0) return tree;
    tree.by_index_ = by_index_is_smaller(tree.keys_, node_count);
    tree.key_rows_ = tree.by_index_ ? node_count : tree.keys_;
    tree.parent_.assign(tree.key_rows_, tree.by_index_ ? kAbsent : kNone);
    tree.cost_.assign(tree.key_rows_, 0.0);
    if (!tree.by_index_) tree.key_index_.assign(reported.begin(), reported.end());
    auto row_of = [&](std::size_t k) { return tree.by_index_ ? static_cast<std::size_t>(reported[k]) : k; };
    // Every reported node has its row before the first parent is looked up.
    for (std::size_t k = 0; k < tree.keys_; ++k) {
        tree.parent_[row_of(k)] = kNone;
        tree.cost_[row_of(k)] = distance(reported[k]);
    }
    for (std::size_t k = 0; k < tree.keys_; ++k) {
        if (reported[k] == start) continue;
        const int parent = tree.key_row(predecessor(reported[k]));
        if (parent == kNone) throw std::logic_error("a path leaves the search's tree");
        tree.parent_[row_of(k)] = parent;
    }
    if (tree.key_row(start) == kNone) throw std::logic_error("a search's tree without its start");
    return tree;
}

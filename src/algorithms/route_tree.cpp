/*
 * Turns search results into parent-linked rows and rebuilds paths by climbing them. Whole routes
 * are first merged into a list of vertices by shared prefix; from_vertices then checks any such
 * list, picks one of two row layouts and translates list positions into row numbers. Direct routes
 * are applied to a finished tree in place where rows allow it, otherwise by exporting the vertices
 * and building the tree again. The cache keeps a running total of rows next to its map, so every
 * change to the map has to adjust both.
 */
#include "algorithms/route_tree.h"

#include <algorithm>
#include <cstdint>

#include "runtime/heap_release.h"

namespace {

// Throws invalid_argument unless every parent lies in the list and every chain of parents ends
// at a root, without coming round to a row it passed.
void require_no_cycle(const std::vector<RouteTree::Vertex>& vertices) {
    // Each vertex moves from unvisited to on_chain to done and is pushed once, so the whole check
    // is linear in the list.
    enum : char { unvisited, on_chain, done };
    std::vector<char> state(vertices.size(), unvisited);
    std::vector<int> chain;
    for (std::size_t v = 0; v < vertices.size(); ++v) {
        int x = static_cast<int>(v);
        while (x != RouteTree::kNone && state[static_cast<std::size_t>(x)] == unvisited) {
            state[static_cast<std::size_t>(x)] = on_chain;
            chain.push_back(x);
            x = vertices[static_cast<std::size_t>(x)].parent;
        }
        // Earlier chains are already marked done, so on_chain can only mean a row of the current
        // chain. With parents {1, 0}, the walk from 0 passes 1 and meets 0 again, and throws.
        if (x != RouteTree::kNone && state[static_cast<std::size_t>(x)] == on_chain)
            throw std::invalid_argument("a cached path goes round in a loop");
        for (int c : chain) state[static_cast<std::size_t>(c)] = done;
        chain.clear();
    }
}

}  // namespace

RouteTree RouteTree::from_vertices(int start, std::vector<Vertex> vertices, std::size_t node_count) {
    RouteTree tree;
    tree.node_count_ = node_count;
    if (vertices.empty()) return tree;
    const std::size_t count = vertices.size();
    std::size_t roots = 0;
    for (const Vertex& v : vertices) {
        if (v.index < 0 || static_cast<std::size_t>(v.index) >= node_count)
            throw std::invalid_argument("a cached path holds a node outside the graph's numbering");
        if (v.parent < kNone || (v.parent != kNone && static_cast<std::size_t>(v.parent) >= count))
            throw std::invalid_argument("a cached path points outside its table");
        if (v.parent == kNone) {
            if (v.index != start) throw std::invalid_argument("a cached path does not begin at its start node");
            ++roots;
        }
    }
    if (roots != 1) throw std::invalid_argument("a cached search has no single start");
    // Runs after the range checks because it follows parents as subscripts. One root and no loop
    // together mean that every row hangs from the start.
    require_no_cycle(vertices);

    std::vector<int> keys, extras;  // positions in `vertices`
    for (std::size_t v = 0; v < count; ++v) (vertices[v].key ? keys : extras).push_back(static_cast<int>(v));
    // Sorting puts duplicate keys side by side for the check below and gives key_index_ the
    // ascending order that key_row's binary search relies on.
    std::sort(keys.begin(), keys.end(), [&](int a, int b) { return vertices[a].index < vertices[b].index; });
    for (std::size_t k = 1; k < keys.size(); ++k)
        if (vertices[keys[k]].index == vertices[keys[k - 1]].index)
            throw std::invalid_argument("a cached search reports a node twice");

    tree.keys_ = keys.size();
    // With 100 nodes, 75 keys give 300 <= 300 and rows by index; 74 keys give 300 > 296 and the
    // compact layout.
    tree.by_index_ = by_index_is_smaller(tree.keys_, node_count);
    tree.key_rows_ = tree.by_index_ ? node_count : tree.keys_;
    std::vector<int> row_of(count);
    for (std::size_t k = 0; k < keys.size(); ++k)
        row_of[keys[k]] = tree.by_index_ ? vertices[keys[k]].index : static_cast<int>(k);
    // Extras are numbered from key_rows_, not from the key count, because rows by index also
    // include the absent nodes.
    for (std::size_t e = 0; e < extras.size(); ++e) row_of[extras[e]] = static_cast<int>(tree.key_rows_ + e);

    tree.parent_.assign(tree.key_rows_ + extras.size(), kAbsent);
    tree.cost_.assign(tree.key_rows_, 0.0);
    if (!tree.by_index_) tree.key_index_.reserve(keys.size());
    tree.extra_index_.reserve(extras.size());
    for (int k : keys) {
        if (!tree.by_index_) tree.key_index_.push_back(vertices[k].index);
        tree.cost_[static_cast<std::size_t>(row_of[k])] = vertices[k].cost;
    }
    for (int e : extras) tree.extra_index_.push_back(vertices[e].index);
    for (std::size_t v = 0; v < count; ++v) {
        const int parent = vertices[v].parent;
        // Parents arrive as list positions and are stored as rows, so row_of must be complete
        // before this loop.
        tree.parent_[static_cast<std::size_t>(row_of[v])] = parent == kNone ? kNone : row_of[parent];
    }
    return tree;
}

RouteTree RouteTree::from_routes(int start, std::vector<Route> routes, std::size_t node_count) {
    std::vector<Vertex> vertices;
    if (routes.empty()) return from_vertices(start, std::move(vertices), node_count);
    // A vertex per distinct path prefix, found by (vertex of the prefix one shorter, last node).
    std::unordered_map<std::uint64_t, int> child;
    // The parent fills the high 32 bits and the index the low 32, so distinct pairs never collide:
    // (2, 5) becomes 2 * 2^32 + 5.
    auto child_key = [](int parent, int index) {
        return (static_cast<std::uint64_t>(static_cast<std::uint32_t>(parent)) << 32) |
               static_cast<std::uint32_t>(index);
    };
    // The start is not a key until a route consisting of the start alone ends here; for that route
    // the step loop does not run and v stays 0.
    vertices.push_back({start, kNone, false, 0.0});
    for (Route& route : routes) {
        const std::vector<int>& path = route.path;
        if (path.empty() || path.front() != start || path.back() != route.index)
            throw std::invalid_argument("a cached path does not run from its start node to its node");
        int v = 0;
        for (std::size_t step = 1; step < path.size(); ++step) {
            // The size is read before the push, so it is the position the new vertex will take.
            // Routes [0,1,2] and [0,1,3] share the vertices for 0 and 1, making four in all.
            auto [it, added] = child.try_emplace(child_key(v, path[step]), static_cast<int>(vertices.size()));
            if (added) vertices.push_back({path[step], v, false, 0.0});
            v = it->second;
        }
        Vertex& end = vertices[static_cast<std::size_t>(v)];
        if (end.key) throw std::invalid_argument("a cached search reports a node twice");
        end.key = true;
        end.cost = route.cost;
        std::vector<int>().swap(route.path);  // the tree now holds it
    }
    return from_vertices(start, std::move(vertices), node_count);
}

std::vector<RouteTree::Vertex> RouteTree::vertices() const {
    // Positions are assigned in a pass of their own because a parent may sit in a later row, as
    // extras do. Parents {-1, -2, 0} give positions 0, none, 1.
    std::vector<int> position(rows(), kNone);
    int next = 0;
    for (std::size_t row = 0; row < rows(); ++row)
        if (parent_[row] != kAbsent) position[row] = next++;
    std::vector<Vertex> out;
    out.reserve(static_cast<std::size_t>(next));
    for (std::size_t row = 0; row < rows(); ++row) {
        const int parent = parent_[row];
        if (parent == kAbsent) continue;
        const bool key = row < key_rows_;
        out.push_back({index_of(static_cast<int>(row)), parent == kNone ? kNone : position[static_cast<std::size_t>(parent)],
                       key, key ? cost_[row] : 0.0});
    }
    return out;
}

void RouteTree::set_direct_routes(int start, const std::vector<std::pair<int, double>>& direct) {
    if (direct.empty()) return;
    // A new layout is needed if there is no root or if a compact tree lacks a key row. Row numbers
    // change with it, so root is looked up only afterwards.
    if (root_row(start) == kNone ||
        !std::all_of(direct.begin(), direct.end(), [this](const auto& d) { return has_key_row(d.first); }))
        *this = with_rows_for(start, direct);
    const int root = root_row(start);
    // A node whose path is not already [start, node] keeps a row of its own (its twin) for the
    // paths that went through it, and its key row takes the direct path.
    std::vector<std::pair<int, int>> twins;  // (row, its twin)
    for (const auto& d : direct) {
        const int row = key_row(d.first);
        if (row != kNone && (parent(row) != root || row == root)) {
            // The twin's number is the row count before the push; parent_ and extra_index_ must
            // grow together, since index_of subtracts key_rows_ to find the extra.
            twins.emplace_back(row, static_cast<int>(rows()));
            parent_.push_back(parent(row));
            extra_index_.push_back(d.first);
        }
    }
    int new_root = root;
    if (!twins.empty()) {
        std::vector<int> twin_of(rows(), kNone);
        for (const auto& [row, twin] : twins) twin_of[static_cast<std::size_t>(row)] = twin;
        // Redirects every child of a replaced row to its twin, including parents just copied into
        // twins. For the chain 0-1-2-3 with 2 made direct, parents {-1,0,1,2} gain twin row 4 and
        // become {-1,0,1,4,1}; row 2 then takes parent 0, while 3 still runs through 4, 1 and 0.
        // Negative markers are not rows and are left alone.
        for (int& p : parent_)
            if (p >= 0 && twin_of[static_cast<std::size_t>(p)] != kNone) p = twin_of[static_cast<std::size_t>(p)];
        // If the start itself is given a direct route, its twin inherits the kNone parent and
        // becomes the root that the direct rows hang from.
        if (twin_of[static_cast<std::size_t>(root)] != kNone) new_root = twin_of[static_cast<std::size_t>(root)];
    }
    for (const auto& [index, cost] : direct) {
        int row = key_row(index);
        if (row == kNone) {  // a row by index that waited
            row = index;
            ++keys_;
        }
        parent_[static_cast<std::size_t>(row)] = new_root;
        cost_[static_cast<std::size_t>(row)] = cost;
    }
}

bool RouteTree::has_key_row(int index) const {
    // An absent row by index counts as available, since set_direct_routes can fill it without a
    // new layout.
    return key_row(index) != kNone || (by_index_ && index >= 0 && static_cast<std::size_t>(index) < key_rows_);
}

int RouteTree::root_row(int start) const {
    const int row = key_row(start);
    if (row != kNone && parent(row) == kNone) return row;
    // The start's key row may have a parent after a direct route to the start, or may not exist;
    // the root is then among the extras.
    for (std::size_t extra = key_rows_; extra < rows(); ++extra)
        if (parent_[extra] == kNone) return static_cast<int>(extra);
    return kNone;
}

RouteTree RouteTree::with_rows_for(int start, const std::vector<std::pair<int, double>>& direct) const {
    std::vector<Vertex> vertices = this->vertices();
    auto root = std::find_if(vertices.begin(), vertices.end(), [](const Vertex& v) { return v.parent == kNone; });
    if (root == vertices.end()) {
        vertices.push_back({start, kNone, false, 0.0});
        root = vertices.end() - 1;
    }
    // Kept as a position because the pushes below may reallocate the list and invalidate the
    // iterator.
    const int root_position = static_cast<int>(root - vertices.begin());
    for (const auto& [index, cost] : direct)
        if (key_row(index) == kNone) vertices.push_back({index, root_position, true, cost});
    // The index bound stays the one the tree was made with, so from_vertices throws for a direct
    // node numbered at or above it.
    return from_vertices(start, std::move(vertices), node_count_);
}

int RouteTree::key_row(int index) const {
    if (index < 0) return kNone;
    if (by_index_) {
        const auto i = static_cast<std::size_t>(index);
        return i < key_rows_ && parent_[i] != kAbsent ? index : kNone;
    }
    auto it = std::lower_bound(key_index_.begin(), key_index_.end(), index);
    return it != key_index_.end() && *it == index ? static_cast<int>(it - key_index_.begin()) : kNone;
}

int RouteTree::second_row(int row) const {
    // A child of the root is its own second row; deeper rows climb until their parent is the root.
    if (parent(row) == kNone) return kNone;
    while (parent(parent(row)) != kNone) row = parent(row);
    return row;
}

std::vector<int> RouteTree::path(int row, const std::vector<int>& index_to_node) const {
    std::vector<int> nodes;
    // A twin and its key row share a dense index, so both show the same node id though their paths
    // differ.
    for (int r = row; r != kNone; r = parent(r)) nodes.push_back(index_to_node[static_cast<std::size_t>(index_of(r))]);
    std::reverse(nodes.begin(), nodes.end());
    return nodes;
}

void RouteCache::put(int start, RouteTree tree) {
    auto [it, added] = trees_.try_emplace(start);
    // The replaced tree's rows leave the total before the new ones join it, and the new tree is
    // counted before the move empties it.
    if (!added) rows_ -= it->second.rows();
    rows_ += tree.rows();
    it->second = std::move(tree);
}

void RouteCache::clear() {
    const std::size_t freed = rows_;
    // Swapping with a temporary destroys the trees and the bucket array at once, so their memory
    // is already free when the pages are handed back.
    std::unordered_map<int, RouteTree>().swap(trees_);
    rows_ = 0;
    if (freed >= static_cast<std::size_t>(kReleasedHeapSize)) return_free_heap_pages();
}

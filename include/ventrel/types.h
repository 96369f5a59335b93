// Shared value types of the graph store, the engine and the query layer.
#pragma once

#include <limits>
#include <string>
#include <unordered_map>
#include <utility>
#include <vector>

#include "ventrel/dense_adjacency.h"
#include "runtime/mapped_allocator.h"
#include "ventrel/small_containers.h"

// AttributeMap (small_containers.h): named numeric values of one edge (weight name -> value),
// or of one node ("centroid_").

// The store's maps keyed by node id: open addressing, a flat table of slots. An insertion may move
// every value, so no reference into one is kept across an insertion into the same map.
template <typename Value>
using NodeMap = boost::unordered_flat_map<int, Value>;

// The edges of one node: other node -> attributes of that edge, in the order they were added.
using EdgeRow = SmallOrderedMap<AttributeMap>;
// from node -> (to node -> attributes of that edge)
using EdgeStore = NodeMap<EdgeRow>;

using CostMap = std::unordered_map<int, double>;
// Costs of one search as (dense index, cost) pairs, one per node reached. Made on worker threads:
// a large one goes back to the system when dropped rather than staying in a worker's arena.
using DenseCosts = MappedVector<std::pair<int, double>>;
using PathMap = std::unordered_map<int, std::vector<int>>;

// The largest finite double: a cost above it counts as "no path".
constexpr double kMaxFiniteCost = 1.7976931348623157e308;
// A cost that stands for a path: finite (false for +infinity and NaN).
inline bool is_path_cost(double cost) { return cost <= kMaxFiniteCost; }
// The default cut-off, and the distance of a node no search has reached.
constexpr double kInfinity = std::numeric_limits<double>::infinity();
// The cost given where there is no path by the target-set search, the cost matrix and the
// trajectory operations (the other searches leave the node out, or give kInfinity).
constexpr double kNoPath = -1.0;
// The target argument of a search that runs to the end.
constexpr int kNoTarget = -1;

// Costs and paths of one search, keyed by the node reached.
struct dis_and_path {
    CostMap cost;
    PathMap paths;
};

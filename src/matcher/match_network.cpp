/*
 * Turns a stored graph and its node coordinates into an immutable network for map matching, and
 * answers which links lie near a point. The snapshot checks its input, sorts the usable edges so
 * that the links of one road sit side by side, renumbers their nodes densely, and derives
 * positions, links, roads, search rows and a spatial index from that one order. A candidate query
 * then reads the index for nearby roads, measures each exactly, keeps the nearest and expands them
 * into directed links. The query changes no member of the network; its working list belongs to the
 * calling thread.
 */
#include "matcher/match_network.h"

#include <algorithm>
#include <cmath>
#include <sstream>
#include <stdexcept>
#include <unordered_map>
#include <utility>

#include <boost/geometry.hpp>
#include <boost/iterator/function_output_iterator.hpp>
#include <boost/geometry/index/rtree.hpp>

#include "runtime/interrupt.h"

namespace bg = boost::geometry;
namespace bgi = boost::geometry::index;

using GeoPoint = bg::model::point<double, 2, bg::cs::cartesian>;
using GeoBox = bg::model::box<GeoPoint>;
// A road's bounding box and its number: the tree answers boxes near a point, the exact distance to
// the segment is measured after.
using IndexedRoad = std::pair<GeoBox, int>;

// Holds road numbers rather than links, so both directions of a road take one entry in the tree
// and one place in a query's limit.
struct MatchNetwork::RoadIndex {
    bgi::rtree<IndexedRoad, bgi::rstar<16>> tree;
};

namespace {

[[noreturn]] void refuse(const std::string& text) { throw std::invalid_argument(text); }

struct Edge {
    int tail;
    int head;
    double weight;
};

// The road a link lies on: its two ends, lower id first, whichever way the link runs.
std::pair<int, int> road_of(const Edge& edge) {
    return {std::min(edge.tail, edge.head), std::max(edge.tail, edge.head)};
}

// Roads in order, then the direction from the lower id first: a road's links side by side, in an
// order that does not depend on how the graph stores them.
bool road_order(const Edge& a, const Edge& b) {
    // For example, 7->3, 3->7 and 3->5 sort as 3->5, 3->7, 7->3: road (3, 5) comes before road (3,
    // 7), and within the latter the link with tail 3 comes first.
    return std::make_pair(road_of(a), a.tail) < std::make_pair(road_of(b), b.tail);
}

// Builds the lookup from node id to position, throwing at the first bad row. A node that turns out
// to lie on no link is accepted here and simply goes unused by the snapshot.
std::unordered_map<int, PlanePoint> coordinates_by_node(const GraphStore& graph, const std::vector<int>& nodes,
                                                        const std::vector<double>& x, const std::vector<double>& y) {
    if (x.size() != nodes.size() || y.size() != nodes.size())
        refuse("nodes, x and y must have equal lengths: got " + std::to_string(nodes.size()) + ", " +
               std::to_string(x.size()) + " and " + std::to_string(y.size()));
    std::unordered_map<int, PlanePoint> coordinates;
    coordinates.reserve(nodes.size());
    for (std::size_t i = 0; i < nodes.size(); ++i) {
        const int node = nodes[i];
        if (!graph.has_node(node)) refuse("node " + std::to_string(node) + " is not in the graph");
        if (!std::isfinite(x[i]) || !std::isfinite(y[i]))
            refuse("node " + std::to_string(node) + " has a coordinate that is not finite (row " + std::to_string(i) +
                   ")");
        // emplace leaves an existing entry alone and reports false, so a repeated node is refused
        // even when both rows agree.
        if (!coordinates.emplace(node, PlanePoint{x[i], y[i]}).second)
            refuse("node " + std::to_string(node) + " is given twice");
    }
    return coordinates;
}

// The weighted ordinary edges between ordinary nodes, self-loops left out, in road order.
std::vector<Edge> weighted_edges(const GraphStore& graph, const std::string& weight_name) {
    const WeightId name = weight_names::find(weight_name);
    std::vector<Edge> edges;
    // An unknown weight name gives an empty list, which the snapshot refuses with the same message
    // as a name that no usable edge carries.
    if (name == kUnknownWeight) return edges;
    interrupt::Poll poll;
    for (const auto& [tail, heads] : graph.edge_map) {
        if (heads.empty() || graph.is_centroid(tail)) continue;
        for (const auto& [head, attrs] : heads) {
            poll.step();
            auto found = attrs.find(name);
            if (found == attrs.end() || head == tail || graph.is_centroid(head)) continue;
            const double weight = found->second;
            // Written as a negated range test so that NaN, for which every comparison is false, is
            // refused too. Searches over these weights settle nodes by least cost and rely on
            // there being no negative arc.
            if (!(weight >= 0.0 && weight <= kMaxFiniteCost)) {
                std::ostringstream text;
                text << "edge " << tail << " -> " << head << " weighs " << weight << " under '" << weight_name
                     << "': a matcher needs finite, non-negative lengths";
                refuse(text.str());
            }
            edges.push_back({tail, head, weight});
        }
    }
    // The snapshot recognises a road by comparing each edge with the one just before it, so this
    // sort must come first.
    std::sort(edges.begin(), edges.end(), road_order);
    return edges;
}

// The point of segment a-b nearest to p, as a fraction of the way from a, and its distance to p.
std::pair<double, double> project(PlanePoint p, PlanePoint a, PlanePoint b) {
    const double dx = b.x - a.x, dy = b.y - a.y;
    const double squared = dx * dx + dy * dy;
    // Two ends at the same position give a squared length of 0; the fraction is then 0 and the
    // distance is measured to that position, with no division by zero.
    double t = squared > 0.0 ? ((p.x - a.x) * dx + (p.y - a.y) * dy) / squared : 0.0;
    // Keeps the nearest point on the segment itself. With a = (0, 0), b = (10, 0) and p = (13, 4),
    // t is 1.3, clamped to 1, and the distance is 5, measured to b.
    t = std::clamp(t, 0.0, 1.0);
    return {t, std::hypot(a.x + t * dx - p.x, a.y + t * dy - p.y)};
}

// The matcher multiplies this by a straight-line distance to bound a route's cost from below, so
// it has to be the minimum over the links. Links of zero length cover no ground and cannot break
// the bound.
double least_weight_per_metre_of(const std::vector<MatchLink>& links) {
    double least = kInfinity;
    for (const MatchLink& link : links)
        if (link.length > 0.0) least = std::min(least, link.weight / link.length);
    // With no link of positive length the minimum stays infinite; 0 is returned instead, a bound
    // that holds for any non-negative weights.
    return std::isfinite(least) ? least : 0.0;
}

}  // namespace

// Defined here, where RoadIndex is a complete type, as deleting one requires.
MatchNetwork::~MatchNetwork() = default;

std::shared_ptr<const MatchNetwork> MatchNetwork::snapshot(const GraphStore& graph, const std::vector<int>& nodes,
                                                           const std::vector<double>& x, const std::vector<double>& y,
                                                           const std::string& weight_name) {
    const std::unordered_map<int, PlanePoint> coordinates = coordinates_by_node(graph, nodes, x, y);
    const std::vector<Edge> edges = weighted_edges(graph, weight_name);
    if (edges.empty())
        refuse("no edge between ordinary nodes carries the weight '" + weight_name + "': there is nothing to match to");

    std::shared_ptr<MatchNetwork> network(new MatchNetwork());
    network->weight_name_ = weight_name;
    // Dense numbering of the nodes on links, in ascending id.
    std::vector<int>& ids = network->node_ids_;
    for (const Edge& edge : edges) {
        ids.push_back(edge.tail);
        ids.push_back(edge.head);
    }
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // Gives a node's position in the sorted ids, valid only for ids in the list: with ids 3, 5, 9,
    // node 5 becomes 1.
    auto dense = [&ids](int node) {
        return static_cast<int>(std::lower_bound(ids.begin(), ids.end(), node) - ids.begin());
    };
    // Follows the order of ids, so a dense index finds both a node's id and its position.
    for (int node : ids) {
        auto found = coordinates.find(node);
        if (found == coordinates.end())
            refuse("node " + std::to_string(node) + " has no coordinates: it is an end of an edge carrying '" +
                   weight_name + "'");
        network->positions_.push_back(found->second);
    }

    std::vector<RowArc> arcs;
    arcs.reserve(edges.size());
    for (std::size_t i = 0; i < edges.size(); ++i) {
        const Edge& edge = edges[i];
        MatchLink link;
        link.tail = dense(edge.tail);
        link.head = dense(edge.head);
        link.weight = edge.weight;
        const PlanePoint a = network->positions_[link.tail], b = network->positions_[link.head];
        link.length = std::hypot(b.x - a.x, b.y - a.y);
        const bool same_road = i > 0 && road_of(edge) == road_of(edges[i - 1]);
        if (same_road) {
            ++network->roads_.back().link_count;
        } else {
            // Edge i becomes link i, so the edge's index serves as the road's first link and
            // link_count extends the run from there.
            network->roads_.push_back({static_cast<int>(i), 1});
        }
        // Read after the road has been added or extended, so the last road is this link's own.
        link.road = static_cast<int>(network->roads_.size()) - 1;
        network->links_.push_back(link);
        arcs.push_back({link.tail, link.head, link.weight});
    }
    network->least_weight_per_metre_ = least_weight_per_metre_of(network->links_);
    network->rows_ = PackedDenseRows::gather(ids.size(), arcs, PackedDenseRows::UnitWeights::kept);
    // Comes last because the boxes are built from the finished roads, links and positions.
    network->index_roads();
    return network;
}

void MatchNetwork::index_roads() {
    std::vector<IndexedRoad> boxes;
    boxes.reserve(roads_.size());
    for (std::size_t r = 0; r < roads_.size(); ++r) {
        // A road's links share the same two ends, so the first one's box covers them all.
        const MatchLink& link = links_[static_cast<std::size_t>(roads_[r].first_link)];
        const PlanePoint a = positions_[link.tail], b = positions_[link.head];
        boxes.emplace_back(GeoBox(GeoPoint(std::min(a.x, b.x), std::min(a.y, b.y)),
                                  GeoPoint(std::max(a.x, b.x), std::max(a.y, b.y))),
                           static_cast<int>(r));
    }
    road_index_ = std::make_unique<RoadIndex>();
    // The range constructor packs the tree in one go, faster to build and to query than inserts.
    road_index_->tree = decltype(road_index_->tree)(boxes.begin(), boxes.end());
}

// Replaces the contents of found with the links of the nearest roads within the radius, nearest
// road first. It is left empty when no road is close enough, which the matcher takes as the end of
// a piece.
void MatchNetwork::candidates(PlanePoint point, double radius, std::size_t max_roads,
                              std::vector<Candidate>& found) const {
    found.clear();
    struct Near {
        double distance;
        int road;
        double fraction;  // along the road's first link
    };
    // Kept across calls on a thread: one point's roads, a few dozen at most.
    thread_local std::vector<Near> near;
    near.clear();
    const GeoBox reach(GeoPoint(point.x - radius, point.y - radius), GeoPoint(point.x + radius, point.y + radius));
    road_index_->tree.query(bgi::intersects(reach), boost::make_function_output_iterator([&](const IndexedRoad& road) {
        const MatchLink& link = links_[static_cast<std::size_t>(roads_[road.second].first_link)];
        const auto [fraction, distance] = project(point, positions_[link.tail], positions_[link.head]);
        // The square reaches past the circle at its corners, and a box can touch it where its
        // segment does not. With radius 50, a road ending 40 across and 40 up from the point meets
        // the square but may be about 56.6 away.
        if (distance <= radius) near.push_back({distance, road.second, fraction});
    }));
    // Nearest first; equal distances by road number, so the order never depends on the tree's.
    auto nearer = [](const Near& a, const Near& b) {
        return a.distance < b.distance || (a.distance == b.distance && a.road < b.road);
    };
    // Only the roads that are kept need sorting. The limit counts roads, so found can hold more
    // links than max_roads.
    if (near.size() > max_roads) {
        std::partial_sort(near.begin(), near.begin() + static_cast<std::ptrdiff_t>(max_roads), near.end(), nearer);
        near.resize(max_roads);
    } else {
        std::sort(near.begin(), near.end(), nearer);
    }
    for (const Near& road : near) {
        const MatchRoad& links = roads_[static_cast<std::size_t>(road.road)];
        const int first_tail = links_[static_cast<std::size_t>(links.first_link)].tail;
        for (int l = links.first_link; l < links.first_link + links.link_count; ++l) {
            const bool same_way = links_[static_cast<std::size_t>(l)].tail == first_tail;
            // The fraction was measured along the road's first link, so a link running the other
            // way takes the complement: 0.25 becomes 0.75, the same spot seen from its own tail.
            found.push_back({l, same_way ? road.fraction : 1.0 - road.fraction, road.distance});
        }
    }
}

// The road network a map matcher works on: a snapshot of one weight of a graph, its links as
// straight segments between planar node coordinates, and a spatial index of those segments.
#pragma once

#include <cstddef>
#include <memory>
#include <string>
#include <vector>

#include "graph/graph_store.h"
#include "ventrel/dense_adjacency.h"

// A point of the plane, in metres.
struct PlanePoint {
    double x = 0.0;
    double y = 0.0;
};

// A directed link: tail -> head by the network's own dense numbering.
struct MatchLink {
    int tail = 0;
    int head = 0;
    double weight = 0.0;  // the routing cost, under the weight name
    double length = 0.0;  // the segment's geometric length
    int road = 0;         // links between the same two nodes share a road
};

// Where a point may lie on the network: on `link`, at `fraction` of its segment from its tail,
// `distance` metres away from it.
struct Candidate {
    int link = 0;
    double fraction = 0.0;
    double distance = 0.0;
};

// One road's geometry and its links (one per direction it is open in).
struct MatchRoad {
    int first_link = 0;  // links first_link .. first_link + link_count - 1
    int link_count = 0;
};

class MatchNetwork {
public:
    // Snapshots the ordinary edges of `graph` carrying `weight_name` whose ends are no centroids
    // (self-loops left out), with the coordinates of the nodes given. Throws invalid_argument for a
    // node given twice or unknown to the graph, a non-finite coordinate, a node of such an edge
    // without coordinates, a weight that is negative or not finite, or no such edge at all. The
    // caller keeps the graph from changing meanwhile.
    static std::shared_ptr<const MatchNetwork> snapshot(const GraphStore& graph, const std::vector<int>& nodes,
                                                        const std::vector<double>& x, const std::vector<double>& y,
                                                        const std::string& weight_name);
    ~MatchNetwork();
    MatchNetwork(const MatchNetwork&) = delete;
    MatchNetwork& operator=(const MatchNetwork&) = delete;

    // The candidates of `point` within `radius`: the links of the `max_roads` nearest roads, nearest
    // road first, a road's links in link order. `found` is emptied first.
    void candidates(PlanePoint point, double radius, std::size_t max_roads, std::vector<Candidate>& found) const;

    std::size_t node_count() const { return node_ids_.size(); }
    std::size_t link_count() const { return links_.size(); }
    const MatchLink& link(int i) const { return links_[static_cast<std::size_t>(i)]; }
    int node_id(int i) const { return node_ids_[static_cast<std::size_t>(i)]; }
    PlanePoint position(int i) const { return positions_[static_cast<std::size_t>(i)]; }
    // Out-arcs by tail, weighing each link's weight; the arcs of a row in link order.
    const PackedDenseRows& rows() const { return rows_; }
    const std::string& weight_name() const { return weight_name_; }
    // The least weight per metre of segment over the links: a route costs at least this much per
    // metre of straight line between its ends (0 where a link is cheaper than nothing per metre).
    double least_weight_per_metre() const { return least_weight_per_metre_; }

private:
    MatchNetwork() = default;
    void index_roads();

    std::string weight_name_;
    std::vector<int> node_ids_;            // by dense index
    std::vector<PlanePoint> positions_;    // by dense index
    std::vector<MatchLink> links_;         // by (tail id, head id); a road's links side by side
    std::vector<MatchRoad> roads_;
    double least_weight_per_metre_ = 0.0;
    PackedDenseRows rows_ = PackedDenseRows::empty();
    struct RoadIndex;                      // the R-tree, kept out of this header
    std::unique_ptr<RoadIndex> road_index_;
};

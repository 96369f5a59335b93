#include <stdexcept>

#include "algorithms/GraphAlgorithms.h"

namespace {

template <typename View>
ViewRef<View> borrowed(const View& view) {
    return ViewRef<View>(&view, [](const View*) {});
}

double weight_or_one(const AttributeMap& attrs, const std::string& weight_name) {
    auto it = attrs.find(weight_name);
    return it == attrs.end() ? 1.0 : it->second;
}

}  // namespace

AdjacencyMap GraphAlgorithms::weight_func(const std::string& weight_name) const {
    AdjacencyMap view;
    for (const auto& [u, heads] : edge_map)
        for (const auto& [v, attrs] : heads) view[u].emplace_back(v, weight_or_one(attrs, weight_name));
    return view;
}

AdjacencyMap GraphAlgorithms::weight_reverse_func(const std::string& weight_name) const {
    AdjacencyMap view;
    for (const auto& [u, heads] : edge_map)
        for (const auto& [v, attrs] : heads) view[v].emplace_back(u, weight_or_one(attrs, weight_name));
    return view;
}

ViewRef<AdjacencyMap> GraphAlgorithms::get_weight_map(const std::string& weight_name) const {
    int k = full_weight_position(weight_name);
    if (k >= 0) return borrowed(full_weight_adj[k]);
    return std::make_shared<const AdjacencyMap>(weight_func(weight_name));
}

ViewRef<AdjacencyMap> GraphAlgorithms::get_weight_reverse_map(const std::string& weight_name) const {
    int k = full_weight_position(weight_name);
    if (k >= 0) return borrowed(full_weight_reverse_adj[k]);
    return std::make_shared<const AdjacencyMap>(weight_reverse_func(weight_name));
}

ViewRef<DenseAdjacency> GraphAlgorithms::get_not_full_weight_map() const {
    // Hop-count queries on an unchanged graph would otherwise rebuild the same view each time.
    if (unit_view_ && unit_view_epoch_ == edit_epoch()) return unit_view_;
    auto view = std::make_shared<DenseAdjacency>(static_cast<std::size_t>(node_count) + 1);
    for (const auto& [u, heads] : edge_map) {
        // A key without edges may be no node at all (calc_global_cache inserts its start ids).
        if (heads.empty()) continue;
        auto& row = (*view)[node_to_index.at(u)];
        for (const auto& head : heads) row.emplace_back(node_to_index.at(head.first), 1.0);
    }
    unit_view_ = std::move(view);
    unit_view_epoch_ = edit_epoch();
    return unit_view_;
}

ViewRef<DenseAdjacency> GraphAlgorithms::dense_view_for(const std::string& weight_name) const {
    int k = full_weight_position(weight_name);
    if (k >= 0) return borrowed(full_weight_dense_adj[k]);
    return get_not_full_weight_map();
}

double GraphAlgorithms::calculate_path_length(const AdjacencyMap& g, const std::vector<int>& path,
                                              const std::string& /*weight_name*/) const {
    if (path.size() == 1) return 0.0;
    double length = 0.0;
    for (std::size_t i = 0; i + 1 < path.size(); ++i) {
        for (const auto& [neighbour, weight] : g.at(path[i])) {
            if (neighbour == path[i + 1]) {
                length += weight;
                break;
            }
        }
    }
    return length;
}

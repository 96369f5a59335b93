#include <stdexcept>

#include "algorithms/GraphAlgorithms.h"

namespace {

template <typename View>
ViewRef<View> borrowed(const View& view) {
    return ViewRef<View>(&view, [](const View*) {});
}

// Every weight at least 0 (NaN is not) and a total that leaves room for adding up two paths.
bool bounded_weights(const IndexedView& view) {
    double total = 0.0;
    for (const auto& arc : view.arcs) {
        if (!(arc.second >= 0.0)) return false;
        total += arc.second;
    }
    return total <= kMaxFiniteCost / 4;
}

}  // namespace

AdjacencyMap GraphAlgorithms::weight_func(const std::string& weight_name) const {
    AdjacencyMap view;
    for (const auto& [u, heads] : edge_map)
        for (const auto& [v, attrs] : heads) view[u].emplace_back(v, attrs.value_or(weight_name, 1.0));
    return view;
}

AdjacencyMap GraphAlgorithms::weight_reverse_func(const std::string& weight_name) const {
    AdjacencyMap view;
    for (const auto& [u, heads] : edge_map)
        for (const auto& [v, attrs] : heads) view[v].emplace_back(u, attrs.value_or(weight_name, 1.0));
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

DenseView::DenseView(const DenseAdjacency& rows) {
    offsets.reserve(rows.size() + 1);
    offsets.push_back(0);
    std::size_t arc_count = 0;
    for (const auto& row : rows) arc_count += row.size();
    arcs.reserve(arc_count);
    for (const auto& row : rows) {
        for (const auto& [head, weight] : row) {
            arcs.push_back({weight, head});
            unit_weights = unit_weights && weight == 1.0;
            negative_weights = negative_weights || weight < 0.0;
        }
        offsets.push_back(arcs.size());
    }
}

ViewRef<DenseView> GraphAlgorithms::get_not_full_weight_map() const {
    // Hop-count queries on an unchanged graph would otherwise rebuild the same view each time.
    return dense_views_.get(edit_epoch(), -1, [this] {
        return DenseView(ordinary_edge_rows([](const AttributeMap&) { return 1.0; }));
    });
}

ViewRef<DenseView> GraphAlgorithms::dense_view_for(const std::string& weight_name) const {
    int k = full_weight_position(weight_name);
    if (k < 0) return get_not_full_weight_map();
    return dense_views_.get(edit_epoch(), k, [this, k] { return DenseView(full_weight_dense_adj[k]); });
}

IndexedView GraphAlgorithms::index_view(const AdjacencyMap& view) const {
    IndexedView indexed;
    const std::size_t n = static_cast<std::size_t>(node_count);
    indexed.offsets.assign(n + 1, 0);
    for (const auto& [node, neighbours] : view) indexed.offsets[node_to_index.at(node) + 1] = neighbours.size();
    for (std::size_t i = 0; i < n; ++i) indexed.offsets[i + 1] += indexed.offsets[i];
    indexed.arcs.resize(indexed.offsets[n]);
    for (const auto& [node, neighbours] : view) {
        std::size_t next = indexed.offsets[node_to_index.at(node)];
        for (const auto& [neighbour, weight] : neighbours)
            indexed.arcs[next++] = {node_to_index.at(neighbour), weight};
    }
    return indexed;
}

ViewRef<RouteViews> GraphAlgorithms::route_views(const std::string& weight_name) const {
    return route_views_.get(edit_epoch(), weight_name, [this, &weight_name] {
        RouteViews views{index_view(*get_weight_map(weight_name)),
                         index_view(*get_weight_reverse_map(weight_name))};
        views.forward.weight_name = views.reverse.weight_name = weight_name;
        views.bounded_weights = bounded_weights(views.forward);
        return views;
    });
}

double GraphAlgorithms::calculate_path_length(const IndexedView& g, const std::vector<int>& path,
                                              const std::string& /*weight_name*/) const {
    if (path.size() == 1) return 0.0;
    double length = 0.0;
    for (std::size_t step = 0; step + 1 < path.size(); ++step) {
        int tail = dense_index(path[step]);
        // The text of a failed hash-map lookup (IndexError "_Map_base::at" in Python), so that a
        // path through a node the view lacks fails the same way whatever the view's layout.
        if (tail < 0 || !g.has_row(tail)) throw std::out_of_range("_Map_base::at");
        int head = dense_index(path[step + 1]);
        for (std::uint32_t a = g.offsets[tail]; a < g.offsets[tail + 1]; ++a) {
            if (g.arcs[a].first == head) {
                length += g.arcs[a].second;
                break;
            }
        }
    }
    return length;
}

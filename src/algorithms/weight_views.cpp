#include <algorithm>
#include <limits>
#include <stdexcept>

#include "algorithms/search_engine.h"

namespace {

// Every weight at least 0 (NaN is not) and a total that leaves room for adding up two paths.
bool bounded_weights(const IndexedView& view) {
    double total = 0.0;
    for (double weight : *view.arcs.weights) {
        if (!(weight >= 0.0)) return false;
        total += weight;
    }
    return total <= kMaxFiniteCost / 4;
}

// A bucket width for searches over `weights`: the median of a sample of the positive finite
// weights, over 512. Zero and infinite weights never move a search to another bucket.
double bucket_width_for(const std::vector<double>& weights) {
    constexpr std::size_t kSample = 4096;
    constexpr double kBucketsPerWeight = 512.0;
    std::vector<double> sample;
    sample.reserve(kSample + 1);
    const std::size_t stride = std::max<std::size_t>(1, weights.size() / kSample);
    for (std::size_t a = 0; a < weights.size(); a += stride)
        if (weights[a] > 0.0 && weights[a] <= kMaxFiniteCost) sample.push_back(weights[a]);
    if (sample.empty()) return 1.0;
    auto middle = sample.begin() + static_cast<std::ptrdiff_t>(sample.size() / 2);
    std::nth_element(sample.begin(), middle, sample.end());
    const double width = *middle / kBucketsPerWeight;
    return width >= std::numeric_limits<double>::min() ? width : 1.0;  // its inverse must be finite
}

}  // namespace

IndexedView SearchEngine::edge_view(const std::string& weight_name, RowsBy rows) const {
    // A full name weighs every edge, those of centroids too; any other name the ordinary edges,
    // 1.0 where an edge lacks it.
    const bool full = full_weight_position(weight_name) >= 0;
    IndexedView view;
    view.arcs = edge_rows(weight_names::find(weight_name), full ? 0.0 : 1.0, full ? EdgeSet::all : EdgeSet::ordinary,
                          rows);
    view.weight_name = weight_name;
    const std::vector<double>& weights = *view.arcs.weights;
    view.negative_weights = std::any_of(weights.begin(), weights.end(), [](double weight) { return weight < 0.0; });
    return view;
}

IndexedView SearchEngine::forward_edge_view(const std::string& weight_name) const {
    if (full_weight_position(weight_name) < 0) return edge_view(weight_name, RowsBy::start);
    // The dense rows of a full name hold current edges only, each once, so they list every edge
    // exactly when they are as many (centroid marking takes edges out of them). Only the order
    // within a row can differ, and no search over these views depends on it: the arcs of a row
    // lead to distinct nodes, each relaxed on its own, and a heap hands out its distinct
    // (distance, id) entries in one order whatever order they came in.
    // Rows missing at the end of the dense view read as empty.
    ViewRef<DenseView> dense = dense_view_for(weight_name);
    if (dense->arcs.arc_count() != static_cast<std::size_t>(link_count)) return edge_view(weight_name, RowsBy::start);
    IndexedView view;
    view.arcs = dense->arcs.with_weights();  // a dense view of unit weights keeps none: 1.0 is every weight
    view.weight_name = weight_name;
    view.negative_weights = dense->negative_weights;
    return view;
}

DenseView::DenseView(const PackedDenseRows& rows) : arcs(rows) {
    if (!arcs.weights) return;
    const std::vector<double>& weights = *arcs.weights;
    unit_weights = false;
    negative_weights = std::any_of(weights.begin(), weights.end(), [](double weight) { return weight < 0.0; });
    bucket_width = bucket_width_for(weights);
}

ViewRef<DenseView> SearchEngine::get_not_full_weight_map() const {
    // Hop-count queries on an unchanged graph would otherwise rebuild the same view each time.
    // A weighted view already kept over the same arcs (its rows list the ordinary edges only)
    // lends them, as hop counts never read a weight. The order of the arcs within a row changes
    // no result: a level-by-level search sorts each level wherever its order shows (paths, a
    // target) and the heap and bucket queue hand out by (distance, index), so a node is first
    // reached from the same node either way.
    return dense_views_.get(edit_epoch(), kHopCounts, [this] {
        for (int k = 0; k < static_cast<int>(full_weight_names.size()); ++k) {
            ViewRef<DenseView> weighted = dense_views_.kept(edit_epoch(), k);
            if (weighted && full_weight_rows_are_ordinary(k)) return DenseView(weighted->arcs.arcs);
        }
        return DenseView(ordinary_edge_rows([](const AttributeMap&) { return 1.0; }));
    });
}

ViewRef<DenseView> SearchEngine::dense_view_for(const std::string& weight_name) const {
    int k = full_weight_position(weight_name);
    if (k < 0) return get_not_full_weight_map();
    return dense_views_.get(edit_epoch(), k, [this, k] { return DenseView(full_weight_dense_adj[k].packed()); });
}

ViewRef<RouteViews> SearchEngine::route_views(const std::string& weight_name) const {
    return route_views_.get(edit_epoch(), weight_name, [this, &weight_name] {
        RouteViews views{forward_edge_view(weight_name), edge_view(weight_name, RowsBy::end)};
        views.bounded_weights = bounded_weights(views.forward);
        return views;
    });
}

double SearchEngine::calculate_path_length(const IndexedView& g, const std::vector<int>& path,
                                              const std::string& /*weight_name*/) const {
    if (path.size() == 1) return 0.0;
    double length = 0.0;
    for (std::size_t step = 0; step + 1 < path.size(); ++step) {
        int tail = dense_index(path[step]);
        // The text of a failed hash-map lookup (IndexError "_Map_base::at" in Python), so that a
        // path through a node the view lacks fails the same way whatever the view's layout.
        if (tail < 0 || !g.has_row(tail)) throw std::out_of_range("_Map_base::at");
        int head = dense_index(path[step + 1]);
        for (std::size_t a = g.arcs.first_arc(tail); a < g.arcs.end_arc(tail); ++a) {
            if (g.arcs.head(a) == head) {
                length += g.arcs.weight(a);
                break;
            }
        }
    }
    return length;
}

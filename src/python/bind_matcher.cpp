// The map matcher's Python class: argument and column conversion, the match run without the
// interpreter lock, and the result as a DataFrame and a dict of routes.
#include <cstdint>
#include <memory>
#include <string>
#include <utility>
#include <vector>

#include "matcher/map_matcher.h"
#include "python/conversions.h"
#include "python/graph_classes.h"
#include "python/stop_check.h"
#include "runtime/batch_runner.h"

namespace {

constexpr const char* kMapMatcherDoc = R"(Matches GPS points of trips to the links of a road graph.

A hidden Markov model over the graph's links: each GPS point may lie on any link within
`radius` of it (the `max_candidates` nearest roads), more likely the nearer it is
(Gaussian, `sigma`); two consecutive points are more likely joined by a route whose length
is close to the straight line between them (exponential, `beta`). The most likely links
are found per trip (Viterbi), with the routes between them.

The matcher is a snapshot: it owns the nodes, links and coordinates it was given and does
not follow later edits of the graph (make a new one after editing the graph).

Coordinates are planar, in metres. For longitude/latitude in degrees, project nodes and
points alike about one origin (equirectangular, accurate over a city):

    >>> import numpy as np
    >>> R = 6_371_000.0
    >>> lon0, lat0 = node_lon.mean(), node_lat.mean()
    >>> def to_metres(lon, lat):
    ...     x = R * np.radians(np.asarray(lon) - lon0) * np.cos(np.radians(lat0))
    ...     y = R * np.radians(np.asarray(lat) - lat0)
    ...     return x, y
    >>> x, y = to_metres(node_lon, node_lat)
)";

// The numeric defaults in this text are typed by hand, while the real ones come from
// MatchParameters in register_matcher, so a change there must be repeated here. As an example of
// the cut-off formula: with the defaults, two points 100 m apart allow a route of 2.0 x 100 + 2 x
// 50 = 300 m.
constexpr const char* kInitDoc = R"(Takes a snapshot of a graph's links for matching.

Links are the edges that carry `weight_name`, between nodes that are not centroids (edges
lacking the weight, centroid edges and self-loops are neither matched to nor routed over);
each is a straight segment between its nodes' coordinates. Defaults: sigma is Newson and
Krumm's (2009) estimate of GPS noise; beta, max_candidates and cut_off_factor were chosen on
synthetic trips sampled every 5 to 30 s with 5 to 20 m of noise; set sigma to the noise of
your data.

Parameters:
    graph: a GraphAlgorithmInterface or GraphTavrin.
    nodes: node ids (list, tuple, numpy array or pandas Series).
    x, y: the nodes' planar coordinates in metres, as many as nodes.
    weight_name: the edge attribute routes are costed by; a length in metres, as routes
        are compared with straight-line distances. Default "length".
    sigma: GPS noise in metres (standard deviation). Default 4.07.
    beta: transition scale in metres: a route longer or shorter than the straight line
        between its points by beta is e times less likely. Default 20.0.
    radius: links farther than this from a point (metres) are not candidates. Default 50.0.
    max_candidates: roads kept per point, nearest first; both directions of a two-way
        road count as one road. Default 12 (links of city networks are often shorter than
        the noise: the road a point was on may not be among the nearest few).
    cut_off_factor: a route between two points' links is not followed past
        cut_off_factor x the straight line between the points + 2 x radius (the slack:
        candidates lie up to radius from their points). Default 2.0.
    u_turn_penalty: metres added to a route that turns straight back onto the reverse of
        the link it leaves. Default 50.0.

Raises:
    ValueError: nodes, x and y differ in length; a node is given twice or is not in the
        graph; a coordinate is NaN or infinite; an end of a weighted edge has no
        coordinates; no edge carries weight_name; a weight is negative or not finite;
        sigma, beta, radius or cut_off_factor is not positive and finite, max_candidates
        below 1, u_turn_penalty negative or not finite.
    TypeError: a column holds values that are not numbers (ids: not integers).

Example:
    >>> matcher = ventrel.MapMatcher(graph, nodes["id"], nodes["x"], nodes["y"], sigma=10.0)
)";

// The input columns named here are the ones in kRequiredColumns and kTimeColumn, and the output
// columns are the keys set in result_of. A renamed column has to be changed in both places.
constexpr const char* kMatchDoc = R"(Matches the points of every trip.

Points of a trip are taken in the order given; rows of different trips may interleave.
Where a point has no candidate link, or no route within the cut-off joins a point's links
to the next point's, the trip breaks: the part before is matched on its own and matching
starts afresh after it. A small move backwards along one link (up to 2 x sigma) is taken
as GPS noise around a slow or stopped vehicle; a longer one needs a route through the
network. Between two points, a pair of links e^10 times less likely than the best pair so
far is not followed (its route is not searched): the answer is the most likely one but for
such pairs, at a fraction of the searching.

Parameters:
    points: a pandas DataFrame, or a mapping of column name to array-like, with columns
        "trip" (integer trip ids), "x" and "y" (metres, as the nodes' coordinates) and
        optionally "time" (non-decreasing within each trip).
    num_thread: worker threads over the trips (negative: every hardware thread); the
        result is the same for any count.
    progress: None or False for no report, True for a tqdm bar, or a callable taking
        (done, total), counting trips.

Returns:
    (points_frame, routes):
    points_frame: a DataFrame with one row per point, in input order: "trip",
        "from_node" and "to_node" (the matched link, Int64, <NA> where unmatched),
        "offset" (metres along the link's segment from from_node to the matched
        position) and "distance" (metres from the point to the link), NaN where
        unmatched.
    routes: dict trip id -> node ids of the matched route, in trip order of first
        appearance; None stands between the parts of a broken trip; a trip without a
        matched point has an empty list.

Raises:
    KeyError: a column is missing.
    ValueError: columns differ in length; a coordinate or time is NaN or infinite; a trip
        has a single point; time decreases within a trip.
    TypeError: points is not a mapping of columns, or a column's values are not numbers.

Example:
    >>> frame, routes = matcher.match(pd.DataFrame({"trip": [1, 1, 1], "x": [5.0, 48.0, 95.0],
    ...                                             "y": [1.0, -2.0, 3.0]}))
    >>> routes[1]
    [10, 11, 12]
)";

// Checked in this order, so when several are missing the KeyError names the first. The time column
// is kept apart because it is optional.
constexpr const char* const kRequiredColumns[] = {"trip", "x", "y"};
constexpr const char* kTimeColumn = "time";

// Gives the name used in error messages, written as the user would write the access: points["x"].
std::string column_label(const char* name) { return std::string("points[\"") + name + "\"]"; }

// A DataFrame answers __contains__ for its column labels and a dict for its keys, so one call
// serves both. The answer is turned into a Python bool before it becomes a C++ one.
bool has_column(const py::object& points, const char* name) {
    return py::bool_(points.attr("__contains__")(py::str(name)));
}

// The label goes along with the values so that an error about their shape can name the column.
py::array column_of(const py::object& points, const char* name) {
    return columns::one_dimensional(points.attr("__getitem__")(py::str(name)), column_label(name));
}

// Checks run from the outside in: the kind of object, the presence of the required columns, their
// lengths, and then their values. A user with several mistakes therefore hears of the structural
// one first. The length of "trip" is the measure for the other columns.
MatchPoints read_points(const py::object& points) {
    // The test is for the mapping methods and not for a type, so a DataFrame and a dict both pass
    // without pandas being imported here. A plain list fails because it has no keys.
    if (!py::hasattr(points, "keys") || !py::hasattr(points, "__getitem__") || !py::hasattr(points, "__contains__"))
        throw py::type_error("points must be a DataFrame or a mapping of column name to array-like, not " +
                             py::str(py::type::handle_of(points).attr("__name__")).cast<std::string>());
    // Presence of the three required columns is settled before one of them is fetched, so a
    // missing "y" is reported ahead of a badly shaped "x".
    for (const char* name : kRequiredColumns)
        if (!has_column(points, name)) throw py::key_error("points has no column \"" + std::string(name) + "\"");
    const bool timed = has_column(points, kTimeColumn);
    const py::array trip = column_of(points, "trip");
    const py::ssize_t rows = trip.shape(0);
    const py::array x = column_of(points, "x");
    columns::check_length(x, column_label("x"), rows, column_label("trip"));
    const py::array y = column_of(points, "y");
    columns::check_length(y, column_label("y"), rows, column_label("trip"));
    MatchPoints read;
    // Values are converted after the three lengths are known to agree, so row i means the same
    // point in trip, x and y.
    read.trip = columns::ids(trip, column_label("trip"));
    read.x = columns::numbers(x, column_label("x"));
    read.y = columns::numbers(y, column_label("y"));
    // Without a time column read.time stays as MatchPoints made it. With one, its length and
    // values are checked after those of the required columns.
    if (timed) {
        const py::array time = column_of(points, kTimeColumn);
        columns::check_length(time, column_label(kTimeColumn), rows, column_label("trip"));
        read.time = columns::numbers(time, column_label(kTimeColumn));
    }
    return read;
}

// A pandas "Int64" column: the values, <NA> where `present` is 0.
py::object nullable_ints(const py::module_& pandas, py::array_t<std::int64_t> values, py::array_t<bool> present) {
    // IntegerArray takes a mask that is true where a value is missing, which is the opposite of
    // `present`, hence the logical_not.
    py::object missing = py::module_::import("numpy").attr("logical_not")(present);
    return pandas.attr("arrays").attr("IntegerArray")(values, missing);
}

// Builds Python objects throughout, so it needs the interpreter lock and runs after the released
// part of match has ended. Row i of the frame is point i of the input, and the trip ids come from
// the input because the result's points are read here only for link, offset and distance.
py::tuple result_of(const MapMatcher& matcher, const MatchPoints& points, const MatchResult& result) {
    const MatchNetwork& network = matcher.network();
    const auto rows = static_cast<py::ssize_t>(points.size());
    // The node ids are widened to 64 bits because pandas derives the column type "Int64" from the
    // type of the values array.
    py::array_t<std::int64_t> trip(rows), from(rows), to(rows);
    py::array_t<bool> present(rows);
    py::array_t<double> offset(rows), distance(rows);
    for (py::ssize_t i = 0; i < rows; ++i) {
        const MatchedPoint& point = result.points[static_cast<std::size_t>(i)];
        trip.mutable_at(i) = points.trip[static_cast<std::size_t>(i)];
        // A negative link index marks an unmatched point.
        present.mutable_at(i) = point.link >= 0;
        // The link gives its tail as an index into the network, and node_id turns that index into
        // the user's node id. The test must come first, as a negative index names no link. The 0
        // is a filler: the mask hides it, so it shows as <NA> and cannot be taken for node 0.
        from.mutable_at(i) = point.link >= 0 ? network.node_id(network.link(point.link).tail) : 0;
        to.mutable_at(i) = point.link >= 0 ? network.node_id(network.link(point.link).head) : 0;
        // Offset and distance are copied without looking at the link, so the NaN documented for an
        // unmatched point has to be in the point already.
        offset.mutable_at(i) = point.offset;
        distance.mutable_at(i) = point.distance;
    }
    const py::module_ pandas = py::module_::import("pandas");
    // A dict keeps its insertion order and DataFrame takes its column order from it, so the order
    // of these assignments is the order of the columns the user sees.
    py::dict frame_columns;
    frame_columns["trip"] = trip;
    frame_columns["from_node"] = nullable_ints(pandas, from, present);
    frame_columns["to_node"] = nullable_ints(pandas, to, present);
    frame_columns["offset"] = offset;
    frame_columns["distance"] = distance;
    py::object frame = pandas.attr("DataFrame")(frame_columns);

    py::dict routes;
    // trips and pieces run in parallel: pieces[t] holds the separately matched parts of trip
    // trips[t]. The dict keeps the order of this loop.
    for (std::size_t t = 0; t < result.trips.size(); ++t) {
        py::list route;
        for (std::size_t p = 0; p < result.pieces[t].size(); ++p) {
            // None goes before every part but the first, so the parts [10, 11] and [20, 21] become
            // [10, 11, None, 20, 21]. A trip with one part gets no None, and a trip with no parts
            // gets an empty list.
            if (p > 0) route.append(py::none());
            for (int node : result.pieces[t][p]) route.append(node);
        }
        routes[py::int_(result.trips[t])] = route;
    }
    return py::make_tuple(frame, routes);
}

// Work with Python objects is kept to both ends: the arguments are converted first, the matching
// in between uses C++ data alone, and the result is turned into Python objects last.
py::tuple match(const MapMatcher& matcher, const py::object& points, const py::object& num_thread,
                const py::object& progress) {
    // The lambda below holds this by reference and result_of reads the trip ids from it, so it
    // must live until the end of the function.
    const MatchPoints read = read_points(points);
    const std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    // Built from a Python object, so it is made here while the interpreter lock is still held.
    ProgressReport report(progress);
    // The lambda runs without the interpreter lock, so it must not touch points, num_thread,
    // progress or another Python object. Progress is passed on through the counter.
    const MatchResult result =
        run_released(report, [&](progress::Counter& counter) { return matcher.match(read, workers, counter); });
    return result_of(matcher, read, result);
}

// Python's own repr quotes and escapes the weight name, giving text such as <MapMatcher: 12 links,
// weight 'length'>.
std::string text_of(const MapMatcher& matcher) {
    const MatchNetwork& network = matcher.network();
    return "<MapMatcher: " + std::to_string(network.link_count()) + " links, weight " +
           py::repr(py::str(network.weight_name())).cast<std::string>() + ">";
}

// Used as the Python constructor: pybind11 takes over the returned pointer, and an exception
// thrown here means that no object is made. Columns are checked first, then the parameters, and
// the graph is read last.
std::unique_ptr<MapMatcher> make_matcher(const GraphAlgorithmInterface& graph, const py::object& nodes,
                                         const py::object& x, const py::object& y, const std::string& weight_name,
                                         double sigma, double beta, double radius, int max_candidates,
                                         double cut_off_factor, double u_turn_penalty) {
    const py::array node_column = columns::one_dimensional(nodes, "nodes");
    const py::array x_column = columns::one_dimensional(x, "x");
    const py::array y_column = columns::one_dimensional(y, "y");
    // Both coordinate columns are measured against nodes, so position i in the three vectors
    // describes one node.
    columns::check_length(x_column, "x", node_column.shape(0), "nodes");
    columns::check_length(y_column, "y", node_column.shape(0), "nodes");
    const std::vector<int> node_ids = columns::ids(node_column, "nodes");
    const std::vector<double> xs = columns::numbers(x_column, "x");
    const std::vector<double> ys = columns::numbers(y_column, "y");
    // Tested while the value is still signed. The cast to std::size_t below would turn -1 into a
    // huge count, which a later test for less than 1 could not catch.
    if (max_candidates < 1) throw py::value_error("max_candidates must be at least 1, not " + std::to_string(max_candidates));
    MatchParameters parameters;
    parameters.sigma = sigma;
    parameters.beta = beta;
    parameters.radius = radius;
    parameters.max_candidates = static_cast<std::size_t>(max_candidates);
    parameters.cut_off_factor = cut_off_factor;
    parameters.u_turn_penalty = u_turn_penalty;
    // Comes before the snapshot, so a bad parameter is reported without the cost of reading the
    // graph, and ahead of errors about the nodes or weights.
    parameters.check();
    return std::make_unique<MapMatcher>(graph.match_network(node_ids, xs, ys, weight_name), parameters);
}

}  // namespace

std::shared_ptr<const MatchNetwork> GraphAlgorithmInterface::match_network(const std::vector<int>& nodes,
                                                                           const std::vector<double>& x,
                                                                           const std::vector<double>& y,
                                                                           const std::string& weight_name) const {
    // The guard has a name so that it lasts until the function returns and covers the whole
    // snapshot. An unnamed temporary would end with its own statement, before the graph is read.
    const GraphStore::ReadingCall reading(core_);
    return MatchNetwork::snapshot(core_, nodes, x, y, weight_name);
}

void register_matcher(py::module_& m) {
    // The Python defaults are read from a default-made MatchParameters, so the signature and the
    // C++ struct cannot drift apart.
    const MatchParameters defaults;
    // kw_only makes the arguments after weight_name keyword-only. Most of them are plain floats,
    // and two swapped by position would go unnoticed. The default for max_candidates is cast to
    // int to fit the signed parameter of make_matcher, which needs the sign for its range test.
    py::class_<MapMatcher>(m, "MapMatcher", kMapMatcherDoc)
        .def(py::init(&make_matcher), py::arg("graph"), py::arg("nodes"), py::arg("x"), py::arg("y"),
             py::arg("weight_name") = "length", py::kw_only(), py::arg("sigma") = defaults.sigma,
             py::arg("beta") = defaults.beta, py::arg("radius") = defaults.radius,
             py::arg("max_candidates") = static_cast<int>(defaults.max_candidates),
             py::arg("cut_off_factor") = defaults.cut_off_factor, py::arg("u_turn_penalty") = defaults.u_turn_penalty,
             kInitDoc)
        .def("match", &match, py::arg("points"), py::arg("num_thread") = 1, py::arg("progress") = py::none(),
             kMatchDoc)
        .def("__repr__", &text_of);
}

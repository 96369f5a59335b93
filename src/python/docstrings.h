// The help texts Python shows for the module's classes, methods and record fields. pybind11 puts
// the signature line first; these texts follow it.
#pragma once

namespace doc {

// ---- containers and records ----

constexpr const char* ListInt = "A list of node ids (ints). Query results are plain lists; this class is for direct use.";
// Both list classes are offered for direct use only: a query that yields node sequences hands back
// ordinary Python lists, so a caller need not convert a result before changing it or comparing it
// with a list.
constexpr const char* ListListInt = "A list of lists of node ids. Query results are plain lists; this class is for direct use.";
constexpr const char* MapIntToDouble = "A map from node id to float. Query results are plain dicts; this class is for direct use.";
// A raw literal keeps the line breaks and indents as typed and ends at the first closing
// parenthesis directly followed by a double quote. Text added to any such help must not hold that
// pair. Since m[n] makes a new list, changing the list leaves the map as it was.
constexpr const char* MapIntToListInt = R"(A map from node id to the node sequence of a path, returned by the path queries.

Works like a dict: len(m), n in m, m[n] (a new list; KeyError for a node without a path),
iteration over the node ids, keys(), values(), items(). Convert with dict(m.items()).)";

// The two fields behave differently. Each read of cost builds a dict, so a write such as r.cost[5]
// = 1.0 lands in a copy that is then dropped, and a loop should read cost once into a variable.
// Reading paths copies nothing.
constexpr const char* dis_and_path = R"(Costs and paths of one search, keyed by the node reached.

cost is a new dict on every read; paths is a live MapIntToListInt view of the record.)";
constexpr const char* dis_and_path_cost = "dict[int, float]: node id -> cost of the best path found (a copy).";
constexpr const char* dis_and_path_paths =
    "MapIntToListInt: node id -> node sequence of that path, source first (a view of the record).";
// The _1 record differs from dis_and_path in ownership: it shares the caller's two dicts, so a
// change made through either side shows in the other.
constexpr const char* dis_and_path_1 = R"(A record holding two Python dicts, cost and paths, by reference.

No query returns it; it exists for callers that want a mutable pair of dicts.)";
// Here r.cost[5] = 1.0 stays in the record, the opposite of the cost field of dis_and_path.
constexpr const char* dis_and_path_1_cost = "dict: the held cost dict itself (not a copy).";
constexpr const char* dis_and_path_1_paths = "dict: the held paths dict itself (not a copy).";

// ---- graph store ----

constexpr const char* CGraph = R"(A directed graph whose edges carry named float weights.

Nodes are 32-bit ints that exist once an edge names them. A weight name carried by every edge
is kept as a ready search view. Bad input mostly does not raise: add_edges and the removals
print a line on the process's standard output, set_centroid(s) through Python's print, and the
inspectors return {"error": ...}; add_edge raises RuntimeError. While one of the graph's own
calls runs (a signal handler it ran, or another Python thread meanwhile), a change to the graph
raises RuntimeError.)";
// The constants follow a naming pattern: the bare class name is the class's text, _init its
// constructor's, and a record's name followed by a field name that field's.
constexpr const char* CGraph_init = "An empty graph.";
// Nodes are counted once however many edges name them: the edges 1 -> 2 and 2 -> 3 give
// number_of_node 3 and number_of_link 2.
constexpr const char* get_graph_info = R"(Number of nodes and edges.

Returns:
    {"number_of_node": int, "number_of_link": int}
)";
// Failure comes back as a dict and not as an exception, so a caller has to look for the "error"
// key before reading "out_degree". A node with edges to 2, 3 and a centroid 9 reports 2.
constexpr const char* get_node_info = R"(Out-degree of one node; edges that touch a centroid are not counted.

Args:
    id: node id (int).
Returns:
    {"out_degree": int}, or {"error": "Node <id> does not exist"}, or
    {"error": "Invalid node ID type: Unable to cast ..."} for an id that is not an int.
)";
// An empty dict is a successful answer, an edge without attributes, so testing the result for
// truth does not tell success from failure; look for the "error" key. An edge that was added and
// later touches a marked centroid answers like a missing one.
constexpr const char* get_link_info = R"(Attributes of the edge start_node -> end_node.

Args:
    start_node, end_node: node ids (int).
Returns:
    {weight name: float, ...} (empty for an edge without attributes), or {"error": text}:
    "Node <id> does not exist", "No edge between <start> and <end>" (also for an edge that
    touches a centroid), "Invalid node ID type: ...".
)";
// A repeated add does not update: after length 120.0, adding the same pair with 90.0 leaves 120.0.
// Changing a weight takes remove_edge first, then add_edge. The largest id that converts is
// 2147483647; one more raises.
constexpr const char* add_edge = R"(Add the edge start_node -> end_node; an existing edge is left as it is.

Args:
    start_node, end_node: node ids (32-bit ints).
    attribute_dict: {weight name: number}, e.g. {"length": 120.0, "time": 9.0}.
Raises:
    RuntimeError: "Unable to cast Python instance of type ..." for an id that is not a 32-bit
        int or an attribute that is not str -> number; the graph is unchanged.
Example:
    g.add_edge(1, 2, {"length": 120.0})
)";
// The call is not all-or-nothing. With three items whose second has an id that does not convert,
// the first edge stays, the second and third are not added, one line is printed and no exception
// tells the caller. add_edges_from_arrays is the form that leaves the graph unchanged on bad
// input.
constexpr const char* add_edges = R"(Add edges from a list of (start, end) or (start, end, attribute_dict) items.

Args:
    edges: a list (not a tuple) of tuples or lists.
Prints:
    "Error: Invalid edge format." on standard output at the first item whose ids or attributes
    do not convert; that item and the rest are skipped, earlier ones stay added.
Raises:
    TypeError for an item that is not a sequence, IndexError for one with fewer than two items.
Example:
    g.add_edges([(1, 2, {"length": 120.0}), (2, 3, {"length": 80.0})])
)";
// The delimiter doc lets this text hold a closing parenthesis followed by a quote without ending
// the literal. In the example, rows 0 and 1 make 1 -> 2 and 2 -> 3, which share node 2, hence 3
// nodes and 2 links. The double brackets in links[["length"]] matter: they give a DataFrame, which
// maps names to columns, while links["length"] would be a single column with no weight name.
constexpr const char* add_edges_from_arrays = R"doc(Add edges given as columns, with no Python object per edge.

Row i adds the edge start_nodes[i] -> end_nodes[i] with the weights {name: weights[name][i]}, in
row order, exactly as add_edges would with those tuples: the same dense numbering, duplicates
ignored, centroids respected. Every column is checked before the first edge is added, so a bad
input raises and leaves the graph unchanged.

Parameters:
    start_nodes, end_nodes: integer array-likes of equal length (NumPy arrays of any integer
        dtype, pandas Series, lists); float columns are accepted when they hold whole numbers.
    weights: a mapping of weight name (str) to a numeric array-like of the same length, such as
        a dict of columns or a DataFrame; None (the default) adds edges without weights.

Returns:
    None

Raises:
    TypeError: a column of a non-numeric dtype, a weight name that is not a str, weights that
        are not a mapping.
    ValueError: an id that is not a 32-bit integer (out of range, fractional, NaN), columns of
        different lengths, a column that is not one-dimensional. The message names the column
        and the first bad row.

Example:
    >>> links = pandas.DataFrame({"u": [1, 2], "v": [2, 3], "length": [120.0, 80.0]})
    >>> g.add_edges_from_arrays(links["u"], links["v"], links[["length"]])
    >>> g.get_graph_info()
    {'number_of_node': 3, 'number_of_link': 2}
)doc";
// The type test and the range test fail in different ways: "1" is no int, so a line is printed and
// the call returns, while 2147483648 is an int that does not fit 32 bits, so the call raises.
constexpr const char* remove_edge = R"(Remove the edge start -> end; a missing edge is ignored.

Args:
    start, end: node ids, which must be Python ints.
Prints:
    "Error: Node IDs must be of type 'int'." on standard output when either is not an int.
Raises:
    RuntimeError: "Unable to cast ..." for an int outside the 32-bit range.
)";
// An int out of range prints here, though remove_edge raises for it. Pairs before the bad item
// stay removed and those after it stay in the graph. The full stop after "(start, end)" in the
// first message also keeps the parenthesis and the quote apart; without it the raw literal would
// end there.
constexpr const char* remove_edges = R"(Remove the edges of a list of (start, end) pairs, in order.

Args:
    edges: a list of 2-item tuples or lists of ints.
Prints (standard output, then stops at that item):
    "Error: Each edge must be a tuple of (start, end)." for an item of another length,
    "Error: Node IDs must be of type 'int'." for an id that is not an int,
    "Error: Invalid edge format." for an int outside the 32-bit range.
)";
// A node exists only once an edge names it, so edges have to be added before their centroids are
// marked. With 1 -> 2 -> 3 and node 2 marked, an ordinary query from 1 no longer reaches 3 by that
// route. Since the messages go through Python's print, replacing sys.stdout captures them, unlike
// the lines that add_edges writes to the process's output.
constexpr const char* set_centroid = R"(Mark a node as a centroid: a zone where routes start or end.

Routes do not pass through a centroid (cost_matrix gives the one exception: a two-edge route
between two centroids through a third).

Its edges leave the ordinary search views; cost_matrix is the query that routes from and to
centroids. The mark is permanent.

Args:
    node: an existing node id (int).
Prints (Python's print, so sys.stdout):
    "Error: Node <id> does not exist" or "Warning: Node <id> is already a centroid".
)";
// A bad node does not end the call: the nodes after it are still marked, unlike remove_edges,
// which stops at its first bad item. A str is ruled out because Python would otherwise walk it
// character by character.
constexpr const char* set_centroids = R"(Mark each node of a sequence as a centroid, as set_centroid does for one.

Args:
    nodes: a sequence of node ids (not str or bytes).
Prints:
    set_centroid's line for each node that does not exist or is already a centroid.
)";
constexpr const char* GraphAlgorithms = "The graph store of CGraph with the search engine behind the queries; no methods of its own.";
constexpr const char* GraphAlgorithms_init = "An empty graph.";

// ---- queries ----

constexpr const char* GraphAlgorithmInterface = R"(A graph with shortest-path queries.

Every query names the weight to minimise with weight_name. A name that every edge carries is
summed along the path; any other name, the default "" included, counts hops (each edge 1.0)
in the single-source, multi-source and batch queries. Arguments are converted inside the
method: a value that does not convert raises RuntimeError "Unable to cast Python instance
of type <class '...'> to C++ type '...'". method must be "Dijkstra"; any other text gives
empty results without an error. Costs up to cut_off (inclusive) are kept. A search that meets
a cycle of negative total weight raises ValueError; Ctrl-C stops a long call with
KeyboardInterrupt.)";
constexpr const char* GraphAlgorithmInterface_init = "An empty graph.";

// The compiler joins neighbouring string literals, so this macro drops the shared lines into the
// middle of a text. Each piece ends in \n, or the next heading would run on from it. On target:
// when it is settled at 5.0, another node may still hold a tentative 9.0 that a full search would
// lower to 7.0, which is why other costs are provisional. A cut_off of 500.0 keeps a cost of
// exactly 500.0.
#define VENTREL_SEARCH_ARGS                                                                        \
    "    method: \"Dijkstra\" (any other text: an empty result).\n"                                \
    "    target: stop once this node is settled; other costs may then be provisional (-1: none).\n" \
    "    cut_off: leave out nodes whose cost exceeds it.\n"                                        \
    "    weight_name: a weight every edge carries, summed along paths; otherwise hop counts.\n"
// The inner macro is expanded where this one is used, not here, so both must stay defined until
// the last batch text below; the #undef lines then keep the names out of files that include this
// header.
#define VENTREL_BATCH_ARGS VENTREL_SEARCH_ARGS "    num_thread: worker threads (at most the hardware threads).\n"

// Each node gets one entry, the smallest cost over the sources: a node at 7.0 from one source and
// 3.0 from another is listed at 3.0. The result does not say which source won; the path form does.
constexpr const char* multi_source_cost =
    "Costs from the nearest of several sources, in one search, to every node reached.\n\n"
    "Args:\n    start_nodes: source node ids (a sequence of ints).\n" VENTREL_SEARCH_ARGS
    "Returns:\n    dict[int, float]: node id -> cost; unreached nodes are left out.\n";
// The first id of each node sequence is the source that reached the node, so this also serves to
// assign nodes to their nearest source.
constexpr const char* multi_source_path =
    "Paths from the nearest of several sources, in one search, to every node reached.\n\n"
    "Args:\n    start_nodes: source node ids (a sequence of ints).\n" VENTREL_SEARCH_ARGS
    "Returns:\n    MapIntToListInt: node id -> node sequence from its source; unreached nodes are left out.\n";
constexpr const char* multi_source_all =
    "Costs and paths from the nearest of several sources, in one search.\n\n"
    "Args:\n    start_nodes: source node ids (a sequence of ints).\n" VENTREL_SEARCH_ARGS
    "Returns:\n    dis_and_path: .cost and .paths; unreached nodes are left out.\n";
// With edges 1 -> 2 of 120.0 and 2 -> 3 of 80.0, a search from 1 gives 0.0, 120.0 and 200.0; a
// cut_off of 150.0 drops node 3. A weight name that some edge lacks gives hop counts instead, 0.0,
// 1.0 and 2.0, without an error.
constexpr const char* single_source_cost =
    "Costs from one node to every node reached.\n\n"
    "Args:\n    start: the source node id (int).\n" VENTREL_SEARCH_ARGS
    "Returns:\n    dict[int, float]: node id -> cost, start included at 0.0; unreached nodes are left out.\n"
    "Example:\n    g.single_source_cost(1, cut_off=500.0, weight_name=\"length\")  # {1: 0.0, 2: 120.0, ...}\n";
constexpr const char* single_source_path =
    "Paths from one node to every node reached.\n\n"
    "Args:\n    start: the source node id (int).\n" VENTREL_SEARCH_ARGS
    "Returns:\n    MapIntToListInt: node id -> node sequence from start; unreached nodes are left out.\n";
constexpr const char* single_source_all =
    "Costs and paths from one node to every node reached.\n\n"
    "Args:\n    start: the source node id (int).\n" VENTREL_SEARCH_ARGS
    "Returns:\n    dis_and_path: .cost and .paths; unreached nodes are left out.\n";

// Entry i belongs to start_nodes[i] whatever order the threads finish in, so results can be zipped
// with the starts.
constexpr const char* multi_single_source_cost =
    "single_source_cost for each start node, run on worker threads.\n\n"
    "Args:\n    start_nodes: one source node id per search (a sequence of ints).\n" VENTREL_BATCH_ARGS
    "Returns:\n    list[dict[int, float]], one per start node in order; unreached nodes are left out.\n"
    "Example:\n    g.multi_single_source_cost([1, 2], weight_name=\"length\", num_thread=2)\n";
constexpr const char* multi_single_source_path =
    "single_source_path for each start node, run on worker threads.\n\n"
    "Args:\n    start_nodes: one source node id per search (a sequence of ints).\n" VENTREL_BATCH_ARGS
    "Returns:\n    list[MapIntToListInt], one per start node in order; unreached nodes are left out.\n";
constexpr const char* multi_single_source_all =
    "single_source_all for each start node, run on worker threads.\n\n"
    "Args:\n    start_nodes: one source node id per search (a sequence of ints).\n" VENTREL_BATCH_ARGS
    "Returns:\n    list[dis_and_path], one per start node in order; unreached nodes are left out.\n";
// The nesting decides how sources are grouped: [[1, 2], [3]] runs two searches, the first from 1
// and 2 together. The flat list [1, 2] makes one search in multi_source_cost and two in
// multi_single_source_cost.
constexpr const char* multi_multi_source_cost =
    "multi_source_cost for each set of start nodes, run on worker threads.\n\n"
    "Args:\n    start_nodes: one list of source ids per search (a sequence of sequences of ints).\n"
    VENTREL_BATCH_ARGS
    "Returns:\n    list[dict[int, float]], one per start set in order; unreached nodes are left out.\n";
// For [[1, 2], [3]], the paths in result 0 begin at 1 or 2 and those in result 1 begin at 3.
constexpr const char* multi_multi_source_path =
    "multi_source_path for each set of start nodes, run on worker threads.\n\n"
    "Args:\n    start_nodes: one list of source ids per search (a sequence of sequences of ints).\n"
    VENTREL_BATCH_ARGS
    "Returns:\n    list[MapIntToListInt], one per start set in order; unreached nodes are left out.\n";
constexpr const char* multi_multi_source_all =
    "multi_source_all for each set of start nodes, run on worker threads.\n\n"
    "Args:\n    start_nodes: one list of source ids per search (a sequence of sequences of ints).\n"
    VENTREL_BATCH_ARGS
    "Returns:\n    list[dis_and_path], one per start set in order; unreached nodes are left out.\n";

#undef VENTREL_BATCH_ARGS
#undef VENTREL_SEARCH_ARGS

// In the example m[0, 1] is the cost from 1 to 4. The path test needs both halves: +inf passes m
// >= 0 but is not finite, -1.0 is finite but below 0, and the 0.0 of the diagonal passes both.
// Taking a minimum or a sum over the matrix without that test would count -1.0 as a cheap route.
constexpr const char* cost_matrix = R"(Origin-destination cost matrix; centroids act as zones.

A centroid start leaves through its own out-edges and a centroid end is entered through its own
in-edges; in between a route passes through ordinary nodes only. The one route through a
centroid is two edges long: a centroid start's out-edge to a centroid c followed by c's edge
into a centroid end counts (start -> c -> end), as both edges belong to the ends themselves.

Args:
    starts: origin node ids (rows); ends: destination node ids (columns).
    method: "Dijkstra" (any other text: 0.0 on the diagonal, -1.0 elsewhere).
    cut_off: a cost above it counts as no path (-1.0).
    weight_name: the edge attribute summed; an edge without it counts 1.0.
    num_thread: worker threads (at most the hardware threads).
Returns:
    numpy.ndarray of float64, shape (len(starts), len(ends)). 0.0 where start == end. No path:
    +inf for an ordinary end never reached under the default (infinite) cut_off; -1.0 for an
    end beyond a finite cut_off, an unreachable centroid end, or an id that is no node.
    Test for a path with numpy.isfinite(m) & (m >= 0).
Raises:
    MemoryError when the matrix does not fit in memory.
Example:
    m = g.cost_matrix([1, 2], [3, 4], weight_name="time", num_thread=2)
)";
// Starts [1, 2] and ends [3, 4] give four keys, (1, 3), (1, 4), (2, 3) and (2, 4). Repeated ids
// fall on the same key. An empty list is false in Python and [start] is true, so a plain truth
// test tells whether a path was found.
constexpr const char* path_dict = R"(Cheapest path for every (start, end) combination.

Args:
    starts, ends: node ids (sequences of ints).
    method, cut_off, weight_name, num_thread: as in multi_single_source_path.
Returns:
    dict[tuple[int, int], list[int]]: (start, end) -> node sequence, start and end included;
    [] when end is not reached; [start] for start == end.
)";
// Here starts [1, 2] and ends [3, 4] give only (1, 3) and (2, 4). A pair listed twice shares one
// key, so the dict can be shorter than starts.
constexpr const char* path_dict_pairwise = R"(Cheapest path for each pair (starts[i], ends[i]), one bidirectional search per pair.

Args:
    starts, ends: node ids (sequences of ints), paired by position.
    method: "Dijkstra" (any other text: an empty dict).
    weight_name: the edge attribute summed; an edge without it counts 1.0.
    num_thread: worker threads.
Returns:
    dict[tuple[int, int], list[int]]: (start, end) -> node sequence; [] when there is no path.
Raises:
    ValueError when ends is shorter than starts.
)";
// Order is by summed weight, not by number of edges: with 120.0 + 80.0 through node 2 and a direct
// edge of 250.0, [1, 2, 3] comes before [1, 3]. An unreachable target raises, whereas the
// path_dict queries answer with an empty list.
constexpr const char* k_shortest_paths = R"(The num cheapest loop-free paths from source to target, cheapest first.

Writes one line to standard output before searching: the number of rows of the search view.

Args:
    source, target: node ids (int).
    num: how many paths at most (int >= 0).
    weight_name: the edge attribute summed.
Returns:
    list[list[int]]: node sequences; fewer than num when fewer exist.
Raises:
    RuntimeError: "source node not in graph", "target node not in graph",
        "Target node is unreachable".
    ValueError: for a negative num.
Example:
    g.k_shortest_paths(1, 3, 2, weight_name="length")  # [[1, 2, 3], [1, 3]]
)";

// Both arguments must be string literals, since they are joined to the literals around them;
// commas inside the quotes do not split them. The fallback for a missing weight works per edge
// here: a path of 120.0, 80.0 and one edge lacking the name costs 201.0, while the single-source
// queries would count all three edges as hops, 3.0.
#define VENTREL_PAIR_DOC(what, result)                                                             \
    what "\n\nArgs:\n    source, target: node ids (int).\n"                                          \
         "    weight_name: the edge attribute summed; an edge without it counts 1.0.\n"            \
         "Returns:\n    " result "\n"                                                              \
         "Raises:\n    RuntimeError: \"source node not in graph\", \"target node not in graph\" "  \
         "(centroids included), or \"not find path\" when target cannot be reached.\n"
constexpr const char* shortest_path_cost = VENTREL_PAIR_DOC(
    "Cost of the cheapest path from source to target (bidirectional search).", "float: the path cost.");
constexpr const char* shortest_path_path = VENTREL_PAIR_DOC(
    "Node sequence of the cheapest path from source to target.", "list[int]: source first, target last.");
// The example is the path 1 -> 2 -> 3 with lengths 120.0 and 80.0, summed to 200.0.
constexpr const char* shortest_path_all = VENTREL_PAIR_DOC(
    "Cost and node sequence of the cheapest path from source to target.",
    "tuple[float, list[int]]: e.g. (200.0, [1, 2, 3]).");
#undef VENTREL_PAIR_DOC

// ---- trajectories ----

constexpr const char* GraphTavrin = R"(A graph with every query plus map-matching support.

It keeps two caches of single-source search results: a global one filled by calc_global_cache,
and a temporary one that tavrin_calc fills and del_temp_cache empties. A cached search keeps
the tree of its paths, a cost and a parent for each node it reached; a path is rebuilt when read.
Graph edits made after a cache was filled do not reach it.)";
constexpr const char* GraphTavrin_init = "An empty graph with empty route caches (imports pandas).";
// The replacement can raise a cost: if 1 -> 2 -> 3 costs 200.0 and a direct edge 1 -> 3 costs
// 250.0, the cache holds 250.0 with [1, 3], not what single_source_cost gives. Failure is reported
// by the return value, so callers have to check it. After an edit of the graph the call must be
// repeated for the cache to see it.
constexpr const char* calc_global_cache = R"(Search from each node of o_list and store the results in the global cache.

A direct neighbour's entry is then replaced by the edge itself: its own weight (0.0 when the
edge lacks weight_name) and the path [o, d].

Args:
    o_list: start node ids (a sequence of ints).
    cut_off: leave out nodes whose cost exceeds it.
    thread_num: worker threads.
    weight_name: a weight every edge carries; otherwise hop counts.
Returns:
    True; False after a failure, with "Standard exception occurred: ..." or
    "Python exception occurred: ..." written to standard error.
)";
// The space before the closing quote of the first two pieces is what separates the words once the
// literals are joined.
constexpr const char* del_temp_cache =
    "Empty the temporary route cache (the global cache stays) and hand its memory back to the system. "
    "Returns True; raises RuntimeError while one of the graph's own calls runs.";
// The direct edge wins even when a detour is cheaper, in line with the entries calc_global_cache
// stores. With use_cache nothing is searched, so the caches have to be filled beforehand and a
// False may only mean that they hold no such route. Test the first item: failures and missing
// routes give the same answer.
constexpr const char* has_path = R"(Whether a route o -> d exists, its node sequence and its cost.

A direct edge carrying weight_name answers first. Otherwise, with use_cache the global cache
(or, for a start it lacks, the temporary cache) answers without searching; without it one
bidirectional search runs.

Args:
    o, d: node ids (int).
    use_cache: read the route caches instead of searching.
    cut_off: the search's cost limit.
    weight_name: the edge attribute summed.
Returns:
    tuple[bool, list[int], float]: (True, path, cost), or (False, [], -1.0) for no route.
    Never raises: a failure writes "Standard exception caught: ..." or
    "Python exception caught: ..." to standard error and answers (False, [], -1.0).
)";
// Rows multiply between neighbours: points with 3, 2 and 4 candidates give 3 * 2 + 2 * 4 = 14
// rows. A route of 130.0 against a GPS distance of 100.0 has gap 30.0, and so has one of 70.0. For
// a seq missing from the map the gap equals the size of rt. With use_global_cache=True,
// calc_global_cache has to run first, from the candidates' start nodes.
constexpr const char* tavrin_calc = R"(Network distance and gap for every candidate transition of a trajectory.

For each two consecutive GPS points (by seq) and each pair of their candidate links A, B:
rt is the route distance from A's projected point to B's, gap is |rt - GPS distance|.

Args:
    seq_k_candidate_info: pandas.DataFrame with the columns "seq", "single_link_id",
        "from_node", "to_node" (ints), "length", "prj_dis", "route_dis" (floats, metres
        along the link for route_dis).
    gps_adj_dis_map: {seq: distance from that GPS point to the next}; a missing seq counts 0.0.
    use_global_cache: True: routes from calc_global_cache; False: search the candidates'
        start nodes into the temporary cache first.
    not_conn_cost: the rt and gap of a pair that is not connected.
    num_thread: threads of the evaluation and the searches.
    cut_off: the searches' cost limit.
    weight_name: the edge attribute summed.
Returns:
    pandas.DataFrame with the columns "f", "t" (seq of the two points), "fl", "tl" (their
    link ids), "gap", "rt"; one row per transition, no rows for fewer than two points.
Raises:
    AttributeError, ValueError or TypeError for a missing or malformed column;
    RuntimeError "Missing weight '<name>' in edge" when a direct edge between two candidate
    start nodes lacks weight_name (temporary cache only).
)";

}  // namespace doc

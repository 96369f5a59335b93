/*
 * Turns Python query arguments into native values and runs shortest-path searches with them, one
 * query at a time or as a batch on worker threads. A Dijkstra-family query converts its arguments,
 * opens a ReadingCall on the graph, gets the dense view for its weight name, tests the method and
 * then searches. A method that args::is_dijkstra rejects is not an error: the answer is an empty
 * result, or one empty result per item in a batch. Batches keep item order because the item's
 * index picks both its sources and its result slot. Python dicts of costs are made on the calling
 * thread, while paths and trees stay native until they are returned.
 */
#include "interface/GraphAlgorithmInterface.h"

#include <mutex>

#include "interface/arguments.h"
#include "interface/batch_runner.h"
#include "ventrel/dict_copies.h"
#include "ventrel/python_results.h"

namespace {

// The converted arguments shared by the Dijkstra-family queries, in parameter order.
template <typename Items>
struct SearchArguments {
    // A flat list of ids has two readings. The single queries pass it whole as one source set,
    // while the batches split it through item_sources. Ids {3, 7} mean one search from both nodes
    // in multi_source_cost, but two searches in multi_single_source_cost.
    Items items;
    std::string method;
    // The defaults matter to the callers that fill the struct by hand, single_source_tree_batch
    // and paths_to_ends_batch, which leave the target at kNoTarget. convert_search_arguments
    // overwrites all five fields.
    int target = kNoTarget;
    double cut_off = kInfinity;
    std::string weight_name;
};

// Items appears only in the result type here, so callers must name it, while the converter's type
// is deduced. The converter is the one thing that differs between a single start, a start set and
// a list of sets.
template <typename Items, typename ConvertItems>
SearchArguments<Items> convert_search_arguments(ConvertItems convert_items, const py::object& items,
                                                const py::object& method, const py::object& target,
                                                const py::object& cut_off,
                                                const py::object& weight_name) {
    SearchArguments<Items> converted;
    // One statement per argument fixes the order of conversion. As arguments of a single call they
    // could be evaluated in any order, and with two bad arguments the error raised would no longer
    // surely be that of the first.
    converted.items = convert_items(items);
    converted.method = args::to_string(method);
    converted.target = args::to_int(target);
    converted.cut_off = args::to_double(cut_off);
    converted.weight_name = args::to_string(weight_name);
    return converted;
}

// Wraps the one start in a one-element vector, so that a single-source query can go to the
// multi-source searches unchanged.
SearchArguments<std::vector<int>> single_start(const py::object& start, const py::object& method,
                                               const py::object& target, const py::object& cut_off,
                                               const py::object& weight_name) {
    return convert_search_arguments<std::vector<int>>(
        [](const py::object& s) { return std::vector<int>{args::to_int(s)}; }, start, method, target,
        cut_off, weight_name);
}

// Serves two kinds of callers: the multi-source queries, where the ids form one set, and the
// multi_single_source batches, where each id becomes an item of its own.
SearchArguments<std::vector<int>> start_set(const py::object& start_nodes, const py::object& method,
                                            const py::object& target, const py::object& cut_off,
                                            const py::object& weight_name) {
    return convert_search_arguments<std::vector<int>>(
        [](const py::object& s) { return args::to_ids(s); }, start_nodes, method, target, cut_off,
        weight_name);
}

// One start set per batch item.
SearchArguments<std::vector<std::vector<int>>> start_set_list(const py::object& start_nodes,
                                                              const py::object& method,
                                                              const py::object& target,
                                                              const py::object& cut_off,
                                                              const py::object& weight_name) {
    return convert_search_arguments<std::vector<std::vector<int>>>(
        [](const py::object& s) { return args::to_id_lists(s); }, start_nodes, method, target, cut_off,
        weight_name);
}

// The sources of one batch item: a single start, or a start set.
inline std::vector<int> item_sources(const std::vector<int>& items, std::size_t i) { return {items[i]}; }
// Returns a reference, so a batch of start sets does not copy a set for its search; it stays valid
// as long as the query does. The overload for single starts returns a temporary vector, which
// lives until the search call it is passed to has ended.
inline const std::vector<int>& item_sources(const std::vector<std::vector<int>>& items, std::size_t i) {
    return items[i];
}

// Runs search(view, sources, arguments) for every item on worker threads; results in item order.
template <typename Slot, typename Items, typename Search>
std::vector<Slot> run_search_batch(const SearchEngine& graph, const SearchArguments<Items>& query,
                                   std::size_t workers, Search search) {
    // Declared before the view so that it is destroyed after it: the reading call covers the whole
    // time the view is held. Keep this order when adding locals.
    const GraphStore::ReadingCall reading(graph);
    // Fetched once, on the calling thread, and shared by the searches of the batch. It comes
    // before the method test, so an exception raised here is seen whatever the method is.
    ViewRef<DenseView> view = graph.dense_view_for(query.weight_name);
    // Sized before the workers start. Each search assigns only its own element and the vector
    // never grows meanwhile, so the writes need no lock and the finishing order does not matter.
    std::vector<Slot> results(query.items.size());
    // A rejected method still gives one default-constructed result per item: three items return
    // three empty results, not an empty list.
    if (!args::is_dijkstra(query.method)) return results;
    const SpareTablesDropped spare_tables(graph);
    // The lambda holds references to the view, the query and the results, all locals or parameters
    // of this call, so no search may outlast batch::run.
    batch::run(query.items.size(), workers, [&](std::size_t i) {
        results[i] = search(*view, item_sources(query.items, i), query);
    });
    return results;
}

// Native results whose dicts are made, kept for later searches of the same batch to fill: a
// batch then faults in the memory of the few results in flight, not of one per item.
class SpareCosts {
public:
    // Called by the searches while convert may be giving a result back on the calling thread,
    // hence the lock. With nothing spare it returns a fresh DenseCosts, so a search never waits
    // for one; otherwise it takes the one given back last.
    DenseCosts take() {
        std::lock_guard<std::mutex> lock(mutex_);
        if (spare_.empty()) return {};
        // Moved out first, then popped: pop_back removes only the emptied shell, and the buffers
        // go to the caller without a copy.
        DenseCosts costs = std::move(spare_.back());
        spare_.pop_back();
        return costs;
    }
    // Moves from the caller's object, which must not be read afterwards. The caller keeps the
    // slot, but its contents now belong to whichever search takes them next.
    void give_back(DenseCosts& costs) {
        std::lock_guard<std::mutex> lock(mutex_);
        spare_.push_back(std::move(costs));
    }

private:
    std::mutex mutex_;
    std::vector<DenseCosts> spare_;
};

// Cost dicts are built on the calling thread while the workers search the later items,
// and each native result is handed to a later search as soon as its dict exists.
template <typename Items>
CostDictList cost_batch(const SearchEngine& graph, const SearchArguments<Items>& query,
                        std::size_t workers) {
    const GraphStore::ReadingCall reading(graph);
    ViewRef<DenseView> view = graph.dense_view_for(query.weight_name);
    const std::size_t count = query.items.size();
    // A slot is filled by its search and emptied again by convert, so although there is one per
    // item, only results not yet converted hold cost data here.
    std::vector<DenseCosts> results(count);
    SpareCosts spare;
    CostDictList dicts(count);
    CostValues values(view->unit_weights);
    BatchCostDicts made(graph.node_keys(), values, graph.index_to_node);
    // The order inside is essential. The dict must be finished before give_back, because another
    // search may take the buffers at once and overwrite them.
    auto convert = [&](std::size_t i) {
        py::dict costs = made.make(results[i]);
        spare.give_back(results[i]);
        // PyList_SET_ITEM takes over the reference and does not release what the slot held before,
        // so each index may be set only once. release() gives up the dict's own hold, without
        // which the reference would be dropped twice.
        PyList_SET_ITEM(dicts.ptr(), static_cast<Py_ssize_t>(i), costs.release().ptr());
    };
    // The list already has its full length, so its slots must be filled even when nothing is
    // searched. Each dict is then made from a default-constructed DenseCosts.
    if (!args::is_dijkstra(query.method)) {
        for (std::size_t i = 0; i < count; ++i) convert(i);
        return dicts;
    }
    const SpareTablesDropped spare_tables(graph);
    batch::run_in_order(count, workers, [&](std::size_t i) {
        // A result has one owner at a time: take() passes spare buffers into the search, the
        // search's return value moves into the slot, and convert hands them back to the spares
        // once the dict exists.
        results[i] = graph.multi_source_dijkstra_cost_threading(*view, item_sources(query.items, i),
                                                                query.target, query.cut_off,
                                                                query.weight_name, spare.take());
    }, convert);
    return dicts;
}

// Items may be single starts or start sets, since run_search_batch resolves either to a source
// vector before calling the lambda. The lambda's query parameter hides the outer one but is the
// same object.
template <typename Items>
auto path_batch(const SearchEngine& graph, const SearchArguments<Items>& query, std::size_t workers) {
    return run_search_batch<PathMap>(graph, query, workers,
        [&graph](const DenseView& view, const std::vector<int>& sources, const auto& query) {
            return graph.multi_source_dijkstra_path_threading(view, sources, query.target,
                                                              query.cut_off, query.weight_name);
        });
}

// Differs from path_batch in the slot type and the search called, so both share the handling of
// views, methods and result order.
template <typename Items>
auto all_batch(const SearchEngine& graph, const SearchArguments<Items>& query, std::size_t workers) {
    return run_search_batch<dis_and_path>(graph, query, workers,
        [&graph](const DenseView& view, const std::vector<int>& sources, const auto& query) {
            return graph.multi_source_dijkstra_threading(view, sources, query.target, query.cut_off,
                                                         query.weight_name);
        });
}

}  // namespace

// ---- single queries ----

py::dict GraphAlgorithmInterface::multi_source_cost(const py::object& start_nodes,
                                                    const py::object& method, const py::object& target,
                                                    const py::object& cut_off,
                                                    const py::object& weight_name) {
    // Arguments are converted before the reading call opens, so a conversion that throws leaves
    // without having touched the graph. The other queries taking Python arguments keep this order
    // too.
    auto query = start_set(start_nodes, method, target, cut_off, weight_name);
    const ReadingCall reading(*this);
    ViewRef<DenseView> view = dense_view_for(query.weight_name);
    if (!args::is_dijkstra(query.method)) return py::dict();
    return multi_source_dijkstra_cost(*view, query.items, query.target, query.cut_off, query.weight_name);
}

PathMap GraphAlgorithmInterface::multi_source_path(const py::object& start_nodes,
                                                   const py::object& method, const py::object& target,
                                                   const py::object& cut_off,
                                                   const py::object& weight_name) {
    auto query = start_set(start_nodes, method, target, cut_off, weight_name);
    const ReadingCall reading(*this);
    ViewRef<DenseView> view = dense_view_for(query.weight_name);
    if (!args::is_dijkstra(query.method)) return PathMap();
    // The same search that path_batch runs for an item, here given the whole start set at once.
    return multi_source_dijkstra_path_threading(*view, query.items, query.target, query.cut_off, query.weight_name);
}

dis_and_path GraphAlgorithmInterface::multi_source_all(const py::object& start_nodes,
                                                       const py::object& method,
                                                       const py::object& target,
                                                       const py::object& cut_off,
                                                       const py::object& weight_name) {
    auto query = start_set(start_nodes, method, target, cut_off, weight_name);
    const ReadingCall reading(*this);
    ViewRef<DenseView> view = dense_view_for(query.weight_name);
    if (!args::is_dijkstra(query.method)) return dis_and_path();
    return multi_source_dijkstra_threading(*view, query.items, query.target, query.cut_off, query.weight_name);
}

py::dict GraphAlgorithmInterface::single_source_cost(const py::object& start, const py::object& method,
                                                     const py::object& target,
                                                     const py::object& cut_off,
                                                     const py::object& weight_name) {
    auto query = single_start(start, method, target, cut_off, weight_name);
    const ReadingCall reading(*this);
    ViewRef<DenseView> view = dense_view_for(query.weight_name);
    if (!args::is_dijkstra(query.method)) return py::dict();
    return multi_source_dijkstra_cost(*view, query.items, query.target, query.cut_off, query.weight_name);
}

PathMap GraphAlgorithmInterface::single_source_path(const py::object& start, const py::object& method,
                                                    const py::object& target,
                                                    const py::object& cut_off,
                                                    const py::object& weight_name) {
    auto query = single_start(start, method, target, cut_off, weight_name);
    const ReadingCall reading(*this);
    ViewRef<DenseView> view = dense_view_for(query.weight_name);
    if (!args::is_dijkstra(query.method)) return PathMap();
    // Calls multi_source_dijkstra_path, not the _threading function used by multi_source_path and
    // the path batches. A change meant for all path queries has to consider both.
    return multi_source_dijkstra_path(*view, query.items, query.target, query.cut_off, query.weight_name);
}

dis_and_path GraphAlgorithmInterface::single_source_all(const py::object& start,
                                                        const py::object& method,
                                                        const py::object& target,
                                                        const py::object& cut_off,
                                                        const py::object& weight_name) {
    auto query = single_start(start, method, target, cut_off, weight_name);
    const ReadingCall reading(*this);
    ViewRef<DenseView> view = dense_view_for(query.weight_name);
    if (!args::is_dijkstra(query.method)) return dis_and_path();
    return multi_source_dijkstra(*view, query.items, query.target, query.cut_off, query.weight_name);
}

// Takes no method or cut-off, so unlike the queries above it has no case that returns an empty
// result for a rejected method. The cost is the first member of the pair and the node list the
// second.
std::pair<double, std::vector<int>> GraphAlgorithmInterface::shortest_path_all(
    const py::object& source, const py::object& target, const py::object& weight_name) {
    int from = args::to_int(source);
    int to = args::to_int(target);
    std::string name = args::to_string(weight_name);
    const ReadingCall reading(*this);
    return single_source_to_target(from, to, name);
}

// Runs the full query and drops the path. A caller that needs both cost and path should use
// shortest_path_all, since asking for them separately searches twice.
double GraphAlgorithmInterface::shortest_path_cost(const py::object& source, const py::object& target,
                                                   const py::object& weight_name) {
    return shortest_path_all(source, target, weight_name).first;
}

std::vector<int> GraphAlgorithmInterface::shortest_path_path(const py::object& source,
                                                             const py::object& target,
                                                             const py::object& weight_name) {
    return shortest_path_all(source, target, weight_name).second;
}

// ---- batch queries ----

CostDictList GraphAlgorithmInterface::multi_single_source_cost(
    const py::object& start_nodes, const py::object& method, const py::object& target,
    const py::object& cut_off, const py::object& weight_name, const py::object& num_thread) {
    auto query = start_set(start_nodes, method, target, cut_off, weight_name);
    // The only batch here that derives its workers by the signed rule; the other batches taking
    // num_thread use the unsigned one. Check both rules before making them alike, as the same
    // num_thread may mean a different number of workers.
    std::size_t workers = batch::workers_signed_rule(args::to_int(num_thread));
    return cost_batch(*this, query, workers);
}

std::vector<PathMap> GraphAlgorithmInterface::multi_single_source_path(
    const py::object& start_nodes, const py::object& method, const py::object& target,
    const py::object& cut_off, const py::object& weight_name, const py::object& num_thread) {
    auto query = start_set(start_nodes, method, target, cut_off, weight_name);
    // num_thread is converted after the query's own arguments, matching its place as the last
    // parameter.
    return path_batch(*this, query, batch::workers_unsigned_rule(args::to_int(num_thread)));
}

std::vector<dis_and_path> GraphAlgorithmInterface::multi_single_source_all(
    const py::object& start_nodes, const py::object& method, const py::object& target,
    const py::object& cut_off, const py::object& weight_name, const py::object& num_thread) {
    auto query = start_set(start_nodes, method, target, cut_off, weight_name);
    return all_batch(*this, query, batch::workers_unsigned_rule(args::to_int(num_thread)));
}

// Takes native arguments and tests no method: the query's method stays empty and is not looked at.
// Tree i of the result belongs to starts[i].
std::vector<RouteTree> GraphAlgorithmInterface::single_source_tree_batch(std::vector<int> starts, double cut_off,
                                                                        const std::string& weight_name,
                                                                        std::size_t workers) const {
    // Route caches live as long as the graph, and what a worker thread allocates stays in its
    // malloc arena once freed (a trim never hands back an arena's free top). So the calling
    // thread copies each result made on a worker as soon as it is ready and drops the worker's,
    // and workers run at most kResultsAheadPerWorker items each ahead of the copies: an arena
    // then never holds more than a few results.
    constexpr std::size_t kResultsAheadPerWorker = 2;
    SearchArguments<std::vector<int>> query;  // no target
    query.items = std::move(starts);
    query.cut_off = cut_off;
    query.weight_name = weight_name;
    // Counted from query.items because starts has been moved from by now.
    const std::size_t count = query.items.size();
    const ReadingCall reading(*this);
    ViewRef<DenseView> view = dense_view_for(weight_name);
    // found receives the results as searches finish, kept holds what is returned. Two vectors let
    // a worker's tree be dropped as soon as its copy exists.
    std::vector<RouteTree> found(count), kept(count);
    // Chars rather than bools: vector<bool> packs several flags into one word, so workers setting
    // neighbouring flags would race. Separate chars can be written at the same time.
    std::vector<char> made_on_worker(count, 0);  // else on the calling thread: moved, not copied
    const SpareTablesDropped spare_tables(*this);
    // With 4 workers the limit passed at the end is 2 * 4 = 8 results ahead of the copies, however
    // many starts there are.
    batch::run_in_order(count, workers, [&](std::size_t i) {
        found[i] = single_source_tree(*view, query.items[i], query.cut_off, query.weight_name);
        // Recorded on the thread that ran the search, since the step that reads it runs on the
        // calling thread and could not tell where the tree was made.
        made_on_worker[i] = interrupt::on_worker_thread();
    }, [&](std::size_t i) {
        // Moving a worker's tree would keep the worker's own allocation alive inside the returned
        // result. The copy allocates on the calling thread instead.
        if (made_on_worker[i])
            kept[i] = found[i];  // a few flat arrays: copied in a blink
        else
            kept[i] = std::move(found[i]);
        // Replaces the worker's tree at once instead of leaving it until found is destroyed at the
        // end of the batch. After a move it merely resets the slot.
        found[i] = RouteTree();
    }, kResultsAheadPerWorker * workers);
    return kept;
}

// Every start is searched towards the same set of ends, and result i holds the paths from
// starts[i]. A rejected method gives one empty PathMap per start.
std::vector<PathMap> GraphAlgorithmInterface::paths_to_ends_batch(std::vector<int> starts,
                                                                const std::vector<int>& ends,
                                                                const std::string& method, double cut_off,
                                                                const std::string& weight_name,
                                                                std::size_t workers) const {
    SearchArguments<std::vector<int>> query;
    query.items = std::move(starts);
    query.method = method;
    query.cut_off = cut_off;
    query.weight_name = weight_name;
    return run_search_batch<PathMap>(*this, query, workers,
        [this, &ends](const DenseView& view, const std::vector<int>& sources, const auto& query) {
            // Passes the ends where the other path searches pass query.target, which stays unset
            // here. Capturing ends by reference is enough because the batch finishes inside this
            // call.
            return multi_source_dijkstra_paths_to(view, sources, ends, query.cut_off, query.weight_name);
        });
}

// Each item is a whole start set: {{1, 2}, {5}} gives two dicts, the first from one search that
// starts at 1 and 2 together.
CostDictList GraphAlgorithmInterface::multi_multi_source_cost(
    const py::object& start_nodes, const py::object& method, const py::object& target,
    const py::object& cut_off, const py::object& weight_name, const py::object& num_thread) {
    auto query = start_set_list(start_nodes, method, target, cut_off, weight_name);
    std::size_t workers = batch::workers_unsigned_rule(args::to_int(num_thread));
    return cost_batch(*this, query, workers);
}

std::vector<PathMap> GraphAlgorithmInterface::multi_multi_source_path(
    const py::object& start_nodes, const py::object& method, const py::object& target,
    const py::object& cut_off, const py::object& weight_name, const py::object& num_thread) {
    auto query = start_set_list(start_nodes, method, target, cut_off, weight_name);
    return path_batch(*this, query, batch::workers_unsigned_rule(args::to_int(num_thread)));
}

std::vector<dis_and_path> GraphAlgorithmInterface::multi_multi_source_all(
    const py::object& start_nodes, const py::object& method, const py::object& target,
    const py::object& cut_off, const py::object& weight_name, const py::object& num_thread) {
    auto query = start_set_list(start_nodes, method, target, cut_off, weight_name);
    return all_batch(*this, query, batch::workers_unsigned_rule(args::to_int(num_thread)));
}

// ---- k shortest simple paths ----

std::vector<std::vector<int>> GraphAlgorithmInterface::k_shortest_paths(const py::object& source,
                                                                        const py::object& target,
                                                                        const py::object& num,
                                                                        const py::object& weight_name) {
    int from = args::to_int(source);
    int to = args::to_int(target);
    // Zero passes the check below and goes on to the search; a negative count raises ValueError in
    // Python before the reading call opens.
    int k = args::to_int(num);
    std::string name = args::to_string(weight_name);
    // A negative count would otherwise enumerate every simple path of the graph.
    if (k < 0) throw py::value_error("num must be a non-negative number of paths, got " + std::to_string(k));
    const ReadingCall reading(*this);
    return shortest_simple_paths_few(from, to, k, name);
}

/*
 * Turns finished native results into new Python dicts while the interpreter lock is held. The two
 * path functions walk `starts` in step with `paths`, keyed by (start, end) tuples, and poll as
 * they go so that a signal handler can stop a long conversion. The other two copy a table's
 * columns and an index's figures under fixed names, so what they return does not depend on the
 * native object.
 */
#include "python/results.h"

#include "route_index/RouteIndex.h"
#include "runtime/interrupt.h"

namespace {

py::tuple pair_key(int a, int b) { return py::make_tuple(a, b); }

}  // namespace

py::dict paths_by_pair(const std::vector<int>& starts, const std::vector<int>& ends,
                       const std::vector<PathMap>& paths) {
    py::dict result;
    interrupt::Poll poll(interrupt::Poll::kCostlySteps);  // a list of a path's ids per step
    for (std::size_t i = 0; i < starts.size(); ++i) {
        for (int e : ends) {
            poll.step();
            auto found = paths[i].find(e);
            // Starts {1, 2} and ends {3, 4} give (1, 3), (1, 4), (2, 3), (2, 4) in that order; a
            // repeated pair overwrites its earlier entry.
            result[pair_key(starts[i], e)] = found == paths[i].end() ? py::list() : py::cast(found->second);
        }
    }
    return result;
}

py::dict paths_by_pairwise_pair(const std::vector<int>& starts, const std::vector<int>& ends,
                                const std::vector<PathMap>& paths) {
    py::dict result;
    interrupt::Poll poll(interrupt::Poll::kCostlySteps);  // a list of a path's ids per step
    for (std::size_t i = 0; i < starts.size(); ++i) {
        poll.step();
        // An empty map adds no key, whereas paths_by_pair would give [].
        for (const auto& entry : paths[i]) result[pair_key(starts[i], ends[i])] = py::cast(entry.second);
    }
    return result;
}

py::dict transition_columns(const TransitionTable& table) {
    py::dict columns;
    // Given no base object, array_t copies the data.
    columns["f"] = py::array_t<std::int32_t>(table.f.size(), table.f.data());
    columns["t"] = py::array_t<std::int32_t>(table.t.size(), table.t.data());
    columns["fl"] = py::array_t<std::int32_t>(table.fl.size(), table.fl.data());
    columns["tl"] = py::array_t<std::int32_t>(table.tl.size(), table.tl.data());
    columns["gap"] = py::array_t<double>(table.gap.size(), table.gap.data());
    columns["rt"] = py::array_t<double>(table.rt.size(), table.rt.data());
    return columns;
}

py::dict route_index_info(const RouteIndex& index) {
    py::dict result;
    result["weight_name"] = index.weight_name;
    result["nodes"] = index.node_count();
    result["arcs"] = index.graph_arcs;
    result["shortcuts"] = index.hierarchy.shortcuts;
    result["bytes"] = index.memory_bytes();
    result["build_seconds"] = index.build_seconds;
    return result;
}

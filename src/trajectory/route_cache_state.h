// The trajectory class's route caches in a saved state. States written by earlier releases hold
// every cached search in full, each path node by node; states written now leave those sections
// empty and hold the caches' trees after them.
#pragma once

#include "algorithms/route_tree.h"
#include "graph/graph_store.h"
#include "state/state_io.h"

namespace route_cache_state {

void write(state_io::Writer& out, const RouteCache& global_cache, const RouteCache& temp_cache);
// Reads both caches of either form, checked against the graph's numbering (read before them);
// throws state_io::StateError for caches that are not sound trees of the graph's nodes.
void read(state_io::Reader& in, const GraphStore& graph, RouteCache& global_cache, RouteCache& temp_cache);

}  // namespace route_cache_state

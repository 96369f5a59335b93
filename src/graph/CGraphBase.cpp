/*
 * Holds a directed graph with attributes on its edges, and keeps the derived indexes in step as
 * Python callers add edges, remove them or mark centroids. The Python-facing calls convert their
 * arguments and pass them to basic_add_edge, basic_remove_edge and basic_set_centroid, which do
 * the editing. An edge lives in edge_map while both its ends are ordinary and in the centroid
 * stores otherwise. Adjacency structures are maintained for weight names that every edge carries,
 * judged by comparing weight_name_counts with link_count. Stores and counts must therefore be
 * updated before those structures.
 */
#include "graph/CGraphBase.h"

#include <algorithm>
#include <iostream>
#include <stdexcept>

#include "ventrel/interrupt.h"

namespace {

// Erases every pair whose neighbour is `neighbour`, keeping the order of the others.
template <typename Pairs>
std::size_t erase_neighbour(Pairs& pairs, int neighbour) {
    auto kept = std::remove_if(pairs.begin(), pairs.end(),
                               [neighbour](const auto& p) { return p.first == neighbour; });
    // Counted before the erase, which can invalidate `kept`.
    std::size_t erased = static_cast<std::size_t>(pairs.end() - kept);
    pairs.erase(kept, pairs.end());
    return erased;
}

// Erases inner[key] from store[outer]; drops the outer key once its map is empty.
bool erase_from_store(EdgeStore& store, int outer, int key) {
    auto it = store.find(outer);
    // True only when an entry really went, so basic_remove_edge can add the result to its count as
    // 0 or 1.
    if (it == store.end() || it->second.erase(key) == 0) return false;
    if (it->second.empty()) store.erase(it);
    return true;
}

// An owner left without neighbours loses its key, so a key in out_neighbors means at least one
// out-edge; basic_set_centroid relies on that.
void erase_from_neighbour_set(std::unordered_map<int, NeighbourSet>& sets, int owner,
                              int member) {
    auto it = sets.find(owner);
    if (it != sets.end() && it->second.erase(member) && it->second.empty()) sets.erase(it);
}

// Writes one line to the process's standard output and flushes it.
void native_message(const char* text) { std::cout << text << std::endl; }

// A tuple view of one element of an edge list: tuples as they are, other sequences converted.
py::tuple as_tuple(const py::handle& element) {
    if (PyTuple_Check(element.ptr())) return py::reinterpret_borrow<py::tuple>(element);
    // PySequence_Tuple returns a new reference, which is why the result is stolen and not
    // borrowed. A null result comes with a Python exception already set, and that one is passed
    // on.
    PyObject* converted = PySequence_Tuple(element.ptr());
    if (converted == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(converted);
}

// A dict of str -> number as an AttributeMap; anything else raises the binding layer's cast error.
AttributeMap to_attribute_map(const py::handle& value) {
    // The exception type matters as much as its text: add_edges catches py::cast_error and ends
    // the list there, while add_edge lets it through to the caller.
    auto failure = [&value] {
        return py::cast_error("Unable to cast Python instance of type " +
                              py::str(py::type::handle_of(value)).cast<std::string>() +
                              " to C++ type '?' (#define PYBIND11_DETAILED_ERROR_MESSAGES or compile "
                              "in debug mode for details)");
    };
    if (!PyDict_Check(value.ptr())) throw failure();
    AttributeMap attrs;
    py::detail::make_caster<std::string> name;
    py::detail::make_caster<double> number;
    walk::dict_items(value, [&](const py::handle& key, const py::handle& item) {
        // Conversion is allowed for the values, so {"w": 3} is stored as 3.0. Both casters are
        // loaded afresh for each item, which makes it fine to move the name out of its caster
        // below.
        if (!name.load(key, true) || !number.load(item, true)) throw failure();
        attrs.emplace(py::detail::cast_op<std::string&&>(std::move(name)), py::detail::cast_op<double>(number));
        return true;
    });
    attrs.shrink_to_fit();
    return attrs;
}

// Tests the Python type without converting: True passes, as bool derives from int, while 2.0 does
// not. It says nothing about range, so a later cast to a C++ int can still fail.
bool is_python_int(const py::handle& obj) { return PyLong_Check(obj.ptr()) != 0; }

py::dict error_dict(const std::string& text) {
    py::dict result;
    result["error"] = text;
    return result;
}

std::string missing_node_text(int node) { return "Node " + std::to_string(node) + " does not exist"; }

}  // namespace

bool CGraph::is_centroid(int node) const {
    auto attrs = node_attrs.find(node);
    if (attrs == node_attrs.end()) return false;
    auto mark = attrs->second.find("centroid_");
    return mark != attrs->second.end() && mark->second == 1.0;
}

// The slot is the shared position of a name in full_weight_names and in the three full_weight
// adjacency lists. A name keeps its slot while its structures are cleared, so a slot alone does
// not mean they can be read.
int CGraph::full_weight_slot(const std::string& name) const {
    for (std::size_t k = 0; k < full_weight_names.size(); ++k)
        if (full_weight_names[k] == name) return static_cast<int>(k);
    return -1;
}

// A name never counted is carried by no edge, even in an empty graph. A name whose count fell to 0
// along with link_count still passes, as 0 equals 0.
bool CGraph::carried_by_every_edge(const std::string& name) const {
    auto count = weight_name_counts.find(name);
    return count != weight_name_counts.end() && count->second == link_count;
}

// Unlike full_weight_slot, this gives a position only while the name's structures cover the whole
// graph.
int CGraph::full_weight_position(const std::string& name) const {
    int k = full_weight_slot(name);
    return k >= 0 && carried_by_every_edge(name) ? k : -1;
}

std::unordered_map<int, AttributeMap>& CGraph::edge_map_entry(int node) {
    // Creating a missing row changes the store, so it counts as an edit; finding an existing one
    // does not.
    auto [it, inserted] = edge_map.try_emplace(node);
    if (inserted) note_edit();
    return it->second;
}

int CGraph::assign_dense_index(int node) {
    // The next free index is node_count, which always equals the position index_to_node is about
    // to fill. Adding 10->20 to an empty graph gives 10 index 0 and 20 index 1; a later 20->5
    // gives 5 index 2. Removing edges does not release an index.
    auto [it, added] = node_to_index.try_emplace(node, node_count);
    if (added) {
        index_to_node.push_back(node);
        ++node_count;
    }
    return it->second;
}

// Looks in all three stores, because an edge between two centroids may sit in just one of the
// centroid stores. The pointer leads into the store itself, so it must not be used after that edge
// is erased.
const AttributeMap* CGraph::stored_attributes(int start, int end) const {
    for (const auto* store : {&edge_map, &centroid_out_edges}) {
        auto from = store->find(start);
        if (from == store->end()) continue;
        auto edge = from->second.find(end);
        if (edge != from->second.end()) return &edge->second;
    }
    auto into = centroid_in_edges.find(end);
    if (into == centroid_in_edges.end()) return nullptr;
    auto edge = into->second.find(start);
    return edge == into->second.end() ? nullptr : &edge->second;
}

void CGraph::clear_full_weight(std::size_t k) {
    // Swapping with an empty temporary releases the memory, which clear() need not do. The slot
    // stays, so the positions of the other names do not shift.
    AdjacencyMap().swap(full_weight_adj[k]);
    AdjacencyMap().swap(full_weight_reverse_adj[k]);
    DenseAdjacency().swap(full_weight_dense_adj[k]);
}

// Both callers first make sure that every edge carries the name, so the 0.0 defaults here are not
// expected to be used.
void CGraph::rebuild_full_weight(std::size_t k) {
    clear_full_weight(k);
    const std::string& name = full_weight_names[k];
    auto add_to_maps = [&](int start, int end, const AttributeMap& attrs) {
        double value = attrs.value_or(name, 0.0);
        full_weight_adj[k][start].emplace_back(end, value);
        full_weight_reverse_adj[k][end].emplace_back(start, value);
    };
    DenseAdjacency& dense = full_weight_dense_adj[k];
    dense.resize(static_cast<std::size_t>(node_count));
    for (const auto& [start, heads] : edge_map) {
        for (const auto& [end, attrs] : heads) {
            add_to_maps(start, end, attrs);
            dense[node_to_index.at(start)].emplace_back(node_to_index.at(end), attrs.value_or(name, 0.0));
        }
    }
    // Edges touching a centroid go into the two maps only; the dense rows built above come from
    // edge_map alone.
    for (const auto& [start, heads] : centroid_out_edges)
        for (const auto& [end, attrs] : heads) add_to_maps(start, end, attrs);
    for (const auto& [end, tails] : centroid_in_edges) {
        for (const auto& [start, attrs] : tails) {
            auto out_of_start = centroid_out_edges.find(start);
            bool counted = out_of_start != centroid_out_edges.end() && out_of_start->second.count(end);
            if (!counted) add_to_maps(start, end, attrs);  // an edge between centroids sits in both
        }
    }
}

void CGraph::record_full_weights(int start, int end, int start_index, int end_index,
                                 const AttributeMap& attrs) {
    for (const auto& entry : attrs) ++weight_name_counts[entry.first];
    // A maintained name this edge lacks no longer describes every edge: its structures go until
    // it does again.
    for (std::size_t k = 0; k < full_weight_names.size(); ++k) {
        const std::string& name = full_weight_names[k];
        // link_count already includes the new edge, so a count one behind means the name was
        // complete until now. With three edges all carrying it, a fourth without it gives 3 == 4 -
        // 1 and clears; a fifth without it gives 3 against 4, and there is nothing left to clear.
        if (!attrs.count(name) && weight_name_counts[name] == link_count - 1) clear_full_weight(k);
    }
    for (const auto& [name, value] : attrs) {
        if (!carried_by_every_edge(name)) continue;
        int k = full_weight_slot(name);
        if (k < 0) {
            // New to the list: start from every current edge, all of which carry the name.
            full_weight_names.push_back(name);
            full_weight_adj.emplace_back();
            full_weight_reverse_adj.emplace_back();
            full_weight_dense_adj.emplace_back();
            // The edge being recorded is already in its store, so the rebuild picks it up. Falling
            // through to the extension below would list it twice.
            rebuild_full_weight(full_weight_names.size() - 1);
            continue;
        }
        // Carried by every edge before this one too, so the structures are complete: extend them.
        DenseAdjacency& dense = full_weight_dense_adj[k];
        std::size_t row = static_cast<std::size_t>(start_index);
        // Rows grow only as far as the highest start index seen, so a node without out-edges may
        // have no row.
        if (dense.size() <= row) dense.resize(row + 1);
        dense[row].emplace_back(end_index, value);
        full_weight_adj[k][start].emplace_back(end, value);
        full_weight_reverse_adj[k][end].emplace_back(start, value);
    }
}

// Must run after link_count and weight_name_counts are lowered. With three edges of which two
// carry "w", removing the third leaves 2 == 2, and the structures of "w" are rebuilt if it has a
// slot. A name without a slot waits for the next added edge that carries it.
void CGraph::complete_full_weights(const AttributeMap& removed) {
    for (std::size_t k = 0; k < full_weight_names.size(); ++k) {
        // A name the removed edge carried kept step with the removal; one it lacked was behind
        // (its structures cleared) and may now be carried by every edge again.
        const std::string& name = full_weight_names[k];
        if (!removed.count(name) && carried_by_every_edge(name)) rebuild_full_weight(k);
    }
}

void CGraph::refuse_changes_while_reading() const {
    // The editing functions call this before touching anything, so a refused edit leaves the graph
    // as it was. A handler that edited the graph in the middle of a call could change containers
    // that call is still walking.
    if (interrupt::handlers_running)
        throw std::runtime_error("the graph cannot be changed while one of its own calls is running");
}

void CGraph::basic_add_edge(int start, int end, AttributeMap attrs) {
    refuse_changes_while_reading();
    AttributeMap& start_attrs = node_attrs.try_emplace(start).first->second;
    // Both references are read further down, so node_attrs must be a map whose references survive
    // an insertion.
    AttributeMap& end_attrs = node_attrs.try_emplace(end).first->second;
    // This insertion doubles as the duplicate test, so it has to come before any store is written.
    // A repeated edge keeps its first attributes.
    if (!out_neighbors[start].insert(end)) return;  // duplicate edges are ignored

    // An ordinary node carries no "centroid_" entry at all: reading it as 0.0 costs nothing per node.
    bool start_is_centroid = start_attrs.value_or("centroid_", 0.0) == 1.0;
    bool end_is_centroid = end_attrs.value_or("centroid_", 0.0) == 1.0;
    const AttributeMap* stored;
    if (!start_is_centroid && !end_is_centroid) {
        stored = &(edge_map[start][end] = std::move(attrs));
        // The end node gets a row as well, so an ordinary node without out-edges still has its key
        // in edge_map.
        edge_map.try_emplace(end);
    } else if (start_is_centroid && end_is_centroid) {
        // The first store takes a copy and the second takes the original; the other way round, one
        // would receive a moved-from map.
        centroid_out_edges[start][end] = attrs;
        stored = &(centroid_in_edges[end][start] = std::move(attrs));
    } else if (start_is_centroid) {
        stored = &(centroid_out_edges[start][end] = std::move(attrs));
    } else {
        stored = &(centroid_in_edges[end][start] = std::move(attrs));
    }
    in_neighbors[end].insert(start);
    ++link_count;
    int start_index = assign_dense_index(start);
    int end_index = assign_dense_index(end);
    record_full_weights(start, end, start_index, end_index, *stored);
    note_edit();
}

void CGraph::basic_remove_edge(int start, int end) {
    refuse_changes_while_reading();
    const AttributeMap* existing = stored_attributes(start, end);
    // Copied because the erasures below destroy the stored attributes, while the counts still need
    // the names afterwards.
    AttributeMap removed = existing ? *existing : AttributeMap();

    // Adds up the entries erased from the stores and weight maps, and serves only as a yes or no.
    // An ordinary edge with one maintained weight gives 1 + 2 = 3, yet link_count drops by one.
    int found = 0;
    // A node keeps its edge_map key when its last out-edge goes: it is still a node of the graph.
    auto ordinary = edge_map.find(start);
    if (ordinary != edge_map.end()) found += static_cast<int>(ordinary->second.erase(end));
    found += erase_from_store(centroid_out_edges, start, end);
    found += erase_from_store(centroid_in_edges, end, start);
    erase_from_neighbour_set(in_neighbors, end, start);
    erase_from_neighbour_set(out_neighbors, start, end);

    auto erase_from_adjacency = [&found](AdjacencyMap& adj, int owner, int neighbour) {
        auto it = adj.find(owner);
        if (it == adj.end()) return;
        found += static_cast<int>(erase_neighbour(it->second, neighbour));
        if (it->second.empty()) adj.erase(it);
    };
    for (std::size_t k = 0; k < full_weight_names.size(); ++k) {
        erase_from_adjacency(full_weight_adj[k], start, end);
        erase_from_adjacency(full_weight_reverse_adj[k], end, start);
    }

    int i = dense_index(start), j = dense_index(end);
    if (i >= 0 && j >= 0) {
        // A cleared name has no rows at all, and a node that never started an edge may lie past
        // the last one.
        for (DenseAdjacency& dense : full_weight_dense_adj)
            if (static_cast<std::size_t>(i) < dense.size()) erase_neighbour(dense[i], j);
    }
    if (found > 0) {
        link_count = std::max(link_count - 1, 0);
        for (const auto& entry : removed) --weight_name_counts[entry.first];
        complete_full_weights(removed);
    }
    note_edit();
}

// Moves the edges of `c` between stores without adding or removing any, so link_count, the name
// counts, the neighbour sets and the full_weight maps stay as they are. Only the dense rows lose
// these edges. An unknown or already marked node prints a message and returns, which lets a list
// of nodes carry on.
void CGraph::basic_set_centroid(int c) {
    refuse_changes_while_reading();
    auto attrs = node_attrs.find(c);
    if (attrs == node_attrs.end()) {
        py::print("Error: Node", c, "does not exist");
        return;
    }
    auto mark = attrs->second.find("centroid_");
    if (mark != attrs->second.end() && mark->second == 1.0) {
        py::print("Warning: Node", c, "is already a centroid");
        return;
    }
    attrs->second["centroid_"] = 1.0;
    note_edit();
    int i = node_to_index.at(c);

    if (out_neighbors.count(c)) {
        for (DenseAdjacency& dense : full_weight_dense_adj)
            if (static_cast<std::size_t>(i) < dense.size()) dense[i].clear();
        auto& moved_to = centroid_out_edges[c];
        auto own = edge_map.find(c);
        if (own != edge_map.end()) {
            // This row lacks edges from c to earlier centroids, which are already in
            // centroid_in_edges and stay there. Marking 2 and then 1 thus leaves the edge 1->2 in
            // centroid_in_edges only, while marking 1 and then 2 leaves it in centroid_out_edges
            // only.
            moved_to = std::move(own->second);
            edge_map.erase(own);
        } else {
            moved_to.clear();
        }
    }
    auto predecessors = in_neighbors.find(c);
    if (predecessors == in_neighbors.end()) return;
    for (int u : predecessors->second.members()) {
        auto& out_of_u = edge_map[u];
        auto edge = out_of_u.find(c);
        if (edge == out_of_u.end()) continue;  // u is a centroid itself: its edge stays put
        int j = node_to_index.at(u);
        for (DenseAdjacency& dense : full_weight_dense_adj)
            if (static_cast<std::size_t>(j) < dense.size()) erase_neighbour(dense[j], i);
        // The attributes are moved out before the erase, which ends the life of the entry `edge`
        // points to.
        centroid_in_edges[c][u] = std::move(edge->second);
        out_of_u.erase(edge);
    }
}

void CGraph::set_centroid(int node) { basic_set_centroid(node); }

void CGraph::set_centroid(const std::vector<int>& nodes) {
    for (int node : nodes) basic_set_centroid(node);
}

py::dict CGraph::get_graph_info() {
    py::dict info;
    info["number_of_node"] = node_attrs.size();
    info["number_of_link"] = link_count;
    return info;
}

py::dict CGraph::get_node_info(const py::object& id) {
    int node;
    try {
        node = py::cast<int>(id);
    } catch (const py::cast_error& e) {
        return error_dict(std::string("Invalid node ID type: ") + e.what());
    }
    if (!node_attrs.count(node)) return error_dict(missing_node_text(node));
    py::dict info;
    // Counts the edge_map row only, so out-edges held in the centroid stores are not included. A
    // node without a row gets an empty one here, which edge_map_entry notes as an edit.
    info["out_degree"] = edge_map_entry(node).size();
    return info;
}

py::dict CGraph::get_link_info(const py::object& start_node, const py::object& end_node) {
    int start, end;
    try {
        start = py::cast<int>(start_node);
        end = py::cast<int>(end_node);
    } catch (const py::cast_error& e) {
        return error_dict(std::string("Invalid node ID type: ") + e.what());
    }
    if (!node_attrs.count(start)) return error_dict(missing_node_text(start));
    if (!node_attrs.count(end)) return error_dict(missing_node_text(end));
    // Only edge_map is searched, so an edge that has a centroid at either end gets the "No edge"
    // answer.
    auto from = edge_map.find(start);
    if (from != edge_map.end()) {
        auto edge = from->second.find(end);
        if (edge != from->second.end()) {
            py::dict attrs;
            for (const auto& [name, value] : edge->second) attrs[py::str(name)] = value;
            return attrs;
        }
    }
    return error_dict("No edge between " + std::to_string(start) + " and " + std::to_string(end));
}

void CGraph::add_edge(const py::object& start_node, const py::object& end_node,
                      const py::dict& attribute_dict) {
    int start = py::cast<int>(start_node);
    int end = py::cast<int>(end_node);
    basic_add_edge(start, end, to_attribute_map(attribute_dict));
}

void CGraph::add_edges(const py::list& edges) {
    // Edges are added one at a time with no rollback: those before a bad element stay in the
    // graph. An element that is not a sequence raises Python's own error, as as_tuple runs outside
    // the try block.
    for (py::object element : walk::ListItems(edges)) {
        py::tuple edge = as_tuple(element);
        try {
            int start = edge[0].cast<int>();
            int end = edge[1].cast<int>();
            AttributeMap attrs;
            // Only an element of exactly three items brings attributes; the edge is otherwise
            // stored with none.
            if (edge.size() == 3) attrs = to_attribute_map(edge[2]);
            basic_add_edge(start, end, std::move(attrs));
        } catch (const py::cast_error&) {
            native_message("Error: Invalid edge format.");
            return;
        }
    }
}

void CGraph::remove_edge(const py::object& start, const py::object& end) {
    if (!is_python_int(start) || !is_python_int(end)) {
        native_message("Error: Node IDs must be of type 'int'.");
        return;
    }
    // An int too large for C++ passes the type test above and fails in this cast, which raises
    // here, whereas remove_edges prints a message.
    basic_remove_edge(py::cast<int>(start), py::cast<int>(end));
}

void CGraph::remove_edges(const py::list& edges) {
    // As in add_edges, the first bad element ends the work, and the removals made before it stand.
    for (py::object element : walk::ListItems(edges)) {
        py::tuple edge = as_tuple(element);
        if (edge.size() != 2) {
            native_message("Error: Each edge must be a tuple of (start, end).");
            return;
        }
        if (!is_python_int(edge[0]) || !is_python_int(edge[1])) {
            native_message("Error: Node IDs must be of type 'int'.");
            return;
        }
        try {
            int start = edge[0].cast<int>();
            int end = edge[1].cast<int>();
            basic_remove_edge(start, end);
        } catch (const py::cast_error&) {
            native_message("Error: Invalid edge format.");
            return;
        }
    }
}

"""The store's compact layout against plain models: rows of hubs that switch to hashed lookup and
back, interned weight names shared by every graph, and the numbering of nodes by first appearance."""

import pickle
import struct

import networkx as nx
from hypothesis import given, settings
from hypothesis import strategies as st

import ventrel

HUB = 0
# Enough neighbours to pass the point where a row or a neighbour set is hashed (32), and back.
OTHERS = st.integers(1, 80)
WEIGHT = st.integers(1, 9).map(float)
HUB_EDIT = st.one_of(
    st.tuples(st.just("out"), OTHERS, WEIGHT),
    st.tuples(st.just("in"), OTHERS, WEIGHT),
    st.tuples(st.just("drop out"), OTHERS, st.none()),
    st.tuples(st.just("drop in"), OTHERS, st.none()),
)


def apply_hub_edits(edits):
    graph, edges = ventrel.GraphAlgorithmInterface(), {}
    # Many edges at once first, so that removals meet hashed rows.
    first = [(HUB, v, {"l": float(v % 7 + 1)}) for v in range(1, 60)]
    graph.add_edges(first)
    edges.update({(s, t): a["l"] for s, t, a in first})
    for kind, other, weight in edits:
        pair = (HUB, other) if kind.endswith("out") else (other, HUB)
        if kind.startswith("drop"):
            graph.remove_edge(*pair)
            edges.pop(pair, None)
        else:
            graph.add_edge(*pair, {"l": weight})
            edges.setdefault(pair, weight)
    return graph, edges


def assert_store_matches(graph, edges):
    nodes = {n for pair in edges for n in pair} | set(range(1, 60)) | {HUB}
    assert graph.get_graph_info() == {"number_of_node": len(nodes), "number_of_link": len(edges)}
    for v in range(1, 81):
        for pair in ((HUB, v), (v, HUB)):
            found = graph.get_link_info(*pair)
            if pair in edges:
                assert found == {"l": edges[pair]}
            else:
                assert "error" in found
    assert graph.get_node_info(HUB) == {"out_degree": sum(1 for s, _ in edges if s == HUB)}
    model = nx.DiGraph()
    model.add_weighted_edges_from((s, t, w) for (s, t), w in edges.items())
    for source in (HUB, 5, 40, 77):
        want = nx.single_source_dijkstra_path_length(model, source, weight="weight") if source in model else {}
        assert graph.single_source_cost(source, weight_name="l") == want


@settings(max_examples=40, deadline=None)
@given(edits=st.lists(HUB_EDIT, max_size=120))
def test_hub_rows_follow_a_dict_model_through_removals_and_pickling(edits):
    graph, edges = apply_hub_edits(edits)
    assert_store_matches(graph, edges)
    assert_store_matches(pickle.loads(pickle.dumps(graph)), edges)


@settings(max_examples=25, deadline=None)
@given(edits=st.lists(HUB_EDIT, max_size=80))
def test_marking_a_hub_a_centroid_takes_all_its_edges_out_of_the_searches(edits):
    graph, edges = apply_hub_edits(edits)
    graph.set_centroid(HUB)
    for v in range(1, 81):
        assert "error" in graph.get_link_info(HUB, v) and "error" in graph.get_link_info(v, HUB)
    others = nx.DiGraph()
    others.add_nodes_from(v for pair in edges for v in pair if v != HUB)
    for v in others:
        assert graph.single_source_cost(v, weight_name="l") == {v: 0.0}
    # The hub's edges are still edges of the graph: a cost matrix leaves and enters it by them.
    into = sorted(v for v, h in edges if h == HUB)
    if into:
        costs = graph.cost_matrix([into[0]], [HUB], weight_name="l")
        assert costs[0, 0] == edges[(into[0], HUB)]


class SavedState:
    """Reads the start of a graph's saved state, up to its ordinary edges: the numbering, the node
    attributes and the rows of edge_map, each row in its stored order."""

    def __init__(self, state):
        self.state, self.at, self.names = state, 8, []  # after the 8-byte magic

    def count(self):
        value = shift = 0
        while True:
            byte = self.state[self.at]
            self.at += 1
            value |= (byte & 0x7F) << shift
            shift += 7
            if byte < 0x80:
                return value

    def id(self):
        encoded = self.count()
        return (encoded >> 1) ^ -(encoded & 1)

    def attributes(self):
        found = {}
        for _ in range(self.count()):
            number = self.count()
            if number == len(self.names):
                size = self.count()
                self.names.append(self.state[self.at : self.at + size].decode())
                self.at += size
            found[self.names[number]] = struct.unpack_from("<d", self.state, self.at)[0]
            self.at += 8
        return found

    def ordinary_rows(self):
        self.count()  # format version
        self.at += 1  # class
        for _ in range(self.count()):
            self.id()
        for _ in range(self.count()):
            self.id()
            self.attributes()
        rows = {}
        for _ in range(self.count()):
            tail = self.id()
            rows[tail] = [(self.id(), self.attributes()) for _ in range(self.count())]
        return rows


HUB_ROW_EDIT = st.one_of(st.tuples(st.just("add"), OTHERS), st.tuples(st.just("drop"), OTHERS))


@settings(max_examples=40, deadline=None)
@given(first=st.integers(1, 70), edits=st.lists(HUB_ROW_EDIT, max_size=150))
def test_a_row_keeps_its_order_through_growth_past_its_index_and_removals(first, edits):
    # A dict keeps insertion order and removal leaves the others in theirs, as a row must; the row
    # is hashed above 32 entries, unhashed at 16 or fewer, and gives up its memory when emptied.
    graph, model = ventrel.GraphAlgorithmInterface(), {}
    graph.add_edges([(HUB, v, {"l": float(v)}) for v in range(1, first + 1)])
    model.update((v, float(v)) for v in range(1, first + 1))
    for kind, other in edits:
        if kind == "drop":
            graph.remove_edge(HUB, other)
            model.pop(other, None)
        else:
            graph.add_edge(HUB, other, {"l": float(other)})
            model.setdefault(other, float(other))
    want = [(v, {"l": w}) for v, w in model.items()]
    for restored in (graph, pickle.loads(pickle.dumps(graph))):
        assert SavedState(restored.__getstate__()).ordinary_rows().get(HUB, []) == want
        assert restored.get_node_info(HUB) == {"out_degree": len(model)}


def test_weight_names_are_shared_by_graphs_and_keep_their_order():
    names = {"\u00fc": 1.0, "": 2.0, "x\0y": 3.0, "centroid_": 4.0}
    first, second = ventrel.CGraph(), ventrel.CGraph()
    first.add_edge(1, 2, names)
    second.add_edge(1, 2, dict(reversed(names.items())))
    assert list(first.get_link_info(1, 2).items()) == list(names.items())
    assert list(second.get_link_info(1, 2).items()) == list(reversed(names.items()))
    del first
    # An edge's "centroid_" is a weight like any other; only set_centroid marks a node.
    second.add_edge(2, 1, {"centroid_": 1.0})
    assert "error" not in second.get_link_info(2, 1)
    assert second.get_link_info(1, 2) == dict(reversed(names.items()))


def test_nodes_keep_their_first_number_through_removal_and_readdition():
    graph = ventrel.GraphAlgorithmInterface()
    graph.add_edges([(0, 3, {"l": 1.0}), (0, 1, {"l": 1.0}), (0, 2, {"l": 1.0})])
    graph.remove_edge(0, 3)
    graph.add_edge(0, 3, {"l": 1.0})
    # Equal costs leave in numbering order: 3 was numbered before 1 and 2.
    assert list(graph.single_source_cost(0, weight_name="l")) == [0, 3, 1, 2]

"""A search packs the rows of a full weight name into arrays that its view shares, and the next
edit copies them back out. A graph edited between searches must hold and answer exactly what the
same graph edited without any search holds."""

import pickle

from hypothesis import given, settings
from hypothesis import strategies as st

import ventrel

NODES = st.integers(0, 7)
WEIGHTS = st.sampled_from([0.0, 1.0, 2.5, 4.0])
# "one" weighs every edge 1.0 (its packed form keeps no weights); "time" is missing from some
# edges, so it falls behind and its rows are rebuilt once every edge carries it again.
ATTRIBUTES = st.fixed_dictionaries({"length": WEIGHTS, "one": st.just(1.0)}, optional={"time": WEIGHTS})
EDGES = st.tuples(NODES, NODES, ATTRIBUTES)
STEPS = st.lists(
    st.one_of(
        st.tuples(st.just("add"), EDGES),
        st.tuples(st.just("remove"), st.tuples(NODES, NODES)),
        st.tuples(st.just("centroid"), NODES),
        st.tuples(st.just("search"), NODES),
    ),
    max_size=25,
)


def answers(graph, node):
    found = []
    for name in ("length", "time", "one", ""):
        for query in (
            # Entries in their order, a bound map's paths as lists.
            lambda: list(graph.single_source_cost(node, weight_name=name).items()),
            lambda: [(end, list(path)) for end, path in graph.single_source_path(node, weight_name=name).items()],
            lambda: graph.shortest_path_all(node, (node + 3) % 8, name or "length"),
        ):
            try:
                found.append(query())
            except Exception as error:  # the same failure is the same answer
                found.append((type(error), str(error)))
    return found


@settings(max_examples=200, deadline=None)
@given(first=st.lists(EDGES, max_size=12), steps=STEPS)
def test_searches_between_edits_change_no_state_and_no_answer(first, steps):
    searched, never_searched = ventrel.GraphAlgorithmInterface(), ventrel.GraphAlgorithmInterface()
    searched.add_edges(first)  # filled in one pass: packed from the start
    for edge in first:
        never_searched.add_edge(*edge)  # rows that are never packed
    for kind, arguments in steps:
        if kind == "search":
            # A copy read back from the saved state answers from rows no search has touched.
            untouched = pickle.loads(pickle.dumps(never_searched))
            assert answers(searched, arguments) == answers(untouched, arguments)
        for graph in (searched, never_searched):
            if kind == "add":
                graph.add_edge(*arguments)
            elif kind == "remove":
                graph.remove_edge(*arguments)
            elif kind == "centroid":
                graph.set_centroid(arguments)
        assert pickle.dumps(searched) == pickle.dumps(never_searched)
    assert answers(searched, 0) == answers(pickle.loads(pickle.dumps(never_searched)), 0)

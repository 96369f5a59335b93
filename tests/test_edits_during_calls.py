"""A call that reads a graph may run Python code while it works: a signal handler that waits lets
another Python thread run. That thread cannot change the graph until the call is over; the call
answers for the graph it began with."""

import subprocess
import sys
import textwrap

import pytest

REFUSAL = "the graph cannot be changed while one of its own calls is running"

SCENARIO = """
    import signal, threading
    import pandas as pd
    import ventrel

    side = 300
    g = ventrel.GraphTavrin()
    g.add_edges([(r * side + c, r * side + c + 1, {"l": 1.0}) for r in range(side) for c in range(side - 1)]
                + [(r * side + c, (r + 1) * side + c, {"l": 1.0}) for r in range(side - 1) for c in range(side)])
    nodes = side * side
    new_edges = [(nodes + i, nodes + i + 1, {"l": 1.0}) for i in range(5000)]
    sources = list(range(0, nodes, 451))
    links = [(r * side + c, r * side + c + 1) for r, c in ((i * 7 % side, i * 11 % (side - 1)) for i in range(2000))]
    frame = pd.DataFrame({"seq": [i // 2 for i in range(2000)], "single_link_id": list(range(2000)),
                          "from_node": [a for a, _ in links], "to_node": [b for _, b in links],
                          "length": [1.0] * 2000, "prj_dis": [0.5] * 2000, "route_dis": [0.5] * 2000})

    SETUP
    in_call = False
    handled, outcome = [], []
    entered, edited = threading.Event(), threading.Event()

    def handler(signum, frame):
        # Waits, letting the other thread run while the call is inside its signal check.
        handled.append(in_call)
        entered.set()
        edited.wait(60)

    def edit():
        entered.wait(60)
        try:
            EDIT
            outcome.append("changed")
        except RuntimeError as error:
            outcome.append(str(error))
        edited.set()

    editor = threading.Thread(target=edit)
    editor.start()
    signal.signal(signal.SIGALRM, handler)
    in_call = True
    signal.setitimer(signal.ITIMER_REAL, 0.01)
    result = CALL
    in_call = False
    editor.join()
    print(handled, outcome[0], sep="\\n")
    print(g.get_graph_info()["number_of_node"] == nodes)
    CHECK
"""

# call, the edit another thread tries during it, a check of the result, and what is set up first
CASES = {
    "batch": ("g.multi_single_source_cost(sources, weight_name='l', num_thread=2)", "g.add_edges(new_edges)",
              "print(result == g.multi_single_source_cost(sources, weight_name='l'))", ""),
    "cost matrix": ("g.cost_matrix(sources, sources[:9], weight_name='l', num_thread=2)", "g.remove_edge(0, 1)",
                    "print((result == g.cost_matrix(sources, sources[:9], weight_name='l')).all())", ""),
    "one search": ("g.single_source_path(0, weight_name='l')", "g.set_centroid(1)",
                   "print(dict(result) == dict(g.single_source_path(0, weight_name='l')))", ""),
    "trajectory": ("g.tavrin_calc(frame, {}, False, -1.0, 2, 30.0, 'l')", "g.del_temp_cache()",
                   "print(result.equals(g.tavrin_calc(frame, {}, False, -1.0, 2, 30.0, 'l')))", ""),
}

# The index build reads the graph under the guard, then contracts its own copy with the graph free:
# an edit is refused or goes through, depending on when the handler runs.
INDEX_CASES = {
    "route_index": ("g.route_index('l')", "g.add_edges(new_edges)",
                    "print(result.info()['nodes'] == nodes, result.shortest_path(0, nodes - 1)[0] == 2 * side - 2)",
                    ""),
    # A centroid that had out-edges has no row in edge_map: looking it up adds an empty one, an edit like any other.
    "node lookup": ("g.route_index('l')", "g.get_node_info(nodes - 2)",
                    "print(result.info()['nodes'] == nodes, g.get_node_info(nodes - 2) == {'out_degree': 0})",
                    "g.set_centroid(nodes - 2)"),
}


def run_scenario(call, edit, check, setup):
    script = (textwrap.dedent(SCENARIO).replace("SETUP", setup).replace("CALL", call).replace("EDIT", edit)
              .replace("CHECK", check))
    done = subprocess.run([sys.executable, "-c", script], capture_output=True, text=True, timeout=240)
    assert done.returncode == 0, done.stderr[-3000:]
    return done.stdout.splitlines()


@pytest.mark.parametrize("call, edit, check, setup", CASES.values(), ids=CASES.keys())
def test_other_thread_cannot_change_the_graph_during_a_call(call, edit, check, setup):
    handled, refusal, unchanged, *answers = run_scenario(call, edit, check, setup)
    assert handled == "[True]"  # the handler ran inside the call
    assert refusal == REFUSAL
    assert unchanged == "True"
    assert answers == ["True"] or answers == ["True True"]


@pytest.mark.parametrize("call, edit, check, setup", INDEX_CASES.values(), ids=INDEX_CASES.keys())
def test_index_answers_for_the_graph_its_build_began_with(call, edit, check, setup):
    handled, refusal, _, *answers = run_scenario(call, edit, check, setup)
    assert handled == "[True]"
    assert refusal in (REFUSAL, "changed")
    assert answers == ["True True"]

"""Python code that runs while the module converts an argument (__index__, __float__, __iter__,
or another thread taking the interpreter lock meanwhile) and changes what is being converted;
and second interpreters, which the module refuses.

Anything that could crash or hang runs in a child interpreter with a timeout.
"""

import json
import subprocess
import sys
import textwrap

import pandas as pd
import pytest

import ventrel


def run_in_child(*parts, last_lines=1, timeout=120):
    """Runs the code parts in a fresh interpreter; returns its last line of output read as JSON
    (a list of the last lines when asked for several). A crash or hang fails."""
    code = "import json, operator, sys\n" + "\n".join(textwrap.dedent(part) for part in parts)
    proc = subprocess.run([sys.executable, "-c", code], capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, f"the child ended with code {proc.returncode}\n{proc.stderr[-3000:]}"
    answers = [json.loads(line) for line in proc.stdout.strip().splitlines()[-last_lines:]]
    return answers[0] if last_lines == 1 else answers


# ---- edge lists changed by the conversion of one of their elements ----

# The list is emptied and refilled with more edges than it held, so its storage moves; the walk
# must carry on like Python's own `for`, at the next index of the list as it now is.
EDGE_LIST_SCENARIO = """
import ventrel

def scenario(kind):
    edges = []

    def vandalise():
        edges.clear()
        edges.extend((i, i + 1) for i in range(100, 400))

    class Index:
        def __index__(self):
            vandalise()
            return 1

    class Weight:
        def __float__(self):
            vandalise()
            return 1.0

    class Pair:
        def __iter__(self):
            vandalise()
            return iter((1, 3))

    head = {"index": [(0, 1), (Index(), 3)], "weight": [(0, 1), (1, 3, {"l": Weight()})],
            "iterable": [(0, 1), Pair()]}[kind]
    edges.extend(head + [(i, i + 1) for i in range(10, 60)])
    return edges


def python_walk(edges, removing):
    # The (start, end) pairs a plain for loop reaches, converting each element as the method does.
    pairs = []
    for element in edges:
        edge = tuple(element)
        if removing and (len(edge) != 2 or not all(isinstance(n, int) for n in edge)):
            break
        pairs.append((operator.index(edge[0]), operator.index(edge[1])))
        if not removing and len(edge) == 3:
            [float(v) for v in edge[2].values()]
    return set(pairs)
"""


@pytest.mark.parametrize("method, kind", [
    ("add_edges", "index"),      # an end node's __index__
    ("add_edges", "weight"),     # a weight's __float__
    ("add_edges", "iterable"),   # an edge given as an iterable
    ("remove_edges", "iterable"),
])
def test_edge_list_changed_during_its_walk(method, kind):
    result = run_in_child(EDGE_LIST_SCENARIO, f"""
        removing = {method == "remove_edges"}
        g = ventrel.CGraph()
        if removing:
            g.add_edges([(0, 1), (1, 3)] + [(i, i + 1) for i in range(10, 60)]
                        + [(i, i + 1) for i in range(100, 400)])
        before = g.get_graph_info()["number_of_link"]
        g.{method}(scenario("{kind}"))
        expected = python_walk(scenario("{kind}"), removing)
        links = g.get_graph_info()["number_of_link"]
        present = [("error" not in g.get_link_info(s, e)) for s, e in expected]
        # pairs added must be present now, pairs removed absent
        print(json.dumps([len(expected), abs(links - before), present.count(not removing)]))
    """)
    walked, changed, as_expected = result
    assert walked > 2 and changed == walked and as_expected == walked


def test_edge_list_growing_in_another_thread():
    walked, prefix_added, listed = run_in_child("""
        import threading, time
        import ventrel
        sys.setswitchinterval(1e-6)

        class Weight:
            def __float__(self):
                # Python code, during which the producer may take the lock; the first weight
                # waits until the list has grown well past the length it had when the walk began.
                while len(edges) < 1000:
                    time.sleep(0.001)
                sum(range(50))
                return 1.0

        edges = [(i, i + 1, {"l": Weight()}) for i in range(10)]

        def produce():
            for i in range(10, 20000):
                edges.append((i, i + 1, {"l": Weight()}))

        producer = threading.Thread(target=produce)
        producer.start()
        g = ventrel.CGraph()
        g.add_edges(edges)
        producer.join()
        walked = g.get_graph_info()["number_of_link"]
        prefix = all("error" not in g.get_link_info(i, i + 1) for i in range(walked))
        print(json.dumps([walked, prefix, len(edges)]))
    """)
    assert 1000 <= walked <= listed and prefix_added


# ---- dicts changed by the conversion of one of their items ----

DICT_VANDAL = """
import ventrel

d = {}
keep = []

class Vandal:
    # Empties the dict it sits in, then fills the freed memory with other objects.
    def __index__(self):
        d.clear()
        keep.extend(float(i) + 0.5 for i in range(1000))
        return 0

    def __float__(self):
        return float(self.__index__())
"""


@pytest.mark.parametrize("fill, call", [
    ("d[Vandal()] = 1.5; d.update({1000 + i: float(i) for i in range(100)})",
     "r = ventrel.dis_and_path(); r.cost = d"),
    ("d[Vandal()] = 1.5; d.update({1000 + i: float(i) for i in range(100)})",
     "ventrel.GraphTavrin().tavrin_calc(None, d, False, 99.0)"),
    ("d['l'] = Vandal(); d.update({f'k{i}': float(i) for i in range(100)})",
     "ventrel.CGraph().add_edge(1, 2, d)"),
    ("d['l'] = Vandal(); d.update({f'k{i}': float(i) for i in range(100)})",
     "ventrel.CGraph().add_edges([(1, 2, d)])"),
], ids=["dis_and_path.cost", "gps_adj_dis_map", "add_edge", "add_edges"])
def test_dict_changed_during_its_conversion(fill, call):
    outcome = run_in_child(DICT_VANDAL, f"""
        {fill}
        try:
            {call}
        except RuntimeError as e:
            print(json.dumps(str(e)))
        else:
            print(json.dumps("no error"))
    """)
    assert outcome == "dictionary changed size during iteration"


# ---- arguments converted once ----

@pytest.mark.parametrize("argument", ["cut_off", "thread_num"])
def test_calc_global_cache_argument_that_grows_o_list(argument):
    outcome = run_in_child(f"""
        import ventrel
        g = ventrel.GraphTavrin()
        g.add_edges([(1, 2, {{"l": 1.0}}), (2, 3, {{"l": 1.0}})])
        o_list = [1]

        class Grow:
            def __float__(self):
                o_list.extend(range(100, 5100))
                return 10.0

            def __index__(self):
                o_list.extend(range(100, 5100))
                return 1

        done = g.calc_global_cache(o_list, weight_name="l", {argument}=Grow())
        print(json.dumps([done, g.has_path(1, 3), g.has_path(100, 101)]))
    """)
    assert outcome == [True, [True, [1, 2, 3], 2.0], [False, [], -1.0]]


class Counted:
    """A number whose conversions are counted."""

    def __init__(self, value):
        self.value, self.conversions = value, 0

    def __float__(self):
        self.conversions += 1
        return float(self.value)

    def __index__(self):
        self.conversions += 1
        return int(self.value)


@pytest.fixture
def trajectory_graph():
    g = ventrel.GraphTavrin()
    g.add_edges([(1, 2, {"l": 1.0}), (2, 3, {"l": 1.0}), (3, 4, {"l": 1.0})])
    return g


FRAME = pd.DataFrame({"seq": [0, 1], "single_link_id": [12, 23], "from_node": [1, 2], "to_node": [2, 3],
                      "length": [1.0, 1.0], "prj_dis": [0.0, 0.0], "route_dis": [0.5, 0.5]})


@pytest.mark.parametrize("call", [
    lambda g, n: g.calc_global_cache([n], weight_name="l"),
    lambda g, n: g.calc_global_cache([1], n, weight_name="l"),
    lambda g, n: g.calc_global_cache([1], thread_num=n, weight_name="l"),
    lambda g, n: g.tavrin_calc(FRAME, {}, False, 99.0, cut_off=n, weight_name="l"),
    lambda g, n: g.tavrin_calc(FRAME, {}, False, 99.0, num_thread=n, weight_name="l"),
], ids=["o_list element", "calc_global_cache cut_off", "thread_num", "tavrin_calc cut_off", "num_thread"])
def test_each_argument_is_converted_once(trajectory_graph, call):
    number = Counted(1)
    call(trajectory_graph, number)
    assert number.conversions == 1


# ---- second interpreters ----

SUB_INTERPRETER_IMPORT = """
import json
try:
    import ventrel
    print(json.dumps("imported"), flush=True)
except ImportError as e:
    print(json.dumps(str(e)), flush=True)
"""

@pytest.mark.parametrize("imported_first, isolated", [(True, False), (False, False), (False, True)],
                         ids=["imported in main first", "first in the sub", "sub with its own lock"])
def test_second_interpreter_is_refused(imported_first, isolated):
    sub_outcome, main_answer = run_in_child(f"""
        import _xxsubinterpreters as interpreters
        if {imported_first}:
            import ventrel
        # Without isolation the sub shares the interpreter lock, as some web servers run one.
        sub = interpreters.create(isolated={isolated})
        interpreters.run_string(sub, {SUB_INTERPRETER_IMPORT!r})
        interpreters.destroy(sub)
        import ventrel
        first = ventrel
        del sys.modules["ventrel"]
        import ventrel
        g = ventrel.GraphTavrin()
        g.add_edge(1, 2, {{"l": 1.0}})
        print(json.dumps([ventrel is first, g.shortest_path_all(1, 2, "l")]))
    """, last_lines=2)
    assert "does not support" in sub_outcome and "sub" in sub_outcome and "interpreter" in sub_outcome
    assert main_answer == [True, [1.0, [1, 2]]]

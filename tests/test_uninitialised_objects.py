"""Objects whose constructor never ran (made by __new__ alone, or by a subclass that skips the base
__init__) and the binding layer's own base class: every use raises TypeError, none crashes.

Each case runs in a fresh interpreter with a timeout, so a crash fails the case rather than pytest.
"""

import subprocess
import sys
import textwrap

import pytest

NOT_INITIALISED = "object is not initialised: its constructor (__init__) never ran"

# The class of the object made blank, and the call on it; `blank` is that object.
ITERATORS = {
    "ListInt": "type(iter(ventrel.ListInt()))",
    "MapIntToDouble": "type(iter(ventrel.MapIntToDouble()))",
    "MapIntToListInt.items()": "type(iter(ventrel.MapIntToListInt().items()))",
}
CASES = [
    ("ventrel.ListInt", "blank.append(1)"),
    ("ventrel.ListInt", "len(blank)"),
    ("ventrel.ListInt", "blank[0]"),
    ("ventrel.ListInt", "1 in blank"),
    ("ventrel.ListInt", "iter(blank)"),
    ("ventrel.ListInt", "repr(blank)"),
    ("ventrel.ListInt", "blank == ventrel.ListInt([1])"),
    ("ventrel.ListListInt", "blank.append([1])"),
    ("ventrel.ListListInt", "blank[0]"),
    ("ventrel.MapIntToDouble", "1 in blank"),
    ("ventrel.MapIntToDouble", "blank[1] = 2.0"),
    ("ventrel.MapIntToDouble", "repr(blank)"),
    ("ventrel.MapIntToDouble", "blank.keys()"),
    ("ventrel.MapIntToListInt", "blank[1] = [1, 2]"),
    ("ventrel.MapIntToListInt", "bool(blank)"),
    ("ventrel.MapIntToListInt", "list(blank.items())"),
    ("ventrel.KeysView", "len(blank)"),
    ("ventrel.KeysView", "1 in blank"),
    ("ventrel.ValuesView", "iter(blank)"),
    ("ventrel.ItemsView", "len(blank)"),
    (ITERATORS["ListInt"], "next(blank)"),
    (ITERATORS["MapIntToDouble"], "next(blank)"),
    (ITERATORS["MapIntToListInt.items()"], "next(blank)"),
    ("ventrel.dis_and_path", "blank.cost"),
    ("ventrel.dis_and_path", "blank.paths"),
    ("ventrel.dis_and_path", "blank.cost = {1: 2.0}"),
    ("ventrel.dis_and_path", "repr(blank)"),
    ("ventrel.dis_and_path_1", "blank.paths"),
    ("ventrel.dis_and_path_1", "blank.cost = {}"),
    ("ventrel.dis_and_path_1", "repr(blank)"),
    ("ventrel.CGraph", "blank.get_graph_info()"),
    ("ventrel.CGraph", "blank.add_edge(1, 2, {'l': 1.0})"),
    ("ventrel.CGraph", "blank.set_centroids([1])"),
    ("ventrel.CGraph", "blank.__getstate__()"),
    ("ventrel.CGraph", "pickle.dumps(blank)"),
    ("ventrel.CGraph", "copy.deepcopy(blank)"),
    ("ventrel.GraphAlgorithms", "blank.get_node_info(1)"),
    ("ventrel.GraphAlgorithmInterface", "blank.shortest_path_cost(1, 2)"),
    ("ventrel.GraphAlgorithmInterface", "blank.multi_single_source_cost([1, 2], num_thread=2)"),
    ("ventrel.GraphAlgorithmInterface", "blank.cost_matrix([1], [2])"),
    ("ventrel.GraphAlgorithmInterface", "blank.route_index()"),
    ("ventrel.GraphTavrin", "blank.has_path(1, 2)"),
    ("ventrel.GraphTavrin", "blank.calc_global_cache([1])"),
    ("ventrel.GraphTavrin", "blank.del_temp_cache()"),
    ("ventrel.RouteIndex", "blank.info()"),
    ("ventrel.RouteIndex", "blank.shortest_path(1, 2)"),
    ("ventrel.RouteIndex", "blank.cost_matrix([1], [2])"),
    ("ventrel.RouteIndex", "pickle.dumps(blank, protocol=0)"),
    ("ventrel.MapMatcher", "blank.match({'trip': [1, 1], 'x': [0.0, 1.0], 'y': [0.0, 0.0]})"),
    ("ventrel.MapMatcher", "repr(blank)"),
]


def run_child(code, timeout=60):
    """Runs the code in a fresh interpreter; returns its stdout. A crash or hang fails."""
    proc = subprocess.run([sys.executable, "-c", "import copy, pickle, ventrel\n" + textwrap.dedent(code)],
                          capture_output=True, text=True, timeout=timeout)
    assert proc.returncode == 0, f"the child ended with code {proc.returncode}\n{proc.stderr[-3000:]}"
    return proc.stdout


def type_error_of(code):
    """The text of the TypeError the code raises in a fresh interpreter ("no error" if none)."""
    body = textwrap.indent(textwrap.dedent(code).strip(), "    ")
    out = run_child(f"try:\n{body}\nexcept TypeError as error:\n    print('TypeError:', error)\n"
                    "else:\n    print('no error')\n")
    return out.strip().splitlines()[-1]


@pytest.mark.parametrize("cls, call", CASES)
def test_call_on_an_object_whose_constructor_never_ran(cls, call):
    answer = type_error_of(f"cls = {cls}\nblank = cls.__new__(cls)\n{call}")
    assert answer.startswith("TypeError:") and answer.endswith(NOT_INITIALISED), answer


@pytest.mark.parametrize("cls, call", [
    ("ventrel.ListInt", "ventrel.ListInt(blank)"),
    ("ventrel.ListInt", "ventrel.ListInt([1]).extend(blank)"),
    ("ventrel.ListInt", "ventrel.ListInt([1]) == blank"),
    ("ventrel.MapIntToListInt", "ventrel.dis_and_path().paths = blank"),
    ("ventrel.CGraph", "ventrel.GraphTavrin().get_node_info(blank)"),
    ("ventrel.GraphTavrin", "ventrel.MapMatcher(blank, [1], [0.0], [0.0])"),
])
def test_object_whose_constructor_never_ran_as_an_argument(cls, call):
    answer = type_error_of(f"blank = {cls}.__new__({cls})\n{call}")
    assert answer == f"TypeError: {cls} {NOT_INITIALISED}"


@pytest.mark.parametrize("cls", ["CGraph", "GraphAlgorithms", "GraphAlgorithmInterface", "GraphTavrin",
                                 "RouteIndex"])
def test_repr_of_an_object_whose_constructor_never_ran_says_so(cls):
    out = run_child(f"""
        class Derived(ventrel.{cls}):
            pass
        print(repr(ventrel.{cls}.__new__(ventrel.{cls})))
        print(repr(Derived.__new__(Derived)))
    """)
    assert out.splitlines() == [f"<{cls}: not initialised>", "<Derived: not initialised>"]


def test_subclass_whose_init_skips_the_base_init():
    answer = type_error_of("""
        class Graph(ventrel.GraphTavrin):
            def __init__(self):
                self.add_edge(1, 2, {"l": 1.0})
        Graph()
        """)
    assert answer == f"TypeError: Graph {NOT_INITIALISED}"


def test_object_that_escapes_its_failed_construction():
    """The binding layer refuses a subclass whose __init__ skips the base one, but the object may
    already be referenced elsewhere."""
    answer = type_error_of("""
        escaped = []
        class Graph(ventrel.CGraph):
            def __init__(self):
                escaped.append(self)
        try:
            Graph()
        except TypeError:
            pass
        escaped[0].get_graph_info()
        """)
    assert answer == f"TypeError: Graph {NOT_INITIALISED}"


def test_blank_objects_still_unpickle_and_construct():
    """__setstate__ and __init__ fill in a blank object; afterwards it works like any other."""
    out = run_child("""
        graph = ventrel.GraphTavrin()
        graph.add_edge(1, 2, {"l": 2.0})
        blank = ventrel.GraphTavrin.__new__(ventrel.GraphTavrin)
        blank.__setstate__(graph.__getstate__())
        index = ventrel.RouteIndex.__new__(ventrel.RouteIndex)
        index.__setstate__(graph.route_index("l").__getstate__())
        numbers = ventrel.ListInt.__new__(ventrel.ListInt)
        numbers.__init__([3, 4])
        copied = [pickle.loads(pickle.dumps(graph, protocol)) for protocol in range(pickle.HIGHEST_PROTOCOL + 1)]
        print(blank.shortest_path_cost(1, 2, "l"), index.shortest_path(1, 2), list(numbers),
              {g.shortest_path_cost(1, 2, "l") for g in copied})
        """)
    assert out.split("\n")[-2] == "2.0 (2.0, [1, 2]) [3, 4] {2.0}"


@pytest.mark.parametrize("code, message", [
    ("ventrel.CGraph.__mro__[1]()", "pybind11_object: No constructor defined!"),
    ("type.__call__(ventrel.CGraph.__mro__[1])", "pybind11_object: No constructor defined!"),
    ("class Plain(ventrel.CGraph.__mro__[1]): pass\nPlain()", "Plain: No constructor defined!"),
    ("class Plain(ventrel.CGraph.__mro__[1]):\n    def __init__(self): pass\nPlain()",
     "pybind11_object.__init__() must be called when overriding __init__"),
])
def test_binding_base_class_raises_instead_of_aborting(code, message):
    assert type_error_of(code) == f"TypeError: {message}"


def test_plain_object_with_the_binding_metaclass_is_an_ordinary_argument():
    """Only instances of bound classes are checked: a plain object whose class merely shares their
    metaclass converts (or fails to convert) as before."""
    out = run_child("""
        class Plain(metaclass=type(ventrel.CGraph)):
            pass
        print(ventrel.GraphTavrin().get_node_info(Plain()))
        """)
    assert "Unable to cast Python instance of type <class '__main__.Plain'>" in out

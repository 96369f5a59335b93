"""What importing ventrel registers: classes, their chain, methods, parameters and defaults."""

import pytest

import ventrel

CGRAPH_METHODS = [
    "get_graph_info", "get_node_info", "get_link_info", "add_edge", "add_edges", "add_edges_from_arrays",
    "remove_edge", "remove_edges", "set_centroid", "set_centroids",
]
QUERY_METHODS = [
    "multi_source_cost", "multi_source_path", "multi_source_all",
    "single_source_cost", "single_source_path", "single_source_all",
    "multi_single_source_cost", "multi_single_source_path", "multi_single_source_all",
    "multi_multi_source_cost", "multi_multi_source_path", "multi_multi_source_all",
    "cost_matrix", "path_dict", "path_dict_pairwise", "k_shortest_paths",
    "shortest_path_cost", "shortest_path_path", "shortest_path_all", "route_index",
]
TRAJECTORY_METHODS = ["calc_global_cache", "del_temp_cache", "has_path", "tavrin_calc"]


def own_methods(cls):
    """Public names a class defines itself, in registration order."""
    return [name for name in vars(cls) if not name.startswith("_")]


def signature_line(cls, name):
    return getattr(cls, name).__doc__.splitlines()[0]


def test_module_docstring():
    assert ventrel.__doc__ == "module using pybind11"


def test_graph_classes_form_one_chain():
    chain = (ventrel.GraphTavrin, ventrel.GraphAlgorithmInterface, ventrel.GraphAlgorithms, ventrel.CGraph)
    for derived, base in zip(chain, chain[1:]):
        assert derived.__bases__ == (base,)
    assert [cls.__name__ for cls in ventrel.CGraph.__mro__] == ["CGraph", "pybind11_object", "object"]
    graph = ventrel.GraphTavrin()
    for cls in (ventrel.CGraph, ventrel.GraphAlgorithms, ventrel.GraphAlgorithmInterface):
        assert isinstance(graph, cls)


@pytest.mark.parametrize("cls, methods", [
    (ventrel.CGraph, CGRAPH_METHODS),
    (ventrel.GraphAlgorithms, []),
    (ventrel.GraphAlgorithmInterface, QUERY_METHODS),
    (ventrel.GraphTavrin, TRAJECTORY_METHODS),
])
def test_each_class_registers_its_own_methods_in_order(cls, methods):
    assert own_methods(cls) == methods


def test_graph_algorithms_offers_only_the_store_methods():
    public = {name for name in dir(ventrel.GraphAlgorithms) if not name.startswith("_")}
    assert public == set(CGRAPH_METHODS)


@pytest.mark.parametrize("cls", [ventrel.GraphAlgorithms, ventrel.GraphAlgorithmInterface, ventrel.GraphTavrin])
def test_derived_graph_builds_and_inspects_like_the_store(cls):
    graph = cls()
    graph.add_edge(1, 2, {"l": 3.0})
    graph.add_edges([(2, 3)])
    assert graph.get_graph_info() == {"number_of_node": 3, "number_of_link": 2}
    assert graph.get_link_info(1, 2) == {"l": 3.0}
    assert graph.get_node_info(2) == {"out_degree": 1}


@pytest.mark.parametrize("name, text", [
    ("get_graph_info", "get_graph_info(self: ventrel.CGraph) -> dict"),
    ("get_node_info", "get_node_info(self: ventrel.CGraph, id: object) -> dict"),
    ("get_link_info", "get_link_info(self: ventrel.CGraph, start_node: object, end_node: object) -> dict"),
    ("add_edge", "add_edge(self: ventrel.CGraph, start_node: object, end_node: object, "
                 "attribute_dict: dict = {}) -> None"),
    ("add_edges", "add_edges(self: ventrel.CGraph, edges: list) -> None"),
    ("remove_edge", "remove_edge(self: ventrel.CGraph, start: object, end: object) -> None"),
    ("remove_edges", "remove_edges(self: ventrel.CGraph, edges: list) -> None"),
    ("set_centroid", "set_centroid(self: ventrel.CGraph, node: int) -> None"),
    ("set_centroids", "set_centroids(self: ventrel.CGraph, nodes: list[int]) -> None"),
])
def test_store_signatures(name, text):
    assert signature_line(ventrel.CGraph, name) == text


SEARCH = "method: object = 'Dijkstra', target: object = -1, cut_off: object = inf, weight_name: object = ''"
BATCH = SEARCH + ", num_thread: object = 1"


@pytest.mark.parametrize("cls, name, params", [
    *[(ventrel.GraphAlgorithmInterface, name, f"start_nodes: object, {SEARCH}")
      for name in ("multi_source_cost", "multi_source_path", "multi_source_all")],
    *[(ventrel.GraphAlgorithmInterface, name, f"start: object, {SEARCH}")
      for name in ("single_source_cost", "single_source_path", "single_source_all")],
    *[(ventrel.GraphAlgorithmInterface, name, f"start_nodes: object, {BATCH}")
      for name in QUERY_METHODS if name.startswith(("multi_single", "multi_multi"))],
    *[(ventrel.GraphAlgorithmInterface, name, "starts: object, ends: object, method: object = 'Dijkstra', "
       "cut_off: object = inf, weight_name: object = '', num_thread: object = 1")
      for name in ("cost_matrix", "path_dict")],
    (ventrel.GraphAlgorithmInterface, "path_dict_pairwise", "starts: object, ends: object, "
     "method: object = 'Dijkstra', weight_name: object = '', num_thread: object = 1"),
    (ventrel.GraphAlgorithmInterface, "k_shortest_paths",
     "source: object, target: object, num: object, weight_name: object = ''"),
    *[(ventrel.GraphAlgorithmInterface, name, "source: object, target: object, weight_name: object = ''")
      for name in ("shortest_path_cost", "shortest_path_path", "shortest_path_all")],
    (ventrel.GraphTavrin, "calc_global_cache",
     "o_list: object, cut_off: object = inf, thread_num: object = 1, weight_name: object = ''"),
    (ventrel.GraphTavrin, "del_temp_cache", ""),
    (ventrel.GraphTavrin, "has_path", "o: object, d: object, use_cache: object = True, "
     "cut_off: object = inf, weight_name: object = ''"),
    (ventrel.GraphTavrin, "tavrin_calc", "seq_k_candidate_info: object, gps_adj_dis_map: object, "
     "use_global_cache: object, not_conn_cost: object, num_thread: object = 1, cut_off: object = inf, "
     "weight_name: object = ''"),
])
def test_query_parameters_and_defaults(cls, name, params):
    line = signature_line(cls, name)
    self_part = f"self: ventrel.{cls.__name__}"
    expected = f"{name}({self_part}, {params}) -> " if params else f"{name}({self_part}) -> "
    assert line.startswith(expected)


def test_default_attribute_dict_stays_empty_across_calls():
    graph = ventrel.CGraph()
    graph.add_edge(1, 2)
    given = {"l": 4.0}
    graph.add_edge(2, 3, given)
    given["t"] = 1.0
    graph.add_edge(3, 4)
    graph.add_edge(start_node=4, end_node=5)
    assert graph.get_link_info(1, 2) == {}
    assert graph.get_link_info(3, 4) == {}
    assert graph.get_link_info(4, 5) == {}
    assert graph.get_link_info(2, 3) == {"l": 4.0}
    assert "attribute_dict: dict = {}" in signature_line(ventrel.CGraph, "add_edge")


@pytest.mark.parametrize("call", [
    pytest.param(lambda g: g.add_edges(((1, 2),)), id="add_edges-tuple"),
    pytest.param(lambda g: g.remove_edges(((1, 2),)), id="remove_edges-tuple"),
    pytest.param(lambda g: g.add_edge(1, 2, [("l", 1.0)]), id="add_edge-attributes-not-dict"),
    pytest.param(lambda g: g.set_centroid(1.5), id="set_centroid-float"),
    pytest.param(lambda g: g.set_centroid(2 ** 31), id="set_centroid-out-of-range"),
    pytest.param(lambda g: g.set_centroids("12"), id="set_centroids-str"),
    pytest.param(lambda g: g.set_centroids([1, 2.5]), id="set_centroids-float-item"),
])
def test_typed_parameters_refused_before_the_method_runs(call, capfd):
    graph = ventrel.CGraph()
    graph.add_edge(1, 2)
    with pytest.raises(TypeError, match="incompatible function arguments"):
        call(graph)
    assert graph.get_graph_info() == {"number_of_node": 2, "number_of_link": 1}
    assert graph.get_link_info(1, 2) == {}
    assert capfd.readouterr() == ("", "")


def documented_text(obj):
    """What a docstring says after the signature line pybind11 writes first."""
    doc = obj.__doc__ or ""
    first, _, rest = doc.partition("\n")
    return rest.strip() if first.startswith(obj.__name__ + "(") else doc.strip()


@pytest.mark.parametrize("cls, name", [
    *[(ventrel.CGraph, name) for name in ["__init__", *CGRAPH_METHODS]],
    (ventrel.GraphAlgorithms, "__init__"),
    *[(ventrel.GraphAlgorithmInterface, name) for name in ["__init__", *QUERY_METHODS]],
    *[(ventrel.GraphTavrin, name) for name in ["__init__", *TRAJECTORY_METHODS]],
])
def test_every_method_is_documented_below_its_signature(cls, name):
    method = vars(cls)[name]
    assert method.__doc__.splitlines()[0].startswith(f"{name}(self: ventrel.{cls.__name__}")
    assert len(documented_text(method)) > 10


@pytest.mark.parametrize("cls", [
    ventrel.ListInt, ventrel.ListListInt, ventrel.MapIntToDouble, ventrel.MapIntToListInt,
    ventrel.dis_and_path, ventrel.dis_and_path_1,
    ventrel.CGraph, ventrel.GraphAlgorithms, ventrel.GraphAlgorithmInterface, ventrel.GraphTavrin,
])
def test_every_class_and_record_field_is_documented(cls):
    assert len(cls.__doc__.strip()) > 10
    for field in ("cost", "paths") if cls.__name__.startswith("dis_and_path") else ():
        assert vars(cls)[field].__doc__.strip()


def test_version_is_the_package_version():
    import tomllib
    from importlib.metadata import version
    from pathlib import Path

    pyproject = tomllib.loads((Path(__file__).parent.parent / "pyproject.toml").read_text())
    assert ventrel.__version__ == pyproject["project"]["version"] == version("ventrel")


@pytest.mark.parametrize("cls", [ventrel.CGraph, ventrel.GraphAlgorithms, ventrel.GraphAlgorithmInterface,
                                 ventrel.GraphTavrin])
def test_graph_repr_names_class_sizes_and_weights(cls):
    g = cls()
    assert repr(g) == f"<{cls.__name__}: 0 nodes, 0 links, no weights>"
    g.add_edges([(1, 2, {"time": 1.0, "length": 2.0}), (2, 3, {"length": 1.0}), (3, 1)])
    assert repr(g) == f"<{cls.__name__}: 3 nodes, 3 links, weights: length, time>"
    g.remove_edge(1, 2)  # the last edge carrying "time"
    assert repr(g) == f"<{cls.__name__}: 3 nodes, 2 links, weights: length>"

    class Derived(cls):
        pass

    assert repr(Derived()) == "<Derived: 0 nodes, 0 links, no weights>"


def test_route_index_repr_names_sizes_and_weight():
    g = ventrel.GraphAlgorithmInterface()
    g.add_edges([(1, 2, {"length": 1.0}), (2, 3, {"length": 1.0}), (2, 1, {"length": 1.0})])
    assert repr(g.route_index("length")) == "<RouteIndex: 3 nodes, 0 shortcuts, weight 'length'>"
    assert repr(g.route_index()) == "<RouteIndex: 3 nodes, 0 shortcuts, hop counts>"

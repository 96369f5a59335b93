"""The result records and the bound container classes: text forms and attribute semantics."""

import gc
import math

import pytest

import ventrel


@pytest.mark.parametrize("record_type", [ventrel.dis_and_path, ventrel.dis_and_path_1])
def test_new_record_is_empty(record_type):
    assert repr(record_type()) == "<dis_and_path cost=0 paths=0>"


def test_cost_of_record_is_a_copy():
    record = ventrel.dis_and_path()
    record.cost = {1: 2.5, 2: 3}
    first, second = record.cost, record.cost
    assert first is not second
    assert first == second == {1: 2.5, 2: 3.0}
    assert type(first[2]) is float
    first[9] = 1.0
    assert record.cost == {1: 2.5, 2: 3.0}
    assert repr(record) == "<dis_and_path cost=2 paths=0>"


def test_paths_of_record_is_a_view_that_keeps_the_record_alive():
    record = ventrel.dis_and_path()
    paths = record.paths
    assert isinstance(paths, ventrel.MapIntToListInt)
    paths[5] = [1, 5]
    assert repr(record) == "<dis_and_path cost=0 paths=1>"
    assert record.paths[5] == [1, 5]
    del record
    gc.collect()
    paths[6] = [6]
    assert sorted(paths.keys()) == [5, 6]


def test_assigning_a_path_map_stores_a_copy():
    source = ventrel.MapIntToListInt()
    source[3] = [1, 3]
    record = ventrel.dis_and_path()
    record.paths = source
    source[4] = [4]
    assert list(record.paths.keys()) == [3]
    assert record.paths[3] == [1, 3]


@pytest.mark.parametrize("field, value", [
    ("paths", {1: [1]}),
    ("paths", None),
    ("cost", {"a": 1.0}),
    ("cost", {1: "x"}),
    ("cost", [(1, 1.0)]),
    ("cost", None),
])
def test_record_refuses_wrong_field_types(field, value):
    record = ventrel.dis_and_path()
    record.cost = {1: 0.0}
    with pytest.raises(TypeError):
        setattr(record, field, value)
    assert record.cost == {1: 0.0}


def test_dict_record_holds_its_dicts_by_reference():
    record = ventrel.dis_and_path_1()
    assert record.cost is record.cost
    assert record.cost is not record.paths
    assert record.cost == {} and record.paths == {}
    paths = {}
    record.paths = paths
    assert record.paths is paths
    paths[1] = [1]
    record.cost[1] = 0.0
    record.cost[2] = 1.0
    assert repr(record) == "<dis_and_path cost=2 paths=1>"


class Costs(dict):
    pass


def test_dict_record_takes_a_dict_subclass():
    record = ventrel.dis_and_path_1()
    costs = Costs({1: 0.0})
    record.cost = costs
    assert record.cost is costs


@pytest.mark.parametrize("value", [ventrel.MapIntToListInt(), [1], None, "x"])
@pytest.mark.parametrize("field", ["cost", "paths"])
def test_dict_record_refuses_non_dicts(field, value):
    record = ventrel.dis_and_path_1()
    held = getattr(record, field)
    with pytest.raises(TypeError):
        setattr(record, field, value)
    assert getattr(record, field) is held


@pytest.mark.parametrize("entries, texts", [
    ({}, ["{}"]),
    ({2: []}, ["{2: []}"]),
    ({-3: [1, -2]}, ["{-3: [1, -2]}"]),
    ({4: [1, 4], 1: [1]}, ["{4: [1, 4], 1: [1]}", "{1: [1], 4: [1, 4]}"]),
])
def test_path_map_text(entries, texts):
    paths = ventrel.MapIntToListInt()
    for key, value in entries.items():
        paths[key] = value
    assert repr(paths) in texts


def test_path_map_behaves_as_a_map_with_values_by_value():
    paths = ventrel.MapIntToListInt()
    assert not paths and len(paths) == 0
    paths[1] = [1]
    got = paths[1]
    got.append(7)
    assert paths[1] == [1]
    assert 1 in paths and 2 not in paths and "1" not in paths
    with pytest.raises(KeyError):
        paths[2]
    assert [type(v).__name__ for v in (paths.keys(), paths.values(), paths.items())] == \
        ["KeysView", "ValuesView", "ItemsView"]
    assert list(paths.items()) == [(1, [1])]
    del paths[1]
    assert len(paths) == 0


@pytest.mark.parametrize("values, text", [([], "[]"), ([1, 2, 3], "[1, 2, 3]"), ([-7], "[-7]")])
def test_int_list_text(values, text):
    assert repr(ventrel.ListInt(values)) == text


@pytest.mark.parametrize("value, text", [
    (2.5, "2.500000"),
    (0.0, "0.000000"),
    (1 / 3, "0.333333"),
    (-1e-7, "-0.000000"),
    (1e20, "100000000000000000000.000000"),
    (math.inf, "inf"),
    (-math.inf, "-inf"),
])
def test_cost_map_text_uses_six_decimals(value, text):
    costs = ventrel.MapIntToDouble()
    costs[-4] = value
    assert repr(costs) == "{-4: " + text + "}"


def test_cost_map_text_of_several_entries_and_nan():
    costs = ventrel.MapIntToDouble()
    assert repr(costs) == "{}"
    costs[1] = 2.5
    costs[3] = 0.0
    assert repr(costs) in ("{1: 2.500000, 3: 0.000000}", "{3: 0.000000, 1: 2.500000}")
    costs = ventrel.MapIntToDouble()
    costs[1] = math.nan
    assert repr(costs) in ("{1: nan}", "{1: -nan}")


def test_list_containers_work_as_containers():
    ints = ventrel.ListInt([1])
    ints.append(2)
    assert list(ints) == [1, 2]
    nested = ventrel.ListListInt()
    nested.append([1, 2])
    nested.append([])
    assert [list(row) for row in nested] == [[1, 2], []]

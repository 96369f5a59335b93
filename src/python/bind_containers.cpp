// The containers (ListInt, ListListInt, MapIntToDouble, MapIntToListInt) and the result records.
#include "python/docstrings.h"
#include "python/graph_classes.h"
#include "python/text_forms.h"
#include "runtime/heap_release.h"

namespace {

// Distinct native types behind ListInt, ListListInt and MapIntToDouble, so that these classes
// work as containers of their own while every query converts plain vectors and maps by value.
struct IntList : std::vector<int> {
    using std::vector<int>::vector;
};
struct IntListList : std::vector<std::vector<int>> {
    using std::vector<std::vector<int>>::vector;
};
struct IntDoubleMap : std::unordered_map<int, double> {
    using std::unordered_map<int, double>::unordered_map;
};

// A record whose two fields are Python dicts held by reference.
struct dis_and_path_1 {
    py::dict cost;
    py::dict paths;
};

// Replaces the text form that the container binding generated.
template <typename Class, typename Repr>
void set_repr(Class& cls, Repr repr) {
    if (py::hasattr(cls, "__repr__") && cls.attr("__dict__").contains("__repr__")) py::delattr(cls, "__repr__");
    cls.def("__repr__", repr);
}

}  // namespace

void register_containers(py::module_& m) {
    auto list_int = py::bind_vector<IntList>(m, "ListInt", py::module_local(false));
    set_repr(list_int, [](const IntList& v) { return list_int_text(v); });
    list_int.doc() = doc::ListInt;
    auto list_list = py::bind_vector<IntListList>(m, "ListListInt", py::module_local(false));
    list_list.doc() = doc::ListListInt;
    auto map_double = py::bind_map<IntDoubleMap>(m, "MapIntToDouble", py::module_local(false));
    set_repr(map_double, [](const IntDoubleMap& v) { return map_int_double_text(v); });
    map_double.doc() = doc::MapIntToDouble;
    auto map_list = py::bind_map<PathMap, std::unique_ptr<PathMap, ReleasingDelete>>(m, "MapIntToListInt",
                                                                                    py::module_local(false));
    set_repr(map_list, [](const PathMap& v) { return map_int_list_text(v); });
    map_list.doc() = doc::MapIntToListInt;
}

void register_records(py::module_& m) {
    py::class_<dis_and_path, std::unique_ptr<dis_and_path, ReleasingDelete>>(m, "dis_and_path", doc::dis_and_path)
        .def(py::init<>())
        .def_readwrite("cost", &dis_and_path::cost, doc::dis_and_path_cost)
        .def_readwrite("paths", &dis_and_path::paths, doc::dis_and_path_paths)
        .def("__repr__", [](const dis_and_path& r) { return dis_and_path_text(r.cost.size(), r.paths.size()); });
    py::class_<dis_and_path_1>(m, "dis_and_path_1", doc::dis_and_path_1)
        .def(py::init<>())
        .def_readwrite("cost", &dis_and_path_1::cost, doc::dis_and_path_1_cost)
        .def_readwrite("paths", &dis_and_path_1::paths, doc::dis_and_path_1_paths)
        .def("__repr__", [](const dis_and_path_1& r) { return dis_and_path_text(py::len(r.cost), py::len(r.paths)); });
}

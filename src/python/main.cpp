// Module entry: registers the containers, the result records, the four graph classes and the
// route index and the map matcher, and installs the stop check.
#include "python/graph_classes.h"
#include "python/initialisation_guard.h"
#include "python/stop_check.h"

namespace {

// The module's types and the binding layer's registry of them belong to the main interpreter;
// in a second one that shares the interpreter lock, the lock guards would wait for this very
// thread, and the types' attribute caches would clash with the main interpreter's.
const char* const kSubInterpreterRefusal =
    "ventrel does not support sub-interpreters: import and use it from the main interpreter";

bool in_sub_interpreter() { return PyInterpreterState_Get() != PyInterpreterState_Main(); }

void register_module(py::module_& m) {
    m.doc() = "module using pybind11";
    install_stop_check();
    register_containers(m);
    register_records(m);
    register_graph_store(m);
    register_queries(m);
    register_trajectory(m);
    m.attr("__version__") = VENTREL_VERSION;
    register_route_index(m);
    register_matcher(m);
    refuse_uninitialised_arguments(m);
    refuse_base_class_instances();
}

py::module_::module_def module_definition;
// The module made by the first initialisation, handed out again when the main interpreter
// imports the module anew (after it was removed from sys.modules, or on a reload).
PyObject* main_module = nullptr;

}  // namespace

// The usual pybind11 module entry, with two differences that keep a second interpreter out:
// it is refused before the binding layer sets anything up for it, and the definition size is 0
// rather than -1, so that the interpreter calls this function there too instead of handing the
// second interpreter a copy of this module's dict.
PYBIND11_PLUGIN_IMPL(ventrel) {
    PYBIND11_CHECK_PYTHON_VERSION
    if (in_sub_interpreter()) {
        PyErr_SetString(PyExc_ImportError, kSubInterpreterRefusal);
        return nullptr;
    }
    if (main_module) return Py_NewRef(main_module);
    PYBIND11_ENSURE_INTERNALS_READY
    auto m = py::module_::create_extension_module("ventrel", nullptr, &module_definition);
    module_definition.m_size = 0;
    try {
        register_module(m);
        main_module = Py_NewRef(m.ptr());
        return m.ptr();
    }
    PYBIND11_CATCH_INIT_EXCEPTIONS
}

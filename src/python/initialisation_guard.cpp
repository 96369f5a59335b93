#include "python/initialisation_guard.h"

#include <string>
#include <typeindex>
#include <unordered_map>
#include <unordered_set>

namespace {

namespace detail = py::detail;
using Implementation = py::handle (*)(detail::function_call&);

// The implementation each guarded overload had, by its record. Written at import only; never
// destroyed, since calls may still arrive while the process exits.
std::unordered_map<const detail::function_record*, Implementation>& original_implementations() {
    static auto* table = new std::unordered_map<const detail::function_record*, Implementation>();
    return *table;
}

PyTypeObject* binding_base() { return reinterpret_cast<PyTypeObject*>(detail::get_internals().instance_base); }

// Whether every native part of the object was constructed (pybind11 registers a value when it
// constructs one, or adopts one it returns). A part that merely repeats a base of an earlier part
// is not counted, as the binding layer's own check after __init__ does not count it.
bool is_initialised(detail::instance* object) {
    if (object->simple_layout) return object->simple_instance_registered;
    detail::values_and_holders parts(object);
    if (parts.size() == 0) return false;
    for (const auto& part : parts) {
        if (!part.instance_registered() && !parts.is_redundant_value_and_holder(part)) return false;
    }
    return true;
}

[[noreturn]] void refuse(py::handle object) {
    throw py::type_error(detail::get_fully_qualified_tp_name(Py_TYPE(object.ptr())) +
                         " object is not initialised: its constructor (__init__) never ran");
}

// The binding layer's base class, set before the first function is guarded.
PyTypeObject* bound_instance_base = nullptr;

// Whether the object is an instance of a bound class. Most arguments are plain Python objects,
// whose class `type` itself made, which one comparison rules out.
bool is_bound_instance(PyObject* object) {
    return !Py_IS_TYPE(reinterpret_cast<PyObject*>(Py_TYPE(object)), &PyType_Type) &&
           PyObject_TypeCheck(object, bound_instance_base);
}

void refuse_if_uninitialised(py::handle argument) {
    if (!argument || !is_bound_instance(argument.ptr())) return;
    if (!is_initialised(reinterpret_cast<detail::instance*>(argument.ptr()))) refuse(argument);
}

py::handle call_with_initialised_arguments(detail::function_call& call) {
    for (std::size_t i = call.func.is_constructor ? 1 : 0; i < call.args.size(); ++i) {
        refuse_if_uninitialised(call.args[i]);
    }
    return original_implementations().find(&call.func)->second(call);
}

void guard_class(PyTypeObject* cls);

// The binding layer makes a container's iterator class on the first call of an __iter__ that
// needs it, so each such class is guarded when it first comes out of one. Making them all at
// import instead would grow the binding layer's registry of types, which every call searches.
py::handle call_iter_and_guard_its_class(detail::function_call& call) {
    py::handle iterator = call_with_initialised_arguments(call);
    if (iterator && is_bound_instance(iterator.ptr())) guard_class(Py_TYPE(iterator.ptr()));
    return iterator;
}

bool is_guard(Implementation implementation) {
    return implementation == call_with_initialised_arguments || implementation == call_iter_and_guard_its_class;
}

// The first overload's record of a bound function, or null for anything else.
detail::function_record* first_record(py::handle function) {
    if (!function) return nullptr;
    py::handle native = detail::get_function(function);
    if (!native || !PyCFunction_Check(native.ptr())) return nullptr;
    PyObject* self = PyCFunction_GET_SELF(native.ptr());
    if (!self || !PyCapsule_CheckExact(self)) return nullptr;
    auto capsule = py::reinterpret_borrow<py::capsule>(self);
    if (!detail::is_function_record_capsule(capsule)) return nullptr;
    return capsule.get_pointer<detail::function_record>();
}

// Overloads left unguarded (accept_uninitialised); written at import only, never destroyed.
std::unordered_set<const detail::function_record*>& unguarded_records() {
    static auto* records = new std::unordered_set<const detail::function_record*>();
    return *records;
}

// Puts the check in front of every overload of a bound function; anything else is left alone.
void guard_function(py::handle function, Implementation guard) {
    for (auto* record = first_record(function); record; record = record->next) {
        if (is_guard(record->impl) || unguarded_records().count(record)) continue;
        original_implementations()[record] = record->impl;
        record->impl = guard;
    }
}

void guard_member(py::handle name, py::handle member) {
    if (PyObject_TypeCheck(member.ptr(), &PyProperty_Type)) {
        guard_function(member.attr("fget"), call_with_initialised_arguments);
        guard_function(member.attr("fset"), call_with_initialised_arguments);
    } else if (PyObject_TypeCheck(member.ptr(), &PyStaticMethod_Type)) {
        guard_function(member.attr("__func__"), call_with_initialised_arguments);
    } else if (py::str(name).equal(py::str("__iter__"))) {
        guard_function(member, call_iter_and_guard_its_class);
    } else {
        guard_function(member, call_with_initialised_arguments);
    }
}

// Classes whose members are guarded already.
std::unordered_set<PyTypeObject*>& guarded_classes() {
    static auto* classes = new std::unordered_set<PyTypeObject*>();
    return *classes;
}

void guard_class(PyTypeObject* cls) {
    if (!guarded_classes().insert(cls).second) return;
    for (auto item : py::reinterpret_borrow<py::dict>(cls->tp_dict)) guard_member(item.first, item.second);
}

bool is_bound_class(py::handle object) {
    return PyType_Check(object.ptr()) &&
           PyType_IsSubtype(reinterpret_cast<PyTypeObject*>(object.ptr()), bound_instance_base);
}

// Stands for the binding layer's base class in the registry of native classes.
struct BindingBase {};
void construct_nothing(detail::instance*, const void*) {}
void destroy_nothing(detail::value_and_holder&) {}

}  // namespace

bool is_initialised(py::handle object) {
    if (!object || !PyObject_TypeCheck(object.ptr(), binding_base())) return true;
    return is_initialised(reinterpret_cast<detail::instance*>(object.ptr()));
}

void accept_uninitialised(py::handle function) {
    for (auto* record = first_record(function); record; record = record->next) unguarded_records().insert(record);
}

void refuse_uninitialised_arguments(py::module_& module) {
    bound_instance_base = binding_base();
    for (auto item : module.attr("__dict__").cast<py::dict>()) {
        if (is_bound_class(item.second)) {
            guard_class(reinterpret_cast<PyTypeObject*>(item.second.ptr()));
        } else {
            guard_member(item.first, item.second);
        }
    }
}

// The abort comes from instance allocation finding no registered native class among the type's
// bases. The base class is registered here as a native class of its own that has no constructor:
// a new instance is then allocated, and __init__ raises the binding layer's TypeError ("No
// constructor defined!", or "... __init__() must be called" for a subclass that defines one).
// Every registered class lists its own native class before this one, so nothing else changes.
void refuse_base_class_instances() {
    auto& internals = detail::get_internals();
    PyTypeObject* base = binding_base();
    auto& registered = internals.registered_types_py[base];
    if (!registered.empty()) return;
    auto* info = new detail::type_info();
    info->type = base;
    info->cpptype = &typeid(BindingBase);
    info->type_size = sizeof(BindingBase);
    info->type_align = alignof(BindingBase);
    info->holder_size_in_ptrs = 1;
    info->init_instance = construct_nothing;
    info->dealloc = destroy_nothing;
    info->direct_conversions = &internals.direct_conversions[std::type_index(typeid(BindingBase))];
    info->simple_type = true;
    info->simple_ancestors = true;
    info->default_holder = true;
    info->module_local = false;
    registered.push_back(info);
}

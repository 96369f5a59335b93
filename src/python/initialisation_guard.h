// Objects whose constructor never ran, and the binding layer's own base class: both reach native
// code only as a TypeError.
#pragma once

#include "python/pybind_common.h"

// An object made by __new__ alone (as unpickling does before __setstate__, or a subclass whose
// __init__ skips the base one) holds no native value, and the binding layer would hand a method
// unallocated storage in its place. After this call every function bound on the module and its
// classes (methods, properties, operators, and the container iterators as they appear) raises TypeError when an
// argument is such an object; a constructor's own self is exempt, since filling it in is its job.
// Call once, after everything is registered.
void refuse_uninitialised_arguments(py::module_& module);

// Whether the object's constructor ran (false for an object made by __new__ alone).
bool is_initialised(py::handle object);

// Leaves a bound function out of the check above, for a function that tells an uninitialised
// object apart itself (a __repr__, which must not raise). Call before the check is installed.
void accept_uninitialised(py::handle function);

// Instantiating the binding layer's base class, or a Python class derived from it alone, aborts the
// process; after this call it raises TypeError instead. The base class is shared with every other
// module built on the same binding layer, and only that abort changes for them.
void refuse_base_class_instances();

// Registration of the route index and of GraphAlgorithmInterface.route_index.
#pragma once

#include "ventrel/pybind_common.h"

// Registers RouteIndex; to be called once GraphAlgorithmInterface is registered.
void register_route_index(py::module_& m);

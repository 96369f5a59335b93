// Every translation unit that talks to Python includes this header first, so that the
// node -> path map crosses the boundary as the bound MapIntToListInt class everywhere.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl_bind.h>

#include "ventrel/types.h"

PYBIND11_MAKE_OPAQUE(PathMap)

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

namespace py = pybind11;

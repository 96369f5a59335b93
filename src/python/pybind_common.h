// Every translation unit that talks to Python includes this header first, so that the
// node -> path map crosses the boundary as the bound MapIntToListInt class everywhere, and
// every int -> float dict is converted by the one caster below.
#pragma once

#include <pybind11/pybind11.h>
#include <pybind11/stl_bind.h>

#include "ventrel/types.h"

PYBIND11_MAKE_OPAQUE(PathMap)

#include <pybind11/numpy.h>
#include <pybind11/stl.h>

#include "python/python_walks.h"

namespace py = pybind11;

namespace pybind11::detail {

// A dict int -> float as a CostMap, converted like any map, except that each key and value
// is held by a strong reference while it converts: a key's __index__ or a value's __float__
// may remove that very item from the dict.
template <>
struct type_caster<CostMap> : map_caster<CostMap, int, double> {
    bool load(handle src, bool convert) {
        if (!isinstance<dict>(src)) return false;
        value.clear();
        value.reserve(static_cast<std::size_t>(PyDict_GET_SIZE(src.ptr())));
        return walk::dict_items(src, [&](handle key, handle item) {
            make_caster<int> key_caster;
            make_caster<double> value_caster;
            if (!key_caster.load(key, convert) || !value_caster.load(item, convert)) return false;
            value.emplace(cast_op<int>(key_caster), cast_op<double>(value_caster));
            return true;
        });
    }
};

}  // namespace pybind11::detail

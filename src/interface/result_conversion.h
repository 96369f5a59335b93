// Batch results to Python, converted on the calling thread after the workers end.
#pragma once

#include "interface/GraphAlgorithmInterface.h"
#include "ventrel/python_results.h"

inline CostDictList to_cost_dict_list(const std::vector<CostList>& per_item) {
    CostDictList result(per_item.size());
    for (std::size_t i = 0; i < per_item.size(); ++i) {
        py::dict costs = to_cost_dict(per_item[i]);
        PyList_SET_ITEM(result.ptr(), static_cast<Py_ssize_t>(i), costs.release().ptr());
    }
    return result;
}

// Conversion of column-like Python objects (NumPy arrays, pandas Series, lists) to native
// vectors, one column at a time. Every failure names the column by the caller's label and,
// where a single value is at fault, its row.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "ventrel/pybind_common.h"

namespace columns {

// numpy.asarray(values), keeping its dtype; ValueError unless it is one-dimensional.
py::array one_dimensional(const py::handle& values, const std::string& label);

// ValueError unless the column has `rows` values.
void check_length(const py::array& values, const std::string& label, py::ssize_t rows,
                  const std::string& reference_label);

// 32-bit ids from an integer or boolean column, a float column of whole numbers, or an object
// column of ints. TypeError for other dtypes; ValueError at the first value that is not a
// 32-bit integer.
std::vector<std::int32_t> ids(const py::array& values, const std::string& label);

// Doubles from a boolean, integer or float column, or an object column of numbers. TypeError for
// other dtypes; ValueError at the first object that does not convert.
std::vector<double> numbers(const py::array& values, const std::string& label);

}  // namespace columns

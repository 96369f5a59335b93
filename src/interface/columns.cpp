/*
 * Turns columns handed over from Python into plain C++ vectors of 32-bit ids or doubles, raising a
 * Python ValueError or TypeError that names the column label when the data does not fit. A column
 * first passes through one_dimensional, since the other functions read only its first dimension;
 * check_length can then compare it with a reference row count. The two readers, ids and numbers,
 * choose a conversion by the dtype's kind letter and fall back to reading element by element for
 * object columns. Everything here works on Python objects, so the caller must hold the GIL.
 */
#include "interface/columns.h"

#include <cmath>
#include <limits>

namespace columns {

namespace {

// Held as long long so that range checks compare in the wide type, before a value is narrowed.
constexpr long long kMinId = std::numeric_limits<std::int32_t>::min();
constexpr long long kMaxId = std::numeric_limits<std::int32_t>::max();

std::string dtype_text(const py::array& values) { return py::str(values.dtype()).cast<std::string>(); }

// Builds the exception without throwing it, so call sites write the throw themselves. Rows count
// from zero.
py::value_error bad_value(const std::string& label, const std::string& shown, py::ssize_t row,
                          const char* wanted) {
    return py::value_error(label + " holds " + shown + ", which is not " + wanted + " (row " +
                           std::to_string(row) + ")");
}

constexpr char kIdWanted[] = "a 32-bit integer id";
constexpr char kIdKind[] = "integer ids";
constexpr char kNumberKind[] = "numbers";

// Reads every element of an object column with a pybind11 caster in converting mode. An element
// that is no number at all (a str, None) is a TypeError, a number that does not fit a ValueError.
template <typename T, typename Store>
void read_objects(const py::array& values, const std::string& label, const char* wanted,
                  const char* column_kind, Store store) {
    // The int caster refuses Python floats even in converting mode, so 2.0 in an object column is
    // a ValueError, while ids accepts 2.0 from a float column.
    py::detail::make_caster<T> caster;
    for (py::ssize_t i = 0; i < values.shape(0); ++i) {
        py::object element = values.attr("__getitem__")(i);
        if (caster.load(element, true)) {
            store(i, py::detail::cast_op<T>(caster));
            continue;
        }
        const std::string shown = py::repr(element).cast<std::string>();
        if (PyNumber_Check(element.ptr())) throw bad_value(label, shown, i, wanted);
        throw py::type_error(label + " must hold " + column_kind + ", not " + shown + " (row " + std::to_string(i) +
                             ")");
    }
}

}  // namespace

py::array one_dimensional(const py::handle& values, const std::string& label) {
    // asarray also takes lists and other sequences. A bare scalar becomes a zero-dimensional array
    // and is rejected below.
    py::object converted = py::module_::import("numpy").attr("asarray")(values);
    py::array array = py::reinterpret_borrow<py::array>(converted);
    if (array.ndim() != 1) throw py::value_error(label + " must be one-dimensional");
    return array;
}

void check_length(const py::array& values, const std::string& label, py::ssize_t rows,
                  const std::string& reference_label) {
    if (values.shape(0) != rows)
        throw py::value_error(label + " has " + std::to_string(values.shape(0)) + " values, " +
                              reference_label + " has " + std::to_string(rows));
}

std::vector<std::int32_t> ids(const py::array& values, const std::string& label) {
    const char kind = values.dtype().kind();
    std::vector<std::int32_t> result(static_cast<std::size_t>(values.shape(0)));
    if (kind == 'i' || kind == 'b') {
        py::array_t<long long, py::array::forcecast> wide(values);
        auto view = wide.unchecked<1>();
        for (py::ssize_t i = 0; i < view.shape(0); ++i) {
            const long long v = view(i);
            if (v < kMinId || v > kMaxId) throw bad_value(label, std::to_string(v), i, kIdWanted);
            result[i] = static_cast<std::int32_t>(v);
        }
    } else if (kind == 'u') {
        // Unsigned values keep their own wide type: read as long long, 18446744073709551615 would
        // turn into -1 and pass the range check.
        py::array_t<unsigned long long, py::array::forcecast> wide(values);
        auto view = wide.unchecked<1>();
        for (py::ssize_t i = 0; i < view.shape(0); ++i) {
            if (view(i) > static_cast<unsigned long long>(kMaxId))
                throw bad_value(label, std::to_string(view(i)), i, kIdWanted);
            result[i] = static_cast<std::int32_t>(view(i));
        }
    } else if (kind == 'f') {
        py::array_t<double, py::array::forcecast> wide(values);
        auto view = wide.unchecked<1>();
        for (py::ssize_t i = 0; i < view.shape(0); ++i) {
            const double v = view(i);
            // The negated form also rejects NaN, for which every comparison is false. The range
            // test must precede the cast, which is undefined for values outside int. So 3.0 gives
            // 3, while 2.5 fails because its floor is 2.
            if (!(v >= kMinId && v <= kMaxId && v == std::floor(v)))
                throw bad_value(label, std::to_string(v), i, kIdWanted);
            result[i] = static_cast<std::int32_t>(v);
        }
    } else if (kind == 'O') {
        read_objects<int>(values, label, kIdWanted, kIdKind, [&result](py::ssize_t i, int v) { result[i] = v; });
    } else {
        throw py::type_error(label + " must hold " + kIdKind + ", not dtype " + dtype_text(values));
    }
    return result;
}

std::vector<double> numbers(const py::array& values, const std::string& label) {
    const char kind = values.dtype().kind();
    std::vector<double> result(static_cast<std::size_t>(values.shape(0)));
    if (kind == 'b' || kind == 'i' || kind == 'u' || kind == 'f') {
        // Integers beyond 2^53 may be rounded here, and NaN and infinities pass through unchanged.
        py::array_t<double, py::array::forcecast> wide(values);
        auto view = wide.unchecked<1>();
        for (py::ssize_t i = 0; i < view.shape(0); ++i) result[i] = view(i);
    } else if (kind == 'O') {
        read_objects<double>(values, label, "a number", kNumberKind,
                             [&result](py::ssize_t i, double v) { result[i] = v; });
    } else {
        throw py::type_error(label + " must hold " + kNumberKind + ", not dtype " + dtype_text(values));
    }
    return result;
}

}  // namespace columns

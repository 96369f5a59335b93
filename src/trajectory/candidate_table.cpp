// Reading a candidate frame into rows. Every column is converted to the type its row field
// needs, so no dtype is read through a mismatched buffer.
#include <cmath>
#include <limits>
#include <string>

#include "trajectory/GraphTavrin.h"

namespace {

py::array column_array(const py::object& frame, const char* name) {
    py::object converted = py::module_::import("numpy").attr("asarray")(frame.attr(name));
    py::array values = py::reinterpret_borrow<py::array>(converted);
    if (values.ndim() != 1)
        throw py::value_error(std::string("column \"") + name + "\" must be one-dimensional");
    return values;
}

void check_length(const py::array& values, const char* name, py::ssize_t rows) {
    if (values.shape(0) != rows)
        throw py::value_error(std::string("column \"") + name + "\" has " +
                              std::to_string(values.shape(0)) + " values, \"seq\" has " +
                              std::to_string(rows));
}

// An id column as int32: integer dtypes within range, or floats holding whole numbers.
std::vector<std::int32_t> id_column(const py::array& values, const char* name) {
    const char kind = values.dtype().kind();
    std::vector<std::int32_t> ids(static_cast<std::size_t>(values.shape(0)));
    auto out_of_range = [name](const std::string& shown) {
        return py::value_error(std::string("column \"") + name + "\" holds " + shown +
                               ", which is not a 32-bit integer id");
    };
    if (kind == 'i' || kind == 'b') {
        py::array_t<long long, py::array::forcecast> wide(values);
        auto view = wide.unchecked<1>();
        for (py::ssize_t i = 0; i < view.shape(0); ++i) {
            long long v = view(i);
            if (v < std::numeric_limits<std::int32_t>::min() || v > std::numeric_limits<std::int32_t>::max())
                throw out_of_range(std::to_string(v));
            ids[i] = static_cast<std::int32_t>(v);
        }
    } else if (kind == 'u') {
        py::array_t<unsigned long long, py::array::forcecast> wide(values);
        auto view = wide.unchecked<1>();
        for (py::ssize_t i = 0; i < view.shape(0); ++i) {
            if (view(i) > static_cast<unsigned long long>(std::numeric_limits<std::int32_t>::max()))
                throw out_of_range(std::to_string(view(i)));
            ids[i] = static_cast<std::int32_t>(view(i));
        }
    } else if (kind == 'f') {
        py::array_t<double, py::array::forcecast> wide(values);
        auto view = wide.unchecked<1>();
        for (py::ssize_t i = 0; i < view.shape(0); ++i) {
            double v = view(i);
            if (!(v >= std::numeric_limits<std::int32_t>::min() &&
                  v <= std::numeric_limits<std::int32_t>::max() && v == std::floor(v)))
                throw out_of_range(std::to_string(v));
            ids[i] = static_cast<std::int32_t>(v);
        }
    } else {
        throw py::type_error(std::string("column \"") + name + "\" must hold integer ids, not dtype " +
                             py::str(values.dtype()).cast<std::string>());
    }
    return ids;
}

std::vector<double> distance_column(const py::array& values) {
    py::array_t<double, py::array::forcecast> wide(values);
    auto view = wide.unchecked<1>();
    std::vector<double> distances(static_cast<std::size_t>(view.shape(0)));
    for (py::ssize_t i = 0; i < view.shape(0); ++i) distances[i] = view(i);
    return distances;
}

}  // namespace

std::vector<RowData> GraphTavrin::convert_dataframe(const py::object& frame) const {
    static const char* const kColumns[] = {"seq",    "single_link_id", "from_node", "to_node",
                                           "length", "prj_dis",        "route_dis"};
    std::vector<py::array> arrays;
    for (const char* name : kColumns) arrays.push_back(column_array(frame, name));
    const py::ssize_t rows = arrays[0].shape(0);
    for (std::size_t c = 1; c < arrays.size(); ++c) check_length(arrays[c], kColumns[c], rows);

    std::vector<std::int32_t> seq = id_column(arrays[0], kColumns[0]);
    std::vector<std::int32_t> link = id_column(arrays[1], kColumns[1]);
    std::vector<std::int32_t> from = id_column(arrays[2], kColumns[2]);
    std::vector<std::int32_t> to = id_column(arrays[3], kColumns[3]);
    std::vector<double> length = distance_column(arrays[4]);
    std::vector<double> prj_dis = distance_column(arrays[5]);
    std::vector<double> route_dis = distance_column(arrays[6]);

    std::vector<RowData> result;
    result.reserve(static_cast<std::size_t>(rows));
    for (std::size_t i = 0; i < static_cast<std::size_t>(rows); ++i)
        result.push_back({seq[i], link[i], from[i], to[i], length[i], prj_dis[i], route_dis[i]});
    return result;
}

SeqGroups GraphTavrin::group_by_seq(const std::vector<RowData>& rows) const {
    SeqGroups groups;
    for (const RowData& row : rows) groups[row.seq].push_back(row);
    return groups;
}

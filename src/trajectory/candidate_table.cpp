// Reading a candidate frame into rows. Every column is converted to the type its row field
// needs, so no dtype is read through a mismatched buffer.
#include <string>

#include "interface/columns.h"
#include "trajectory/GraphTavrin.h"

namespace {

std::string column_label(const char* name) { return std::string("column \"") + name + "\""; }

// forcecast lets pybind11 convert another numeric dtype, such as int64 or float32, to double
// before the view reads it. unchecked<1> skips bounds checks on each access, so the loop bound
// must come from the view's own shape.
std::vector<double> distance_column(const py::array& values) {
    py::array_t<double, py::array::forcecast> wide(values);
    auto view = wide.unchecked<1>();
    std::vector<double> distances(static_cast<std::size_t>(view.shape(0)));
    for (py::ssize_t i = 0; i < view.shape(0); ++i) distances[i] = view(i);
    return distances;
}

}  // namespace

std::vector<RowData> GraphTavrin::convert_dataframe(const py::object& frame) const {
    // The order is fixed: the indices 0 to 6 below pick columns by position, so a name added or
    // moved here must be matched there.
    static const char* const kColumns[] = {"seq",    "single_link_id", "from_node", "to_node",
                                           "length", "prj_dis",        "route_dis"};
    std::vector<py::array> arrays;
    for (const char* name : kColumns)
        arrays.push_back(columns::one_dimensional(frame.attr(name), column_label(name)));
    // The first column sets the row count. The loop that builds the rows indexes all seven vectors
    // up to it, so a shorter column has to be refused before then.
    const py::ssize_t rows = arrays[0].shape(0);
    for (std::size_t c = 1; c < arrays.size(); ++c)
        columns::check_length(arrays[c], column_label(kColumns[c]), rows, "\"seq\"");

    std::vector<std::int32_t> seq = columns::ids(arrays[0], column_label(kColumns[0]));
    std::vector<std::int32_t> link = columns::ids(arrays[1], column_label(kColumns[1]));
    std::vector<std::int32_t> from = columns::ids(arrays[2], column_label(kColumns[2]));
    std::vector<std::int32_t> to = columns::ids(arrays[3], column_label(kColumns[3]));
    std::vector<double> length = distance_column(arrays[4]);
    std::vector<double> prj_dis = distance_column(arrays[5]);
    std::vector<double> route_dis = distance_column(arrays[6]);

    std::vector<RowData> result;
    result.reserve(static_cast<std::size_t>(rows));
    for (std::size_t i = 0; i < static_cast<std::size_t>(rows); ++i)
        result.push_back({seq[i], link[i], from[i], to[i], length[i], prj_dis[i], route_dis[i]});
    return result;
}

// Rows of one seq need not be adjacent: seq values 2, 1, 2 give group 1 with the second row and
// group 2 with the first and third, in frame order. The map iterates by ascending seq.
SeqGroups GraphTavrin::group_by_seq(const std::vector<RowData>& rows) const {
    SeqGroups groups;
    for (const RowData& row : rows) groups[row.seq].push_back(row);
    return groups;
}

/*
 * Turns Python values into the C++ vectors, attribute maps and row records that the graph code
 * computes on; it works on Python objects throughout, so the interpreter lock must be held. Edges
 * come in two ways. PlainEdgeReader takes single edges made of exact built-in types and answers
 * false for others, which as_tuple and to_attribute_map can convert more generally; from_columns
 * builds a whole batch from columns. Columns pass through one_dimensional, a length check against
 * a reference column, and then a typed read whose errors name the column and row.
 * read_candidate_table follows the same steps for a table.
 */
#include "python/conversions.h"

#include <cmath>
#include <limits>
#include <unordered_set>
#include <utility>

namespace args {

namespace {

// Whether the object is a pandas Series; pandas is looked for only once something imported it.
bool is_pandas_series(const py::handle& value) {
    PyObject* pandas = PyDict_GetItemString(PyImport_GetModuleDict(), "pandas");
    if (pandas == nullptr) return false;
    py::object series = py::getattr(pandas, "Series", py::none());
    if (series.is_none()) return false;
    // Gives -1 with a Python error set when the test itself fails; that error has to be thrown on,
    // or it would surface at some unrelated later call. Subclasses of Series count as Series.
    const int is_series = PyObject_IsInstance(value.ptr(), series.ptr());
    if (is_series < 0) throw py::error_already_set();
    return is_series == 1;
}

}  // namespace

std::vector<int> to_ids(const py::handle& value) {
    // Lists and tuples, the usual arguments, skip the look-up of pandas.
    const bool plain = PyList_Check(value.ptr()) || PyTuple_Check(value.ptr());
    if (plain || !is_pandas_series(value)) return py::cast<std::vector<int>>(value);
    try {
        // pybind11 reads a sequence by element number, but an integer in a Series' brackets can be
        // a label: with the index [10, 20], s[0] is not the first value. The NumPy array is read
        // by position. An exception raised by to_numpy itself is not a cast_error and passes on
        // unchanged.
        return py::cast<std::vector<int>>(value.attr("to_numpy")());
    } catch (const py::cast_error&) {
        // Worded as the binding layer words it, for the object the caller gave.
        throw py::cast_error("Unable to cast Python instance of type " +
                             py::str(py::type::handle_of(value)).cast<std::string>() + " to C++ type '" +
                             py::type_id<std::vector<int>>() + "'");
    }
}

}  // namespace args

namespace columns {

namespace {

constexpr long long kMinId = std::numeric_limits<std::int32_t>::min();
constexpr long long kMaxId = std::numeric_limits<std::int32_t>::max();

std::string dtype_text(const py::array& values) { return py::str(values.dtype()).cast<std::string>(); }

// Returns the exception for the caller to throw. Rows count from 0: a 2.5 in the fourth place of a
// float column gives "end_nodes holds 2.500000, which is not a 32-bit integer id (row 3)".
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
    py::detail::make_caster<T> caster;
    for (py::ssize_t i = 0; i < values.shape(0); ++i) {
        py::object element = values.attr("__getitem__")(i);
        // pybind11's int caster takes no Python float, so 2.0 in an object column is refused as an
        // id, although ids accepts it in a float column. 2**40 is a number but too large for int,
        // which makes it a ValueError.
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
    // asarray returns an ndarray unchanged and converts lists and Series. An empty list becomes a
    // float64 array of length 0, which ids and numbers accept as a float column.
    py::object converted = py::module_::import("numpy").attr("asarray")(values);
    py::array array = py::reinterpret_borrow<py::array>(converted);
    if (array.ndim() != 1) throw py::value_error(label + " must be one-dimensional");
    return array;
}

// Reads shape(0), so the array must have passed one_dimensional first. Two ends for three starts
// give "end_nodes has 2 values, start_nodes has 3".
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
        // Widened to 64 bits before the range test. A direct cast to 32 bits would wrap, and
        // 4294967297 would pass as 1.
        py::array_t<long long, py::array::forcecast> wide(values);
        auto view = wide.unchecked<1>();
        for (py::ssize_t i = 0; i < view.shape(0); ++i) {
            const long long v = view(i);
            if (v < kMinId || v > kMaxId) throw bad_value(label, std::to_string(v), i, kIdWanted);
            result[i] = static_cast<std::int32_t>(v);
        }
    } else if (kind == 'u') {
        // Kept apart from signed columns: cast to a signed type, 2**64 - 1 would become -1 and
        // pass as an id. No lower bound needs testing.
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
            // Written as a negated conjunction so that NaN, which fails these comparisons, is
            // refused. 3.0 becomes 3, while 2.5 and the infinities are refused. The range test
            // must precede the cast below, which is undefined for a double outside the range of
            // the integer type.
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
        // Values are not tested here, unlike in ids: NaN and infinities pass, and 64-bit integers
        // beyond 2**53 may be rounded.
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

namespace edge_list {

namespace {

bool read_id(PyObject* value, int& id) {
    // The exact check turns away bool, a subclass of int, and NumPy integers; false leaves them to
    // the general conversion.
    if (!PyLong_CheckExact(value)) return false;
    int overflow = 0;
    // Overflow is reported through the flag without a Python error, so nothing has to be cleared.
    // The range test is still needed where long is wider than int.
    const long number = PyLong_AsLongAndOverflow(value, &overflow);
    if (overflow != 0 || number < std::numeric_limits<int>::min() || number > std::numeric_limits<int>::max())
        return false;
    id = static_cast<int>(number);
    return true;
}

bool read_number(PyObject* value, double& number) {
    if (PyFloat_CheckExact(value)) {
        number = PyFloat_AS_DOUBLE(value);
        return true;
    }
    if (!PyLong_CheckExact(value)) return false;
    number = PyLong_AsDouble(value);
    // -1.0 is both a possible value and the error signal, so PyErr_Occurred has to decide.
    if (number == -1.0 && PyErr_Occurred()) {
        PyErr_Clear();  // too large for a double: the general conversion reports it
        return false;
    }
    return true;
}

}  // namespace

py::tuple as_tuple(const py::handle& element) {
    if (PyTuple_Check(element.ptr())) return py::reinterpret_borrow<py::tuple>(element);
    // Accepts any iterable and returns a new reference, hence steal here and borrow above. A
    // one-shot iterator is used up by it.
    PyObject* converted = PySequence_Tuple(element.ptr());
    if (converted == nullptr) throw py::error_already_set();
    return py::reinterpret_steal<py::tuple>(converted);
}

AttributeMap to_attribute_map(const py::handle& value) {
    auto failure = [&value] {
        return py::cast_error("Unable to cast Python instance of type " +
                              py::str(py::type::handle_of(value)).cast<std::string>() + " to C++ type '" +
                              py::type_id<AttributeMap>() + "'");
    };
    if (!PyDict_Check(value.ptr())) throw failure();
    AttributeMap attrs;
    // One pair of casters serves the whole dict: a load overwrites the previous value, so it is
    // stored before the next item is visited.
    py::detail::make_caster<std::string> name;
    py::detail::make_caster<double> number;
    walk::dict_items(value, [&](const py::handle& key, const py::handle& item) {
        if (!name.load(key, true) || !number.load(item, true)) throw failure();
        attrs.emplace(py::detail::cast_op<std::string&>(name), py::detail::cast_op<double>(number));
        return true;
    });
    return attrs;
}

bool PlainEdgeReader::read(const py::handle& element, GraphStore::EdgeBatch& batch) {
    PyObject* edge = element.ptr();
    if (!PyTuple_CheckExact(edge) && !PyList_CheckExact(edge)) return false;
    // Valid for the exact tuples and lists tested above. The items are borrowed from the edge,
    // which works because the readers below look at exact built-in types and run no Python code
    // that could change it.
    PyObject** items = PySequence_Fast_ITEMS(edge);
    const Py_ssize_t size = PySequence_Fast_GET_SIZE(edge);
    int start, end;
    if (size < 2 || !read_id(items[0], start) || !read_id(items[1], end)) return false;
    AttributeMap attrs;
    if (size == 3 && !read_attributes(items[2], attrs)) return false;
    // The batch is touched last: when read returns false it is unchanged, so the caller can
    // convert the same edge the general way without adding it twice.
    batch.add(start, end, std::move(attrs));
    return true;
}

bool PlainEdgeReader::read_attributes(PyObject* dict, AttributeMap& attrs) {
    if (!PyDict_CheckExact(dict)) return false;
    Py_ssize_t position = 0;
    PyObject *key, *value;
    while (PyDict_Next(dict, &position, &key, &value)) {
        WeightId name;
        double number;
        // A refusal may leave attrs half filled; read then drops its local map.
        if (!read_name(key, name) || !read_number(value, number)) return false;
        attrs.emplace(name, number);
    }
    return true;
}
// The edges of one list mostly share their key objects: the last one is remembered (and held,
// so that its address cannot come back as another string).
bool PlainEdgeReader::read_name(PyObject* key, WeightId& name) {
    if (key == last_key_.ptr()) {
        name = last_name_;
        return true;
    }
    if (!PyUnicode_CheckExact(key)) return false;
    Py_ssize_t length = 0;
    const char* text = PyUnicode_AsUTF8AndSize(key, &length);
    if (text == nullptr) {
        PyErr_Clear();  // not encodable: the general conversion reports it
        return false;
    }
    // Assigned before last_key_: if intern throws, the two members still describe the previous key
    // together. The explicit length keeps null characters inside a name.
    last_name_ = weight_names::intern(std::string(text, static_cast<std::size_t>(length)));
    last_key_ = py::reinterpret_borrow<py::object>(key);
    name = last_name_;
    return true;
}


namespace {

// The weight columns of one call, by name in the order the mapping gives them.
struct WeightColumns {
    std::vector<std::string> names;
    std::vector<std::vector<double>> values;
};

WeightColumns weight_columns(const py::object& weights, py::ssize_t rows) {
    WeightColumns result;
    if (weights.is_none()) return result;
    if (!py::hasattr(weights, "items"))
        throw py::type_error("weights must map weight names to columns (a dict or a DataFrame), not " +
                             py::str(py::type::handle_of(weights)).cast<std::string>());
    std::unordered_set<std::string> seen;
    for (const py::handle item : weights.attr("items")()) {
        py::tuple pair = py::reinterpret_borrow<py::object>(item).cast<py::tuple>();
        if (pair.size() != 2) throw py::type_error("weights.items() must give (name, column) pairs");
        if (!py::isinstance<py::str>(pair[0]))
            throw py::type_error("weights has the key " + py::repr(pair[0]).cast<std::string>() +
                                 "; weight names are str");
        std::string name = pair[0].cast<std::string>();
        const std::string label = "weights[" + py::repr(pair[0]).cast<std::string>() + "]";
        // A dict cannot repeat a key, but a DataFrame can have two columns of the same name.
        if (!seen.insert(name).second) throw py::value_error(label + " is given twice");
        py::array column = columns::one_dimensional(pair[1], label);
        columns::check_length(column, label, rows, "start_nodes");
        result.values.push_back(columns::numbers(column, label));
        result.names.push_back(std::move(name));
    }
    return result;
}

}  // namespace

GraphStore::EdgeBatch from_columns(const py::object& start_nodes, const py::object& end_nodes,
                                   const py::object& weights, py::ssize_t& rows) {
    py::array start_column = columns::one_dimensional(start_nodes, "start_nodes");
    py::array end_column = columns::one_dimensional(end_nodes, "end_nodes");
    rows = start_column.shape(0);
    columns::check_length(end_column, "end_nodes", rows, "start_nodes");
    std::vector<std::int32_t> starts = columns::ids(start_column, "start_nodes");
    std::vector<std::int32_t> ends = columns::ids(end_column, "end_nodes");
    const WeightColumns named = weight_columns(weights, rows);

    // Interned after every column has been read and checked, so a call that fails on its input
    // interns none of its names.
    std::vector<WeightId> ids;
    for (const std::string& name : named.names) ids.push_back(weight_names::intern(name));
    GraphStore::EdgeBatch batch;
    // One map per edge even without weights, as starts, ends and attrs are parallel. With the
    // weights {"time": [5, 6]}, attrs[0] gets time 5 and attrs[1] gets time 6.
    batch.attrs.resize(starts.size());
    for (std::size_t k = 0; k < ids.size(); ++k)
        for (std::size_t i = 0; i < starts.size(); ++i) batch.attrs[i].emplace(ids[k], named.values[k][i]);
    // Moved after the loops, which still use starts.size().
    batch.starts = std::move(starts);
    batch.ends = std::move(ends);
    return batch;
}

}  // namespace edge_list

// ---- candidate tables ----
// Every column is converted to the type its row field needs, so no dtype is read through a
// mismatched buffer.

namespace {

std::string column_label(const char* name) { return std::string("column \"") + name + "\""; }

// Checks no dtype, unlike columns::numbers: NumPy casts what it can, and its own error, without
// the column's label, reports the rest.
std::vector<double> distance_column(const py::array& values) {
    py::array_t<double, py::array::forcecast> wide(values);
    auto view = wide.unchecked<1>();
    std::vector<double> distances(static_cast<std::size_t>(view.shape(0)));
    for (py::ssize_t i = 0; i < view.shape(0); ++i) distances[i] = view(i);
    return distances;
}

}  // namespace

std::vector<RowData> read_candidate_table(const py::object& frame) {
    // The order matters: the conversions below pick columns by number, 0 to 3 as ids and 4 to 6 as
    // distances.
    static const char* const kColumns[] = {"seq",    "single_link_id", "from_node", "to_node",
                                           "length", "prj_dis",        "route_dis"};
    std::vector<py::array> arrays;
    for (const char* name : kColumns)
        arrays.push_back(columns::one_dimensional(frame.attr(name), column_label(name)));
    // The "seq" column sets the number of rows; equal lengths are what allow the last loop to
    // index seven vectors with one i.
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
    // The values are given in RowData's field order. Rows keep the table's order, and an empty
    // table gives an empty vector.
    for (std::size_t i = 0; i < static_cast<std::size_t>(rows); ++i)
        result.push_back({seq[i], link[i], from[i], to[i], length[i], prj_dis[i], route_dis[i]});
    return result;
}

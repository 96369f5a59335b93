// Walks over Python lists and dicts that stay sound while converting an element runs Python
// code: __index__, __float__ or __iter__ may change or empty the container being walked, and so
// may another thread that takes the interpreter lock meanwhile. Only for the thread that holds
// the interpreter lock.
#pragma once

#include <pybind11/pybind11.h>

#include <utility>

namespace walk {

// The items of a list as Python's own `for` sees them: index by index, the length read again
// before every step, each item held by a strong reference for as long as the caller keeps it.
class ListItems {
public:
    struct End {};
    class Iterator {
    public:
        Iterator(const pybind11::list& list, Py_ssize_t index) : list_(list), index_(index) {}
        pybind11::object operator*() const {
            return pybind11::reinterpret_borrow<pybind11::object>(PyList_GET_ITEM(list_.ptr(), index_));
        }
        Iterator& operator++() {
            ++index_;
            return *this;
        }
        bool operator!=(End) const { return index_ < PyList_GET_SIZE(list_.ptr()); }

    private:
        const pybind11::list& list_;
        Py_ssize_t index_;
    };

    explicit ListItems(pybind11::list list) : list_(std::move(list)) {}
    Iterator begin() const { return Iterator(list_, 0); }
    End end() const { return End(); }

private:
    pybind11::list list_;
};

// Calls visit(key, value) for every item of a dict, both held by strong references during the
// call, until visit returns false (then false is returned). A dict that changes size meanwhile
// raises RuntimeError, as Python's own `for` over a dict does.
template <typename Visit>
bool dict_items(pybind11::handle dict, Visit&& visit) {
    const Py_ssize_t size = PyDict_GET_SIZE(dict.ptr());
    Py_ssize_t position = 0;
    PyObject* key = nullptr;
    PyObject* value = nullptr;
    while (PyDict_Next(dict.ptr(), &position, &key, &value)) {
        auto held_key = pybind11::reinterpret_borrow<pybind11::object>(key);
        auto held_value = pybind11::reinterpret_borrow<pybind11::object>(value);
        if (!visit(held_key, held_value)) return false;
        if (PyDict_GET_SIZE(dict.ptr()) != size) {
            PyErr_SetString(PyExc_RuntimeError, "dictionary changed size during iteration");
            throw pybind11::error_already_set();
        }
    }
    return true;
}

}  // namespace walk

// The sequence callbacks: .NET reads and searches a Python sequence (not a list) passed for a
// typed collection, through the generic sequence protocol. get_item hands the item to .NET with
// the value (a new reference that .NET releases); the searches compare each item with the element
// (item on the left) and consume the element on every path.
//
// Status: get_item 0, -2 IndexError pending, -1 another failure; contains 1, 0 absent, -1 error;
// index_of the index, -1 absent, -2 error.
#include <climits>

#include "generic/pygn_engine.h"

namespace orvane {

namespace {

// Item i as a new reference; an item read as null without an error counts as IndexError.
PyObject* item_at(PyObject* seq, Py_ssize_t i) noexcept {
    PyObject* item = PySequence_GetItem(seq, i);
    if (!item && !PyErr_Occurred()) PyErr_SetString(PyExc_IndexError, "item is null");
    return item;
}

// 1 equal, 0 not, -1 the comparison raised.
int equal_at(PyObject* seq, Py_ssize_t i, PyObject* o) noexcept {
    PyObject* item = item_at(seq, i);
    if (!item) return -1;
    int eq = PyObject_RichCompareBool(item, o, Py_EQ);
    Py_DECREF(item);
    return eq;
}

}  // namespace

int32_t gn_pyseq_get_item(const GnElement& e, PyObject* seq, int32_t index, PyObject** item, void* value) noexcept {
    PyObject* got = PySequence_GetItem(seq, index);
    if (!got) return PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1;
    if (!gn_to_clr(e, got, value)) {
        Py_DECREF(got);
        return -1;
    }
    *item = got;
    return 0;
}

int32_t gn_pyseq_get_bytes(PyObject* seq, int32_t index, PyObject** item, Py_buffer* view, PyBytesArg* value) noexcept {
    PyObject* got = PySequence_GetItem(seq, index);
    if (!got) return PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1;
    if (!gn_bytes_to_clr(got, view, value)) {
        Py_DECREF(got);
        return -1;
    }
    *item = got;  // the view is on it
    return 0;
}

int32_t gn_pyseq_contains(const GnElement& e, PyObject* seq, void* element) noexcept {
    PyObject* o = gn_from_clr(e, element);
    if (!o) return -1;
    int32_t result = 0;
    // The length is taken anew before each step: the comparisons may change the sequence.
    for (Py_ssize_t i = 0;; ++i) {
        Py_ssize_t n = PySequence_Size(seq);
        if (n < 0) {
            result = -1;
            break;
        }
        if (i >= n) break;
        int eq = equal_at(seq, i, o);
        if (eq != 0) {
            result = eq > 0 ? 1 : -1;
            break;
        }
    }
    Py_DECREF(o);
    return result;
}

int32_t gn_pyseq_index_of(const GnElement& e, PyObject* seq, void* element) noexcept {
    PyObject* o = gn_from_clr(e, element);
    if (!o) return -2;
    int32_t result = -1;
    Py_ssize_t n = PySequence_Size(seq);
    if (n < 0) result = -2;
    for (Py_ssize_t i = 0; i < n; ++i) {
        int eq = equal_at(seq, i, o);
        if (eq < 0) {
            result = -2;
        } else if (eq > 0 && i > INT32_MAX) {
            PyErr_Format(PyExc_IndexError, "%s too big to convert to '%s'", "index", "Int32");
            result = -2;
        } else if (eq > 0) {
            result = static_cast<int32_t>(i);
        } else {
            continue;
        }
        break;
    }
    Py_DECREF(o);
    return result;
}

}  // namespace orvane

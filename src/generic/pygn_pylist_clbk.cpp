// The list callbacks: .NET reads, and for the IList element types changes and searches, a Python
// list passed for a typed collection. Item access goes through the concrete list operations, removal
// and search through the list's own "remove" and "index". An element that .NET passes in (a handle,
// or an object it built) is consumed on every path.
//
// Status: get_item, set_item, insert 0, -2 IndexError pending, -1 another error; add 0 or -1;
// remove and contains 1, 0 absent (the ValueError is cleared), -1 error; index_of the index, -1
// absent, -2 error.
#include <climits>

#include "runtime/collection_callbacks.h"
#include "startup/startup.h"
#include "runtime/scalar_conv.h"
#include "generic/pygn_engine.h"

namespace orvane {

namespace {

int32_t failed_at_index() noexcept { return PyErr_ExceptionMatches(PyExc_IndexError) ? -2 : -1; }

// list.<method>(o): the result, or null; *absent when it raised ValueError (then cleared).
// 1 found, 0 absent, -1 error: by the list's own method, the object released.
int32_t search(const GnElement& e, PyObject* list, PyObject* method, void* element) noexcept {
    PyObject* o = gn_from_clr(e, element);
    if (!o) return -1;
    bool absent;
    PyObject* r = fn_call_list_search(list, method, o, &absent);
    Py_DECREF(o);
    if (!r) return absent ? 0 : -1;
    Py_DECREF(r);
    return 1;
}

}  // namespace

int32_t gn_pylist_get_item(const GnElement& e, PyObject* list, int32_t index, void* value) noexcept {
    PyObject* item = PyList_GetItem(list, index);  // borrowed: the list keeps it; no negative index
    if (!item) return failed_at_index();
    return gn_to_clr(e, item, value) ? 0 : -1;
}

int32_t gn_pylist_get_bytes(PyObject* list, int32_t index, Py_buffer* view, PyBytesArg* value) noexcept {
    PyObject* item = PyList_GetItem(list, index);
    if (!item) return failed_at_index();
    return gn_bytes_to_clr(item, view, value) ? 0 : -1;
}

int32_t gn_pylist_set_item(const GnElement& e, PyObject* list, int32_t index, void* element) noexcept {
    PyObject* o = gn_from_clr(e, element);
    if (!o) return -1;
    // PyList_SetItem takes the object over whether or not it stores it.
    return PyList_SetItem(list, index, o) < 0 ? failed_at_index() : 0;
}

int32_t gn_pylist_add(const GnElement& e, PyObject* list, void* element) noexcept {
    PyObject* o = gn_from_clr(e, element);
    if (!o) return -1;
    int r = PyList_Append(list, o);
    Py_DECREF(o);
    return r < 0 ? -1 : 0;
}

int32_t gn_pylist_insert(const GnElement& e, PyObject* list, int32_t index, void* element) noexcept {
    PyObject* o = gn_from_clr(e, element);
    if (!o) return -1;
    int r = PyList_Insert(list, index, o);  // clamps the index into the list
    Py_DECREF(o);
    return r < 0 ? failed_at_index() : 0;
}

int32_t gn_pylist_remove(const GnElement& e, PyObject* list, void* element) noexcept {
    return search(e, list, PyWrpIdList_Remove, element);
}

int32_t gn_pylist_contains(const GnElement& e, PyObject* list, void* element) noexcept {
    return search(e, list, PyWrpIdList_Index, element);
}

int32_t gn_pylist_index_of(const GnElement& e, PyObject* list, void* element) noexcept {
    PyObject* o = gn_from_clr(e, element);
    if (!o) return -2;
    bool absent;
    PyObject* r = fn_call_list_search(list, PyWrpIdList_Index, o, &absent);
    Py_DECREF(o);
    if (!r) return absent ? -1 : -2;
    return fn_list_index_to_int32(r);
}

}  // namespace orvane

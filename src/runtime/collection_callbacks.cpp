// Callbacks through which .NET works on Python iterators, lists and sequences.
//
// Status codes: 0 success, -1 failure with a Python error set, -2 index out of range (the
// IndexError stays set). Ownership: an object marked "consumed" is released by the callback on
// every path; items handed to .NET as a VariantArg value are new references that .NET releases
// through the object interface, except wrapper items (kinds 1 and 2), whose value is the .NET
// handle: see fn_clbk_oseq_get_item.
#include "runtime/collection_callbacks.h"

#include <climits>

#include "startup/startup.h"
#include "runtime/clr_object.h"
#include "runtime/scalar_conv.h"

namespace orvane {

namespace {

bool is_index_error() noexcept { return PyErr_ExceptionMatches(PyExc_IndexError); }

// Whether the variant's value is the Python object itself (every kind but the two handle kinds).
bool holds_object(const VariantArg* v) noexcept { return v->kind != 1 && v->kind != 2; }

}  // namespace

PyObject* fn_call_list_search(PyObject* list, PyObject* method, PyObject* object, bool* absent) noexcept {
    PyObject* r = PyObject_CallMethodObjArgs(list, method, object, nullptr);
    *absent = !r && PyErr_ExceptionMatches(PyExc_ValueError);
    if (*absent) PyErr_Clear();
    return r;
}

int32_t fn_list_index_to_int32(PyObject* index) noexcept {
    Py_ssize_t i = 0;
    int ok = fn_conv_py_obj_to_ssize_t(index, &i);
    Py_DECREF(index);
    if (!ok) return -2;
    if (i < INT32_MIN || i > INT32_MAX) {
        PyErr_Format(PyExc_IndexError, i < 0 ? "%s too small to convert to '%s'" : "%s too big to convert to '%s'",
                     "index", "Int32");
        return -2;
    }
    return static_cast<int32_t>(i);
}

extern "C" {

// ---- iterator --------------------------------------------------------------------------------

int32_t fn_clbk_iter_next(PyObject* iterator, PyObject** out, VariantArg* variant) noexcept {
    PyObject* item = PyIter_Next(iterator);
    if (!item) return PyErr_Occurred() ? 2 : 1;
    if (!fn_conv_py_variant_to_clr_variant(item, variant)) {
        Py_DECREF(item);
        return 2;
    }
    *out = item;  // .NET keeps it while it uses the variant, then releases it
    return 0;
}

// ---- ucol: any list, sequence, iterable or str ------------------------------------------------

int32_t fn_clbk_ucol_list_length(PyObject* list) noexcept { return static_cast<int32_t>(PyList_Size(list)); }

int64_t fn_clbk_ucol_list_longlength(PyObject* list) noexcept { return PyList_Size(list); }

int32_t fn_clbk_ucol_remove_at(PyObject* object, int32_t index) noexcept {
    PyObject* i = PyLong_FromLong(index);
    if (!i) return -1;
    PyObject* popped = PyObject_CallMethodObjArgs(object, PyWrpIdList_Pop, i, nullptr);
    Py_DECREF(i);
    if (!popped) return is_index_error() ? -2 : -1;
    Py_DECREF(popped);
    return 0;
}

int32_t fn_clbk_ucol_clear(PyObject* object) noexcept {
    PyObject* r = PyObject_CallMethodObjArgs(object, PyWrpIdList_Clear, nullptr);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

int32_t fn_clbk_ucol_sequence_length(PyObject* object) noexcept {
    return static_cast<int32_t>(PySequence_Size(object));
}

int64_t fn_clbk_ucol_sequence_longlength(PyObject* object) noexcept { return PySequence_Size(object); }

PyObject* fn_clbk_ucol_get_enumerator(PyObject* object) noexcept {
    PyObject* it = PyObject_GetIter(object);
    if (!it) {
        if (PyErr_Occurred()) return nullptr;
    } else if (PyIter_Check(it)) {
        return it;
    }
    Py_XDECREF(it);
    PyErr_Format(PyExc_TypeError, "No iterator in '%s'", Py_TYPE(object)->tp_name);
    return nullptr;
}

int64_t fn_clbk_ucol_object_length(PyObject* object) noexcept { return PyObject_Size(object); }

PyObject** fn_clbk_ucol_create_fast_longlist(int64_t count, PyObject** out) noexcept {
    // An empty list has no item array; .NET must still see success, and never writes into it.
    static PyObject* no_items[1] = {nullptr};
    PyObject* list = count < 0 ? nullptr : PyList_New(static_cast<Py_ssize_t>(count));
    if (!list && !PyErr_Occurred()) PyErr_SetString(PyExc_ValueError, "negative list size");
    *out = list;
    if (!list) return nullptr;
    return count == 0 ? no_items : reinterpret_cast<PyListObject*>(list)->ob_item;
}

PyObject** fn_clbk_ucol_create_fast_list(int32_t count, PyObject** out) noexcept {
    return fn_clbk_ucol_create_fast_longlist(count, out);
}

int32_t fn_clbk_ucol_get_unicode_bytes(PyObject* str, PyObject** out, int32_t* count, const void** data) noexcept {
    if (!PyUnicode_Check(str)) {
        PyErr_Format(PyExc_TypeError, "can't build Char from '%s'", Py_TYPE(str)->tp_name);
        return 0;
    }
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(str) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
#endif
    Py_ssize_t mark = 2;  // the byte-order mark before the code units
    PyObject* bytes = PyUnicode_AsUTF16String(str);
    if (!bytes && PyErr_ExceptionMatches(PyExc_UnicodeEncodeError)) {
        // A lone surrogate goes to .NET as the code unit it is, which a .NET string may hold.
        PyErr_Clear();
        bytes = PyUnicode_AsEncodedString(str, "utf-16-le", "surrogatepass");
        mark = 0;
    }
    if (!bytes) {
        if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "cannot convert unicode object to byte string");
        return 0;
    }
    Py_ssize_t units = (PyBytes_GET_SIZE(bytes) - mark) / 2;
    if (units > INT32_MAX) {
        Py_DECREF(bytes);
        PyErr_SetString(PyExc_OverflowError, "string too long to convert to 'String'");
        return 0;
    }
    *count = static_cast<int32_t>(units);
    *data = PyBytes_AS_STRING(bytes) + mark;
    *out = bytes;  // keeps the data alive until .NET releases it
    return 1;
}

// ---- olist: an exact list that .NET treats as a collection of objects -------------------------

int32_t fn_clbk_olist_get_item(PyObject* list, int32_t index, VariantArg* variant) noexcept {
    PyObject* item = PyList_GetItem(list, index);  // borrowed: the list keeps it
    if (!item) return is_index_error() ? -2 : -1;
    return fn_conv_py_variant_to_clr_variant(item, variant) ? 0 : -1;
}

int32_t fn_clbk_olist_set_item(PyObject* list, int32_t index, PyObject* object) noexcept {
    // PyList_SetItem takes the object over on success and failure alike.
    if (PyList_SetItem(list, index, object) < 0) return is_index_error() ? -2 : -1;
    return 0;
}

int64_t fn_clbk_olist_add(PyObject* list, PyObject* object) noexcept {
    int r = PyList_Append(list, object);
    Py_XDECREF(object);
    return r < 0 ? -1 : PyList_GET_SIZE(list);
}

int32_t fn_clbk_olist_insert(PyObject* list, int32_t index, PyObject* object) noexcept {
    int r = PyList_Insert(list, index, object);
    Py_XDECREF(object);
    return r < 0 ? -1 : 0;
}

int32_t fn_clbk_olist_remove(PyObject* list, PyObject* object) noexcept {
    PyObject* r = PyObject_CallMethodObjArgs(list, PyWrpIdList_Remove, object, nullptr);
    Py_XDECREF(object);
    if (!r) return -1;
    Py_DECREF(r);
    return 0;
}

int32_t fn_clbk_olist_contains(PyObject* list, PyObject* object) noexcept {
    bool absent;
    PyObject* r = fn_call_list_search(list, PyWrpIdList_Index, object, &absent);
    Py_XDECREF(object);
    if (!r) return absent ? 0 : -1;
    Py_DECREF(r);
    return 1;
}

int32_t fn_clbk_olist_index_of(PyObject* list, PyObject* object) noexcept {
    bool absent;
    PyObject* r = fn_call_list_search(list, PyWrpIdList_Index, object, &absent);
    Py_XDECREF(object);
    if (!r) return absent ? -1 : -2;
    return fn_list_index_to_int32(r);
}

void fn_clbk_olist_set_fast_item(PyObject** items, int32_t index, PyObject* object) noexcept {
    items[index] = object;  // the list takes over the reference
}

// ---- oseq: any sequence ------------------------------------------------------------------------

// The item passes to .NET as a new reference in the variant's value, which .NET releases. A
// wrapper item (kinds 1 and 2) passes its .NET handle instead, which .NET cannot release through
// the object interface: the callback releases its own reference at once, so the handle is
// borrowed from the sequence and lives as long as the sequence holds the item. A wrapper that
// nothing but this callback holds would take its handle with it, so it is refused.
int32_t fn_clbk_oseq_get_item(PyObject* sequence, int32_t index, VariantArg* variant) noexcept {
    PyObject* item = PySequence_GetItem(sequence, index);
    if (!item) return is_index_error() ? -2 : -1;
    if (!fn_conv_py_variant_to_clr_variant(item, variant)) {
        Py_DECREF(item);
        return -1;
    }
    if (holds_object(variant)) return 0;
    if (Py_REFCNT(item) == 1) {
        Py_DECREF(item);
        PyErr_Format(PyExc_TypeError, "a .NET object taken from a '%.200s' must be held by the sequence",
                     Py_TYPE(sequence)->tp_name);
        return -1;
    }
    Py_DECREF(item);
    return 0;
}

int32_t fn_clbk_oseq_contains(PyObject* sequence, PyObject* object) noexcept {
    int32_t result = 0;
    for (Py_ssize_t i = 0;; ++i) {
        Py_ssize_t n = PySequence_Size(sequence);
        if (n < 0) {
            result = -1;
            break;
        }
        if (i >= n) break;
        PyObject* item = PySequence_GetItem(sequence, i);
        if (!item) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_IndexError, "item is null");
            result = -1;
            break;
        }
        int eq = PyObject_RichCompareBool(item, object, Py_EQ);
        Py_DECREF(item);
        if (eq > 0) {
            result = 1;
            break;
        }
        if (eq < 0) {  // a failed comparison is an error, not a match
            result = -1;
            break;
        }
    }
    Py_XDECREF(object);
    return result;
}

int32_t fn_clbk_oseq_index_of(PyObject* sequence, PyObject* object) noexcept {
    int32_t result = -1;
    Py_ssize_t n = PySequence_Size(sequence);
    if (n < 0) {
        if (PyErr_Occurred()) result = -2;
        n = 0;
    }
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyObject* item = PySequence_GetItem(sequence, i);
        if (!item) {
            if (!PyErr_Occurred()) PyErr_SetString(PyExc_IndexError, "item is null");
            result = -2;
            break;
        }
        int eq = PyObject_RichCompareBool(item, object, Py_EQ);
        Py_DECREF(item);
        if (eq < 0) {  // a failed comparison is an error, not a match
            result = -2;
            break;
        }
        if (eq > 0) {
            if (i > INT32_MAX) {
                PyErr_Format(PyExc_IndexError, "%s too big to convert to '%s'", "index", "Int32");
                result = -2;
            } else {
                result = static_cast<int32_t>(i);
            }
            break;
        }
    }
    Py_XDECREF(object);
    return result;
}

}  // extern "C"
}  // namespace orvane

// The disposable, enumerator, enumerable and collection interop wrapper types and the operations
// that other collection-like wrappers reuse: the context-manager pair, iteration, and the
// collection's length, membership, count, concatenation and repetition into new Python lists.
#include "interop/interop_hosts.h"
#include "interop/interop_wrappers.h"
#include "interop/list_protocol.h"
#include "runtime/result_wrapping.h"
#include "runtime/scalar_conv.h"

namespace orvane {

// ---- object tests --------------------------------------------------------------------------------

bool PyShlObject_HasLength(PyObject* object) noexcept {
    PyTypeObject* t = Py_TYPE(object);
    return (t->tp_as_sequence && t->tp_as_sequence->sq_length) || (t->tp_as_mapping && t->tp_as_mapping->mp_length);
}

bool PyShlObject_HasIter(PyObject* object) noexcept { return Py_TYPE(object)->tp_iter || PySequence_Check(object); }

// ---- disposable ----------------------------------------------------------------------------------

PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject*) noexcept {
    Py_INCREF(self);
    return self;
}

// The handle stays held after disposal; exceptions of the block are never swallowed.
PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject*) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    ObjectHost::get_instance().dispose(clr_handle(self));
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

// ---- enumeration ---------------------------------------------------------------------------------

PyObject* wrpPye_bltp_iterable_iter(PyObject* self) noexcept {
    PyObjectOutArg enumerator = {nullptr, 0};
    if (PyHost_ph_Iterable::get_enumerator(clr_handle(self), &enumerator) < 0) return nullptr;
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(&enumerator, &wrpPye_tyds_IterWrapper);
}

namespace {

PyObject* iter_next(PyObject* self) noexcept {
    PyObject* item = nullptr;
    int32_t status = PyHost_ph_Iter::move_next(clr_handle(self), &item);
    if (status == 0) return item;
    if (status == 1) PyErr_SetNone(PyExc_StopIteration);
    return nullptr;
}

PyObject* argument_error(const char* message) noexcept {
    PyErr_SetString(PyExc_ValueError, message);
    return nullptr;
}

// Runs the collection's own enumeration once: item i goes to slots i, n + i, ..., (k - 1)n + i of
// list (none when k is 0); exactly n items must come. False with an error set.
bool enumerate_into(PyObject* self, PyObject* list, Py_ssize_t n, Py_ssize_t k) noexcept {
    PyObject* it = wrpPye_bltp_iterable_iter(self);
    if (!it || !PyIter_Check(it)) {  // a null enumerator comes back as None, which is no iterator
        Py_XDECREF(it);
        if (!PyErr_Occurred()) argument_error("the collection was modified during the operation");
        return false;
    }
    Py_ssize_t i = 0;
    bool ok = true;
    for (PyObject* item; ok && (item = PyIter_Next(it)); ++i) {
        if (i >= n) {
            ok = false;
        } else {
            for (Py_ssize_t j = 0; j < k; ++j) {
                Py_INCREF(item);
                PyList_SET_ITEM(list, i + j * n, item);
            }
        }
        Py_DECREF(item);
    }
    Py_DECREF(it);
    if (PyErr_Occurred()) return false;
    if (ok && i == n) return true;
    argument_error("argument must be iterable or sequence");
    return false;
}

PyObject* release(PyObject* list) noexcept {
    Py_XDECREF(list);
    return nullptr;
}

}  // namespace

// ---- collection operations -----------------------------------------------------------------------

Py_ssize_t wrpPye_bltp_icol_sq_length(PyObject* self) noexcept {
    return fn_checked_clr_count(PyHost_ph_ICol::sq_length(clr_handle(self)));
}

PyObject* wrpPye_bltp_icol_length(PyObject* self, void*) noexcept {
    Py_ssize_t n = wrpPye_bltp_icol_sq_length(self);
    return n < 0 ? nullptr : PyLong_FromSsize_t(n);
}

int wrpPye_bltp_icol_sq_contains(PyObject* self, PyObject* value) noexcept {
    VariantArg v;
    if (!fn_conv_py_variant_to_clr_variant(value, &v)) return -1;
    int32_t r = PyHost_ph_ICol::sq_contains(clr_handle(self), &v);
    return PyErr_Occurred() ? -1 : r != 0;
}

PyObject* wrpPye_bltp_icol_contains(PyObject* self, PyObject* value) noexcept {
    int r = wrpPye_bltp_icol_sq_contains(self, value);
    return r < 0 ? nullptr : PyBool_FromLong(r);
}

PyObject* wrpPye_bltp_icol_count(PyObject* self, PyObject* value) noexcept {
    VariantArg v;
    if (!fn_conv_py_variant_to_clr_variant(value, &v)) return nullptr;
    int32_t n = PyHost_ph_ICol::count_of(clr_handle(self), &v);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(n);
}

PyObject* wrpPye_bltp_icol_sq_concat(PyObject* self, PyObject* other) noexcept {
    Py_ssize_t n = wrpPye_bltp_icol_sq_length(self);
    if (n < 0) return nullptr;
    PyObject* list;
    if (PyTuple_CheckExact(other) || PyList_CheckExact(other)) {
        // Copied before .NET runs, so that the count read stays the count copied.
        Py_ssize_t m = Py_SIZE(other);
        if (!(list = fn_new_list(n, m))) return nullptr;
        PyObject** items = PySequence_Fast_ITEMS(other);
        for (Py_ssize_t i = 0; i < m; ++i) {
            Py_INCREF(items[i]);
            PyList_SET_ITEM(list, n + i, items[i]);
        }
        return enumerate_into(self, list, n, 1) ? list : release(list);
    }
    PyTypeObject* t = Py_TYPE(other);
    if (PySequence_Check(other) && t->tp_as_sequence->sq_length) {
        Py_ssize_t m = PySequence_Size(other);
        if (m < 0) return nullptr;
        if (!(list = fn_new_list(n, m)) || !enumerate_into(self, list, n, 1)) return release(list);
        for (Py_ssize_t i = 0; i < m; ++i) {
            PyObject* item = PySequence_GetItem(other, i);
            if (!item) return release(list);
            PyList_SET_ITEM(list, n + i, item);
        }
        return list;
    }
    if (!PyShlObject_HasIter(other)) return argument_error("argument must be iterable or sequence");
    if (!(list = PyList_New(n)) || !enumerate_into(self, list, n, 1)) return release(list);
    PyObject* it = PyObject_GetIter(other);
    if (!it) {
        if (!PyErr_Occurred()) argument_error("argument must be iterable");
        return release(list);
    }
    int rc = 0;
    for (PyObject* item; rc == 0 && (item = PyIter_Next(it));) {
        rc = PyList_Append(list, item);
        Py_DECREF(item);
    }
    Py_DECREF(it);
    return rc == 0 && !PyErr_Occurred() ? list : release(list);
}

PyObject* wrpPye_bltp_icol_sq_repeat(PyObject* self, Py_ssize_t count) noexcept {
    Py_ssize_t k = count > 0 ? count : 0;
    Py_ssize_t n = wrpPye_bltp_icol_sq_length(self);
    if (n < 0) return nullptr;
    PyObject* list = fn_new_repeated_list(n, k);
    if (!list || !enumerate_into(self, list, n, k)) return release(list);
    return list;
}

PyObject* wrpPye_bltp_icol_copy(PyObject* self, PyObject*) noexcept { return wrpPye_bltp_icol_sq_repeat(self, 1); }

// ---- types ---------------------------------------------------------------------------------------

namespace {

const InteropBuiltins kDisposableBuiltins =
    value_builtins<PyHost_ph_Disposable>(&wrpPye_tyds_IDisposableWrapper, wrpPye_uafn_idisposable_invalidate);
const InteropBuiltins kIterBuiltins =
    value_builtins<PyHost_ph_Iter>(&wrpPye_tyds_IterWrapper, wrpPye_uafn_iter_invalidate);
const InteropBuiltins kIterableBuiltins =
    value_builtins<PyHost_ph_Iterable>(&wrpPye_tyds_IterableWrapper, wrpPye_uafn_iterable_invalidate);
const InteropBuiltins kIColBuiltins =
    value_builtins<PyHost_ph_ICol>(&wrpPye_tyds_IColWrapper, wrpPye_uafn_icol_invalidate);

PyMethodDef disposable_methods[] = {
    {"__enter__", wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},
    {"__exit__", wrpPye_bltp_idisposable_exit, METH_VARARGS, nullptr},
    ORVANE_INTEROP_BUILTIN_METHODS(kDisposableBuiltins),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef iter_methods[] = {ORVANE_INTEROP_BUILTIN_METHODS(kIterBuiltins), {nullptr, nullptr, 0, nullptr}};
PyMethodDef iterable_methods[] = {ORVANE_INTEROP_BUILTIN_METHODS(kIterableBuiltins), {nullptr, nullptr, 0, nullptr}};
PyMethodDef icol_methods[] = {
    {"count", wrpPye_bltp_icol_count, METH_O, nullptr},
    {"copy", wrpPye_bltp_icol_copy, METH_NOARGS, nullptr},
    {"contains", wrpPye_bltp_icol_contains, METH_O, nullptr},
    ORVANE_INTEROP_BUILTIN_METHODS(kIColBuiltins),
    {nullptr, nullptr, 0, nullptr},
};

}  // namespace

PyGetSetDef wrpPye_typd_icol[] = {
    {const_cast<char*>("length"), wrpPye_bltp_icol_length, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PySequenceMethods wrpPye_tysd_icol = [] {
    PySequenceMethods s = {};
    s.sq_length = wrpPye_bltp_icol_sq_length;
    s.sq_concat = wrpPye_bltp_icol_sq_concat;
    s.sq_repeat = wrpPye_bltp_icol_sq_repeat;
    s.sq_contains = wrpPye_bltp_icol_sq_contains;
    return s;
}();

PyTypeObject wrpPye_tyds_IDisposableWrapper = wrapper_type({
    .name = "orvane.email._lumvic._interop._IDisposableWrapper",
    .create = wrpPye_tpsb_idisposable_tp_new,
    .methods = disposable_methods,
});

PyTypeObject wrpPye_tyds_IterWrapper = wrapper_type({
    .name = "orvane.email._lumvic._interop._IterWrapper",
    .create = wrpPye_tpsb_iter_tp_new,
    .methods = iter_methods,
    .iter = PyObject_SelfIter,
    .iternext = iter_next,
});

PyTypeObject wrpPye_tyds_IterableWrapper = wrapper_type({
    .name = "orvane.email._lumvic._interop._IterableWrapper",
    .create = wrpPye_tpsb_iterable_tp_new,
    .methods = iterable_methods,
    .iter = wrpPye_bltp_iterable_iter,
});

PyTypeObject wrpPye_tyds_IColWrapper = wrapper_type({
    .name = "orvane.email._lumvic._interop._IColWrapper",
    .create = wrpPye_tpsb_icol_tp_new,
    .methods = icol_methods,
    .getset = wrpPye_typd_icol,
    .sequence = &wrpPye_tysd_icol,
    .iter = wrpPye_bltp_iterable_iter,
});

}  // namespace orvane

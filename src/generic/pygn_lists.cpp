// The parts of the generic list thunks that do not depend on the element: statuses, and items
// handed out by .NET in their kind's out form, converted on success and released on failure.
#include "generic/pygn_lists.h"

namespace orvane {

namespace {

bool failed() noexcept { return PyErr_Occurred() != nullptr; }

// Converts an item that .NET stored (taken over on every path).
int32_t take(const GnElement& e, GnMoveNextOut& out, PyObject** result) noexcept {
    *result = gn_from_move_next(e, out);
    return *result ? 0 : -1;
}

}  // namespace

int32_t gn_status(int32_t status, bool pop) noexcept {
    if (failed()) return -1;
    if (status == 0 || status == 2 || (pop && status == 1)) return status;
    PyErr_Format(PyExc_SystemError, "a .NET list reported status %d without an error", status);
    return -1;
}

int32_t gn_list_count(int32_t n) noexcept { return failed() ? -1 : n; }

int gn_conv_collection(const GnElement& e, GnKind kind, const char* word, PyObject* o, VariantArg* out) noexcept {
    *out = VariantArg{kHandleReference, nullptr};
    if (o == Py_None) return 1;
    PyTypeObject* own = gn_type_of_kind(e, kind);
    if (own && PyObject_TypeCheck(o, own)) {
        out->value = clr_handle(o);
        return 1;
    }
    void* handle = nullptr;
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(o, &handle)) {
        // A .NET object is never taken as a Python sequence: .NET decides.
        if (gn_invalidate(e, kind)) return 0;
        const HostClass* host = gn_host(e, kind);
        if (!host) return 0;
        out->value = handle;
        const GnSlots* slots = gn_host_of(e, kind).slots;
        int32_t assignable = slots->plain_handles ? host->fn<int32_t (*)(void*)>(slots->is_assignable)(handle)
                                                  : host->fn<int32_t (*)(const VariantArg*)>(slots->is_assignable)(out);
        if (failed()) return 0;  // a failed question is not a "no"
        if (assignable) return 1;
    } else if (PyList_Check(o)) {
        *out = VariantArg{kGnPyList, o};
        return 1;
    } else if (PyShlObject_IsLoneValue(o)) {
        // One value, never a sequence of items: the scalar overload, if any, takes it, and where
        // only a collection fits it is refused below.
    } else if (PySequence_Check(o) && Py_TYPE(o)->tp_as_sequence->sq_length) {
        *out = VariantArg{kGnPySequence, o};
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", word, Py_TYPE(o)->tp_name);
    return 0;
}

int gn_list_value(const GnElement& e, PyObject* o, ListValue* rec) noexcept {
    if (e.kind == GnElemKind::bytes && o != Py_None && !PyBytes_Check(o) && PyObject_CheckBuffer(o)) {
        rec->keep = PyBytes_FromObject(o);
        if (!rec->keep) return 0;
        o = rec->keep;
    }
    return gn_to_clr(e, o, &rec->value);
}

int32_t gn_list_get(const GnElement& e, const HostClass& host, uint16_t slot, void* h, int32_t i,
                    PyObject** out) noexcept {
    GnMoveNextOut item = {};
    int32_t status = gn_status(host.fn<int32_t (*)(void*, int32_t, void*)>(slot)(h, i, &item), false);
    if (status == 0) return take(e, item, out);
    if (status < 0) gn_drop_move_next(e, item);  // whatever .NET stored before it failed
    return status;
}

int32_t gn_list_pop(const GnElement& e, const HostClass& host, uint16_t slot, void* h, int32_t given, int32_t i,
                    PyObject** out) noexcept {
    GnMoveNextOut item = {};
    int32_t status = gn_status(host.fn<int32_t (*)(void*, int32_t, int32_t, void*)>(slot)(h, given, i, &item), true);
    if (status == 0) return take(e, item, out);
    if (status < 0) gn_drop_move_next(e, item);
    return status;
}

PyObject* gn_list_get_nocheck(const GnElement& e, const HostClass& host, uint16_t slot, void* h, int32_t i) noexcept {
    GnMoveNextOut item = {};
    switch (e.kind) {
        case GnElemKind::klass:
        case GnElemKind::string:
        case GnElemKind::bytes:
        case GnElemKind::object:
            item.object = host.fn<void* (*)(void*, int32_t)>(slot)(h, i);
            break;
        case GnElemKind::int32:
        case GnElemKind::enumeration:
            item.i32 = host.fn<int32_t (*)(void*, int32_t)>(slot)(h, i);
            break;
        default:  // date-times and interfaces come through an out record
            host.fn<int32_t (*)(void*, int32_t, void*)>(slot)(h, i, &item);
            break;
    }
    if (failed()) {
        gn_drop_move_next(e, item);
        return nullptr;
    }
    PyObject* result = nullptr;
    take(e, item, &result);  // a null Python object of a String or Object element is a failure too
    return result;
}

}  // namespace orvane

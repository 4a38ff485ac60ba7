// Enumerables: iteration of every collection of an element (the tp_iter of its generic types and
// of the bound collection classes), the enumerable argument converters, and the creation slot and
// built-ins that the enumerable and enumerator wrapper types share.
#include "startup/startup.h"
#include "runtime/result_wrapping.h"
#include "generic/pygn_engine.h"

namespace orvane {

namespace {

PyObject* no_cast() noexcept { return PyShCastOpResult_New(0, nullptr); }

// The out handles start null, so a handle here is one that .NET stored.
void free_handle(void* handle) noexcept {
    if (handle) ExchangeHost::get_instance().free_instance(handle);
}

}  // namespace

PyObject* gn_iterable_iter(const GnElement& e, PyObject* self) noexcept {
    // No validity check: every instance was made by a creation slot whose record holds this host.
    const HostClass* host = gn_host(e, GnKind::iterable);
    if (!host) return nullptr;
    PyObjectOutArg out = {nullptr, 0};
    const GnSlots& slots = *gn_host_of(e, GnKind::iterable).slots;
    int32_t status = host->fn<int32_t (*)(void*, PyObjectOutArg*)>(slots.step)(clr_handle(self), &out);
    if (status < 0 || PyErr_Occurred()) {  // an error along a success status is a failure all the same
        free_handle(out.handle);           // whatever .NET stored before it failed
        return nullptr;
    }
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(&out, gn_type_of_kind(e, GnKind::iter));
}

int gn_conv_iterable(const GnElement& e, PyObject* o, VariantArg* out) noexcept {
    if (o == Py_None) {
        out->kind = kHandleReference;
        out->value = nullptr;
        return 1;
    }
    // Wrappers of this module that are such an enumerable pass without asking .NET.
    if (PyTypeObject* own = gn_type_of_kind(e, GnKind::iterable)) {
        int32_t kind = kHandleReference;
        if (Py_TYPE(o) == own ||
            (fn_is_this_module_clr_instance(o, &kind) && fn_contains_additional_ifc_markattr(o, own))) {
            out->kind = kind;
            out->value = clr_handle(o);
            return 1;
        }
    }
    if (fn_conv_py_obj_to_clr_gen_not_null_handle(o, out)) {
        // A .NET-backed object is never taken as a Python iterable: .NET decides.
        if (gn_invalidate(e, GnKind::iterable)) return 0;
        const HostClass* host = gn_host(e, GnKind::iterable);
        if (!host) return 0;
        const GnSlots& slots = *gn_host_of(e, GnKind::iterable).slots;
        int32_t assignable = host->fn<int32_t (*)(const VariantArg*)>(slots.is_assignable)(out);
        if (PyErr_Occurred()) return 0;
        if (assignable) return 1;
    } else if (!PyShlObject_IsLoneValue(o) && PyShlObject_HasIter(o)) {
        // A lone str, bytes or int (a flag member iterates) is one value, so a scalar overload can take it.
        out->kind = kGnPyObject;
        out->value = o;
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "can't build IEnumerable value from '%s'", Py_TYPE(o)->tp_name);
    return 0;
}

PyObject* gn_new(const GnElement& e, GnKind record, PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    if (gn_invalidate(e, record)) return nullptr;
    PyObject* o = PyType_GenericNew(type, args, kwds);
    if (o) reinterpret_cast<PyClrObject*>(o)->handle = nullptr;
    return o;
}

// ---- built-ins ------------------------------------------------------------------------------------

PyObject* gn_type_of(const GnElement& e, GnKind kind) noexcept {
    if (gn_invalidate(e, kind)) return nullptr;
    const HostClass* host = gn_host(e, kind);
    if (!host) return nullptr;
    void* type = nullptr;
    host->fn<int32_t (*)(void**)>(gn_host_of(e, kind).slots->type_of)(&type);
    if (PyErr_Occurred()) {  // whatever the status: a pending error is a failure
        free_handle(type);
        return nullptr;
    }
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);  // takes the handle over
}

PyObject* gn_cast(const GnElement& e, GnKind kind, PyObject* arg, bool cast_as) noexcept {
    if (gn_invalidate(e, kind)) return nullptr;
    VariantArg value = {kHandleReference, nullptr};
    int converted = cast_as ? fn_conv_py_obj_to_clr_gen_not_null_handle(arg, &value)
                            : fn_conv_py_obj_to_clr_gen_handle(arg, &value);
    if (!converted) return no_cast();
    const HostClass* host = gn_host(e, kind);
    if (!host) return nullptr;
    const GnSlots* slots = gn_host_of(e, kind).slots;
    void* out = nullptr;
    int32_t code = cast_as && slots->plain_handles
                       ? host->fn<int32_t (*)(void*, void**)>(slots->cast_as)(value.value, &out)
                       : host->fn<int32_t (*)(const VariantArg*, void**)>(cast_as ? slots->cast_as : slots->cast_to)(&value, &out);
    if (PyErr_Occurred()) {  // whatever the code: a pending error is a failure
        free_handle(out);    // whatever .NET stored before it failed
        return nullptr;
    }
    if (code == 0) return no_cast();
    PyObject* wrapper = fn_conv_clr_clsobj_to_py_clsobj(out, gn_type_of_kind(e, kind));
    if (!wrapper) return PyErr_Occurred() ? nullptr : PyShCastOpResult_New(code, nullptr);
    PyObject* result = PyShCastOpResult_New(code, wrapper);
    Py_DECREF(wrapper);
    return result;
}

PyObject* gn_is_assignable(const GnElement& e, GnKind kind, PyObject* arg) noexcept {
    if (gn_invalidate(e, kind)) return nullptr;
    VariantArg value = {kHandleReference, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_not_null_handle(arg, &value)) Py_RETURN_FALSE;
    const HostClass* host = gn_host(e, kind);
    if (!host) return nullptr;
    const GnSlots* slots = gn_host_of(e, kind).slots;
    int32_t assignable = slots->plain_handles ? host->fn<int32_t (*)(void*)>(slots->is_assignable)(value.value)
                                              : host->fn<int32_t (*)(const VariantArg*)>(slots->is_assignable)(&value);
    if (PyErr_Occurred()) return nullptr;  // a failed question is not a "no"
    return PyBool_FromLong(assignable != 0);
}

PyObject* gn_reinterpret_obj(const GnElement& e, GnKind kind, PyTypeObject* type, PyObject* arg) noexcept {
    // The interface kinds reinterpret nothing; the class kinds (list, array, read-only collection) ask .NET.
    const GnSlots* slots = gn_host_of(e, kind).slots;
    if (!slots || slots->reinterpret < 0) {
        PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'", Py_TYPE(arg)->tp_name,
                     type->tp_name);
        return nullptr;
    }
    if (gn_invalidate(e, kind)) return nullptr;
    void* handle = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_359C4ED8_Object(arg, &handle))
        return PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                            Py_TYPE(arg)->tp_name);
    const HostClass* host = gn_host(e, kind);
    if (!host) return nullptr;
    void* out = nullptr;
    host->fn<int32_t (*)(void*, void**)>(slots->reinterpret)(handle, &out);
    if (PyErr_Occurred()) {  // whatever the status: a pending error is a failure
        free_handle(out);
        return nullptr;
    }
    return fn_conv_clr_clsobj_to_py_clsobj(out, type);
}

PyObject* gn_cast_from(PyObject*, PyObject*) noexcept { return no_cast(); }

}  // namespace orvane

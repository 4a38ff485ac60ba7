// One item between Python and .NET, by the kind of its element type: built-in elements use the
// runtime's converters, bound classes, enumerations and interfaces the converters of their type,
// which raise "element type '<name>' is not available" while that type is not bound.
#include "runtime/datetime_conv.h"
#include "runtime/scalar_conv.h"
#include "generic/pygn_engine.h"

namespace orvane {

namespace {

bool is_bound_kind(GnElemKind kind) noexcept {
    return kind == GnElemKind::klass || kind == GnElemKind::enumeration || kind == GnElemKind::interface;
}

// True, with TypeError raised, when the element's own converters are not there.
bool not_available(const GnElement& e) noexcept {
    if (e.available || !is_bound_kind(e.kind)) return false;
    PyErr_Format(PyExc_TypeError, "element type '%s' is not available", e.name);
    return true;
}

void free_handle(void* handle) noexcept {
    if (handle) ExchangeHost::get_instance().free_instance(handle);
}

PyObject* unsupported(const GnElement& e) noexcept {
    PyErr_Format(PyExc_SystemError, "no such conversion for element type '%s'", e.name);
    return nullptr;
}

}  // namespace

int gn_to_clr(const GnElement& e, PyObject* item, void* value) noexcept {
    if (not_available(e)) return 0;
    switch (e.kind) {
        case GnElemKind::klass:
        case GnElemKind::enumeration:
        case GnElemKind::interface:
            return e.conv.to_clr(item, value);
        case GnElemKind::string:
            return fn_conv_py_string_to_clr_string(item, static_cast<PyStringArg*>(value));
        case GnElemKind::int32:
            return fn_conv_py_long_to_clr_int32(item, static_cast<int32_t*>(value));
        case GnElemKind::int64:
            return fn_conv_py_long_to_clr_int64(item, static_cast<int64_t*>(value));
        case GnElemKind::datetime:
            return fn_conv_py_datetime_to_clr_datetime(item, static_cast<int64_t*>(value));
        case GnElemKind::object:
            return fn_conv_py_variant_to_clr_variant(item, static_cast<VariantArg*>(value));
        case GnElemKind::guid:
            return fn_conv_py_uuid_to_clr_guid(item, static_cast<uint8_t*>(value));
        case GnElemKind::stream:
            return wrpPye_conv_py_to_clr_stream(item, static_cast<VariantArg*>(value));
        case GnElemKind::bytes: {
            // A bytes object lends its own storage for the call; other buffers need a view that
            // only a buffer record (gn_bytes_to_clr) can hold.
            auto* out = static_cast<PyBytesArg*>(value);
            *out = PyBytesArg{0, -1, nullptr};
            if (item == Py_None) return 1;
            if (!PyBytes_Check(item)) {
                PyErr_Format(PyExc_TypeError, "can't build byte[] from '%s'", Py_TYPE(item)->tp_name);
                return 0;
            }
            if (PyBytes_GET_SIZE(item) > INT32_MAX) {
                PyErr_SetString(PyExc_OverflowError, "byte array too long for .NET");
                return 0;
            }
            out->length = static_cast<int32_t>(PyBytes_GET_SIZE(item));
            out->data = PyBytes_AS_STRING(item);
            return 1;
        }
    }
    unsupported(e);
    return 0;
}

int gn_bytes_to_clr(PyObject* item, Py_buffer* view, PyBytesArg* out) noexcept {
    *out = PyBytesArg{0, -1, nullptr};
    if (item == Py_None) return 1;
    if (!PyObject_CheckBuffer(item)) {
        PyErr_Format(PyExc_TypeError, "can't build byte[] from '%s'", Py_TYPE(item)->tp_name);
        return 0;
    }
    if (fn_conv_py_bytes_to_clr_bytes_value(item, view, out)) return 1;
    // .NET releases only the views of converted items; a view taken before a refusal is ours.
    if (out->acquired == 1) {
        PyBuffer_Release(view);
        out->acquired = 0;
    }
    return 0;
}

PyObject* gn_from_clr(const GnElement& e, void* element) noexcept {
    switch (e.kind) {
        case GnElemKind::klass:
            if (not_available(e)) {
                free_handle(element);
                return nullptr;
            }
            return e.conv.handle_to_py(element);
        case GnElemKind::object: {
            PyObject* o = static_cast<PyObject*>(element);  // built by .NET, a new reference
            if (!o && !PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "no object from .NET");
            return o;
        }
        default:
            return unsupported(e);
    }
}

PyObject* gn_from_move_next(const GnElement& e, GnMoveNextOut& out) noexcept {
    switch (e.kind) {
        case GnElemKind::klass:
            if (not_available(e)) {
                free_handle(out.object);
                return nullptr;
            }
            return e.conv.handle_to_py(out.object);
        case GnElemKind::interface:
            if (not_available(e)) {
                free_handle(out.ifc.handle);
                return nullptr;
            }
            return e.conv.ifc_to_py(&out.ifc);
        case GnElemKind::enumeration:
            return not_available(e) ? nullptr : e.conv.value_to_py(out.i32);
        case GnElemKind::string:
        case GnElemKind::bytes:
        case GnElemKind::object:
            // A null item arrives as None; no object at all would end the iteration unnoticed.
            if (!out.object)
                PyErr_Format(PyExc_SystemError, "the .NET enumerator of '%s' handed over no object", e.name);
            return static_cast<PyObject*>(out.object);
        case GnElemKind::int32:
            return PyLong_FromLong(out.i32);
        case GnElemKind::int64:
            return PyLong_FromLongLong(out.words[0]);
        case GnElemKind::datetime:
            return fn_conv_clr_datetime_to_py_datetime(out.words);
        case GnElemKind::guid:
        case GnElemKind::stream:
            break;
    }
    return unsupported(e);
}

void gn_drop_move_next(const GnElement& e, GnMoveNextOut& out) noexcept {
    switch (e.kind) {
        case GnElemKind::klass:
            free_handle(out.object);
            break;
        case GnElemKind::interface:
            free_handle(out.ifc.handle);
            break;
        case GnElemKind::string:
        case GnElemKind::bytes:
        case GnElemKind::object:
            Py_XDECREF(static_cast<PyObject*>(out.object));
            break;
        default:
            break;
    }
}

}  // namespace orvane

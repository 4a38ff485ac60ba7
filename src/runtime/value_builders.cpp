// Strings, byte arrays and references between Python and .NET.
#include <new>
#include <string>

#include "../host/startup.h"
#include "value_records.h"

namespace orvane {

int fn_make_string_view(PyObject* str, PyStringArg* view) noexcept {
    if (!PyUnicode_Check(str)) {
        PyErr_Format(PyExc_TypeError, "can't build String from '%s'", Py_TYPE(str)->tp_name);
        return -1;
    }
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(str) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return -1;
    }
#endif
    int kind = PyUnicode_KIND(str);
    if (kind != PyUnicode_1BYTE_KIND && kind != PyUnicode_2BYTE_KIND && kind != PyUnicode_4BYTE_KIND) {
        PyErr_Format(PyExc_TypeError, "unknown unicode encoding '%i'", kind);
        return -1;
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(str);
    if (length > INT32_MAX) {
        PyErr_Format(PyExc_OverflowError, "string of %zd characters too long to convert to 'String'", length);
        return -1;
    }
    view->length = static_cast<int32_t>(length);
    view->width = kind;
    view->data = PyUnicode_DATA(str);
    return 0;
}

extern "C" {

PyObject* fn_conv_clr_string_to_py_string(const char16_t* data, int32_t count) noexcept {
    int byteorder = -1;  // little-endian; a leading byte-order mark stays in the text
    Py_ssize_t bytes = static_cast<Py_ssize_t>(count) * 2;
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(data), bytes, "", &byteorder);
}

PyObject* fn_conv_clr_string_to_py_unraisable(const char16_t* data, int32_t count) noexcept {
    PyObject* s = fn_conv_clr_string_to_py_string(data, count);
    if (!s) PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
    return s;
}

void* fn_create_u16_buffer(const char16_t* data, int32_t count) noexcept {
    if (count < 0) count = 0;
    return new (std::nothrow) std::u16string(data, data + count);
}

PyObject* fn_conv_clr_bytes_to_py_bytes(const uint8_t* data, int32_t count) noexcept {
    return PyByteArray_FromStringAndSize(reinterpret_cast<const char*>(data), count);
}

PyObject* fn_get_py_none() noexcept {
    Py_INCREF(Py_None);
    return Py_None;
}

void fn_xinc_ref(PyObject* o) noexcept { Py_XINCREF(o); }

void fn_xdec_ref(PyObject* o) noexcept { Py_XDECREF(o); }

}  // extern "C"
}  // namespace orvane

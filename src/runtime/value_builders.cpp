// The builders handed to .NET one by one at start-up: strings, UTF-16 buffers, byte arrays and
// the object interface.
#include <string>

#include "startup/startup.h"
#include "runtime/value_records.h"

namespace orvane {

extern "C" {

PyObject* fn_conv_clr_string_to_py_string(const char16_t* data, int32_t count) noexcept {
    if (count < 0) {
        // Doubled into a byte count, a negative count would reach the decoder as a huge size.
        PyErr_SetString(PyExc_SystemError, "Negative size passed to fn_conv_clr_string_to_py_string");
        return nullptr;
    }
    int byteorder = -1;  // little-endian; a leading byte-order mark stays in the text
    Py_ssize_t bytes = static_cast<Py_ssize_t>(count) * 2;
    // A .NET string may hold a lone surrogate, as a str may: it passes through as that code point.
    return PyUnicode_DecodeUTF16(reinterpret_cast<const char*>(data), bytes, "surrogatepass", &byteorder);
}

PyObject* fn_conv_clr_string_to_py_unraisable(const char16_t* data, int32_t count) noexcept {
    PyObject* s = fn_conv_clr_string_to_py_string(data, count);
    if (!s) PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
    return s;
}

void* fn_create_u16_buffer(const char16_t* data, int32_t count) noexcept {
    // The string allocates its characters itself, so a failure shows as an exception.
    try {
        return count > 0 ? new std::u16string(data, data + count) : new std::u16string();
    } catch (...) {
        PyErr_NoMemory();
        return nullptr;
    }
}

PyObject* fn_conv_clr_bytes_to_py_bytes(const uint8_t* data, int32_t count) noexcept {
    // A negative count fails in CPython with SystemError.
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

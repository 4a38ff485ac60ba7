// Records in which values cross to and from .NET.
#pragma once

#include <Python.h>

#include <cstdint>

namespace orvane {

// A Python string's own characters, handed to .NET without copying.
struct PyStringArg {
    int32_t length;  // code points, -1 for None
    int32_t width;   // 1, 2 or 4
    const void* data;
};

// Any-value argument: a kind and a pointer-sized value.
struct VariantArg {
    int32_t kind;
    void* value;
};

// Describes str (or a str subclass) in view; 0, or -1 with an error set.
int fn_make_string_view(PyObject* str, PyStringArg* view) noexcept;

extern "C" {
// Builders that .NET calls to make Python values from its own.
PyObject* fn_conv_clr_string_to_py_string(const char16_t* data, int32_t count) noexcept;
PyObject* fn_conv_clr_string_to_py_unraisable(const char16_t* data, int32_t count) noexcept;
void* fn_create_u16_buffer(const char16_t* data, int32_t count) noexcept;
PyObject* fn_conv_clr_bytes_to_py_bytes(const uint8_t* data, int32_t count) noexcept;
// The object interface: None, add a reference, release a reference.
PyObject* fn_get_py_none() noexcept;
void fn_xinc_ref(PyObject* o) noexcept;
void fn_xdec_ref(PyObject* o) noexcept;
}

}  // namespace orvane

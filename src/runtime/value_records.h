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

// How .NET returns interface, abstract and base-typed results.
struct PyCollectionArg {
    int32_t kind;      // kResult* below
    void* value;       // a handle, or for kResultPyObject the Python object passed in (borrowed)
    int64_t type_key;  // identifies the handle's run-time type
};

// Kinds of a PyCollectionArg: interface and abstract results use all three; for base-typed
// results kResultStruct asks for the run-time type and kResultReference keeps the declared one.
constexpr int32_t kResultReference = 0;
constexpr int32_t kResultStruct = 1;
constexpr int32_t kResultLookup = 1;
constexpr int32_t kResultPyObject = 2;

// An interface-typed result given as a .NET reference and its type key.
struct PyObjectOutArg {
    void* handle;
    int64_t type_key;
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

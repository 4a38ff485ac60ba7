// Records in which values cross to and from .NET, and the scope guards that release what a
// conversion acquired once the call has returned.
#pragma once

#include <Python.h>

#include <cstdint>

#include "startup/interop_services.h"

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
    void* value;  // the handle for kinds 1 and 2, else the Python object (borrowed)
};

// The kinds of an any-value argument.
enum : int32_t {
    kVariantNone = 0,
    kVariantReference = 1,
    kVariantStruct = 2,
    kVariantStr = 3,
    kVariantBytes = 4,
    kVariantBool = 5,
    kVariantInt = 6,
    kVariantFloat = 7,
    kVariantDecimal = 8,
    kVariantDecimalTuple = 9,
    kVariantDateTime = 10,
    kVariantDate = 11,
    kVariantTime = 12,
    kVariantTimeDelta = 13,
    kVariantUuid = 14,
    kVariantList = 15,
    kVariantTuple = 16,
};

// A string or path that may need a temporary string (a decoded path).
struct PyEphStrArg {
    PyStringArg str;
    PyObject* temporary;  // new reference, or null when the argument itself was used
};

class PyEphStrArgBuilder {
public:
    PyEphStrArgBuilder() noexcept : m_arg{{0, 0, nullptr}, nullptr} {}
    ~PyEphStrArgBuilder() { Py_XDECREF(m_arg.temporary); }
    PyEphStrArgBuilder(const PyEphStrArgBuilder&) = delete;
    PyEphStrArgBuilder& operator=(const PyEphStrArgBuilder&) = delete;
    PyEphStrArg* get_info() noexcept { return &m_arg; }

private:
    PyEphStrArg m_arg;
};

// A byte-array parameter.
struct PyBytesArg {
    int32_t acquired;  // 1 once a buffer view must be released
    int32_t length;    // -1 for None
    const void* data;
};

// Owns the buffer view behind a PyBytesArg and releases it after the call.
class PyBytesArgBuilder {
public:
    PyBytesArgBuilder() noexcept : m_view(), m_info{0, -1, nullptr} {}
    ~PyBytesArgBuilder() {
        if (m_info.acquired == 1) PyBuffer_Release(&m_view);
    }
    PyBytesArgBuilder(const PyBytesArgBuilder&) = delete;
    PyBytesArgBuilder& operator=(const PyBytesArgBuilder&) = delete;
    PyBytesArg* get_info() noexcept { return &m_info; }
    Py_buffer* get_view() noexcept { return &m_view; }

private:
    Py_buffer m_view;
    PyBytesArg m_info;
};

// "O&" converter: 1 converted, 0 with an error set.
using py_converter_fn = int (*)(PyObject*, void*);

// A by-reference or out parameter: the list that carries the value in and out.
struct PyParamByRef {
    PyObject* list;  // borrowed
    py_converter_fn converter;
    void* output;
};

// A nullable .NET value; has_value is preset to 0 by the caller.
struct PyNullableArg {
    int32_t has_value;
    py_converter_fn converter;
    void* output;
};

// A .NET Version: count -1 for None, else 2 to 4 parts (major, minor, build, revision).
struct PySysVersionArg {
    int32_t count;
    int32_t parts[4];
};

// A value for .NET and a temporary object that must live until the call returns.
class PyInterimArgBuilder {
public:
    PyInterimArgBuilder() noexcept = default;
    ~PyInterimArgBuilder() { Py_XDECREF(temporary); }
    PyInterimArgBuilder(const PyInterimArgBuilder&) = delete;
    PyInterimArgBuilder& operator=(const PyInterimArgBuilder&) = delete;
    void* value = nullptr;
    PyObject* temporary = nullptr;
};

// N new references; those not yet handed on (from the front) are released at scope exit.
template <size_t N>
class PyTrPyObjStack {
public:
    PyTrPyObjStack() noexcept = default;
    ~PyTrPyObjStack() {
        for (uint64_t i = m_count; i < N; ++i) Py_XDECREF(m_slots[i]);
    }
    PyTrPyObjStack(const PyTrPyObjStack&) = delete;
    PyTrPyObjStack& operator=(const PyTrPyObjStack&) = delete;
    PyObject*& operator[](size_t i) noexcept { return m_slots[i]; }
    // One more slot has been handed on.
    PyTrPyObjStack& operator++() noexcept {
        ++m_count;
        return *this;
    }
    PyObject** get_buffer() noexcept { return m_slots; }

private:
    PyObject* m_slots[N] = {};
    uint64_t m_count = 0;
};

// The same over .NET handles, freed through the exchange service.
template <size_t N>
class PyTrPinHandleStack {
public:
    PyTrPinHandleStack() noexcept = default;
    ~PyTrPinHandleStack() {
        for (uint64_t i = m_count; i < N; ++i)
            if (m_slots[i]) ExchangeHost::get_instance().free_instance(m_slots[i]);
    }
    PyTrPinHandleStack(const PyTrPinHandleStack&) = delete;
    PyTrPinHandleStack& operator=(const PyTrPinHandleStack&) = delete;
    void*& operator[](size_t i) noexcept { return m_slots[i]; }
    PyTrPinHandleStack& operator++() noexcept {
        ++m_count;
        return *this;
    }
    void** get_buffer() noexcept { return m_slots; }

private:
    void* m_slots[N] = {};
    uint64_t m_count = 0;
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

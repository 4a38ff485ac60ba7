// Scalar values between Python and .NET: the "O&" parameter converters (1 converted, 0 with an
// error set), the result builders and the read, write and buffer callbacks of the static table.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/std_types.h"
#include "runtime/value_records.h"

namespace orvane {

// ---- shared by the converters and the read callbacks -------------------------------------------

// Integer acceptance: 1 for an int or an int subclass other than bool, else 0.
int PyShLong_Check(PyObject* o) noexcept;

// The value-level halves of the converters: no type test, no None.
int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* out) noexcept;
int fn_conv_py_bytes_to_clr_bytes_value(PyObject* object, Py_buffer* view, PyBytesArg* out) noexcept;
int fn_conv_py_uuid_to_clr_guid_value(PyObject* uuid, uint8_t* out) noexcept;

// ---- parameter converters ---------------------------------------------------------------------

int fn_conv_py_string_to_clr_string(PyObject* o, PyStringArg* out) noexcept;
int fn_conv_py_strorpath_to_clr_string(PyObject* o, PyEphStrArg* out) noexcept;
int fn_conv_py_bytes_to_clr_bytes(PyObject* o, PyBytesArgBuilder* out) noexcept;
int fn_conv_py_bool_to_clr_bool(PyObject* o, uint8_t* out) noexcept;
int fn_conv_py_long_to_clr_int8(PyObject* o, int8_t* out) noexcept;
int fn_conv_py_ulong_to_clr_uint8(PyObject* o, uint8_t* out) noexcept;
int fn_conv_py_long_to_clr_int16(PyObject* o, int16_t* out) noexcept;
int fn_conv_py_ulong_to_clr_uint16(PyObject* o, uint16_t* out) noexcept;
int fn_conv_py_long_to_clr_int32(PyObject* o, int32_t* out) noexcept;
int fn_conv_py_ulong_to_clr_uint32(PyObject* o, uint32_t* out) noexcept;
int fn_conv_py_long_to_clr_int64(PyObject* o, int64_t* out) noexcept;
int fn_conv_py_ulong_to_clr_uint64(PyObject* o, uint64_t* out) noexcept;
int fn_conv_py_float_to_clr_double(PyObject* o, double* out) noexcept;
int fn_conv_py_float_to_clr_float(PyObject* o, float* out) noexcept;
int fn_conv_py_string_to_clr_char(PyObject* o, uint16_t* out) noexcept;
int fn_conv_py_uuid_to_clr_guid(PyObject* o, uint8_t* out) noexcept;  // 16 bytes
int fn_conv_py_tuple_to_clr_version(PyObject* o, PySysVersionArg* out) noexcept;
int fn_conv_py_variant_to_clr_variant(PyObject* o, VariantArg* out) noexcept;
int fn_conv_py_parbyref_to_clr_parbyref(PyObject* o, PyParamByRef* out) noexcept;
int fn_conv_py_nullable_to_clr_nullable(PyObject* o, PyNullableArg* out) noexcept;
int fn_conv_py_obj_to_ssize_t(PyObject* o, Py_ssize_t* out) noexcept;
// Item 0 of an argument tuple: None leaves out unchanged.
int fn_conv_py_optional_to_ssize_t(PyObject* args, Py_ssize_t* out) noexcept;
// Any wrapper's handle, unchecked.
int fn_py_unknown_to_clr_unknown(PyObject* o, void** out) noexcept;

// Stores an out value (consumed) as the list's first item; 0, or -1 with an error set.
int fn_push_parbyref_outvalue(PyObject* list, PyObject* value) noexcept;
// True, after raising TypeError, when count lies outside minimum to maximum.
bool fn_check_args_count_out_of_range(Py_ssize_t count, const char* name, Py_ssize_t minimum,
                                      Py_ssize_t maximum) noexcept;

// ---- result builders --------------------------------------------------------------------------

PyObject* fn_conv_clr_char_to_py_string(uint16_t unit) noexcept;
PyObject* fn_conv_clr_guid_to_py_uuid(const uint8_t* bytes) noexcept;
PyObject* fn_conv_clr_version_to_py_tuple(const PySysVersionArg* version) noexcept;
PyObject* fn_py_return_none() noexcept;

extern "C" {
// Write callbacks: a new reference, or null with an error set.
PyObject* fn_write_py_bool(uint8_t value) noexcept;
PyObject* fn_write_py_long(int32_t value) noexcept;
PyObject* fn_write_py_ulong(uint32_t value) noexcept;
PyObject* fn_write_py_longlong(int64_t value) noexcept;
PyObject* fn_write_py_ulonglong(uint64_t value) noexcept;
PyObject* fn_write_py_double(double value) noexcept;
PyObject* fn_write_py_char(uint16_t unit) noexcept;
PyObject* fn_write_py_guid(const uint8_t* bytes) noexcept;

// Read callbacks, given an object of the matching variant kind.
int32_t fn_read_py_string(PyObject* str, PyStringArg* out) noexcept;
// 1 when the truth test gives true; a failed test gives 0 with the error left pending.
uint8_t fn_read_py_bool(PyObject* o) noexcept;
// 1 the value fits Int32, 2 Int64, 3 UInt64; 0 with an error set.
int32_t fn_read_py_vers_long(PyObject* o, int64_t* out) noexcept;
int32_t fn_read_py_double(PyObject* o, double* out) noexcept;
// The output is zeroed first; a failure leaves the error pending.
void fn_read_py_guid(PyObject* uuid, uint8_t* out) noexcept;
int32_t fn_read_py_buffer(PyObject* o, Py_buffer* view, PyBytesArg* out) noexcept;

// Buffer callbacks: how .NET reads a bytes-like object into memory it owns.
int32_t fn_get_sizeof_py_byffer() noexcept;
void fn_create_py_byffer(Py_buffer* view) noexcept;
int32_t fn_read_py_buffer_view(PyObject* o, Py_buffer* view, PyBytesArg* out) noexcept;
void fn_release_py_buffer(Py_buffer* view) noexcept;
}

}  // namespace orvane

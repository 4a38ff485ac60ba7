// decimal.Decimal and decimal.DecimalTuple to and from the four words of a .NET decimal.
#pragma once

#include <Python.h>

#include <cstdint>

namespace orvane {

// "O&" converter: a Decimal or DecimalTuple into lo, mid, hi, flags; 1, or 0 with an error set.
int fn_conv_py_decimal_to_clr_decimal(PyObject* o, uint32_t* out) noexcept;
// The value-level halves: a DecimalTuple (or anything with its three attributes), a Decimal.
int fn_conv_py_decimal_tuple_to_clr_decimal(PyObject* tuple, uint32_t* out) noexcept;
int fn_conv_py_decimal_obj_to_clr_decimal(PyObject* decimal, uint32_t* out) noexcept;
// A new decimal.Decimal, trailing zeros and the sign of zero kept; null with an error set.
PyObject* fn_conv_clr_decimal_to_py_decimal(const uint32_t* words) noexcept;

extern "C" {
int32_t fn_read_py_decimal(PyObject* o, uint32_t* out) noexcept;
int32_t fn_read_py_decimal_tuple(PyObject* o, uint32_t* out) noexcept;
PyObject* fn_write_py_decimal(const uint32_t* words) noexcept;
}

}  // namespace orvane

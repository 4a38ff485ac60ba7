// The classes of Python's standard modules that values are tested against and made from (uuid,
// decimal, pathlib, datetime), looked up once; what the scalar, decimal and date converters share.
#pragma once

#include <Python.h>

namespace orvane {

enum class PyStdType { uuid, decimal, decimal_tuple, pure_path, datetime, timezone };
// Looked up once and kept: borrowed, or null with the look-up's ImportError set.
PyObject* fn_get_py_std_type(PyStdType type) noexcept;
// 1 when o is an instance of the class, 0 when not, -1 with an error set.
int fn_is_py_std_instance(PyObject* o, PyStdType type) noexcept;

}  // namespace orvane

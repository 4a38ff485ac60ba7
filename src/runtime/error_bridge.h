// The Python error on its way to .NET.
#pragma once

#include <Python.h>

#include <cstdint>

namespace orvane {

struct PyStringArg;

extern "C" {
// Takes the pending Python error as text for .NET; 0 with out and view filled, else -1.
int32_t fn_catch_and_clear_py_error(PyObject** out, PyStringArg* view) noexcept;
}

}  // namespace orvane

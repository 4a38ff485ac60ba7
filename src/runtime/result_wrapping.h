// Turning handles that .NET returns into Python objects of the right wrapper type.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/value_records.h"

namespace orvane {

// Each returns a new reference, or NULL with an error set; the handle is taken over on every
// path: stored in the new wrapper, or released when no wrapper can be made.

// A new instance of type (made through its tp_new, without arguments) holding handle.
PyObject* fn_py_clr_type_generic_new(void* handle, PyTypeObject* type) noexcept;
// Class-typed and collection results: None for a null handle, else an instance of type.
PyObject* fn_conv_clr_clsobj_to_py_clsobj(void* handle, PyTypeObject* type) noexcept;
// Base-typed results: the run-time type only when .NET asks for it.
PyObject* fn_conv_clr_btpobj_to_py_btpobj(const PyCollectionArg* result, PyTypeObject* declared) noexcept;
// Abstract-class results: the run-time type when registered; a Python object comes back as it is.
PyObject* fn_conv_clr_absobj_to_py_absobj(const PyCollectionArg* result, PyTypeObject* declared) noexcept;
// Interface results: the run-time type only when it lists the interface among its implicit ones.
PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl(const PyObjectOutArg* result, PyTypeObject* ifc) noexcept;
// Interface results that may also be a struct (boxed when no wrapper type fits) or a Python object.
PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(const PyCollectionArg* result, PyTypeObject* ifc) noexcept;

// The registered wrapper type of the handle's run-time .NET type, or null (with an error set only
// when .NET could not name the type).
PyTypeObject* get_py_type_object_by_obj(void* handle, int64_t key) noexcept;

extern "C" {
// Type callbacks of the static table: a wrapper of the handle's run-time type.
PyObject* fn_write_py_tpo(void* handle, int64_t key) noexcept;
// 1 with a new wrapper in out; 0 when no wrapper type is registered (handle released); -1 on error.
int32_t fn_try_write_py_tpo(void* handle, int64_t key, PyObject** out) noexcept;
}

}  // namespace orvane

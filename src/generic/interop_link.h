// What the generic wrappers take from the interop module orvane.email._lumvic._interop and from
// the stream wrapper. The one place where they meet: until those land, interop_placeholder.cpp
// defines these names (delete it then; the declarations below are theirs).
#pragma once

#include <Python.h>

#include <string>

#include "../runtime/value_records.h"

namespace orvane {

// The interface wrapper types named in the generic types' interface marks; _ArrayWrapper is the
// base of every generic array type.
extern PyTypeObject wrpPye_tyds_IterableWrapper;
extern PyTypeObject wrpPye_tyds_IterWrapper;
extern PyTypeObject wrpPye_tyds_IListWrapper;
extern PyTypeObject wrpPye_tyds_IColWrapper;
extern PyTypeObject wrpPye_tyds_IDisposableWrapper;
extern PyTypeObject wrpPye_tyds_ArrayWrapper;

// Creates orvane.email._lumvic._interop with its types readied and marked; new reference or NULL.
PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers() noexcept;

// The validity query of the IDisposable interop host: true, with message replaced, when not valid.
bool wrpPye_bltp_idisposable_is_not_valid(std::string& message);

// __enter__ (METH_NOARGS) and __exit__ (METH_VARARGS) of every disposable wrapper.
PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject* ignored) noexcept;
PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject* args) noexcept;

// Whether the object's type has an iteration slot or the object is a sequence; raises nothing.
bool PyShlObject_HasIter(PyObject* object) noexcept;

// "O&" converter of a stream: kind 0 with a .NET handle (null for None), or kind 2 with a Python
// binary file object.
int wrpPye_conv_py_to_clr_stream(PyObject* object, VariantArg* out) noexcept;

}  // namespace orvane

// PyClrObject: a Python object that owns one .NET handle; the slots, marks and handle
// extraction that every wrapper type shares.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/value_records.h"

// A function that only the module's start runs, once: cold code in the section of the static
// initialisers, which the linker keeps together, so that the start maps few pages of the module's
// code beside the rest (of which a process maps what it calls, a run of pages at a time).
#if defined(__GNUC__) && defined(__ELF__)
#define ORVANE_START_ONLY __attribute__((cold, section(".text.startup.orvane")))
#else
#define ORVANE_START_ONLY
#endif

namespace orvane {

struct PyClrObject {
    PyObject_HEAD
    void* handle;  // null until set; released with the object
};

// Handle kinds in a VariantArg.
constexpr int32_t kHandleReference = 0;
constexpr int32_t kHandleStruct = 1;

inline void* clr_handle(PyObject* o) { return reinterpret_cast<PyClrObject*>(o)->handle; }

// Shared slots (reference wrappers; the struct variants serve sibling struct wrappers).
void wrapClrObject_tp_dealloc(PyObject* self) noexcept;
void wrapClrStruct_tp_dealloc(PyObject* self) noexcept;
Py_hash_t wrapClrObject_hash(PyObject* self) noexcept;
Py_hash_t wrapClrStruct_hash(PyObject* self) noexcept;
PyObject* wrapClrObject_tp_richcompare(PyObject* self, PyObject* other, int op) noexcept;
PyObject* wrapClrStruct_tp_richcompare(PyObject* self, PyObject* other, int op) noexcept;
// tp_repr of bound classes and interfaces: the .NET object's text.
PyObject* wrapClrObject_str(PyObject* self) noexcept;
PyObject* wrapClrStruct_str(PyObject* self) noexcept;
// tp_init of every type without a public constructor.
int wrapClrObject_tp_init_fault(PyObject* self, PyObject* args, PyObject* kwargs) noexcept;
// The method get_type (METH_NOARGS): the object's System.Type as a wrapper of the reflection sibling.
PyObject* wrapClrObject_get_type(PyObject* self, PyObject* ignored) noexcept;

// The slots in which wrapper types differ; the others are PyClrObject's own.
struct WrapperTypeSlots {
    const char* name;
    newfunc create;
    initproc init = wrapClrObject_tp_init_fault;
    // The type's own call (tp_vectorcall, where CPython calls a type so: 3.9 and later).
    PyObject* (*call)(PyObject*, PyObject* const*, size_t, PyObject*) = nullptr;
    reprfunc repr = nullptr;  // bound classes show the .NET object's text; the others Python's default
    PyMethodDef* methods = nullptr;
    PyGetSetDef* getset = nullptr;
    PyTypeObject* base = nullptr;
    PySequenceMethods* sequence = nullptr;
    PyMappingMethods* mapping = nullptr;
    getiterfunc iter = nullptr;
    iternextfunc iternext = nullptr;
    Py_ssize_t basicsize = sizeof(PyClrObject);  // a wrapper with state of its own is larger
};

// The type object of every wrapper (bound, interop and generic): PyClrObject's dealloc, hash and
// comparison, CPython's default flags (not a base type: Python code cannot subclass them). A
// constant expression: the loader writes a type object's pointers as it writes the other tables',
// where code run at load would fill it in (and be mapped in, for every type of the tree, at once).
constexpr PyTypeObject wrapper_type(const WrapperTypeSlots& s) noexcept {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = s.name;
    t.tp_basicsize = s.basicsize;
    t.tp_dealloc = wrapClrObject_tp_dealloc;
    t.tp_repr = s.repr;
    t.tp_as_sequence = s.sequence;
    t.tp_as_mapping = s.mapping;
    t.tp_hash = wrapClrObject_hash;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_richcompare = wrapClrObject_tp_richcompare;
    t.tp_iter = s.iter;
    t.tp_iternext = s.iternext;
    t.tp_methods = s.methods;
    t.tp_getset = s.getset;
    t.tp_base = s.base;
    t.tp_init = s.init;
    t.tp_alloc = PyType_GenericAlloc;
    t.tp_new = s.create;
#if PY_VERSION_HEX >= 0x03090000
    t.tp_vectorcall = s.call;
#endif
    return t;
}

// PyType_Ready of a wrapper type (0, or -1 with the error set), which first clears each slot the
// type has as its base has it: readying inherits it, and the type's dictionary holds no wrapper of
// its own for it.
int ready_wrapper_type(PyTypeObject* type) noexcept;

// A wrapper made without a handle (T.__new__(T)) must never reach .NET: true, with ValueError
// "'<type>' object has no .NET instance" set, when self has no handle. Inline: every call checks it.
bool raise_lacks_clr_handle(PyObject* self) noexcept;  // sets the error; true
inline bool fn_lacks_clr_handle(PyObject* self) noexcept { return !clr_handle(self) && raise_lacks_clr_handle(self); }

// Both interface marks of a type whose two marks list the same interfaces: one new set of them under
// "_additional_interfaces" and "_implicit_interfaces" (a set a type, not one a mark, keeps the
// resident size down). 0, or the start-up code of the mark that failed (-1017, -1018) with the error set.
int set_interface_marks(PyTypeObject* type, int count, PyTypeObject* const* interfaces) noexcept;

// Type-dictionary marks; true on success.
bool fn_set_obj_type_host_markattr(PyTypeObject* type) noexcept;
bool fn_set_stc_type_host_markattr(PyTypeObject* type) noexcept;
bool fn_set_castable_type_markattr(PyTypeObject* type, PyObject* value) noexcept;
// Each stores a new set of the count interface types given after it.
bool fn_set_additional_ifcs_markattr(PyTypeObject* type, int count, ...) noexcept;
bool fn_set_implicit_ifcs_markattr(PyTypeObject* type, int count, ...) noexcept;
bool fn_is_refobj_has_host_markattr(PyObject* object) noexcept;
bool fn_is_instance_has_host_markattr(PyObject* object, int32_t* kind) noexcept;
bool fn_contains_additional_ifc_markattr(PyObject* object, PyTypeObject* ifc) noexcept;
bool fn_contains_implicit_ifc_markattr(PyTypeObject* type, PyTypeObject* ifc) noexcept;

// Wrappers of this shared object, told by their deallocation slot.
bool fn_is_this_module_clr_object(PyObject* object) noexcept;
bool fn_is_this_module_clr_instance(PyObject* object, int32_t* kind) noexcept;

// Handle extraction: 1 with the handle, 0 without setting an error.
int fn_conv_py_obj_to_clr_refobj_not_null_handle(PyObject* object, void** handle) noexcept;
int fn_conv_py_obj_to_clr_gen_not_null_handle(PyObject* object, VariantArg* out) noexcept;
int fn_conv_py_obj_to_clr_gen_handle(PyObject* object, VariantArg* out) noexcept;

}  // namespace orvane

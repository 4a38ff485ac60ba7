// The binding engine: the one set of functions that serves every bound type from the tables the
// generator writes (tables.h).
#pragma once

#include <Python.h>

#include <cstdint>
#include <cstdio>
#include <string>

#include "engine/tables.h"
#include "runtime/clr_object.h"

// Methods take the vector call form where CPython has it (3.7 and later): no tuple per call.
#if PY_VERSION_HEX >= 0x03070000
#define ORVANE_VECTORCALL 1
#define ORVANE_METHOD_PARAMS PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames
#define ORVANE_METHOD_ARGS args, nargs, kwnames
#define ORVANE_METH_CALL (METH_FASTCALL | METH_KEYWORDS)
#else
#define ORVANE_VECTORCALL 0
#define ORVANE_METHOD_PARAMS PyObject *args, PyObject *kwargs
#define ORVANE_METHOD_ARGS args, kwargs
#define ORVANE_METH_CALL (METH_VARARGS | METH_KEYWORDS)
#endif

// Every exit that CPython calls leaves NULL (or -1) only with an exception set; else CPython reports
// a SystemError far from the cause, or none. Debug builds check it there; release builds not at all.
#ifdef NDEBUG
#define ORVANE_EXIT(result) (result)
#else
#define ORVANE_EXIT(result) ::orvane::engine::checked_exit((result), __func__)
#endif

namespace orvane {
namespace engine {

// The flag a vector call may set in its argument count (PY_VECTORCALL_ARGUMENTS_OFFSET, 3.8 and later).
constexpr size_t kVectorcallOffset = static_cast<size_t>(1) << (8 * sizeof(size_t) - 1);

#ifndef NDEBUG
[[noreturn]] inline void failed_without_error(const char* where) noexcept {
    fprintf(stderr, "%s: a failure returned without an exception set\n", where);
    Py_FatalError("a failure returned without an exception set");
}
inline PyObject* checked_exit(PyObject* result, const char* where) noexcept {
    if (!result && !PyErr_Occurred()) failed_without_error(where);
    return result;
}
inline int checked_exit(int result, const char* where) noexcept {
    if (result < 0 && !PyErr_Occurred()) failed_without_error(where);
    return result;
}
#endif

// ---- the functions every bound type shares --------------------------------------------------

// Creation slot: the validity check, then an empty wrapper.
PyObject* tp_new(const TypeSpec& desc, PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;
// Initialisation slot: the constructors as one overload group.
int tp_init(const TypeSpec& desc, PyObject* self, PyObject* args, PyObject* kwargs) noexcept;
// A call of the type itself in the vector call form (its tp_vectorcall where CPython calls a type
// so, 3.9 and later): tp_new and tp_init without the argument tuple and the two slot calls.
PyObject* type_call(const TypeSpec& desc, PyObject* type, PyObject* const* args, size_t nargsf,
                    PyObject* kwnames) noexcept;
// A method: a single overload raises its parse error, a group the list of all.
PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* args,
                      PyObject* kwargs) noexcept;
#if ORVANE_VECTORCALL
PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) noexcept;
#endif
// A method without parameters in CPython's no-argument form (METH_NOARGS), whose interpreter has
// refused any argument before it runs: the one overload, called as call_method calls it.
PyObject* call_without_arguments(const TypeSpec& desc, const MethodSpec& method, PyObject* self) noexcept;
// A method of one overload with a result the delegate returns itself: call_single (direct_calls.h).
// The body of an exported shared attempt: one overload of owner's group on self.
PyObject* shared_attempt(const TypeSpec& owner, const OverloadSpec& overload, PyObject* self, PyObject* args,
                         PyObject* kwargs, PyObject** error) noexcept;
// Every property and static field: the getter and setter of a PyGetSetDef whose closure is its
// AccessorSpec (a static field's descriptor calls the getter with a null object).
PyObject* accessor_get(PyObject* self, void* closure) noexcept;
int accessor_set(PyObject* self, PyObject* value, void* closure) noexcept;
// accessor_get of an instance property whose value is the delegate's own result of kind R (no
// has-value flag, no out room), with the result made without the kinds' switch.
template <Ret R>
PyObject* direct_get(PyObject* self, void* closure) noexcept;
// accessor_set of an instance property whose value is never absent and of a kind K with a fast form:
// a value that the form takes crosses at once, any other goes the general way with its messages.
template <Arg K>
int direct_set(PyObject* self, PyObject* value, void* closure) noexcept;
// The "set_<name>" method of a writable static field.
PyObject* set_static(const AccessorSpec& field, PyObject* value) noexcept;
PyObject* sq_item(const TypeSpec& desc, const IndexerSpec& indexer, PyObject* self, Py_ssize_t index) noexcept;
// Subscription of an indexer with slices: an index-like key (the length added once to a negative
// one) or a slice, which gives a new list.
PyObject* mp_subscript(const TypeSpec& desc, const IndexerSpec& indexer, PyObject* self, PyObject* key) noexcept;
int sq_ass_item(const TypeSpec& desc, const IndexerSpec& indexer, PyObject* self, Py_ssize_t index,
                PyObject* value) noexcept;

// Raises (TypeError, -1) when the type is not usable, else 0; and the query of a type, which
// passes on what building the record throws (its caller's boundary raises it).
int raise_if_unusable(const TypeSpec& desc) noexcept;
bool is_not_valid(const TypeSpec& desc, std::string& message);

// Built-ins of classes, interfaces and static classes.
PyObject* builtin_type_of(const TypeSpec& desc) noexcept;
PyObject* builtin_cast_to(const TypeSpec& desc, PyObject* value) noexcept;
PyObject* builtin_cast_as(const TypeSpec& desc, PyObject* value) noexcept;
PyObject* builtin_is_assignable(const TypeSpec& desc, PyObject* value) noexcept;
PyObject* builtin_reinterpret_obj(const TypeSpec& desc, PyObject* value) noexcept;
PyObject* builtin_cast_from_stub() noexcept;
// The real _cast_from of classes with .NET conversion operators (an instance method).
PyObject* builtin_cast_from(const TypeSpec& desc, PyObject* self, PyObject* type) noexcept;

// Class and interface converters.
int conv_py_to_clr_class(const TypeSpec& desc, PyObject* object, void** handle) noexcept;
PyObject* conv_clr_to_py_class(const TypeSpec& desc, void* handle) noexcept;
int conv_py_to_clr_interface(const TypeSpec& desc, PyObject* object, VariantArg* out) noexcept;
PyObject* conv_clr_to_py_interface(const TypeSpec& desc, const PyObjectOutArg* out) noexcept;

// Enumerations: the builder (which also stores the eight built-ins), and the two converters.
PyObject* build_enum(const EnumSpec& desc, PyMethodDef* builtins) noexcept;
PyObject* enum_type_of(const EnumSpec& desc) noexcept;
PyObject* enum_cast_to(const EnumSpec& desc, PyObject* value) noexcept;
PyObject* enum_cast_as(const EnumSpec& desc, PyObject* value) noexcept;
PyObject* enum_reinterpret_obj(const EnumSpec& desc, PyObject* value) noexcept;
PyObject* enum_is_assignable(const EnumSpec& desc, PyObject* value) noexcept;
PyObject* enum_as_uni_enum(const EnumSpec& desc, PyObject* member) noexcept;
PyObject* enum_get_type(const EnumSpec& desc, PyObject* member) noexcept;

// Stores the static-field descriptors and mixed methods of a type in its dictionary; 0 or -1.
int populate(PyTypeObject* type, PyGetSetDef* fields, int field_count, const MixedSpec* mixed,
             int mixed_count) noexcept;

// Enumeration converters. A member converts to its value at the enumeration's width (the native
// value's field of that width; the pointer forms must match the width), range-checked, never
// narrowed; a value from .NET becomes its member.
int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, NativeValue* out) noexcept;
int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, uint8_t* out) noexcept;
int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, int32_t* out) noexcept;
int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, int64_t* out) noexcept;
PyObject* conv_clr_to_py_enum(const EnumSpec& desc, int64_t value) noexcept;
// The value of a member of exactly the enumeration's class, at its width, when it fits the width;
// false, with nothing raised, for any other object.
bool enum_fast_value(const EnumSpec& desc, PyObject* object, NativeValue* out) noexcept;
// The value a delegate wrote at the enumeration's width.
int64_t enum_native_value(const EnumSpec& desc, const NativeValue& value) noexcept;
inline PyObject* conv_clr_to_py_enum(const EnumSpec& desc, const NativeValue& value) noexcept {
    return conv_clr_to_py_enum(desc, enum_native_value(desc, value));
}

}  // namespace engine
}  // namespace orvane

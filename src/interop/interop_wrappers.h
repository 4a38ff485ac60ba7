// The interop wrapper types of orvane.email._lumvic._interop: type objects, validity records and
// checks, the built-in family they share, their "O&" converters and the module start-ups.
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "startup/interop_services.h"
#include "runtime/clr_object.h"
#include "runtime/value_records.h"

namespace orvane {

// ---- type objects ("orvane.email._lumvic._interop." and the short name) --------------------------

extern PyTypeObject wrpPye_tyds_IDisposableWrapper;
extern PyTypeObject wrpPye_tyds_IterWrapper;
extern PyTypeObject wrpPye_tyds_IterableWrapper;
extern PyTypeObject wrpPye_tyds_IColWrapper;
extern PyTypeObject wrpPye_tyds_IListWrapper;
extern PyTypeObject wrpPye_tyds_RoColBaseWrapper;
extern PyTypeObject wrpPye_tyds_ColBaseWrapper;
extern PyTypeObject wrpPye_tyds_ArrayWrapper;
extern PyTypeObject wrpPye_tyds_ArrListWrapper;

// ---- validity ----------------------------------------------------------------------------------

// Queries in the form of is_not_valid_fn. The first five answer their host alone; the last four
// their whole record (own host or a referenced one).
bool wrpPye_bltp_idisposable_is_not_valid(std::string& message);
bool wrpPye_bltp_iter_is_not_valid(std::string& message);
bool wrpPye_bltp_iterable_is_not_valid(std::string& message);
bool wrpPye_bltp_icollection_is_not_valid(std::string& message);
bool wrpPye_bltp_ilist_is_not_valid(std::string& message);
bool wrpPye_bltp_array_is_not_valid(std::string& message);
bool wrpPye_bltp_arrlist_is_not_valid(std::string& message);
bool wrpPye_bltp_colbase_is_not_valid(std::string& message);
bool wrpPye_bltp_rocolbase_is_not_valid(std::string& message);

// The records, each computed once on first use.
const PyHostState& wrpPye_uafn_idisposable_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_iter_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_iterable_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_icol_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_ilist_get_aggregate_host_state();
const PyHostState& wrpPye_aufn_array_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_arrlist_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_colbase_get_aggregate_host_state();
const PyHostState& wrpPye_uafn_rocolbase_get_aggregate_host_state();

// The checks: 0 when the record is valid; else the TypeError is raised and 1 returned.
int wrpPye_uafn_idisposable_invalidate() noexcept;
int wrpPye_uafn_iter_invalidate() noexcept;
int wrpPye_uafn_iterable_invalidate() noexcept;
int wrpPye_uafn_icol_invalidate() noexcept;
int wrpPye_uafn_ilist_invalidate() noexcept;
int wrpPye_uafn_array_invalidate() noexcept;
int wrpPye_uafn_arrlist_invalidate() noexcept;
int wrpPye_uafn_colbase_invalidate() noexcept;
int wrpPye_uafn_rocolbase_invalidate() noexcept;

// A creation slot: the validity check, then CPython's generic allocation with a null handle.
template <int (*Invalidate)() noexcept>
PyObject* wrpPye_tpsb_checked_tp_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    if (Invalidate()) return nullptr;
    return PyType_GenericNew(type, args, kwds);
}

constexpr newfunc wrpPye_tpsb_idisposable_tp_new = wrpPye_tpsb_checked_tp_new<wrpPye_uafn_idisposable_invalidate>;
constexpr newfunc wrpPye_tpsb_iter_tp_new = wrpPye_tpsb_checked_tp_new<wrpPye_uafn_iter_invalidate>;
constexpr newfunc wrpPye_tpsb_iterable_tp_new = wrpPye_tpsb_checked_tp_new<wrpPye_uafn_iterable_invalidate>;
constexpr newfunc wrpPye_tpsb_icol_tp_new = wrpPye_tpsb_checked_tp_new<wrpPye_uafn_icol_invalidate>;
constexpr newfunc wrpPye_tpsb_ilist_tp_new = wrpPye_tpsb_checked_tp_new<wrpPye_uafn_ilist_invalidate>;
constexpr newfunc wrpPye_tpsb_array_tp_new = wrpPye_tpsb_checked_tp_new<wrpPye_uafn_array_invalidate>;
constexpr newfunc wrpPye_tpsb_arrlist_tp_new = wrpPye_tpsb_checked_tp_new<wrpPye_uafn_arrlist_invalidate>;
constexpr newfunc wrpPye_tpsb_colbase_tp_new = wrpPye_tpsb_checked_tp_new<wrpPye_uafn_colbase_invalidate>;
constexpr newfunc wrpPye_tpsb_rocolbase_tp_new = wrpPye_tpsb_checked_tp_new<wrpPye_uafn_rocolbase_invalidate>;

// ---- the built-in family -----------------------------------------------------------------------

// One interop wrapper type's built-ins: T, its check and its host's built-in thunks. Exactly one
// of the two assignability thunks is set; without reinterpret_obj, _reinterpret_obj refuses.
struct InteropBuiltins {
    PyTypeObject* type;
    int (*invalidate)() noexcept;
    int32_t (*is_assignable_value)(VariantArg*) noexcept;
    int32_t (*is_assignable_handle)(void*) noexcept;
    int32_t (*type_of)(void**) noexcept;
    int32_t (*cast_to)(VariantArg*, void**) noexcept;
    int32_t (*cast_as)(VariantArg*, void**) noexcept;
    int32_t (*reinterpret_obj)(void*, void**) noexcept;
};

// The built-ins over Host's thunks; a host whose "btp_IsAssignable" takes the object's handle also
// reinterprets objects.
template <class Host>
constexpr InteropBuiltins casts_of(PyTypeObject* type, int (*invalidate)() noexcept) noexcept {
    InteropBuiltins b = {};
    b.type = type;
    b.invalidate = invalidate;
    b.type_of = Host::btp_TypeOf;
    b.cast_to = Host::btp_CastTo;
    b.cast_as = Host::btp_CastAs;
    return b;
}
template <class Host>
constexpr InteropBuiltins value_builtins(PyTypeObject* type, int (*invalidate)() noexcept) noexcept {
    InteropBuiltins b = casts_of<Host>(type, invalidate);
    b.is_assignable_value = Host::btp_IsAssignable;
    return b;
}
template <class Host>
constexpr InteropBuiltins handle_builtins(PyTypeObject* type, int (*invalidate)() noexcept) noexcept {
    InteropBuiltins b = casts_of<Host>(type, invalidate);
    b.is_assignable_handle = Host::btp_IsAssignable;
    b.reinterpret_obj = Host::btp_ReInterpretObj;
    return b;
}

PyObject* interop_builtin_type_of(const InteropBuiltins& b) noexcept;
PyObject* interop_builtin_cast(const InteropBuiltins& b, PyObject* value, bool as) noexcept;
PyObject* interop_builtin_is_assignable(const InteropBuiltins& b, PyObject* value) noexcept;
PyObject* interop_builtin_reinterpret_obj(const InteropBuiltins& b, PyObject* object) noexcept;
// _cast_from: the cast result (0, None) whatever the argument.
PyObject* interop_builtin_cast_from(PyObject* self, PyObject* type) noexcept;

// Static methods get no usable self, so each type's built-ins are instances over its table.
template <const InteropBuiltins& B>
PyObject* interop_type_of(PyObject*, PyObject*) noexcept {
    return interop_builtin_type_of(B);
}
template <const InteropBuiltins& B>
PyObject* interop_cast_to(PyObject*, PyObject* value) noexcept {
    return interop_builtin_cast(B, value, false);
}
template <const InteropBuiltins& B>
PyObject* interop_cast_as(PyObject*, PyObject* value) noexcept {
    return interop_builtin_cast(B, value, true);
}
template <const InteropBuiltins& B>
PyObject* interop_is_assignable(PyObject*, PyObject* value) noexcept {
    return interop_builtin_is_assignable(B, value);
}
template <const InteropBuiltins& B>
PyObject* interop_reinterpret_obj(PyObject*, PyObject* object) noexcept {
    return interop_builtin_reinterpret_obj(B, object);
}

// The built-in method-table entries, in table order: get_type, then the six that the stream
// wrapper lists after its context-manager pair.
#define ORVANE_INTEROP_GET_TYPE_METHOD {"get_type", ::orvane::wrapClrObject_get_type, METH_NOARGS, nullptr}
#define ORVANE_INTEROP_CAST_METHODS(B)                                                               \
    {"_type_of", ::orvane::interop_type_of<B>, METH_NOARGS | METH_STATIC, nullptr},                  \
        {"_cast_to", ::orvane::interop_cast_to<B>, METH_O | METH_STATIC, nullptr},                   \
        {"_cast_from", ::orvane::interop_builtin_cast_from, METH_O, nullptr},                        \
        {"_is_assignable", ::orvane::interop_is_assignable<B>, METH_O | METH_STATIC, nullptr},       \
        {"_reinterpret_obj", ::orvane::interop_reinterpret_obj<B>, METH_O | METH_STATIC, nullptr}, { \
        "_cast_as", ::orvane::interop_cast_as<B>, METH_O | METH_STATIC, nullptr                      \
    }
#define ORVANE_INTEROP_BUILTIN_METHODS(B) ORVANE_INTEROP_GET_TYPE_METHOD, ORVANE_INTEROP_CAST_METHODS(B)

// The fields that every interop wrapper type shares (PyClrObject, the shared slots, the fault
// initialiser, CPython's default flags); the caller adds its own slots.
PyTypeObject interop_wrapper_type(const char* name, newfunc tp_new) noexcept;

// An interop type in registration order, with the interfaces its marks list.
struct InteropType {
    PyTypeObject* type;
    const char* name;
    int interface_count;
    PyTypeObject* interfaces[3];
};

// Readies t, writes its marks and adds it to module; false with the failed step's ImportError.
bool interop_add_type(PyObject* module, const InteropType& t) noexcept;

// ---- operations other types reuse ----------------------------------------------------------------

// __enter__ (the object itself) and __exit__ (disposes the .NET object, returns None; ValueError for
// a wrapper without one).
PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject* ignored) noexcept;
PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject* args) noexcept;
// tp_iter of the collection-like wrappers: an _IterWrapper over a fresh .NET enumerator.
PyObject* wrpPye_bltp_iterable_iter(PyObject* self) noexcept;
// The collection wrapper's operations (the read-only collection base and list length reuse them).
Py_ssize_t wrpPye_bltp_icol_sq_length(PyObject* self) noexcept;
PyObject* wrpPye_bltp_icol_length(PyObject* self, void* closure) noexcept;
int wrpPye_bltp_icol_sq_contains(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_icol_contains(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_icol_count(PyObject* self, PyObject* value) noexcept;
PyObject* wrpPye_bltp_icol_sq_concat(PyObject* self, PyObject* other) noexcept;
PyObject* wrpPye_bltp_icol_sq_repeat(PyObject* self, Py_ssize_t count) noexcept;
PyObject* wrpPye_bltp_icol_copy(PyObject* self, PyObject* ignored) noexcept;
// Its sequence slots (length, concatenation, repetition, containment) and its "length" attribute.
extern PySequenceMethods wrpPye_tysd_icol;
extern PyGetSetDef wrpPye_typd_icol[];

// Whether the type has a sequence or mapping length slot.
bool PyShlObject_HasLength(PyObject* object) noexcept;
// Whether the type has an iteration slot or the object is a sequence.
bool PyShlObject_HasIter(PyObject* object) noexcept;
// Whether the object is one value, not a sequence of items, however it iterates: a str, bytes,
// bytearray or int (bool and the members of IntEnum and IntFlag classes among them). Every
// converter that hands a Python collection to .NET refuses it, so that a scalar overload takes it.
bool PyShlObject_IsLoneValue(PyObject* object) noexcept;

// CPython's slice unpacking (0, or -1 with an error set) and adjustment to a length (returns the
// slice length), carried here because 3.5 lacks them.
int PyShlSlice_Unpack35(PyObject* slice, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t* step) noexcept;
Py_ssize_t PyShlSlice_AdjustIndices35(Py_ssize_t length, Py_ssize_t* start, Py_ssize_t* stop, Py_ssize_t step) noexcept;

// ---- "O&" converters: 1 with the variant filled, 0 with an error set ----------------------------

// Collection arguments: kind 0 a reference handle (null for None), 1 a struct handle, 2 a Python
// object passed unchanged (a list for the list-like kinds), 3 another Python sequence.
int wrpPye_conv_py_to_clr_idisposable(PyObject* object, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_iter(PyObject* object, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_iterable(PyObject* object, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_icollection(PyObject* object, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_ilist(PyObject* object, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_array(PyObject* object, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_arrlist(PyObject* object, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_colbase(PyObject* object, VariantArg* out) noexcept;
int wrpPye_conv_py_to_clr_rocolbase(PyObject* object, VariantArg* out) noexcept;

// ---- module start-up ---------------------------------------------------------------------------

// "orvane.email._lumvic._interop" with its eleven types; new reference or NULL with an error set.
PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers() noexcept;

extern "C" {
// olist entries 8 to 10: a new wrapper holding the handle (taken over), or NULL.
PyObject* fn_clbk_olist_write_clr_ilist(void* handle) noexcept;
PyObject* fn_clbk_olist_write_clr_arrlist(void* handle) noexcept;
PyObject* fn_clbk_olist_write_clr_array(void* handle) noexcept;
}

}  // namespace orvane

// The generic wrappers: one implementation of every enumerable and enumerator operation and of
// the callbacks on Python iterables, lists and sequences, driven by the element rows of the
// generated catalogue tables (bindings/generic.toml). CPython and .NET call the entry points below
// without any context, so each element and type has its own instantiation; each only forwards to
// the implementation with its row.
#pragma once

#include "runtime/callback_guard.h"

#include <Python.h>

#include <cstdint>
#include <string>
#include <utility>

#include "startup/interop_services.h"
#include "runtime/clr_object.h"
#include "runtime/host_class.h"
#include "runtime/value_records.h"
#include "generic/interop_link.h"

namespace orvane {

// What one item is in .NET, and so how it converts.
enum class GnElemKind : uint8_t { klass, enumeration, interface, string, bytes, int32, int64, datetime, object, guid, stream };

// The kinds whose hosts and Python types this engine drives, in the order of an element's kind rows.
enum class GnKind : uint8_t { iterable, iter, ilist, icol, list, array, rocol };
constexpr int kGnKindCount = 7;
constexpr int gn_index(GnKind kind) noexcept { return static_cast<int>(kind); }
static_assert(gn_index(GnKind::rocol) + 1 == kGnKindCount, "one kind row per kind");

// A collection VariantArg that carries the Python object itself (kinds 0 and 1 carry handles):
// an iterable, or for the list kinds' converters a list or a sized sequence.
constexpr int32_t kGnPyObject = 2;
constexpr int32_t kGnPyList = 2;
constexpr int32_t kGnPySequence = 3;

// Where a host keeps each delegate of its variant; -1 when the variant does not bind it.
struct GnSlots {
    int8_t step;  // "GetEnumerator" or "MoveNext"
    int8_t type_of;
    int8_t cast_to;
    int8_t cast_as;
    int8_t is_assignable;
    int8_t reinterpret;  // "btp_ReInterpretObj": the class kinds alone have it (-1: none)
    bool plain_handles;  // btp_CastAs and btp_IsAssignable take the handle alone (the class variant)
};

constexpr uint16_t kGnMaxDelegates = 5;
constexpr uint16_t kGnMaxListDelegates = 26;
// The room a host of the kind binds: the enumerable pair binds few, the list-like kinds many.
constexpr uint16_t gn_max_delegates(GnKind kind) noexcept {
    return kind == GnKind::iterable || kind == GnKind::iter ? kGnMaxDelegates : kGnMaxListDelegates;
}

// One host class of an element: its interop type and delegates (null type: the hash has none).
struct GnHost {
    HostClassSpec delegates;
    const GnSlots* slots;
};

// Converters of a bound element type; all null while that type is not bound.
struct GnConverters {
    py_converter_fn to_clr;                         // class (void**), enumeration (int32_t*), interface (VariantArg*)
    PyObject* (*handle_to_py)(void*);               // class
    PyObject* (*value_to_py)(int32_t);              // enumeration
    PyObject* (*ifc_to_py)(const PyObjectOutArg*);  // interface
};

// The function-local statics of one element (the GnAt instantiations) by kind; null where it has no host.
struct GnEntries {
    const HostClass& (*host[kGnKindCount])();
    const PyHostState& (*state[kGnKindCount])();
};

// One kind of an element: its host class and its Python type (_<Kind>Wrapper_<HASH>, or null).
struct GnKindRow {
    GnHost host;
    PyTypeObject* type;
};

struct GnElement {
    const char* hash;
    const char* name;  // the .NET simple name, for messages
    GnElemKind kind;
    bool available;    // false for a bound kind whose type is not bound yet
    GnConverters conv;
    GnKindRow kinds[kGnKindCount];  // by GnKind
    const GnEntries* entries;  // made beside the element's type objects, so the rows stay plain data
};

// One type of the module in registration order, with the members of its two interface marks.
struct GnRegistration {
    PyTypeObject* type;
    int count;
    PyTypeObject* interfaces[5];
};

// ---- the generated tables ---------------------------------------------------------------------

extern const GnElement gn_elements[];
extern const GnEntries gn_no_entries;  // of an element without hosts
extern const int gn_element_count;
extern const GnRegistration gn_registration[];
extern const int gn_registration_count;
extern const void* const m_all_py_generic_callbacks[];

// The row of element E, which the entry points and wrapper types below are instantiated over. An
// index the table does not use (a negative one) may be given a row of its own by specialising this
// in the one unit that instantiates it: the test extension's element that is not available.
template <int E>
inline const GnElement& gn_row() noexcept {
    return gn_elements[E];
}

// ---- implementations ----------------------------------------------------------------------------

// The host row and the Python type of a kind of the element.
inline const GnHost& gn_host_of(const GnElement& e, GnKind kind) noexcept { return e.kinds[gn_index(kind)].host; }
inline PyTypeObject* gn_type_of_kind(const GnElement& e, GnKind kind) noexcept { return e.kinds[gn_index(kind)].type; }
// The bound host of a kind (built on first use; throws when binding fails).
inline const HostClass& gn_bound_host(const GnElement& e, GnKind kind) { return e.entries->host[gn_index(kind)](); }
// Raises the C++ exception being handled as a Python error (inside a catch block only).
void gn_raise_current_exception() noexcept;
// The host or the validity record of a kind, without exceptions: null with a Python error set.
const HostClass* gn_host(const GnElement& e, GnKind kind) noexcept;
// The validity check: false when usable; true with TypeError raised (chained for a referenced host).
bool gn_invalidate(const GnElement& e, GnKind kind) noexcept;
// A host's validity query: true, with message replaced by the binding message, when not valid.
bool gn_query(const HostClass& host, std::string& message);
// Builds a validity record: the own host, then for enumerators the IDisposable interop host; for
// the list-like kinds the enumerable host as a referenced type.
PyHostState gn_build_state(const GnElement& e, GnKind kind);

// Element conversion: 1 converted into value, 0 with an error set (every kind but bytes).
int gn_to_clr(const GnElement& e, PyObject* item, void* value) noexcept;
// Byte arrays: a buffer view acquired into view; released again here when the conversion fails.
int gn_bytes_to_clr(PyObject* item, Py_buffer* view, PyBytesArg* out) noexcept;
// The Python object of an element that .NET passes in (a handle, or an object it built); the
// handle is taken over on every path. New reference, or null with an error set.
PyObject* gn_from_clr(const GnElement& e, void* element) noexcept;

// The value that MoveNext stores: a handle or new reference, a 32-bit or 64-bit integer, the two
// words of a DateTime, or an interface result.
union GnMoveNextOut {
    int64_t words[2];
    void* object;
    int32_t i32;
    PyObjectOutArg ifc;
};
// The item as a new reference (the out value is taken over), or null with an error set.
PyObject* gn_from_move_next(const GnElement& e, GnMoveNextOut& out) noexcept;
// Releases what MoveNext handed over when the step failed after all.
void gn_drop_move_next(const GnElement& e, GnMoveNextOut& out) noexcept;

// Python iterator, list and sequence callbacks (status codes: see their units).
int32_t gn_pyiter_next(const GnElement& e, PyObject* iterator, PyObject** item, void* value) noexcept;
int32_t gn_pylist_get_item(const GnElement& e, PyObject* list, int32_t index, void* value) noexcept;
int32_t gn_pylist_get_bytes(PyObject* list, int32_t index, Py_buffer* view, PyBytesArg* value) noexcept;
int32_t gn_pylist_set_item(const GnElement& e, PyObject* list, int32_t index, void* element) noexcept;
int32_t gn_pylist_add(const GnElement& e, PyObject* list, void* element) noexcept;
int32_t gn_pylist_insert(const GnElement& e, PyObject* list, int32_t index, void* element) noexcept;
int32_t gn_pylist_remove(const GnElement& e, PyObject* list, void* element) noexcept;
int32_t gn_pylist_contains(const GnElement& e, PyObject* list, void* element) noexcept;
int32_t gn_pylist_index_of(const GnElement& e, PyObject* list, void* element) noexcept;
int32_t gn_pyseq_get_item(const GnElement& e, PyObject* seq, int32_t index, PyObject** item, void* value) noexcept;
int32_t gn_pyseq_get_bytes(PyObject* seq, int32_t index, PyObject** item, Py_buffer* view, PyBytesArg* value) noexcept;
int32_t gn_pyseq_contains(const GnElement& e, PyObject* seq, void* element) noexcept;
int32_t gn_pyseq_index_of(const GnElement& e, PyObject* seq, void* element) noexcept;

// Iteration of a .NET enumerable of the element: a new enumerator wrapper.
PyObject* gn_iterable_iter(const GnElement& e, PyObject* self) noexcept;
// The enumerable argument converter.
int gn_conv_iterable(const GnElement& e, PyObject* o, VariantArg* out) noexcept;
// Creation slot: the validity check of the record kind, then an instance with a null handle.
PyObject* gn_new(const GnElement& e, GnKind record, PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept;
// __next__ of an enumerator wrapper.
PyObject* gn_iter_next(const GnElement& e, const HostClass& host, PyObject* self) noexcept;
PyObject* gn_iter_self(PyObject* self) noexcept;

// Built-ins of the enumerable and enumerator wrapper types.
PyObject* gn_type_of(const GnElement& e, GnKind kind) noexcept;
PyObject* gn_cast(const GnElement& e, GnKind kind, PyObject* arg, bool cast_as) noexcept;
PyObject* gn_is_assignable(const GnElement& e, GnKind kind, PyObject* arg) noexcept;
// The class kinds reinterpret a .NET object as a new instance of type; the interface kinds refuse every argument.
PyObject* gn_reinterpret_obj(const GnElement& e, GnKind kind, PyTypeObject* type, PyObject* arg) noexcept;
PyObject* gn_cast_from(PyObject* self, PyObject* arg) noexcept;

// ---- entry points ---------------------------------------------------------------------------------

// Per element: hosts, records, iteration and the callbacks.
template <int E>
struct GnAt {
    static const GnElement& e() noexcept { return gn_row<E>(); }

    // The host of kind K, bound on first use, and its validity record.
    template <GnKind K>
    static const HostClass& host() {
        static BoundHost<gn_max_delegates(K)> bound(gn_host_of(gn_row<E>(), K).delegates);
        return bound.host;
    }
    template <GnKind K>
    static const PyHostState& state() {
        static const PyHostState state = gn_build_state(gn_row<E>(), K);
        return state;
    }

    static int32_t pyiter_next(PyObject* it, PyObject** item, void* value) noexcept {
        return Parked<&gn_pyiter_next>::call(e(), it, item, value);
    }
    static int32_t pylist_get_item(PyObject* list, int32_t i, void* value) noexcept {
        return Parked<&gn_pylist_get_item>::call(e(), list, i, value);
    }
    static int32_t pylist_get_bytes(PyObject* list, int32_t i, Py_buffer* view, PyBytesArg* value) noexcept {
        return Parked<&gn_pylist_get_bytes>::call(list, i, view, value);
    }
    static int32_t pylist_set_item(PyObject* list, int32_t i, void* x) noexcept {
        return Parked<&gn_pylist_set_item>::call(e(), list, i, x);
    }
    static int32_t pylist_add(PyObject* list, void* x) noexcept { return Parked<&gn_pylist_add>::call(e(), list, x); }
    static int32_t pylist_insert(PyObject* list, int32_t i, void* x) noexcept {
        return Parked<&gn_pylist_insert>::call(e(), list, i, x);
    }
    static int32_t pylist_remove(PyObject* list, void* x) noexcept {
        return Parked<&gn_pylist_remove>::call(e(), list, x);
    }
    static int32_t pylist_contains(PyObject* list, void* x) noexcept {
        return Parked<&gn_pylist_contains>::call(e(), list, x);
    }
    static int32_t pylist_index_of(PyObject* list, void* x) noexcept {
        return Parked<&gn_pylist_index_of>::call(e(), list, x);
    }
    static int32_t pyseq_get_item(PyObject* seq, int32_t i, PyObject** item, void* value) noexcept {
        return Parked<&gn_pyseq_get_item>::call(e(), seq, i, item, value);
    }
    static int32_t pyseq_get_bytes(PyObject* seq, int32_t i, PyObject** item, Py_buffer* view, PyBytesArg* value) noexcept {
        return Parked<&gn_pyseq_get_bytes>::call(seq, i, item, view, value);
    }
    static int32_t pyseq_contains(PyObject* seq, void* x) noexcept {
        return Parked<&gn_pyseq_contains>::call(e(), seq, x);
    }
    static int32_t pyseq_index_of(PyObject* seq, void* x) noexcept {
        return Parked<&gn_pyseq_index_of>::call(e(), seq, x);
    }

    // The host is bound: the instance exists only because its creation slot found it valid.
    static PyObject* iter_next(PyObject* self) noexcept { return gn_iter_next(e(), host<GnKind::iter>(), self); }
};

// The statics of element E, one host and one record a kind.
template <int E, int... K>
constexpr GnEntries gn_entries_of(std::integer_sequence<int, K...>) {
    return {.host = {&GnAt<E>::template host<GnKind(K)>...}, .state = {&GnAt<E>::template state<GnKind(K)>...}};
}

template <int E>
constexpr GnEntries gn_entries() {
    return gn_entries_of<E>(std::make_integer_sequence<int, kGnKindCount>{});
}

// Per enumerable or enumerator wrapper type (kind K of element E): creation and the built-ins.
template <GnKind K, int E>
struct GnType {
    static const GnElement& e() noexcept { return gn_row<E>(); }
    static PyTypeObject* type() noexcept { return gn_type_of_kind(e(), K); }

    static PyObject* tp_new(PyTypeObject* t, PyObject* args, PyObject* kwds) noexcept { return gn_new(e(), K, t, args, kwds); }
    // The static built-ins ignore their first argument.
    static PyObject* type_of(PyObject*, PyObject*) noexcept { return gn_type_of(e(), K); }
    static PyObject* cast_to(PyObject*, PyObject* arg) noexcept { return gn_cast(e(), K, arg, false); }
    static PyObject* cast_as(PyObject*, PyObject* arg) noexcept { return gn_cast(e(), K, arg, true); }
    static PyObject* reinterpret_obj(PyObject*, PyObject* arg) noexcept {
        return gn_reinterpret_obj(e(), K, type(), arg);
    }
    static PyObject* is_assignable(PyObject*, PyObject* arg) noexcept { return gn_is_assignable(e(), K, arg); }

    static PyMethodDef methods[10];
};

// The seven built-ins, then for enumerators the context-manager pair.
template <GnKind K, int E>
PyMethodDef GnType<K, E>::methods[10] = {
    {"_type_of", &GnType::type_of, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", &GnType::cast_to, METH_O | METH_STATIC, nullptr},
    {"_cast_from", &gn_cast_from, METH_O, nullptr},
    {"_reinterpret_obj", &GnType::reinterpret_obj, METH_O | METH_STATIC, nullptr},
    {"_cast_as", &GnType::cast_as, METH_O | METH_STATIC, nullptr},
    {"_is_assignable", &GnType::is_assignable, METH_O | METH_STATIC, nullptr},
    {"get_type", &wrapClrObject_get_type, METH_NOARGS, nullptr},
    K == GnKind::iter ? PyMethodDef{"__enter__", &wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr} : PyMethodDef{},
    K == GnKind::iter ? PyMethodDef{"__exit__", &wrpPye_bltp_idisposable_exit, METH_VARARGS, nullptr} : PyMethodDef{},
    {nullptr, nullptr, 0, nullptr},
};

// The type objects of each kind; iter is the named iteration function of the element.
template <int E>
ORVANE_START_ONLY PyTypeObject gn_iterable_type(const char* name, getiterfunc iter) noexcept {
    using T = GnType<GnKind::iterable, E>;
    return wrapper_type({.name = name, .create = &T::tp_new, .methods = T::methods, .iter = iter});
}

template <int E>
ORVANE_START_ONLY PyTypeObject gn_iter_type(const char* name) noexcept {
    using T = GnType<GnKind::iter, E>;
    return wrapper_type({.name = name,
                         .create = &T::tp_new,
                         .methods = T::methods,
                         .iter = &gn_iter_self,
                         .iternext = &GnAt<E>::iter_next});
}

}  // namespace orvane

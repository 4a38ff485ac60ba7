// The host classes of the interop wrapper types: each a delegate table over HostClass, with one
// named thunk per delegate that the module calls.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/host_class.h"
#include "runtime/value_records.h"

namespace orvane {

// The delegate at index of Host, as its native signature (Host::get_instance binds on first use).
template <class Host>
struct InteropHost {
    template <typename Fn>
    static Fn fn(uint16_t index) noexcept {
        return Host::get_instance().template fn<Fn>(index);
    }
};

// The cast built-ins that every interop host binds last, as its own named thunks.
#define ORVANE_HOST_CAST_THUNKS                                                                             \
    static int32_t btp_TypeOf(void** type) noexcept { return fn<int32_t (*)(void**)>(k_btp_TypeOf)(type); } \
    static int32_t btp_CastTo(VariantArg* value, void** out) noexcept {                                     \
        return fn<int32_t (*)(VariantArg*, void**)>(k_btp_CastTo)(value, out);                              \
    }                                                                                                       \
    static int32_t btp_CastAs(VariantArg* value, void** out) noexcept {                                     \
        return fn<int32_t (*)(VariantArg*, void**)>(k_btp_CastAs)(value, out);                              \
    }

// Most hosts take the value itself in "btp_IsAssignable".
#define ORVANE_HOST_BUILTIN_THUNKS                                        \
    static int32_t btp_IsAssignable(VariantArg* value) noexcept {         \
        return fn<int32_t (*)(VariantArg*)>(k_btp_IsAssignable)(value);   \
    }                                                                     \
    ORVANE_HOST_CAST_THUNKS

// "btp_ReInterpretObj" of the hosts that take the object's own handle in "btp_IsAssignable".
#define ORVANE_HOST_REINTERPRET_THUNK                                                     \
    static int32_t btp_ReInterpretObj(void* handle, void** out) noexcept {                \
        return fn<int32_t (*)(void*, void**)>(k_btp_ReInterpretObj)(handle, out);         \
    }

// The array, array-list and collection-base hosts.
#define ORVANE_HOST_HANDLE_BUILTIN_THUNKS                                \
    static int32_t btp_IsAssignable(void* handle) noexcept {             \
        return fn<int32_t (*)(void*)>(k_btp_IsAssignable)(handle);       \
    }                                                                    \
    ORVANE_HOST_CAST_THUNKS                                              \
    ORVANE_HOST_REINTERPRET_THUNK

// ---- delegate tables, in binding order (names as the interop assembly spells them) ---------------

#define ORVANE_DISPOSABLE_DELEGATES(X) X(btp_IsAssignable) X(btp_TypeOf) X(btp_CastTo) X(btp_CastAs)
#define ORVANE_ITER_DELEGATES(X) X(MoveNext) ORVANE_DISPOSABLE_DELEGATES(X)
#define ORVANE_ITERABLE_DELEGATES(X) X(GetEnumerator) X(CreateInstanceFromPyIterable) ORVANE_DISPOSABLE_DELEGATES(X)
#define ORVANE_ICOL_DELEGATES(X)                                                         \
    X(SqLength)                                                                          \
    X(SqContains) X(CountOf) X(CreateInstanceFromPyList) X(CreateInstanceFromPyIterable) \
        ORVANE_DISPOSABLE_DELEGATES(X)
#define ORVANE_ILIST_DELEGATES(X)                                                                               \
    X(SqGetItem)                                                                                                \
    X(SqGetItemNoCheck) X(SqSetItem) X(SqSetItemNoCheck) X(Add) X(Insert) X(Remove) X(RemoveAt) X(Pop) X(Clear) \
        X(SqInplaceConcat) X(SqInplaceRepeat) X(MpSetItems) X(MpRemoveItems) X(Reverse) X(Sort) X(IndexBy)      \
            X(SqContains) X(CountOf) X(CreateInstanceFromPyList) X(CreateInstanceFromPySequence)                \
                ORVANE_DISPOSABLE_DELEGATES(X)
#define ORVANE_HANDLE_BUILTIN_DELEGATES(X) \
    X(btp_IsAssignable) X(btp_TypeOf) X(btp_CastTo) X(btp_ReInterpretObj) X(btp_CastAs)
#define ORVANE_ARRAY_DELEGATES(X)                                                                                   \
    X(SqLength)                                                                                                     \
    X(SqContains) X(SqGetItem) X(SqGetItemNoCheck) X(SqSetItem) X(SqSetItemNoChek) X(MpSetItems) X(Reverse) X(Sort) \
        X(IndexBy) X(CountOf) X(CreateInstanceFromPyList) X(CreateInstanceFromPySequence)                           \
            ORVANE_HANDLE_BUILTIN_DELEGATES(X)
#define ORVANE_ARRLIST_DELEGATES(X)                                                                                    \
    X(SqLength)                                                                                                        \
    X(Add) X(Remove) X(Clear) X(SqContains) X(SqGetItem) X(SqGetItemNoCheck) X(SqSetItem) X(SqSetItemNoChek) X(Insert) \
        X(RemoveAt) X(Pop) X(SqInplaceConcat) X(SqInplaceRepeat) X(MpSetItems) X(MpRemoveItems) X(Reverse) X(Sort)     \
            X(IndexBy) X(CountOf) X(EnsureCapacity) X(CreateInstanceFromPyList) X(CreateInstanceFromPySequence)        \
                ORVANE_HANDLE_BUILTIN_DELEGATES(X)
#define ORVANE_COLBASE_DELEGATES(X) \
    X(CreateInstanceFromPyList) X(CreateInstanceFromPySequence) ORVANE_HANDLE_BUILTIN_DELEGATES(X)
// "Length" is bound so that its absence shows; the stream wrapper never calls it.
#define ORVANE_STREAM_DELEGATES(X)                                                                          \
    X(CanRead)                                                                                              \
    X(CanSeek) X(CanWrite) X(Length) X(Position) X(Close) X(Flush) X(Read) X(Seek) X(SetLength) X(Write) \
        ORVANE_HANDLE_BUILTIN_DELEGATES(X)

#define ORVANE_DELEGATE_KEY(name) k_##name,
#define ORVANE_HOST_INDICES(LIST) enum : uint16_t { LIST(ORVANE_DELEGATE_KEY) kDelegateCount };

// ---- the hosts -----------------------------------------------------------------------------------

struct PyHost_ph_Disposable : InteropHost<PyHost_ph_Disposable> {
    ORVANE_HOST_INDICES(ORVANE_DISPOSABLE_DELEGATES)
    static const HostClass& get_instance() noexcept;
    ORVANE_HOST_BUILTIN_THUNKS
};

struct PyHost_ph_Iter : InteropHost<PyHost_ph_Iter> {
    ORVANE_HOST_INDICES(ORVANE_ITER_DELEGATES)
    static const HostClass& get_instance() noexcept;
    // 0: out holds the next item (new reference); 1: the end; other: an error is pending.
    static int32_t move_next(void* h, PyObject** out) noexcept {
        return fn<int32_t (*)(void*, PyObject**)>(k_MoveNext)(h, out);
    }
    ORVANE_HOST_BUILTIN_THUNKS
};

struct PyHost_ph_Iterable : InteropHost<PyHost_ph_Iterable> {
    ORVANE_HOST_INDICES(ORVANE_ITERABLE_DELEGATES)
    static const HostClass& get_instance() noexcept;
    // 0 or more: out holds the enumerator and its type key; negative: an error is pending.
    static int32_t get_enumerator(void* h, PyObjectOutArg* out) noexcept {
        return fn<int32_t (*)(void*, PyObjectOutArg*)>(k_GetEnumerator)(h, out);
    }
    ORVANE_HOST_BUILTIN_THUNKS
};

struct PyHost_ph_ICol : InteropHost<PyHost_ph_ICol> {
    ORVANE_HOST_INDICES(ORVANE_ICOL_DELEGATES)
    static const HostClass& get_instance() noexcept;
    static int32_t sq_length(void* h) noexcept { return fn<int32_t (*)(void*)>(k_SqLength)(h); }
    static int32_t sq_contains(void* h, VariantArg* v) noexcept {
        return fn<int32_t (*)(void*, VariantArg*)>(k_SqContains)(h, v);
    }
    static int32_t count_of(void* h, VariantArg* v) noexcept {
        return fn<int32_t (*)(void*, VariantArg*)>(k_CountOf)(h, v);
    }
    ORVANE_HOST_BUILTIN_THUNKS
};

// The list delegates are shared in shape by the list, array and array-list hosts.
namespace list_sig {
using get_item = int32_t (*)(void*, int32_t, PyObject**);
using get_item_nocheck = PyObject* (*)(void*, int32_t);
using set_item = int32_t (*)(void*, int32_t, VariantArg*);
using set_item_nocheck = void (*)(void*, int32_t, VariantArg*);
using with_value = void (*)(void*, VariantArg*);
using at_with_value = void (*)(void*, int32_t, VariantArg*);
using test_value = int32_t (*)(void*, VariantArg*);
using at = int32_t (*)(void*, int32_t);
using pop = int32_t (*)(void*, int32_t, int32_t, PyObject**);
using plain = void (*)(void*);
using with_count = void (*)(void*, int32_t);
using set_items = int32_t (*)(void*, VariantArg*, int32_t, int32_t, int32_t);
using remove_items = void (*)(void*, int32_t, int32_t, int32_t);
using index_by = int32_t (*)(void*, int32_t, int32_t, int32_t, int32_t, VariantArg*);
using length = int32_t (*)(void*);
}  // namespace list_sig

struct PyHost_ph_IList : InteropHost<PyHost_ph_IList> {
    ORVANE_HOST_INDICES(ORVANE_ILIST_DELEGATES)
    static const HostClass& get_instance() noexcept;
    static int32_t sq_get_item(void* h, int32_t i, PyObject** out) noexcept {
        return fn<list_sig::get_item>(k_SqGetItem)(h, i, out);
    }
    static PyObject* sq_get_item_no_check(void* h, int32_t i) noexcept {
        return fn<list_sig::get_item_nocheck>(k_SqGetItemNoCheck)(h, i);
    }
    static int32_t sq_set_item(void* h, int32_t i, VariantArg* v) noexcept {
        return fn<list_sig::set_item>(k_SqSetItem)(h, i, v);
    }
    static void sq_set_item_no_check(void* h, int32_t i, VariantArg* v) noexcept {
        fn<list_sig::set_item_nocheck>(k_SqSetItemNoCheck)(h, i, v);
    }
    static void add(void* h, VariantArg* v) noexcept { fn<list_sig::with_value>(k_Add)(h, v); }
    static void insert(void* h, int32_t i, VariantArg* v) noexcept { fn<list_sig::at_with_value>(k_Insert)(h, i, v); }
    static int32_t remove(void* h, VariantArg* v) noexcept { return fn<list_sig::test_value>(k_Remove)(h, v); }
    static int32_t remove_at(void* h, int32_t i) noexcept { return fn<list_sig::at>(k_RemoveAt)(h, i); }
    static int32_t pop(void* h, int32_t has_index, int32_t i, PyObject** out) noexcept {
        return fn<list_sig::pop>(k_Pop)(h, has_index, i, out);
    }
    static void clear(void* h) noexcept { fn<list_sig::plain>(k_Clear)(h); }
    static int32_t sq_inplace_concat(void* h, VariantArg* other) noexcept {
        return fn<list_sig::test_value>(k_SqInplaceConcat)(h, other);
    }
    static void sq_inplace_repeat(void* h, int32_t count) noexcept {
        fn<list_sig::with_count>(k_SqInplaceRepeat)(h, count);
    }
    static int32_t mp_set_items(void* h, VariantArg* other, int32_t start, int32_t count, int32_t step) noexcept {
        return fn<list_sig::set_items>(k_MpSetItems)(h, other, start, count, step);
    }
    static void mp_remove_items(void* h, int32_t start, int32_t count, int32_t step) noexcept {
        fn<list_sig::remove_items>(k_MpRemoveItems)(h, start, count, step);
    }
    static void reverse(void* h) noexcept { fn<list_sig::plain>(k_Reverse)(h); }
    static void sort(void* h, int32_t reverse) noexcept { fn<list_sig::with_count>(k_Sort)(h, reverse); }
    static int32_t index_by(void* h, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop,
                            VariantArg* v) noexcept {
        return fn<list_sig::index_by>(k_IndexBy)(h, has_start, start, has_stop, stop, v);
    }
    static int32_t sq_contains(void* h, VariantArg* v) noexcept { return fn<list_sig::test_value>(k_SqContains)(h, v); }
    static int32_t count_of(void* h, VariantArg* v) noexcept { return fn<list_sig::test_value>(k_CountOf)(h, v); }
    ORVANE_HOST_BUILTIN_THUNKS
};

// The item thunks that the array and the array-list hosts share; each named as its delegate.
#define ORVANE_HOST_ARRAY_ITEM_THUNKS                                                                              \
    static int32_t sq_length(void* h) noexcept { return fn<list_sig::length>(k_SqLength)(h); }                     \
    static int32_t sq_contains(void* h, VariantArg* v) noexcept {                                                  \
        return fn<list_sig::test_value>(k_SqContains)(h, v);                                                       \
    }                                                                                                              \
    static int32_t sq_get_item(void* h, int32_t i, PyObject** out) noexcept {                                      \
        return fn<list_sig::get_item>(k_SqGetItem)(h, i, out);                                                     \
    }                                                                                                              \
    static PyObject* sq_get_item_no_check(void* h, int32_t i) noexcept {                                           \
        return fn<list_sig::get_item_nocheck>(k_SqGetItemNoCheck)(h, i);                                           \
    }                                                                                                              \
    static int32_t sq_set_item(void* h, int32_t i, VariantArg* v) noexcept {                                       \
        return fn<list_sig::set_item>(k_SqSetItem)(h, i, v);                                                       \
    }                                                                                                              \
    static void sq_set_item_no_check(void* h, int32_t i, VariantArg* v) noexcept {                                 \
        fn<list_sig::set_item_nocheck>(k_SqSetItemNoChek)(h, i, v);                                                \
    }                                                                                                              \
    static int32_t mp_set_items(void* h, VariantArg* other, int32_t start, int32_t count, int32_t step) noexcept { \
        return fn<list_sig::set_items>(k_MpSetItems)(h, other, start, count, step);                                \
    }                                                                                                              \
    static void reverse(void* h) noexcept { fn<list_sig::plain>(k_Reverse)(h); }                                   \
    static void sort(void* h, int32_t reverse) noexcept { fn<list_sig::with_count>(k_Sort)(h, reverse); }          \
    static int32_t index_by(void* h, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop,             \
                            VariantArg* v) noexcept {                                                              \
        return fn<list_sig::index_by>(k_IndexBy)(h, has_start, start, has_stop, stop, v);                          \
    }                                                                                                              \
    static int32_t count_of(void* h, VariantArg* v) noexcept {                                                     \
        return fn<list_sig::test_value>(k_CountOf)(h, v);                                                          \
    }

struct PyHost_ph_Array : InteropHost<PyHost_ph_Array> {
    ORVANE_HOST_INDICES(ORVANE_ARRAY_DELEGATES)
    static const HostClass& get_instance() noexcept;
    ORVANE_HOST_ARRAY_ITEM_THUNKS
    ORVANE_HOST_HANDLE_BUILTIN_THUNKS
};

struct PyHost_ph_ArrList : InteropHost<PyHost_ph_ArrList> {
    ORVANE_HOST_INDICES(ORVANE_ARRLIST_DELEGATES)
    static const HostClass& get_instance() noexcept;
    ORVANE_HOST_ARRAY_ITEM_THUNKS
    static void add(void* h, VariantArg* v) noexcept { fn<list_sig::with_value>(k_Add)(h, v); }
    static int32_t remove(void* h, VariantArg* v) noexcept { return fn<list_sig::test_value>(k_Remove)(h, v); }
    static void clear(void* h) noexcept { fn<list_sig::plain>(k_Clear)(h); }
    static void insert(void* h, int32_t i, VariantArg* v) noexcept { fn<list_sig::at_with_value>(k_Insert)(h, i, v); }
    static int32_t remove_at(void* h, int32_t i) noexcept { return fn<list_sig::at>(k_RemoveAt)(h, i); }
    static int32_t pop(void* h, int32_t has_index, int32_t i, PyObject** out) noexcept {
        return fn<list_sig::pop>(k_Pop)(h, has_index, i, out);
    }
    static int32_t sq_inplace_concat(void* h, VariantArg* other) noexcept {
        return fn<list_sig::test_value>(k_SqInplaceConcat)(h, other);
    }
    static void sq_inplace_repeat(void* h, int32_t count) noexcept {
        fn<list_sig::with_count>(k_SqInplaceRepeat)(h, count);
    }
    static void mp_remove_items(void* h, int32_t start, int32_t count, int32_t step) noexcept {
        fn<list_sig::remove_items>(k_MpRemoveItems)(h, start, count, step);
    }
    static void ensure_capacity(void* h, int32_t count) noexcept {
        fn<list_sig::with_count>(k_EnsureCapacity)(h, count);
    }
    ORVANE_HOST_HANDLE_BUILTIN_THUNKS
};

struct PyHost_ph_ColBase : InteropHost<PyHost_ph_ColBase> {
    ORVANE_HOST_INDICES(ORVANE_COLBASE_DELEGATES)
    static const HostClass& get_instance() noexcept;
    ORVANE_HOST_HANDLE_BUILTIN_THUNKS
};

struct PyHost_ph_RoColBase : InteropHost<PyHost_ph_RoColBase> {
    ORVANE_HOST_INDICES(ORVANE_COLBASE_DELEGATES)
    static const HostClass& get_instance() noexcept;
    ORVANE_HOST_HANDLE_BUILTIN_THUNKS
};

// The stream host: flags and "btp_IsAssignable" come back as one byte, read as such.
struct PyHost_ph_Stream : InteropHost<PyHost_ph_Stream> {
    ORVANE_HOST_INDICES(ORVANE_STREAM_DELEGATES)
    static const HostClass& get_instance() noexcept;
    using flag = uint8_t (*)(void*);
    static bool can_read(void* h) noexcept { return fn<flag>(k_CanRead)(h) != 0; }
    static bool can_seek(void* h) noexcept { return fn<flag>(k_CanSeek)(h) != 0; }
    static bool can_write(void* h) noexcept { return fn<flag>(k_CanWrite)(h) != 0; }
    static int64_t position(void* h) noexcept { return fn<int64_t (*)(void*)>(k_Position)(h); }
    static void close(void* h) noexcept { fn<void (*)(void*)>(k_Close)(h); }
    static void flush(void* h) noexcept { fn<void (*)(void*)>(k_Flush)(h); }
    static int32_t read(void* h, void* dest, int32_t count) noexcept {
        return fn<int32_t (*)(void*, void*, int32_t)>(k_Read)(h, dest, count);
    }
    static int64_t seek(void* h, int64_t offset, int32_t whence) noexcept {
        return fn<int64_t (*)(void*, int64_t, int32_t)>(k_Seek)(h, offset, whence);
    }
    static int64_t set_length(void* h, int32_t no_size, int64_t size) noexcept {
        return fn<int64_t (*)(void*, int32_t, int64_t)>(k_SetLength)(h, no_size, size);
    }
    static void write(void* h, const void* src, int32_t count) noexcept {
        fn<void (*)(void*, const void*, int32_t)>(k_Write)(h, src, count);
    }
    static int32_t btp_IsAssignable(void* handle) noexcept { return fn<flag>(k_btp_IsAssignable)(handle); }
    ORVANE_HOST_CAST_THUNKS
    ORVANE_HOST_REINTERPRET_THUNK
};

}  // namespace orvane

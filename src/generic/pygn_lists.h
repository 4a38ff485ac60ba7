// The generic list kinds over the one list engine (interop/list_protocol.h): per element, thunks of
// the list engine's signatures that reach the element's IList and ICollection hosts with each
// element in its kind's own form, and the slots, methods and type object built from them.
#pragma once

#include <array>
#include <cstddef>

#include "interop/list_protocol.h"
#include "generic/pygn_engine.h"

// The built-ins that head the method table of every generic collection type, B its GnType.
#define ORVANE_GN_BUILTIN_METHODS(B)                                                \
    {"_type_of", &B::type_of, METH_NOARGS | METH_STATIC, nullptr},                  \
    {"_cast_to", &B::cast_to, METH_O | METH_STATIC, nullptr},                       \
    {"_cast_from", &gn_cast_from, METH_O, nullptr},                                 \
    {"_reinterpret_obj", &B::reinterpret_obj, METH_O | METH_STATIC, nullptr},       \
    {"_cast_as", &B::cast_as, METH_O | METH_STATIC, nullptr},                       \
    {"_is_assignable", &B::is_assignable, METH_O | METH_STATIC, nullptr},           \
    {"get_type", &wrapClrObject_get_type, METH_NOARGS, nullptr},

namespace orvane {

// Where each kind's host keeps its delegates (the binding order of bindings/generic.toml), and
// which kind's host that is.
struct GnIColLayout {
    static constexpr GnKind kind = GnKind::icol;
    enum : uint16_t { length, add, remove, clear, inplace_concat, inplace_repeat, contains, count_of };
};
struct GnIListLayout {
    static constexpr GnKind kind = GnKind::ilist;
    enum : uint16_t {
        get_item, get_item_nocheck, set_item, set_item_nocheck, insert, remove_at, pop, inplace_concat,
        inplace_repeat, set_items, remove_items, reverse, sort, index_by, count_of,
    };
};
struct GnArrayLayout {
    static constexpr GnKind kind = GnKind::array;
    enum : uint16_t {
        length, contains, get_item, get_item_nocheck, set_item, set_item_nocheck, set_items, reverse, sort, index_by,
        count_of,
    };
};
struct GnRoColLayout {
    static constexpr GnKind kind = GnKind::rocol;
    enum : uint16_t { length, contains, get_item, get_item_nocheck, index_by, count_of };
};
struct GnListLayout {
    static constexpr GnKind kind = GnKind::list;
    enum : uint16_t {
        length, add, remove, clear, contains, get_item, get_item_nocheck, set_item, set_item_nocheck, insert,
        remove_at, pop, inplace_concat, inplace_repeat, set_items, remove_items, reverse, sort, index_by, count_of,
        ensure_capacity,
    };
};

// The engine passes each element as a VariantArg*: the record that the element converter filled,
// which holds any kind's inbound form.
static_assert(sizeof(PyStringArg) <= sizeof(VariantArg), "a string view must fit the value record");

// A delegate (handle, ints..., element) called with the element in its kind's inbound form: a
// handle or a number by value, else a pointer to the record.
template <typename... I>
int32_t gn_call_in(const GnElement& e, const HostClass& host, uint16_t slot, void* h, const VariantArg* rec,
                   I... ints) noexcept {
    const void* p = rec;
    switch (e.kind) {
        case GnElemKind::klass:
            return host.fn<int32_t (*)(void*, I..., void*)>(slot)(h, ints..., *static_cast<void* const*>(p));
        case GnElemKind::int32:
        case GnElemKind::enumeration:
            return host.fn<int32_t (*)(void*, I..., int32_t)>(slot)(h, ints..., *static_cast<const int32_t*>(p));
        case GnElemKind::int64:
        case GnElemKind::datetime:
            return host.fn<int32_t (*)(void*, I..., int64_t)>(slot)(h, ints..., *static_cast<const int64_t*>(p));
        default:
            return host.fn<int32_t (*)(void*, I..., const void*)>(slot)(h, ints..., p);
    }
}

// The status of a checked delegate (0, 2 index out of range, for pop also 1 empty): a pending
// error fails it whatever it says, and any other status is an error that must have been raised.
int32_t gn_status(int32_t status, bool pop) noexcept;
// Item reading ("SqGetItem", "Pop"): the element converted into *out on status 0.
int32_t gn_list_get(const GnElement& e, const HostClass& host, uint16_t slot, void* h, int32_t i,
                    PyObject** out) noexcept;
int32_t gn_list_pop(const GnElement& e, const HostClass& host, uint16_t slot, void* h, int32_t given, int32_t i,
                    PyObject** out) noexcept;
// "SqGetItemNoCheck": the element as a new reference, or null with an error set.
PyObject* gn_list_get_nocheck(const GnElement& e, const HostClass& host, uint16_t slot, void* h, int32_t i) noexcept;
// The element converter of the list kinds: byte arrays from any buffer through a bytes copy that
// the record keeps for the call.
int gn_list_value(const GnElement& e, PyObject* o, ListValue* rec) noexcept;
// The argument converter of a list kind ("O&"): None, an instance of the kind's own type, a
// .NET-backed object that .NET declares assignable (kind 0, its handle); a Python list (kind 2) or
// sized sequence (kind 3), which .NET reads through the generic callbacks; else TypeError
// "can't build <word> value from '%s'".
int gn_conv_collection(const GnElement& e, GnKind kind, const char* word, PyObject* o, VariantArg* out) noexcept;
// A count or a flag read only when no error is pending; -1 on failure.
int32_t gn_list_count(int32_t n) noexcept;

// The thunks of one kind (layout L) of element E, in the list engine's signatures; a kind
// instantiates those its host has. Only instances of types whose creation checked the host reach them.
template <int E, class L>
struct GnThunks {
    static const GnElement& e() noexcept { return gn_row<E>(); }
    static const HostClass& host() noexcept { return gn_bound_host(gn_row<E>(), L::kind); }
    template <typename Fn>
    static Fn fn(uint16_t slot) noexcept {
        return host().template fn<Fn>(slot);
    }

    static int to_clr(PyObject* o, ListValue* rec) noexcept { return gn_list_value(e(), o, rec); }
    static int32_t sq_length(void* h) noexcept { return gn_list_count(fn<int32_t (*)(void*)>(L::length)(h)); }
    static void add(void* h, VariantArg* v) noexcept { gn_call_in(e(), host(), L::add, h, v); }
    static int32_t remove(void* h, VariantArg* v) noexcept { return gn_list_count(gn_call_in(e(), host(), L::remove, h, v)); }
    static void clear(void* h) noexcept { fn<int32_t (*)(void*)>(L::clear)(h); }
    static int32_t sq_contains(void* h, VariantArg* v) noexcept {
        return gn_list_count(gn_call_in(e(), host(), L::contains, h, v));
    }
    static int32_t count_of(void* h, VariantArg* v) noexcept { return gn_call_in(e(), host(), L::count_of, h, v); }
    static int32_t sq_inplace_concat(void* h, VariantArg* other) noexcept {
        return fn<int32_t (*)(void*, VariantArg*)>(L::inplace_concat)(h, other);
    }
    static void sq_inplace_repeat(void* h, int32_t n) noexcept {
        fn<int32_t (*)(void*, int32_t)>(L::inplace_repeat)(h, n);
    }
    static int32_t sq_get_item(void* h, int32_t i, PyObject** out) noexcept {
        return gn_list_get(e(), host(), L::get_item, h, i, out);
    }
    static PyObject* sq_get_item_no_check(void* h, int32_t i) noexcept {
        return gn_list_get_nocheck(e(), host(), L::get_item_nocheck, h, i);
    }
    static int32_t sq_set_item(void* h, int32_t i, VariantArg* v) noexcept {
        return gn_status(gn_call_in(e(), host(), L::set_item, h, v, i), false);
    }
    static void sq_set_item_no_check(void* h, int32_t i, VariantArg* v) noexcept {
        gn_call_in(e(), host(), L::set_item_nocheck, h, v, i);
    }
    static void insert(void* h, int32_t i, VariantArg* v) noexcept { gn_call_in(e(), host(), L::insert, h, v, i); }
    static int32_t remove_at(void* h, int32_t i) noexcept {
        return gn_status(fn<int32_t (*)(void*, int32_t)>(L::remove_at)(h, i), false);
    }
    static int32_t pop(void* h, int32_t given, int32_t i, PyObject** out) noexcept {
        return gn_list_pop(e(), host(), L::pop, h, given, i, out);
    }
    static int32_t mp_set_items(void* h, VariantArg* other, int32_t start, int32_t count, int32_t step) noexcept {
        return fn<int32_t (*)(void*, VariantArg*, int32_t, int32_t, int32_t)>(L::set_items)(h, other, start, count, step);
    }
    static void mp_remove_items(void* h, int32_t start, int32_t count, int32_t step) noexcept {
        fn<int32_t (*)(void*, int32_t, int32_t, int32_t)>(L::remove_items)(h, start, count, step);
    }
    static void reverse(void* h) noexcept { fn<int32_t (*)(void*)>(L::reverse)(h); }
    static void sort(void* h, int32_t descending) noexcept { fn<int32_t (*)(void*, int32_t)>(L::sort)(h, descending); }
    static int32_t index_by(void* h, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop,
                            VariantArg* v) noexcept {
        return gn_call_in(e(), host(), L::index_by, h, v, has_start, start, has_stop, stop);
    }
    static void ensure_capacity(void* h, int32_t n) noexcept { fn<int32_t (*)(void*, int32_t)>(L::ensure_capacity)(h, n); }

    // The collection operations, which every kind has.
    ORVANE_START_ONLY static ListOps collection() noexcept {
        ListOps k = {};
        k.to_clr = to_clr;
        k.length = sq_length;
        k.contains = sq_contains;
        k.count_of = count_of;
        k.inplace_concat = sq_inplace_concat;
        k.inplace_repeat = sq_inplace_repeat;
        fill_list_ops<GnThunks, list_group::collection_growing>(k);
        return k;
    }
    // The item operations over k.
    ORVANE_START_ONLY static ListOps items(ListOps k) noexcept {
        fill_list_ops<GnThunks, list_group::reading | list_group::writing | list_group::indexed_growing>(k);
        return k;
    }
};

// The method table of a collection type: the built-ins of B, the list methods over S in order, and
// the terminator.
template <class B, class S, size_t N>
ORVANE_START_ONLY std::array<PyMethodDef, 7 + N + 1> gn_methods(const ListMethod (&order)[N]) noexcept {
    std::array<PyMethodDef, 7 + N + 1> t = {{ORVANE_GN_BUILTIN_METHODS(B)}};
    for (size_t i = 0; i < N; ++i) t[7 + i] = list_method<S>(order[i]);
    return t;
}

// What every collection kind K of element E has: the operations K::make gives, the slots over
// them, its built-ins, and its method table (made on first use, in the order K::order).
template <class K, GnKind Kind, int E>
struct GnCollection {
    ORVANE_START_ONLY static ListOps make_ops() noexcept { return K::make(); }  // K is complete only when this is called
    static const ListOps ops;
    using S = ListSlots<ops>;
    using B = GnType<Kind, E>;
    ORVANE_START_ONLY static PyMethodDef* methods() noexcept {
        static auto table = gn_methods<B, S>(K::order);
        return table.data();
    }
};

template <class K, GnKind Kind, int E>
const ListOps GnCollection<K, Kind, E>::ops = make_ops();

// ICollection<T>: counting, membership, adding and removing; items only through iteration.
template <int E>
struct GnICol : GnCollection<GnICol<E>, GnKind::icol, E> {
    using M = ListMethod;
    static constexpr M order[] = {M::append, M::remove, M::clear, M::extend, M::contains, M::count, M::copy};
    ORVANE_START_ONLY static ListOps make() noexcept { return GnThunks<E, GnIColLayout>::collection(); }
};

// _IColWrapper_<HASH>: no item access; a collection is counted, searched and iterated.
template <int E>
ORVANE_START_ONLY PyTypeObject gn_icol_type(const char* name, getiterfunc iter) noexcept {
    using C = GnICol<E>;
    return wrapper_type({.name = name,
                         .create = &C::B::tp_new,
                         .methods = C::methods(),
                         .getset = list_getset<typename C::S>,
                         .sequence = &list_sequence<typename C::S, false, true>,
                         .iter = iter});
}

// The type object of a kind K with item access, over its slots; the in-place pair only where it
// can grow.
template <class K, bool in_place>
ORVANE_START_ONLY PyTypeObject gn_item_type(const char* name, getiterfunc iter, PyTypeObject* base) noexcept {
    using S = typename K::S;
    return wrapper_type({.name = name,
                         .create = &K::B::tp_new,
                         .methods = K::methods(),
                         .getset = list_getset<S>,
                         .base = base,
                         .sequence = &list_sequence<S, true, in_place>,
                         .mapping = &list_mapping<S>,
                         .iter = iter});
}

// IList<T>: item access and the list methods (in the order bound collection classes place them);
// counting, adding and removing as its collection.
template <int E>
struct GnIList : GnCollection<GnIList<E>, GnKind::ilist, E> {
    using M = ListMethod;
    static constexpr M order[] = {M::extend, M::insert, M::pop,    M::index,  M::count, M::sort,
                                  M::reverse, M::copy,  M::append, M::remove, M::clear, M::contains};
    ORVANE_START_ONLY static ListOps make() noexcept {
        return GnThunks<E, GnIListLayout>::items(GnThunks<E, GnIColLayout>::collection());
    }
};

// _IListWrapper_<HASH>: the list protocol of the element over its own IList host.
template <int E>
ORVANE_START_ONLY PyTypeObject gn_ilist_type(const char* name, getiterfunc iter) noexcept {
    return gn_item_type<GnIList<E>, true>(name, iter, nullptr);
}

// List<T>: the whole list protocol on its own host (methods in the order of the List wrapper
// types), with a capacity hint before an extension and contiguous slices deleted as their lowest index.
template <int E>
struct GnList : GnCollection<GnList<E>, GnKind::list, E> {
    using T = GnThunks<E, GnListLayout>;
    using M = ListMethod;
    static constexpr M order[] = {M::extend, M::append, M::insert, M::remove,  M::pop,  M::clear,
                                  M::index,  M::count,  M::sort,   M::reverse, M::copy, M::contains};
    ORVANE_START_ONLY static ListOps make() noexcept {
        ListOps k = T::items(T::collection());
        k.ensure_capacity = T::ensure_capacity;
        k.contiguous_deletion = true;
        return k;
    }
};

// _ListWrapper_<HASH>.
template <int E>
ORVANE_START_ONLY PyTypeObject gn_list_type(const char* name, getiterfunc iter) noexcept {
    return gn_item_type<GnList<E>, true>(name, iter, nullptr);
}

// T[]: item access of a fixed length: nothing is added or removed, so no deletion and no
// in-place slots (+= and *= then rebind the name to a new list, as for any sequence).
template <int E>
struct GnArray : GnCollection<GnArray<E>, GnKind::array, E> {
    using T = GnThunks<E, GnArrayLayout>;
    using M = ListMethod;
    static constexpr M order[] = {M::index, M::count, M::sort, M::reverse, M::copy, M::contains};
    ORVANE_START_ONLY static ListOps make() noexcept {
        ListOps k = {};
        k.to_clr = T::to_clr;
        k.length = T::sq_length;
        k.contains = T::sq_contains;
        fill_list_ops<T, list_group::reading | list_group::writing>(k);
        return k;
    }
};

// _ArrayWrapper_<HASH>, a subtype of the interop module's array type.
template <int E>
ORVANE_START_ONLY PyTypeObject gn_array_type(const char* name, getiterfunc iter, PyTypeObject* base) noexcept {
    return gn_item_type<GnArray<E>, false>(name, iter, base);
}

// A read-only collection: reading on its own host; the mutating operations are the element's
// list operations on the same handle, so that .NET answers them (with its refusal). Its methods:
// the reading ones, then the mutating ones, which .NET refuses on it.
template <int E>
struct GnRoCol : GnCollection<GnRoCol<E>, GnKind::rocol, E> {
    using T = GnThunks<E, GnRoColLayout>;
    using M = ListMethod;
    static constexpr M order[] = {M::index, M::count,   M::copy,   M::contains, M::extend, M::insert,
                                  M::pop,   M::sort,    M::reverse, M::append,  M::remove, M::clear};
    ORVANE_START_ONLY static ListOps make() noexcept {
        ListOps k = GnIList<E>::make();
        k.length = T::sq_length;
        k.contains = T::sq_contains;
        fill_list_ops<T, list_group::reading>(k);
        return k;
    }
};

// _ReadOnlyColWrapper_<HASH>.
template <int E>
ORVANE_START_ONLY PyTypeObject gn_rocol_type(const char* name, getiterfunc iter) noexcept {
    return gn_item_type<GnRoCol<E>, true>(name, iter, nullptr);
}

}  // namespace orvane

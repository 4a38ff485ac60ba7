// The generic list kinds over the one list engine (runtime/list_protocol.h): per element, thunks of
// the list engine's signatures that reach the element's IList and ICollection hosts with each
// element in its kind's own form, and the slots, methods and type object built from them.
#pragma once

#include "../runtime/list_protocol.h"
#include "pygn_engine.h"

namespace orvane {

// Delegate positions of the IList hosts (every variant with list operations starts with these).
enum GnIListSlot : uint16_t {
    kIlSqGetItem, kIlSqGetItemNoCheck, kIlSqSetItem, kIlSqSetItemNoCheck, kIlInsert, kIlRemoveAt, kIlPop,
    kIlSqInplaceConcat, kIlSqInplaceRepeat, kIlMpSetItems, kIlMpRemoveItems, kIlReverse, kIlSort, kIlIndexBy,
    kIlCountOf,
};
// Delegate positions of the ICollection hosts.
enum GnIColSlot : uint16_t {
    kIcSqLength, kIcAdd, kIcRemove, kIcClear, kIcSqInplaceConcat, kIcSqInplaceRepeat, kIcSqContains, kIcCountOf,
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
int32_t gn_list_get(const GnElement& e, const HostClass& host, void* h, int32_t i, PyObject** out) noexcept;
int32_t gn_list_pop(const GnElement& e, const HostClass& host, void* h, int32_t given, int32_t i,
                    PyObject** out) noexcept;
// "SqGetItemNoCheck": the element as a new reference, or null with an error set.
PyObject* gn_list_get_nocheck(const GnElement& e, const HostClass& host, void* h, int32_t i) noexcept;
// A count or a flag read only when no error is pending; -1 on failure.
int32_t gn_list_count(int32_t n) noexcept;

// ICollection<T>: counting, membership, adding and removing; items only through iteration.
template <int E>
struct GnICol {
    static const GnElement& e() noexcept { return gn_elements[E]; }
    // Only instances of types whose creation checked this host reach the thunks.
    static const HostClass& ic() noexcept { return gn_elements[E].entries.icol_host(); }

    static int to_clr(PyObject* o, VariantArg* rec) noexcept { return gn_to_clr(e(), o, rec); }
    static int32_t length(void* h) noexcept { return gn_list_count(ic().fn<int32_t (*)(void*)>(kIcSqLength)(h)); }
    static void add(void* h, VariantArg* v) noexcept { gn_call_in(e(), ic(), kIcAdd, h, v); }
    static int32_t remove(void* h, VariantArg* v) noexcept { return gn_list_count(gn_call_in(e(), ic(), kIcRemove, h, v)); }
    static void clear(void* h) noexcept { ic().fn<int32_t (*)(void*)>(kIcClear)(h); }
    static int32_t inplace_concat(void* h, VariantArg* other) noexcept {
        return ic().fn<int32_t (*)(void*, VariantArg*)>(kIcSqInplaceConcat)(h, other);
    }
    static void inplace_repeat(void* h, int32_t n) noexcept { ic().fn<int32_t (*)(void*, int32_t)>(kIcSqInplaceRepeat)(h, n); }
    static int32_t contains(void* h, VariantArg* v) noexcept {
        return gn_list_count(gn_call_in(e(), ic(), kIcSqContains, h, v));
    }
    static int32_t count_of(void* h, VariantArg* v) noexcept { return gn_call_in(e(), ic(), kIcCountOf, h, v); }

    static ListOps make() noexcept {
        ListOps k = {};
        k.to_clr = to_clr;
        k.length = length;
        k.add = add;
        k.remove = remove;
        k.clear = clear;
        k.inplace_concat = inplace_concat;
        k.inplace_repeat = inplace_repeat;
        k.contains = contains;
        k.count_of = count_of;
        return k;
    }
    static const ListOps ops;
    using S = ListSlots<ops>;
    using B = GnType<GnKind::icol, E>;

    static PyMethodDef methods[15];
    static PyGetSetDef getset[2];
    static PySequenceMethods sequence;
};

template <int E>
const ListOps GnICol<E>::ops = GnICol<E>::make();

// The built-ins, then the collection's own methods.
template <int E>
PyMethodDef GnICol<E>::methods[15] = {
    {"_type_of", &B::type_of, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", &B::cast_to, METH_O | METH_STATIC, nullptr},
    {"_cast_from", &gn_cast_from, METH_O, nullptr},
    {"_reinterpret_obj", &B::reinterpret_obj, METH_O | METH_STATIC, nullptr},
    {"_cast_as", &B::cast_as, METH_O | METH_STATIC, nullptr},
    {"_is_assignable", &B::is_assignable, METH_O | METH_STATIC, nullptr},
    {"get_type", &wrapClrObject_get_type, METH_NOARGS, nullptr},
    ORVANE_LIST_METHOD(S, "append", append, METH_O),
    ORVANE_LIST_METHOD(S, "remove", remove, METH_O),
    ORVANE_LIST_METHOD(S, "clear", clear, METH_NOARGS),
    ORVANE_LIST_METHOD(S, "extend", extend, METH_O),
    ORVANE_LIST_METHOD(S, "contains", contains_method, METH_O),
    ORVANE_LIST_METHOD(S, "count", count, METH_O),
    ORVANE_LIST_METHOD(S, "copy", copy, METH_NOARGS),
    {nullptr, nullptr, 0, nullptr},
};

template <int E>
PyGetSetDef GnICol<E>::getset[2] = {
    {const_cast<char*>("length"), &S::length_attr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// No item access: a collection is counted, searched and iterated.
template <int E>
PySequenceMethods GnICol<E>::sequence = [] {
    PySequenceMethods s = {};
    s.sq_length = S::length;
    s.sq_concat = S::concat;
    s.sq_repeat = S::repeat;
    s.sq_contains = S::contains;
    s.sq_inplace_concat = S::inplace_concat;
    s.sq_inplace_repeat = S::inplace_repeat;
    return s;
}();

// _IColWrapper_<HASH>.
template <int E>
PyTypeObject gn_icol_type(const char* name, getiterfunc iter) noexcept {
    using C = GnICol<E>;
    PyTypeObject t = gn_type_object(name, &GnType<GnKind::icol, E>::tp_new, iter, nullptr, C::methods, nullptr);
    t.tp_as_sequence = &C::sequence;
    t.tp_getset = C::getset;
    return t;
}

// IList<T>: item access and the list methods; counting, adding and removing as its collection.
template <int E>
struct GnIList {
    using C = GnICol<E>;
    static const GnElement& e() noexcept { return gn_elements[E]; }
    // Only instances of types whose creation checked this host reach the thunks.
    static const HostClass& il() noexcept { return gn_elements[E].entries.ilist_host(); }

    static int32_t get_item(void* h, int32_t i, PyObject** out) noexcept { return gn_list_get(e(), il(), h, i, out); }
    static PyObject* get_item_nocheck(void* h, int32_t i) noexcept { return gn_list_get_nocheck(e(), il(), h, i); }
    static int32_t set_item(void* h, int32_t i, VariantArg* v) noexcept {
        return gn_status(gn_call_in(e(), il(), kIlSqSetItem, h, v, i), false);
    }
    static void set_item_nocheck(void* h, int32_t i, VariantArg* v) noexcept {
        gn_call_in(e(), il(), kIlSqSetItemNoCheck, h, v, i);
    }
    static void insert(void* h, int32_t i, VariantArg* v) noexcept { gn_call_in(e(), il(), kIlInsert, h, v, i); }
    static int32_t remove_at(void* h, int32_t i) noexcept {
        return gn_status(il().fn<int32_t (*)(void*, int32_t)>(kIlRemoveAt)(h, i), false);
    }
    static int32_t pop(void* h, int32_t given, int32_t i, PyObject** out) noexcept {
        return gn_list_pop(e(), il(), h, given, i, out);
    }
    static int32_t inplace_concat(void* h, VariantArg* other) noexcept {
        return il().fn<int32_t (*)(void*, VariantArg*)>(kIlSqInplaceConcat)(h, other);
    }
    static void inplace_repeat(void* h, int32_t n) noexcept { il().fn<int32_t (*)(void*, int32_t)>(kIlSqInplaceRepeat)(h, n); }
    static int32_t set_items(void* h, VariantArg* other, int32_t start, int32_t count, int32_t step) noexcept {
        return il().fn<int32_t (*)(void*, VariantArg*, int32_t, int32_t, int32_t)>(kIlMpSetItems)(h, other, start, count,
                                                                                                 step);
    }
    static void remove_items(void* h, int32_t start, int32_t count, int32_t step) noexcept {
        il().fn<int32_t (*)(void*, int32_t, int32_t, int32_t)>(kIlMpRemoveItems)(h, start, count, step);
    }
    static void reverse(void* h) noexcept { il().fn<int32_t (*)(void*)>(kIlReverse)(h); }
    static void sort(void* h, int32_t descending) noexcept { il().fn<int32_t (*)(void*, int32_t)>(kIlSort)(h, descending); }
    static int32_t index_by(void* h, int32_t has_start, int32_t start, int32_t has_stop, int32_t stop,
                            VariantArg* v) noexcept {
        return gn_call_in(e(), il(), kIlIndexBy, h, v, has_start, start, has_stop, stop);
    }
    static int32_t count_of(void* h, VariantArg* v) noexcept { return gn_call_in(e(), il(), kIlCountOf, h, v); }

    static ListOps make() noexcept {
        ListOps k = C::make();
        k.get_item = get_item;
        k.get_item_nocheck = get_item_nocheck;
        k.set_item = set_item;
        k.set_item_nocheck = set_item_nocheck;
        k.insert = insert;
        k.remove_at = remove_at;
        k.pop = pop;
        k.inplace_concat = inplace_concat;
        k.inplace_repeat = inplace_repeat;
        k.set_items = set_items;
        k.remove_items = remove_items;
        k.reverse = reverse;
        k.sort = sort;
        k.index_by = index_by;
        k.count_of = count_of;
        return k;
    }
    static const ListOps ops;
    using S = ListSlots<ops>;
    using B = GnType<GnKind::ilist, E>;

    static PyMethodDef methods[20];
    static PyGetSetDef getset[2];
    static PySequenceMethods sequence;
    static PyMappingMethods mapping;
};

template <int E>
const ListOps GnIList<E>::ops = GnIList<E>::make();

// The list methods in the order bound collection classes place them, then the built-ins.
template <int E>
PyMethodDef GnIList<E>::methods[20] = {
    ORVANE_LIST_METHOD(S, "extend", extend, METH_O),
    ORVANE_LIST_METHOD(S, "insert", insert, METH_VARARGS),
    ORVANE_LIST_METHOD(S, "pop", pop, METH_VARARGS),
    ORVANE_LIST_METHOD(S, "index", index, METH_VARARGS),
    ORVANE_LIST_METHOD(S, "count", count, METH_O),
    ORVANE_LIST_METHOD(S, "sort", sort, METH_VARARGS | METH_KEYWORDS),
    ORVANE_LIST_METHOD(S, "reverse", reverse, METH_NOARGS),
    ORVANE_LIST_METHOD(S, "copy", copy, METH_NOARGS),
    ORVANE_LIST_METHOD(S, "append", append, METH_O),
    ORVANE_LIST_METHOD(S, "remove", remove, METH_O),
    ORVANE_LIST_METHOD(S, "clear", clear, METH_NOARGS),
    ORVANE_LIST_METHOD(S, "contains", contains_method, METH_O),
    {"_type_of", &B::type_of, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", &B::cast_to, METH_O | METH_STATIC, nullptr},
    {"_cast_from", &gn_cast_from, METH_O, nullptr},
    {"_reinterpret_obj", &B::reinterpret_obj, METH_O | METH_STATIC, nullptr},
    {"_cast_as", &B::cast_as, METH_O | METH_STATIC, nullptr},
    {"_is_assignable", &B::is_assignable, METH_O | METH_STATIC, nullptr},
    {"get_type", &wrapClrObject_get_type, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

template <int E>
PyGetSetDef GnIList<E>::getset[2] = {
    {const_cast<char*>("length"), &S::length_attr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <int E>
PySequenceMethods GnIList<E>::sequence = [] {
    PySequenceMethods s = {};
    s.sq_length = S::length;
    s.sq_concat = S::concat;
    s.sq_repeat = S::repeat;
    s.sq_item = S::item;
    s.sq_ass_item = S::ass_item;
    s.sq_contains = S::contains;
    s.sq_inplace_concat = S::inplace_concat;
    s.sq_inplace_repeat = S::inplace_repeat;
    return s;
}();

template <int E>
PyMappingMethods GnIList<E>::mapping = [] {
    PyMappingMethods m = {};
    m.mp_length = S::length;
    m.mp_subscript = S::subscript;
    m.mp_ass_subscript = S::ass_subscript;
    return m;
}();

// _IListWrapper_<HASH>: the list protocol of the element over its own IList host.
template <int E>
PyTypeObject gn_ilist_type(const char* name, getiterfunc iter) noexcept {
    using L = GnIList<E>;
    PyTypeObject t = gn_type_object(name, &GnType<GnKind::ilist, E>::tp_new, iter, nullptr, L::methods, nullptr);
    t.tp_as_sequence = &L::sequence;
    t.tp_as_mapping = &L::mapping;
    t.tp_getset = L::getset;
    return t;
}

}  // namespace orvane

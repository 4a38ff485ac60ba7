// The Python list protocol over a .NET list: one engine, driven by a table of the thunks of the
// host that serves the list kind (IList, array, array list) and the rules in which kinds differ.
#pragma once

#include <Python.h>

#include <cstdint>

#include "interop/interop_hosts.h"
#include "runtime/clr_object.h"

namespace orvane {

// The record of one element on its way to .NET: the kind's own inbound form (an any-value
// argument for the interop kinds), which the thunks receive, and an object that the form borrows
// from and that lives until the record goes out of scope after the call.
struct ListValue {
    VariantArg value = {};
    PyObject* keep = nullptr;
    ListValue() = default;
    ListValue(const ListValue&) = delete;
    ListValue& operator=(const ListValue&) = delete;
    ~ListValue() { Py_XDECREF(keep); }
};

// The interop kinds' element converter: any value.
int fn_conv_py_to_list_variant(PyObject* o, ListValue* out) noexcept;

struct ListOps {
    int (*to_clr)(PyObject*, ListValue*);  // the element converter ("O&" convention)
    list_sig::length length;  // the count, through the kind's own host or the collection host
    list_sig::get_item get_item;
    list_sig::get_item_nocheck get_item_nocheck;
    list_sig::set_item set_item;
    list_sig::set_item_nocheck set_item_nocheck;
    list_sig::with_value add;
    list_sig::at_with_value insert;
    list_sig::test_value remove;
    list_sig::at remove_at;  // null for a fixed-length kind: nothing can be removed
    list_sig::pop pop;
    list_sig::plain clear;
    list_sig::test_value inplace_concat;
    list_sig::with_count inplace_repeat;
    list_sig::set_items set_items;
    list_sig::remove_items remove_items;
    list_sig::plain reverse;
    list_sig::with_count sort;
    list_sig::index_by index_by;
    list_sig::test_value contains;
    list_sig::test_value count_of;
    list_sig::with_count ensure_capacity;  // null: no capacity hint before an extension
    bool contiguous_deletion;              // a step of -1 reaches .NET as (lowest index, count, -1)
};

// The groups of operations that the list kinds share. Collection growth is apart from growth by
// index because the generic list kinds reach add, remove and clear through the collection host.
namespace list_group {
enum : unsigned { reading = 1, writing = 2, indexed_growing = 4, collection_growing = 8 };
}

// Fills the groups G of k from a source P of entry points named as the hosts' delegates (an
// interop host or a generic kind's thunks), so each kind names only its groups and the few
// entries in which it differs.
template <class P, unsigned G>
ORVANE_START_ONLY void fill_list_ops(ListOps& k) noexcept {
    using namespace list_group;
    constexpr bool r = G & reading, w = G & writing, i = G & indexed_growing, c = G & collection_growing;
    if constexpr (r) k.get_item = P::sq_get_item;
    if constexpr (r) k.get_item_nocheck = P::sq_get_item_no_check;
    if constexpr (r) k.index_by = P::index_by;
    if constexpr (r) k.count_of = P::count_of;
    if constexpr (w) k.set_item = P::sq_set_item;
    if constexpr (w) k.set_item_nocheck = P::sq_set_item_no_check;
    if constexpr (w) k.set_items = P::mp_set_items;
    if constexpr (w) k.reverse = P::reverse;
    if constexpr (w) k.sort = P::sort;
    if constexpr (i) k.insert = P::insert;
    if constexpr (i) k.remove_at = P::remove_at;
    if constexpr (i) k.pop = P::pop;
    if constexpr (i) k.inplace_concat = P::sq_inplace_concat;
    if constexpr (i) k.inplace_repeat = P::sq_inplace_repeat;
    if constexpr (i) k.remove_items = P::mp_remove_items;
    if constexpr (c) k.add = P::add;
    if constexpr (c) k.remove = P::remove;
    if constexpr (c) k.clear = P::clear;
}

// A .NET count as a length: negative means failure (an error is then always set).
Py_ssize_t fn_checked_clr_count(int32_t count) noexcept;
// New lists of a + b and of n * k empty slots; a size beyond the index range is a memory error.
PyObject* fn_new_list(Py_ssize_t a, Py_ssize_t b) noexcept;
PyObject* fn_new_repeated_list(Py_ssize_t n, Py_ssize_t k) noexcept;

Py_ssize_t list_length(const ListOps& k, PyObject* self) noexcept;
PyObject* list_item(const ListOps& k, PyObject* self, Py_ssize_t index) noexcept;
int list_ass_item(const ListOps& k, PyObject* self, Py_ssize_t index, PyObject* value) noexcept;
PyObject* list_subscript(const ListOps& k, PyObject* self, PyObject* key) noexcept;
int list_ass_subscript(const ListOps& k, PyObject* self, PyObject* key, PyObject* value) noexcept;
int list_contains(const ListOps& k, PyObject* self, PyObject* value) noexcept;
PyObject* list_concat(const ListOps& k, PyObject* self, PyObject* other) noexcept;
PyObject* list_repeat(const ListOps& k, PyObject* self, Py_ssize_t count) noexcept;
int list_extend(const ListOps& k, PyObject* self, PyObject* other) noexcept;
PyObject* list_inplace_repeat(const ListOps& k, PyObject* self, Py_ssize_t count) noexcept;
PyObject* list_append(const ListOps& k, PyObject* self, PyObject* value) noexcept;
PyObject* list_insert(const ListOps& k, PyObject* self, PyObject* args) noexcept;
PyObject* list_remove(const ListOps& k, PyObject* self, PyObject* value) noexcept;
PyObject* list_pop(const ListOps& k, PyObject* self, PyObject* args) noexcept;
PyObject* list_index(const ListOps& k, PyObject* self, PyObject* args) noexcept;
PyObject* list_count(const ListOps& k, PyObject* self, PyObject* value) noexcept;
PyObject* list_sort(const ListOps& k, PyObject* self, PyObject* args, PyObject* kwargs) noexcept;
// clear and reverse: a delegate without a result.
PyObject* list_call(list_sig::plain fn, PyObject* self) noexcept;

// The slots and methods of one list kind.
template <const ListOps& K>
struct ListSlots {
    static Py_ssize_t length(PyObject* s) noexcept { return list_length(K, s); }
    static PyObject* length_attr(PyObject* s, void*) noexcept {
        Py_ssize_t n = list_length(K, s);
        return n < 0 ? nullptr : PyLong_FromSsize_t(n);
    }
    static PyObject* item(PyObject* s, Py_ssize_t i) noexcept { return list_item(K, s, i); }
    static int ass_item(PyObject* s, Py_ssize_t i, PyObject* v) noexcept { return list_ass_item(K, s, i, v); }
    static PyObject* subscript(PyObject* s, PyObject* key) noexcept { return list_subscript(K, s, key); }
    static int ass_subscript(PyObject* s, PyObject* key, PyObject* v) noexcept {
        return list_ass_subscript(K, s, key, v);
    }
    static int contains(PyObject* s, PyObject* v) noexcept { return list_contains(K, s, v); }
    static PyObject* concat(PyObject* s, PyObject* x) noexcept { return list_concat(K, s, x); }
    static PyObject* repeat(PyObject* s, Py_ssize_t n) noexcept { return list_repeat(K, s, n); }
    static PyObject* inplace_concat(PyObject* s, PyObject* x) noexcept {
        if (list_extend(K, s, x) < 0) return nullptr;
        Py_INCREF(s);
        return s;
    }
    static PyObject* inplace_repeat(PyObject* s, Py_ssize_t n) noexcept { return list_inplace_repeat(K, s, n); }

    static PyObject* append(PyObject* s, PyObject* x) noexcept { return list_append(K, s, x); }
    static PyObject* insert(PyObject* s, PyObject* args) noexcept { return list_insert(K, s, args); }
    static PyObject* extend(PyObject* s, PyObject* x) noexcept {
        if (list_extend(K, s, x) < 0) return nullptr;
        Py_RETURN_NONE;
    }
    static PyObject* remove(PyObject* s, PyObject* x) noexcept { return list_remove(K, s, x); }
    static PyObject* pop(PyObject* s, PyObject* args) noexcept { return list_pop(K, s, args); }
    static PyObject* clear(PyObject* s, PyObject*) noexcept { return list_call(K.clear, s); }
    static PyObject* index(PyObject* s, PyObject* args) noexcept { return list_index(K, s, args); }
    static PyObject* count(PyObject* s, PyObject* x) noexcept { return list_count(K, s, x); }
    static PyObject* contains_method(PyObject* s, PyObject* x) noexcept {
        int r = list_contains(K, s, x);
        return r < 0 ? nullptr : PyBool_FromLong(r);
    }
    static PyObject* sort(PyObject* s, PyObject* args, PyObject* kwargs) noexcept {
        return list_sort(K, s, args, kwargs);
    }
    static PyObject* reverse(PyObject* s, PyObject*) noexcept { return list_call(K.reverse, s); }
    static PyObject* copy(PyObject* s, PyObject*) noexcept { return list_repeat(K, s, 1); }
};

// The tables that a list kind's type object points at (S its ListSlots): the length attribute,
// the mapping slots, and the sequence slots with item access and the in-place pair only where the
// kind has them.
template <class S>
PyGetSetDef list_getset[2] = {
    {const_cast<char*>("length"), &S::length_attr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

template <class S>
PyMappingMethods list_mapping = {S::length, S::subscript, S::ass_subscript};

template <class S, bool items, bool in_place>
PySequenceMethods list_sequence = [] {
    PySequenceMethods s = {};
    s.sq_length = S::length;
    s.sq_concat = S::concat;
    s.sq_repeat = S::repeat;
    s.sq_contains = S::contains;
    if (items) {
        s.sq_item = S::item;
        s.sq_ass_item = S::ass_item;
    }
    if (in_place) {
        s.sq_inplace_concat = S::inplace_concat;
        s.sq_inplace_repeat = S::inplace_repeat;
    }
    return s;
}();

// A method-table entry of a list kind's method.
#define ORVANE_LIST_METHOD(S, name, fn, flags) \
    { name, reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(S::fn)), flags, nullptr }

// The calling convention of each list method, by its ListSlots name.
namespace list_flags {
constexpr int append = METH_O, insert = METH_VARARGS, extend = METH_O, remove = METH_O, pop = METH_VARARGS,
              clear = METH_NOARGS, index = METH_VARARGS, count = METH_O, contains_method = METH_O,
              sort = METH_VARARGS | METH_KEYWORDS, reverse = METH_NOARGS, copy = METH_NOARGS;
}  // namespace list_flags

// The entry of the list method fn, named as its slot ("contains" for contains_method).
#define ORVANE_LM(S, fn) ORVANE_LIST_METHOD(S, #fn, fn, list_flags::fn)
#define ORVANE_LM_CONTAINS(S) ORVANE_LIST_METHOD(S, "contains", contains_method, list_flags::contains_method)

// The list methods, for tables written as an order of them.
enum class ListMethod : uint8_t {
    append, insert, extend, remove, pop, clear, index, count, contains, sort, reverse, copy,
};

// The method-table entry of m over the slots S.
template <class S>
ORVANE_START_ONLY PyMethodDef list_method(ListMethod m) noexcept {
    switch (m) {
        case ListMethod::append: return ORVANE_LM(S, append);
        case ListMethod::insert: return ORVANE_LM(S, insert);
        case ListMethod::extend: return ORVANE_LM(S, extend);
        case ListMethod::remove: return ORVANE_LM(S, remove);
        case ListMethod::pop: return ORVANE_LM(S, pop);
        case ListMethod::clear: return ORVANE_LM(S, clear);
        case ListMethod::index: return ORVANE_LM(S, index);
        case ListMethod::count: return ORVANE_LM(S, count);
        case ListMethod::contains: return ORVANE_LM_CONTAINS(S);
        case ListMethod::sort: return ORVANE_LM(S, sort);
        case ListMethod::reverse: return ORVANE_LM(S, reverse);
        case ListMethod::copy: break;
    }
    return ORVANE_LM(S, copy);
}

}  // namespace orvane

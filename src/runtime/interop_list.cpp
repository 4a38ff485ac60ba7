// The list-like interop wrapper types over the one list engine: the list; the collection base,
// which has exactly the list's slots and methods on the same .NET object and only its own
// built-ins; the array, of fixed length (no removal, no growth, no in-place slots); the array
// list, with the whole protocol on a host of its own; and the read-only collection base, which has
// the collection operations only.
#include "interop_hosts.h"
#include "interop_wrappers.h"
#include "list_protocol.h"
#include "result_wrapping.h"

namespace orvane {

namespace {

using H = PyHost_ph_IList;
using A = PyHost_ph_Array;
using L = PyHost_ph_ArrList;

// The list's count comes through the collection host.
const ListOps kIListOps = {
    PyHost_ph_ICol::sq_length, H::sq_getitem, H::sq_getitem_nocheck, H::sq_setitem, H::sq_setitem_nocheck,
    H::add, H::insert, H::remove, H::remove_at, H::pop, H::clear, H::sq_inplaceconcat, H::sq_inplacerepeat,
    H::mp_set_items, H::mp_remove_items, H::reverse, H::sort, H::index_by, H::sq_contains, H::count_of,
    nullptr, false,
};

const ListOps kArrayOps = {
    A::sq_length, A::sq_item, A::sq_item_nocheck, A::sq_ssitem, A::sq_ssitem_nocheck,
    nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
    A::mp_subscript, nullptr, A::reverse, A::sort, A::index_by, A::sq_contains, A::count_of,
    nullptr, false,
};

const ListOps kArrListOps = {
    L::sq_length, L::sq_item, L::sq_item_nocheck, L::sq_ssitem, L::sq_ssitem_nocheck,
    L::add, L::insert, L::remove, L::remove_at, L::pop, L::clear, L::sq_inplace_concat, L::sq_inplace_repeat,
    L::mp_subscript, L::mp_remove, L::reverse, L::sort, L::index_by, L::sq_contains, L::count_of,
    L::ensure_capacity, true,
};

using S = ListSlots<kIListOps>;
using SA = ListSlots<kArrayOps>;
using SL = ListSlots<kArrListOps>;

const InteropBuiltins kIListBuiltins = {
    &wrpPye_tyds_IListWrapper, wrpPye_uafn_ilist_invalidate, H::btp_IsAssignable, nullptr,
    H::btp_TypeOf, H::btp_CastTo, H::btp_CastAs, nullptr,
};

#define ORVANE_HANDLE_BUILTINS(name, Host, type, check)                                              \
    const InteropBuiltins name = {type, check, nullptr, Host::btp_IsAssignable, Host::btp_TypeOf,     \
                                  Host::btp_CastTo, Host::btp_CastAs, Host::btp_ReInterpretObj};
ORVANE_HANDLE_BUILTINS(kColBaseBuiltins, PyHost_ph_ColBase, &wrpPye_tyds_ColBaseWrapper, wrpPye_uafn_colbase_invalidate)
ORVANE_HANDLE_BUILTINS(kArrayBuiltins, A, &wrpPye_tyds_ArrayWrapper, wrpPye_uafn_array_invalidate)
ORVANE_HANDLE_BUILTINS(kArrListBuiltins, L, &wrpPye_tyds_ArrListWrapper, wrpPye_uafn_arrlist_invalidate)
ORVANE_HANDLE_BUILTINS(kRoColBaseBuiltins, PyHost_ph_RoColBase, &wrpPye_tyds_RoColBaseWrapper,
                       wrpPye_uafn_rocolbase_invalidate)
#undef ORVANE_HANDLE_BUILTINS

#define ORVANE_ILIST_METHODS                                                  \
    ORVANE_LIST_METHOD(S, "append", append, METH_O),                          \
        ORVANE_LIST_METHOD(S, "insert", insert, METH_VARARGS),                \
        ORVANE_LIST_METHOD(S, "extend", extend, METH_O),                      \
        ORVANE_LIST_METHOD(S, "remove", remove, METH_O),                      \
        ORVANE_LIST_METHOD(S, "pop", pop, METH_VARARGS),                      \
        ORVANE_LIST_METHOD(S, "clear", clear, METH_NOARGS),                   \
        ORVANE_LIST_METHOD(S, "index", index, METH_VARARGS),                  \
        ORVANE_LIST_METHOD(S, "count", count, METH_O),                        \
        ORVANE_LIST_METHOD(S, "contains", contains_method, METH_O),           \
        ORVANE_LIST_METHOD(S, "sort", sort, METH_VARARGS | METH_KEYWORDS),    \
        ORVANE_LIST_METHOD(S, "reverse", reverse, METH_NOARGS),               \
        ORVANE_LIST_METHOD(S, "copy", copy, METH_NOARGS)

PyMethodDef ilist_methods[] = {
    ORVANE_ILIST_METHODS,
    ORVANE_INTEROP_BUILTIN_METHODS(kIListBuiltins),
    {nullptr, nullptr, 0, nullptr},
};
PyMethodDef colbase_methods[] = {
    ORVANE_ILIST_METHODS,
    ORVANE_INTEROP_BUILTIN_METHODS(kColBaseBuiltins),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef array_methods[] = {
    ORVANE_LIST_METHOD(SA, "index", index, METH_VARARGS),
    ORVANE_LIST_METHOD(SA, "count", count, METH_O),
    ORVANE_LIST_METHOD(SA, "sort", sort, METH_VARARGS | METH_KEYWORDS),
    ORVANE_LIST_METHOD(SA, "reverse", reverse, METH_NOARGS),
    ORVANE_LIST_METHOD(SA, "copy", copy, METH_NOARGS),
    ORVANE_LIST_METHOD(SA, "contains", contains_method, METH_O),
    ORVANE_INTEROP_BUILTIN_METHODS(kArrayBuiltins),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef arrlist_methods[] = {
    ORVANE_LIST_METHOD(SL, "extend", extend, METH_O),
    ORVANE_LIST_METHOD(SL, "append", append, METH_O),
    ORVANE_LIST_METHOD(SL, "insert", insert, METH_VARARGS),
    ORVANE_LIST_METHOD(SL, "remove", remove, METH_O),
    ORVANE_LIST_METHOD(SL, "pop", pop, METH_VARARGS),
    ORVANE_LIST_METHOD(SL, "clear", clear, METH_NOARGS),
    ORVANE_LIST_METHOD(SL, "index", index, METH_VARARGS),
    ORVANE_LIST_METHOD(SL, "count", count, METH_O),
    ORVANE_LIST_METHOD(SL, "sort", sort, METH_VARARGS | METH_KEYWORDS),
    ORVANE_LIST_METHOD(SL, "reverse", reverse, METH_NOARGS),
    ORVANE_LIST_METHOD(SL, "copy", copy, METH_NOARGS),
    ORVANE_LIST_METHOD(SL, "contains", contains_method, METH_O),
    ORVANE_INTEROP_BUILTIN_METHODS(kArrListBuiltins),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef rocolbase_methods[] = {
    {"count", wrpPye_bltp_icol_count, METH_O, nullptr},
    {"copy", wrpPye_bltp_icol_copy, METH_NOARGS, nullptr},
    {"contains", wrpPye_bltp_icol_contains, METH_O, nullptr},
    ORVANE_INTEROP_BUILTIN_METHODS(kRoColBaseBuiltins),
    {nullptr, nullptr, 0, nullptr},
};

PyGetSetDef ilist_getset[] = {
    {const_cast<char*>("length"), S::length_attr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef array_getset[] = {
    {const_cast<char*>("length"), SA::length_attr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};
PyGetSetDef arrlist_getset[] = {
    {const_cast<char*>("length"), SL::length_attr, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// The sequence slots of a list kind; the in-place pair only where the list can grow.
template <class Slots>
PySequenceMethods sequence_of(bool in_place) noexcept {
    PySequenceMethods s = {};
    s.sq_length = Slots::length;
    s.sq_concat = Slots::concat;
    s.sq_repeat = Slots::repeat;
    s.sq_item = Slots::item;
    s.sq_ass_item = Slots::ass_item;
    s.sq_contains = Slots::contains;
    if (in_place) {
        s.sq_inplace_concat = Slots::inplace_concat;
        s.sq_inplace_repeat = Slots::inplace_repeat;
    }
    return s;
}

template <class Slots>
PyMappingMethods mapping_of() noexcept {
    PyMappingMethods m = {};
    m.mp_length = Slots::length;
    m.mp_subscript = Slots::subscript;
    m.mp_ass_subscript = Slots::ass_subscript;
    return m;
}

PySequenceMethods ilist_sequence = sequence_of<S>(true);
PySequenceMethods array_sequence = sequence_of<SA>(false);
PySequenceMethods arrlist_sequence = sequence_of<SL>(true);
PyMappingMethods ilist_mapping = mapping_of<S>();
PyMappingMethods array_mapping = mapping_of<SA>();
PyMappingMethods arrlist_mapping = mapping_of<SL>();

PyTypeObject collection_type(const char* name, newfunc tp_new, PySequenceMethods* sequence,
                             PyMappingMethods* mapping, PyMethodDef* methods, PyGetSetDef* getset) noexcept {
    PyTypeObject t = interop_wrapper_type(name, tp_new);
    t.tp_iter = wrpPye_bltp_iterable_iter;
    t.tp_as_sequence = sequence;
    t.tp_as_mapping = mapping;
    t.tp_methods = methods;
    t.tp_getset = getset;
    return t;
}

}  // namespace

PyTypeObject wrpPye_tyds_IListWrapper =
    collection_type("orvane.email._lumvic._interop._IListWrapper", wrpPye_tpsb_ilist_tp_new, &ilist_sequence,
                    &ilist_mapping, ilist_methods, ilist_getset);

PyTypeObject wrpPye_tyds_ColBaseWrapper =
    collection_type("orvane.email._lumvic._interop._ColBaseWrapper", wrpPye_tpsb_colbase_tp_new, &ilist_sequence,
                    &ilist_mapping, colbase_methods, ilist_getset);

PyTypeObject wrpPye_tyds_ArrayWrapper =
    collection_type("orvane.email._lumvic._interop._ArrayWrapper", wrpPye_tpsb_array_tp_new, &array_sequence,
                    &array_mapping, array_methods, array_getset);

PyTypeObject wrpPye_tyds_ArrListWrapper =
    collection_type("orvane.email._lumvic._interop._ArrListWrapper", wrpPye_tpsb_arrlist_tp_new, &arrlist_sequence,
                    &arrlist_mapping, arrlist_methods, arrlist_getset);

PyTypeObject wrpPye_tyds_RoColBaseWrapper =
    collection_type("orvane.email._lumvic._interop._RoColBaseWrapper", wrpPye_tpsb_rocolbase_tp_new,
                    &wrpPye_tysd_icol, nullptr, rocolbase_methods, wrpPye_typd_icol);

extern "C" PyObject* fn_clbk_olist_write_clr_ilist(void* handle) noexcept {
    return fn_py_clr_type_generic_new(handle, &wrpPye_tyds_IListWrapper);
}

extern "C" PyObject* fn_clbk_olist_write_clr_arrlist(void* handle) noexcept {
    return fn_py_clr_type_generic_new(handle, &wrpPye_tyds_ArrListWrapper);
}

extern "C" PyObject* fn_clbk_olist_write_clr_array(void* handle) noexcept {
    return fn_py_clr_type_generic_new(handle, &wrpPye_tyds_ArrayWrapper);
}

}  // namespace orvane

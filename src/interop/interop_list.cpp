// The list-like interop wrapper types over the one list engine: the list; the collection base,
// which has exactly the list's slots and methods on the same .NET object and only its own
// built-ins; the array, of fixed length (no removal, no growth, no in-place slots); the array
// list, with the whole protocol on a host of its own; and the read-only collection base, which has
// the collection operations only.
#include "interop/interop_hosts.h"
#include "interop/interop_wrappers.h"
#include "interop/list_protocol.h"
#include "runtime/result_wrapping.h"
#include "runtime/scalar_conv.h"

namespace orvane {

namespace {

using H = PyHost_ph_IList;
using A = PyHost_ph_Array;
using L = PyHost_ph_ArrList;

// What the IList, array and array-list hosts share: every operation but those that add or remove.
template <class Host>
ListOps list_ops() noexcept {
    ListOps k = {};
    k.to_clr = fn_conv_py_to_list_variant;
    k.contains = Host::sq_contains;
    fill_list_ops<Host, list_group::reading | list_group::writing>(k);
    return k;
}

// What the IList and the array-list hosts add: the operations that add or remove.
template <class Host>
ListOps growing_ops(ListOps k) noexcept {
    fill_list_ops<Host, list_group::indexed_growing | list_group::collection_growing>(k);
    return k;
}

const ListOps kIListOps = [] {
    ListOps k = growing_ops<H>(list_ops<H>());
    k.length = PyHost_ph_ICol::sq_length;  // the count comes through the collection host
    return k;
}();

const ListOps kArrayOps = [] {
    ListOps k = list_ops<A>();
    k.length = A::sq_length;
    return k;
}();

const ListOps kArrListOps = [] {
    ListOps k = growing_ops<L>(list_ops<L>());
    k.length = L::sq_length;
    k.ensure_capacity = L::ensure_capacity;
    k.contiguous_deletion = true;
    return k;
}();

using S = ListSlots<kIListOps>;
using SA = ListSlots<kArrayOps>;
using SL = ListSlots<kArrListOps>;

const InteropBuiltins kIListBuiltins = value_builtins<H>(&wrpPye_tyds_IListWrapper, wrpPye_uafn_ilist_invalidate);
const InteropBuiltins kColBaseBuiltins =
    handle_builtins<PyHost_ph_ColBase>(&wrpPye_tyds_ColBaseWrapper, wrpPye_uafn_colbase_invalidate);
const InteropBuiltins kArrayBuiltins = handle_builtins<A>(&wrpPye_tyds_ArrayWrapper, wrpPye_uafn_array_invalidate);
const InteropBuiltins kArrListBuiltins =
    handle_builtins<L>(&wrpPye_tyds_ArrListWrapper, wrpPye_uafn_arrlist_invalidate);
const InteropBuiltins kRoColBaseBuiltins =
    handle_builtins<PyHost_ph_RoColBase>(&wrpPye_tyds_RoColBaseWrapper, wrpPye_uafn_rocolbase_invalidate);

// The method orders of the array list and of the array.
#define ORVANE_LIST_ORDER_METHODS(S)                                                                              \
    ORVANE_LM(S, extend), ORVANE_LM(S, append), ORVANE_LM(S, insert), ORVANE_LM(S, remove), ORVANE_LM(S, pop),    \
        ORVANE_LM(S, clear), ORVANE_LM(S, index), ORVANE_LM(S, count), ORVANE_LM(S, sort), ORVANE_LM(S, reverse), \
        ORVANE_LM(S, copy), ORVANE_LM_CONTAINS(S)
#define ORVANE_ARRAY_ORDER_METHODS(S)                                                                        \
    ORVANE_LM(S, index), ORVANE_LM(S, count), ORVANE_LM(S, sort), ORVANE_LM(S, reverse), ORVANE_LM(S, copy), \
        ORVANE_LM_CONTAINS(S)

#define ORVANE_ILIST_METHODS                                                                                      \
    ORVANE_LM(S, append), ORVANE_LM(S, insert), ORVANE_LM(S, extend), ORVANE_LM(S, remove), ORVANE_LM(S, pop),    \
        ORVANE_LM(S, clear), ORVANE_LM(S, index), ORVANE_LM(S, count), ORVANE_LM_CONTAINS(S), ORVANE_LM(S, sort), \
        ORVANE_LM(S, reverse), ORVANE_LM(S, copy)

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
    ORVANE_ARRAY_ORDER_METHODS(SA),
    ORVANE_INTEROP_BUILTIN_METHODS(kArrayBuiltins),
    {nullptr, nullptr, 0, nullptr},
};

PyMethodDef arrlist_methods[] = {
    ORVANE_LIST_ORDER_METHODS(SL),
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

PyTypeObject collection_type(const char* name, newfunc tp_new, PySequenceMethods* sequence, PyMappingMethods* mapping,
                             PyMethodDef* methods, PyGetSetDef* getset) noexcept {
    return wrapper_type({.name = name,
                         .create = tp_new,
                         .methods = methods,
                         .getset = getset,
                         .sequence = sequence,
                         .mapping = mapping,
                         .iter = wrpPye_bltp_iterable_iter});
}

// A list kind's type over its slots S; the in-place pair only where the list can grow.
template <class S, bool in_place>
PyTypeObject list_type(const char* name, newfunc tp_new, PyMethodDef* methods) noexcept {
    return collection_type(name, tp_new, &list_sequence<S, true, in_place>, &list_mapping<S>, methods, list_getset<S>);
}

}  // namespace

PyTypeObject wrpPye_tyds_IListWrapper =
    list_type<S, true>("orvane.email._lumvic._interop._IListWrapper", wrpPye_tpsb_ilist_tp_new, ilist_methods);

PyTypeObject wrpPye_tyds_ColBaseWrapper =
    list_type<S, true>("orvane.email._lumvic._interop._ColBaseWrapper", wrpPye_tpsb_colbase_tp_new, colbase_methods);

PyTypeObject wrpPye_tyds_ArrayWrapper =
    list_type<SA, false>("orvane.email._lumvic._interop._ArrayWrapper", wrpPye_tpsb_array_tp_new, array_methods);

PyTypeObject wrpPye_tyds_ArrListWrapper =
    list_type<SL, true>("orvane.email._lumvic._interop._ArrListWrapper", wrpPye_tpsb_arrlist_tp_new, arrlist_methods);

PyTypeObject wrpPye_tyds_RoColBaseWrapper =
    collection_type("orvane.email._lumvic._interop._RoColBaseWrapper", wrpPye_tpsb_rocolbase_tp_new, &wrpPye_tysd_icol,
                    nullptr, rocolbase_methods, wrpPye_typd_icol);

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

// The "O&" converters of the interop kinds: one procedure over a table per kind. A .NET-backed
// argument passes its handle (asking .NET only when the type cannot tell); a Python object passes
// itself when the kind accepts it (kind 2, or 3 for a sequence that is no list) and it is no lone value.
#include "interop/interop_hosts.h"
#include "interop/interop_wrappers.h"

namespace orvane {

bool PyShlObject_IsLoneValue(PyObject* o) noexcept {
    return PyUnicode_Check(o) || PyBytes_Check(o) || PyByteArray_Check(o) || PyLong_Check(o);
}

namespace {

struct CollectionConverter {
    PyTypeObject* type;
    // Subtype instances count as the type and there is no interface-mark step; only reference
    // wrappers are asked about, by their handle (the array, array-list and collection-base kinds).
    bool by_handle;
    int (*invalidate)() noexcept;
    int32_t (*is_assignable_value)(VariantArg*) noexcept;
    int32_t (*is_assignable_handle)(void*) noexcept;
    int (*python_kind)(PyObject*) noexcept;  // the kind for a Python object that is no wrapper, or -1
    const char* refusal;
};

int no_python_object(PyObject*) noexcept { return -1; }
int iterator_object(PyObject* o) noexcept { return PyIter_Check(o) ? 2 : -1; }
int iterable_object(PyObject* o) noexcept { return !PyShlObject_IsLoneValue(o) && PyShlObject_HasIter(o) ? 2 : -1; }
int collection_object(PyObject* o) noexcept {
    return !PyShlObject_IsLoneValue(o) && PyShlObject_HasLength(o) && PyShlObject_HasIter(o) ? 2 : -1;
}
int list_object(PyObject* o) noexcept {
    if (PyList_Check(o)) return 2;
    if (PyShlObject_IsLoneValue(o)) return -1;
    return PySequence_Check(o) && PyShlObject_HasLength(o) ? 3 : -1;
}

int convert(const CollectionConverter& c, PyObject* o, VariantArg* out) noexcept {
    out->kind = kHandleReference;
    out->value = nullptr;
    if (o == Py_None) return 1;
    int32_t kind = kHandleReference;
    bool own = c.by_handle ? PyObject_TypeCheck(o, c.type)
                           : Py_TYPE(o) == c.type || (fn_is_this_module_clr_instance(o, &kind) &&
                                                      fn_contains_additional_ifc_markattr(o, c.type));
    if (own) {
        out->kind = kind;
        out->value = clr_handle(o);
        return 1;
    }
    VariantArg wrapper = {kHandleReference, nullptr};
    bool is_wrapper = c.by_handle ? fn_conv_py_obj_to_clr_refobj_not_null_handle(o, &wrapper.value) == 1
                                  : fn_conv_py_obj_to_clr_gen_not_null_handle(o, &wrapper) == 1;
    if (is_wrapper) {
        if (c.invalidate()) return 0;
        int32_t r = c.by_handle ? c.is_assignable_handle(wrapper.value) : c.is_assignable_value(&wrapper);
        if (PyErr_Occurred()) return 0;
        if (r) {
            *out = wrapper;
            return 1;
        }
    } else {
        int python_kind = c.python_kind(o);
        if (python_kind >= 0) {
            out->kind = python_kind;
            out->value = o;
            return 1;
        }
    }
    PyErr_Format(PyExc_TypeError, c.refusal, Py_TYPE(o)->tp_name);
    return 0;
}

#define ORVANE_VALUE_CONVERTER(name, type, check, Host, python_kind, refusal) \
    const CollectionConverter name = {type, false, check, Host::btp_IsAssignable, nullptr, python_kind, refusal};
#define ORVANE_HANDLE_CONVERTER(name, type, check, Host, refusal) \
    const CollectionConverter name = {type, true, check, nullptr, Host::btp_IsAssignable, list_object, refusal};

ORVANE_VALUE_CONVERTER(kDisposable, &wrpPye_tyds_IDisposableWrapper, wrpPye_uafn_idisposable_invalidate,
                       PyHost_ph_Disposable, no_python_object, "can't build IDisposable value from '%s'")
ORVANE_VALUE_CONVERTER(kIter, &wrpPye_tyds_IterWrapper, wrpPye_uafn_iter_invalidate, PyHost_ph_Iter, iterator_object,
                       "can't build IEnumerator value from '%s'")
ORVANE_VALUE_CONVERTER(kIterable, &wrpPye_tyds_IterableWrapper, wrpPye_uafn_iterable_invalidate, PyHost_ph_Iterable,
                       iterable_object, "can't build IEnumerable value from '%s'")
ORVANE_VALUE_CONVERTER(kICol, &wrpPye_tyds_IColWrapper, wrpPye_uafn_icol_invalidate, PyHost_ph_ICol, collection_object,
                       "can't build List value from '%s'")
ORVANE_VALUE_CONVERTER(kIList, &wrpPye_tyds_IListWrapper, wrpPye_uafn_ilist_invalidate, PyHost_ph_IList, list_object,
                       "can't build List value from '%s'")
ORVANE_HANDLE_CONVERTER(kArray, &wrpPye_tyds_ArrayWrapper, wrpPye_uafn_array_invalidate, PyHost_ph_Array,
                        "can't build Array value from '%s'")
ORVANE_HANDLE_CONVERTER(kArrList, &wrpPye_tyds_ArrListWrapper, wrpPye_uafn_arrlist_invalidate, PyHost_ph_ArrList,
                        "can't build ArrayList value from '%s'")
ORVANE_HANDLE_CONVERTER(kColBase, &wrpPye_tyds_ColBaseWrapper, wrpPye_uafn_colbase_invalidate, PyHost_ph_ColBase,
                        "can't build CollectionBase value from '%s'")
ORVANE_HANDLE_CONVERTER(kRoColBase, &wrpPye_tyds_RoColBaseWrapper, wrpPye_uafn_rocolbase_invalidate,
                        PyHost_ph_RoColBase, "can't build ReadOnlyCollectionBase value from '%s'")

#undef ORVANE_VALUE_CONVERTER
#undef ORVANE_HANDLE_CONVERTER

}  // namespace

int wrpPye_conv_py_to_clr_idisposable(PyObject* o, VariantArg* out) noexcept { return convert(kDisposable, o, out); }
int wrpPye_conv_py_to_clr_iter(PyObject* o, VariantArg* out) noexcept { return convert(kIter, o, out); }
int wrpPye_conv_py_to_clr_iterable(PyObject* o, VariantArg* out) noexcept { return convert(kIterable, o, out); }
int wrpPye_conv_py_to_clr_icollection(PyObject* o, VariantArg* out) noexcept { return convert(kICol, o, out); }
int wrpPye_conv_py_to_clr_ilist(PyObject* o, VariantArg* out) noexcept { return convert(kIList, o, out); }
int wrpPye_conv_py_to_clr_array(PyObject* o, VariantArg* out) noexcept { return convert(kArray, o, out); }
int wrpPye_conv_py_to_clr_arrlist(PyObject* o, VariantArg* out) noexcept { return convert(kArrList, o, out); }
int wrpPye_conv_py_to_clr_colbase(PyObject* o, VariantArg* out) noexcept { return convert(kColBase, o, out); }
int wrpPye_conv_py_to_clr_rocolbase(PyObject* o, VariantArg* out) noexcept { return convert(kRoColBase, o, out); }

}  // namespace orvane

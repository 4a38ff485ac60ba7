// The slots that every wrapper type shares; the struct variants differ only in the .NET service.
#include "startup/interop_services.h"
#include "startup/startup.h"
#include "runtime/clr_object.h"

namespace orvane {

namespace {

// The object services that one wrapper kind uses.
struct KindServices {
    int32_t (ObjectHost::*to_string)(void*, PyObject**) const;
    int32_t (ObjectHost::*hash)(void*) const;
    bool (ObjectHost::*equals)(void*, const VariantArg*) const;
};

constexpr KindServices kReferenceServices = {&ObjectHost::to_string_of_obj, &ObjectHost::get_hash_code_of_obj,
                                             &ObjectHost::equals_of_obj};
constexpr KindServices kStructServices = {&ObjectHost::to_string_of_stc, &ObjectHost::get_hash_code_of_stc,
                                          &ObjectHost::equals_of_stc};

Py_hash_t hash_of(PyObject* self, const KindServices& s) noexcept {
    if (fn_lacks_clr_handle(self)) return -1;
    Py_hash_t h = (ObjectHost::get_instance().*s.hash)(clr_handle(self));  // 32-bit, sign-extended
    if (PyErr_Occurred()) return -1;
    return h == -1 ? -2 : h;
}

PyObject* compare(PyObject* self, PyObject* other, int op, const KindServices& s) noexcept {
    if (op != Py_EQ && op != Py_NE) Py_RETURN_NOTIMPLEMENTED;
    if (other == self) return PyBool_FromLong(op == Py_EQ);
    VariantArg arg = {};
    if (!fn_conv_py_obj_to_clr_gen_handle(other, &arg)) Py_RETURN_NOTIMPLEMENTED;
    if (fn_lacks_clr_handle(self)) return nullptr;
    bool equal = (ObjectHost::get_instance().*s.equals)(clr_handle(self), &arg);
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(equal == (op == Py_EQ));
}

PyObject* text_of(PyObject* self, const KindServices& s) noexcept {
    // repr may run while an error is being formatted; that error must survive it.
    PyObject *kept_type, *kept_value, *kept_tb;
    PyErr_Fetch(&kept_type, &kept_value, &kept_tb);
    PyObject* result = nullptr;
    if (!fn_lacks_clr_handle(self)) {
        PyObject* out = nullptr;
        if ((ObjectHost::get_instance().*s.to_string)(clr_handle(self), &out) == 1)
            result = out;
        else if (!PyErr_Occurred())
            result = PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name, self);
    }
    if (kept_type) {
        if (PyErr_Occurred()) PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
        PyErr_Restore(kept_type, kept_value, kept_tb);
    }
    return result;
}

}  // namespace

Py_hash_t wrapClrObject_hash(PyObject* self) noexcept { return hash_of(self, kReferenceServices); }

Py_hash_t wrapClrStruct_hash(PyObject* self) noexcept { return hash_of(self, kStructServices); }

PyObject* wrapClrObject_tp_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    return compare(self, other, op, kReferenceServices);
}

PyObject* wrapClrStruct_tp_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    return compare(self, other, op, kStructServices);
}

PyObject* wrapClrObject_str(PyObject* self) noexcept { return text_of(self, kReferenceServices); }

PyObject* wrapClrStruct_str(PyObject* self) noexcept { return text_of(self, kStructServices); }

int wrapClrObject_tp_init_fault(PyObject*, PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_TypeError, "type has no available constructor");
    return -1;
}

bool raise_lacks_clr_handle(PyObject* self) noexcept {
    PyErr_Format(PyExc_ValueError, "'%.100s' object has no .NET instance", Py_TYPE(self)->tp_name);
    return true;
}

PyObject* wrapClrObject_get_type(PyObject* self, PyObject*) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    void* type = nullptr;
    if (!ObjectHost::get_instance().get_obj_type(clr_handle(self), &type) && PyErr_Occurred()) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

}  // namespace orvane

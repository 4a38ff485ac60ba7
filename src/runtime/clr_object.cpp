#include "runtime/clr_object.h"

#include <cstdarg>

#include "startup/interop_services.h"
#include "startup/startup.h"

namespace orvane {

void wrapClrObject_tp_dealloc(PyObject* self) noexcept {
    PyClrObject* o = reinterpret_cast<PyClrObject*>(self);
    if (o->handle) {
        ExchangeHost::get_instance().free_instance(o->handle);
        o->handle = nullptr;
    }
    Py_TYPE(self)->tp_free(self);
}

void wrapClrStruct_tp_dealloc(PyObject* self) noexcept {
    PyClrObject* o = reinterpret_cast<PyClrObject*>(self);
    if (o->handle) {
        ExchangeHost::get_instance().free_struct(o->handle);
        o->handle = nullptr;
    }
    Py_TYPE(self)->tp_free(self);
}

// ---- marks -----------------------------------------------------------------------------------

namespace {

bool set_mark(PyTypeObject* type, PyObject* key, PyObject* value) noexcept {
    return PyDict_SetItem(type->tp_dict, key, value) == 0;
}

// A new set of the count interface types, or null with the error set.
PyObject* interface_set(int count, PyTypeObject* const* interfaces) noexcept {
    PyObject* set = PySet_New(nullptr);
    for (int i = 0; set && i < count; ++i)
        if (PySet_Add(set, reinterpret_cast<PyObject*>(interfaces[i])) < 0) Py_CLEAR(set);
    return set;
}

bool set_interfaces(PyTypeObject* type, PyObject* key, int count, va_list args) noexcept {
    PyObject* set = PySet_New(nullptr);
    bool ok = set != nullptr;
    for (int i = 0; ok && i < count; ++i)
        ok = PySet_Add(set, reinterpret_cast<PyObject*>(va_arg(args, PyTypeObject*))) == 0;
    ok = ok && set_mark(type, key, set);
    Py_XDECREF(set);
    return ok;
}

// The type's own "_orvane_clr_host" entry (bases are not walked), borrowed; null when absent.
PyObject* host_mark(PyObject* object) noexcept {
    PyObject* dict = Py_TYPE(object)->tp_dict;
    return dict ? PyDict_GetItemWithError(dict, PyWrpIdMarkattr_OrvaneClrHost) : nullptr;
}

bool set_contains(PyObject* set, PyTypeObject* ifc) noexcept {
    if (!set || !PySet_Check(set)) return false;  // a set or a subclass of set
    int r = PySet_Contains(set, reinterpret_cast<PyObject*>(ifc));
    if (r < 0) {
        PyErr_Clear();
        return false;
    }
    return r == 1;
}

}  // namespace

int set_interface_marks(PyTypeObject* type, int count, PyTypeObject* const* interfaces) noexcept {
    PyObject* set = interface_set(count, interfaces);
    int code = !set || !set_mark(type, PyWrpIdMarkattr_AdditionalInterfaces, set) ? -1017
               : !set_mark(type, PyWrpIdMarkattr_ImplicitInterfaces, set)         ? -1018
                                                                                   : 0;
    Py_XDECREF(set);
    return code;
}

bool fn_set_obj_type_host_markattr(PyTypeObject* type) noexcept {
    return set_mark(type, PyWrpIdMarkattr_OrvaneClrHost, Py_None);
}

bool fn_set_stc_type_host_markattr(PyTypeObject* type) noexcept {
    return set_mark(type, PyWrpIdMarkattr_OrvaneClrHost, Py_Ellipsis);
}

bool fn_set_castable_type_markattr(PyTypeObject* type, PyObject* value) noexcept {
    return set_mark(type, PyWrpIdMarkattr_OrvaneClrCastableObj, value);
}

bool fn_set_additional_ifcs_markattr(PyTypeObject* type, int count, ...) noexcept {
    va_list args;
    va_start(args, count);
    bool ok = set_interfaces(type, PyWrpIdMarkattr_AdditionalInterfaces, count, args);
    va_end(args);
    return ok;
}

bool fn_set_implicit_ifcs_markattr(PyTypeObject* type, int count, ...) noexcept {
    va_list args;
    va_start(args, count);
    bool ok = set_interfaces(type, PyWrpIdMarkattr_ImplicitInterfaces, count, args);
    va_end(args);
    return ok;
}

bool fn_is_refobj_has_host_markattr(PyObject* object) noexcept { return host_mark(object) == Py_None; }

bool fn_is_instance_has_host_markattr(PyObject* object, int32_t* kind) noexcept {
    PyObject* mark = host_mark(object);
    if (mark == Py_None) {
        *kind = kHandleReference;
        return true;
    }
    if (mark == Py_Ellipsis) {
        *kind = kHandleStruct;
        return true;
    }
    return false;
}

bool fn_contains_additional_ifc_markattr(PyObject* object, PyTypeObject* ifc) noexcept {
    PyObject* dict = Py_TYPE(object)->tp_dict;
    return dict && set_contains(PyDict_GetItemWithError(dict, PyWrpIdMarkattr_AdditionalInterfaces), ifc);
}

bool fn_contains_implicit_ifc_markattr(PyTypeObject* type, PyTypeObject* ifc) noexcept {
    return type->tp_dict && set_contains(PyDict_GetItemWithError(type->tp_dict, PyWrpIdMarkattr_ImplicitInterfaces), ifc);
}

bool fn_is_this_module_clr_object(PyObject* object) noexcept {
    return Py_TYPE(object)->tp_dealloc == wrapClrObject_tp_dealloc;
}

bool fn_is_this_module_clr_instance(PyObject* object, int32_t* kind) noexcept {
    destructor d = Py_TYPE(object)->tp_dealloc;
    if (d == wrapClrObject_tp_dealloc) {
        *kind = kHandleReference;
        return true;
    }
    if (d == wrapClrStruct_tp_dealloc) {
        *kind = kHandleStruct;
        return true;
    }
    return false;
}

// ---- handle extraction -----------------------------------------------------------------------

int fn_conv_py_obj_to_clr_refobj_not_null_handle(PyObject* object, void** handle) noexcept {
    if (!fn_is_refobj_has_host_markattr(object)) return 0;
    *handle = clr_handle(object);
    return 1;
}

int fn_conv_py_obj_to_clr_gen_not_null_handle(PyObject* object, VariantArg* out) noexcept {
    int32_t kind;
    if (!fn_is_instance_has_host_markattr(object, &kind)) return 0;
    out->kind = kind;
    out->value = clr_handle(object);
    return 1;
}

int fn_conv_py_obj_to_clr_gen_handle(PyObject* object, VariantArg* out) noexcept {
    if (object == Py_None) {
        out->value = nullptr;
        return 1;
    }
    return fn_conv_py_obj_to_clr_gen_not_null_handle(object, out);
}

namespace {

// The slot a type ends with: its own, else the nearest base's (null where none has one).
template <typename Slot>
Slot inherited(const PyTypeObject* type, Slot PyTypeObject::*slot) noexcept {
    for (; type; type = type->tp_base)
        if (type->*slot) return type->*slot;
    return nullptr;
}

// Before a type is readied, each slot it has as its base has it is cleared, so that readying
// inherits it: a slot of the type's own has a wrapper of its own in its dictionary (a bound class
// derived from another has some ten), while an inherited one is found on the base, the same
// function either way. tp_new stays: each type's own makes its objects, and readying gives it its
// own __new__.
void clear_inherited_slots(PyTypeObject* type) noexcept {
    const PyTypeObject* base = type->tp_base;
    if (!base) return;
    auto clear = [type, base](auto PyTypeObject::*slot) {
        if (type->*slot && type->*slot == inherited(base, slot)) type->*slot = nullptr;
    };
    // Comparison and hash are inherited together or not at all.
    if (type->tp_hash == inherited(base, &PyTypeObject::tp_hash) &&
        type->tp_richcompare == inherited(base, &PyTypeObject::tp_richcompare)) {
        type->tp_hash = nullptr;
        type->tp_richcompare = nullptr;
    }
    clear(&PyTypeObject::tp_repr);
    clear(&PyTypeObject::tp_init);
    clear(&PyTypeObject::tp_iter);
    clear(&PyTypeObject::tp_iternext);
    clear(&PyTypeObject::tp_as_sequence);
    clear(&PyTypeObject::tp_as_mapping);
}

}  // namespace

int ready_wrapper_type(PyTypeObject* type) noexcept {
    if (type->tp_flags & Py_TPFLAGS_READY) return 0;
    clear_inherited_slots(type);
    return PyType_Ready(type);
}

}  // namespace orvane

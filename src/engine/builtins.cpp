// Built-ins of classes, interfaces and static classes, and the class and interface converters.
#include "engine/call_frame.h"

namespace orvane {
namespace engine {

using namespace detail;

// ---- built-ins ------------------------------------------------------------------------------

PyObject* detail::cast_result(int32_t code, PyObject* obj) noexcept {
    PyObject* r = PyShCastOpResult_New(code, obj);
    Py_XDECREF(obj);
    return r;
}

namespace {

PyObject* wrap_cast(const TypeSpec& desc, int32_t code, void* handle) noexcept {
    if (PyErr_Occurred()) return nullptr;  // -1 and the .NET error; an error under any code fails too
    if (code == 0) return cast_result(0, nullptr);
    PyObject* obj = desc.kind == Kind::Interface ? fn_conv_clr_clsobj_to_py_clsobj(handle, desc.type)
                                                 : conv_clr_to_py_class(desc, handle);
    if (!obj) return PyErr_Occurred() ? nullptr : cast_result(code, nullptr);
    return cast_result(code, obj);
}

}  // namespace

PyObject* builtin_cast_from_stub() noexcept { return cast_result(0, nullptr); }

PyObject* builtin_cast_from(const TypeSpec& desc, PyObject* self, PyObject* type) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    void* type_handle = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_C08ECFAB_Type(type, &type_handle)) {
        PyErr_Format(PyExc_TypeError, "_cast_from() expects a .Net Type argument, got a %.100s object",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    void* out = nullptr;
    int32_t code = host_of(desc).fn<int32_t (*)(void*, void*, void**)>(desc.builtins.cast_from)(clr_handle(self),
                                                                                                type_handle, &out);
    if (PyErr_Occurred()) return nullptr;  // -1 and the .NET error; an error under any code fails too
    if (code == 0) return cast_result(0, nullptr);
    PyObject* obj = wrpPyl_convcaps_clr_to_py_359C4ED8_Object(out);
    if (!obj) return nullptr;
    return cast_result(code, obj);
}

PyObject* builtin_type_of(const TypeSpec& desc) noexcept {
    if (raise_if_unusable(desc)) return nullptr;
    void* type = nullptr;
    int32_t status = host_of(desc).fn<int32_t (*)(void**)>(desc.builtins.type_of)(&type);
    if (delegate_failed(host_of(desc), desc.builtins.type_of, status)) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

PyObject* builtin_cast_to(const TypeSpec& desc, PyObject* value) noexcept {
    if (desc.kind == Kind::Static) return cast_result(0, nullptr);
    if (raise_if_unusable(desc)) return nullptr;
    VariantArg v{0, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_handle(value, &v)) return cast_result(0, nullptr);
    void* out = nullptr;
    int32_t code = host_of(desc).fn<int32_t (*)(const VariantArg*, void**)>(desc.builtins.cast_to)(&v, &out);
    return wrap_cast(desc, code, out);
}

PyObject* builtin_cast_as(const TypeSpec& desc, PyObject* value) noexcept {
    if (desc.kind == Kind::Static) return cast_result(0, nullptr);
    if (raise_if_unusable(desc)) return nullptr;
    void* out = nullptr;
    int32_t code;
    if (desc.kind == Kind::Interface) {
        VariantArg v{0, nullptr};
        if (!fn_conv_py_obj_to_clr_gen_not_null_handle(value, &v)) return cast_result(0, nullptr);
        code = host_of(desc).fn<int32_t (*)(const VariantArg*, void**)>(desc.builtins.cast_as)(&v, &out);
    } else {
        void* h = nullptr;
        if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(value, &h)) return cast_result(0, nullptr);
        code = host_of(desc).fn<int32_t (*)(void*, void**)>(desc.builtins.cast_as)(h, &out);
    }
    return wrap_cast(desc, code, out);
}

PyObject* builtin_is_assignable(const TypeSpec& desc, PyObject* value) noexcept {
    if (desc.kind == Kind::Static) Py_RETURN_FALSE;
    if (raise_if_unusable(desc)) return nullptr;
    int32_t r;
    if (desc.kind == Kind::Interface) {
        VariantArg v{0, nullptr};
        if (!fn_conv_py_obj_to_clr_gen_not_null_handle(value, &v)) Py_RETURN_FALSE;
        r = host_of(desc).fn<int32_t (*)(const VariantArg*)>(desc.builtins.is_assignable)(&v);
    } else {
        void* h = nullptr;
        if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(value, &h)) Py_RETURN_FALSE;
        r = host_of(desc).fn<int32_t (*)(void*)>(desc.builtins.is_assignable)(h);
    }
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(r != 0);
}

PyObject* builtin_reinterpret_obj(const TypeSpec& desc, PyObject* value) noexcept {
    if (desc.kind != Kind::Class) {
        PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'", Py_TYPE(value)->tp_name,
                     desc.type->tp_name);
        return nullptr;
    }
    if (raise_if_unusable(desc)) return nullptr;
    void* h = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_359C4ED8_Object(value, &h)) {
        PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                     Py_TYPE(value)->tp_name);
        return nullptr;
    }
    void* out = nullptr;
    int32_t status = host_of(desc).fn<int32_t (*)(void*, void**)>(desc.builtins.reinterpret_obj)(h, &out);
    if (delegate_failed(host_of(desc), desc.builtins.reinterpret_obj, status)) return nullptr;
    return conv_clr_to_py_class(desc, out);
}

// ---- converters -----------------------------------------------------------------------------

int conv_py_to_clr_class(const TypeSpec& desc, PyObject* object, void** handle) noexcept {
    if (object == Py_None) {
        *handle = nullptr;
        return 1;
    }
    if (Py_TYPE(object) == desc.type || PyType_IsSubtype(Py_TYPE(object), desc.type)) {
        if (fn_lacks_clr_handle(object)) return 0;  // never passed on as nothing
        *handle = clr_handle(object);
        return 1;
    }
    void* h = nullptr;
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(object, &h)) {
        if (raise_if_unusable(desc)) return 0;
        int32_t ok = host_of(desc).fn<int32_t (*)(void*)>(desc.builtins.is_assignable)(h);
        if (PyErr_Occurred()) return 0;
        if (ok) {
            *handle = h;
            return 1;
        }
    }
    PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", desc.name, Py_TYPE(object)->tp_name);
    return 0;
}

// What the class's own tp_new does for no arguments (the validity check, then an instance of the
// type's allocation), without the argument tuple and the slot's two calls: every class result and
// collection item crosses here. A type found usable stays so, and the last one found (under the GIL)
// is not asked again: the items of a collection are of one type.
PyObject* conv_clr_to_py_class(const TypeSpec& desc, void* handle) noexcept {
    static const TypeSpec* usable = nullptr;
    if (!handle) Py_RETURN_NONE;
    PyObject* o = nullptr;
    if (&desc == usable || !raise_if_unusable(desc)) {
        usable = &desc;
        o = desc.type->tp_alloc(desc.type, 0);
    }
    if (!o) {
        ExchangeHost::get_instance().free_instance(handle);
        return nullptr;
    }
    reinterpret_cast<PyClrObject*>(o)->handle = handle;
    return o;
}

int conv_py_to_clr_interface(const TypeSpec& desc, PyObject* object, VariantArg* out) noexcept {
    if (object == Py_None) {
        *out = {kHandleReference, nullptr};
        return 1;
    }
    int32_t kind;
    if (Py_TYPE(object) == desc.type ||
        (fn_is_this_module_clr_instance(object, &kind) && fn_contains_additional_ifc_markattr(object, desc.type))) {
        if (fn_lacks_clr_handle(object)) return 0;
        *out = {kHandleReference, clr_handle(object)};
        return 1;
    }
    VariantArg v{0, nullptr};
    if (fn_conv_py_obj_to_clr_gen_not_null_handle(object, &v)) {
        if (raise_if_unusable(desc)) return 0;
        int32_t ok = host_of(desc).fn<int32_t (*)(const VariantArg*)>(desc.builtins.is_assignable)(&v);
        if (PyErr_Occurred()) return 0;
        if (ok) {
            *out = v;
            return 1;
        }
    }
    PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", desc.name, Py_TYPE(object)->tp_name);
    return 0;
}

PyObject* conv_clr_to_py_interface(const TypeSpec& desc, const PyObjectOutArg* out) noexcept {
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(out, desc.type);
}

}  // namespace engine
}  // namespace orvane

// Enumerations: the class builder, the eight built-ins and the two converters.
#include "call_frame.h"

#include <climits>
#include <cstring>

namespace orvane {
namespace engine {

using namespace detail;

// ---- enumerations ---------------------------------------------------------------------------

PyObject* build_enum(const EnumSpec& desc, PyMethodDef* builtins) noexcept {
#if PY_VERSION_HEX < 0x03060000
    // enum.IntFlag came with 3.6: before it, flag enumerations are plain integer enumerations.
    PyObject* base = PyShImport_ImportType("enum", PyWrpIdTypeName_IntEnum);
#else
    PyObject* base = PyShImport_ImportType("enum", desc.flag ? PyWrpIdTypeName_IntFlag : PyWrpIdTypeName_IntEnum);
#endif
    if (!base) return nullptr;
    PyObject* members = PyTuple_New(desc.count);
    if (!members) {
        Py_DECREF(base);
        return nullptr;
    }
    for (uint16_t i = 0; i < desc.count; ++i) {
        PyObject* pair = Py_BuildValue("(NN)", PyUnicode_FromString(desc.member_names[i]),
                                       PyLong_FromLong(desc.member_values[i]));
        if (!pair) {
            Py_DECREF(members);
            Py_DECREF(base);
            return nullptr;
        }
        PyTuple_SET_ITEM(members, i, pair);
    }
    PyObject* cls = PyObject_CallFunction(base, "sO", desc.name, members);
    Py_DECREF(members);
    Py_DECREF(base);
    if (!cls) return nullptr;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
    // The functional form cannot tell which module it was called for: the class names it here.
    const char* dot = std::strrchr(desc.tp_name, '.');
    PyObject* module_name = dot ? PyUnicode_FromStringAndSize(desc.tp_name, dot - desc.tp_name) : nullptr;
    int named = module_name ? PyObject_SetAttrString(cls, "__module__", module_name) : -1;
    Py_XDECREF(module_name);
    if (named < 0) {
        Py_DECREF(cls);
        return nullptr;
    }
    if (!fn_set_castable_type_markattr(type, Py_Ellipsis)) {
        PyShlErr_TypeInitializationInternalError(-1021, desc.tp_name);
        Py_DECREF(cls);
        return nullptr;
    }
    // The built-ins live in the class dictionary: static ones answer on the class, the others on
    // a member.
    for (PyMethodDef* def = builtins; def && def->ml_name; ++def) {
        PyObject* descr = (def->ml_flags & METH_STATIC) ? PyShDescr_NewStaticMethod(type, def)
                                                         : PyShDescr_NewInstanceMethod(type, def);
        if (!descr) {
            Py_DECREF(cls);
            return nullptr;
        }
        // The enumeration machinery forbids setting attributes through the class: the dictionary
        // takes them directly.
        int r = PyDict_SetItemString(type->tp_dict, def->ml_name, descr);
        Py_DECREF(descr);
        if (r < 0) {
            PyShlErr_TypeInitializationInternalError(-1020, desc.tp_name, def->ml_name);
            Py_DECREF(cls);
            return nullptr;
        }
    }
    PyType_Modified(type);
    // The converters keep the class alive themselves: the module attribute may go away.
    Py_INCREF(cls);
    *desc.type = cls;
    // Results look their member up here before asking the class (whose call is slow).
    PyObject* map = PyObject_GetAttrString(cls, "_value2member_map_");
    if (map && PyDict_Check(map))
        *desc.value_map = map;
    else
        Py_XDECREF(map);
    PyErr_Clear();
    return cls;
}

namespace {

HostClass& enum_host(const EnumSpec& desc) { return *desc.host_instance(); }

int enum_raise_if_unusable(const EnumSpec& desc) noexcept { return raise_if_not_valid(desc.state); }

// (code, member) from a cast delegate's code and 32-bit value.
PyObject* enum_cast_result(const EnumSpec& desc, int32_t code, int32_t value) noexcept {
    if (code == -1 && PyErr_Occurred()) return nullptr;
    if (code == 0) return cast_result(0, nullptr);
    PyObject* member = conv_clr_to_py_enum(desc, value);
    if (!member) return PyErr_Occurred() ? nullptr : cast_result(code, nullptr);
    return cast_result(code, member);
}

// The member's 32-bit value; false with the error set.
bool member_value(PyObject* member, int32_t* out) noexcept {
    long v = PyLong_AsLong(member);
    if (v == -1 && PyErr_Occurred()) return false;
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value does not fit a 32-bit enumeration");
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

PyObject* enum_type_of(const EnumSpec& desc) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    void* type = nullptr;
    int32_t status = enum_host(desc).fn<int32_t (*)(void**)>(kEnumTypeOf)(&type);
    if (delegate_failed(enum_host(desc), kEnumTypeOf, status)) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

PyObject* enum_cast_to(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    VariantArg v{0, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_handle(value, &v)) return cast_result(0, nullptr);
    int32_t out = 0;
    int32_t code = enum_host(desc).fn<int32_t (*)(const VariantArg*, int32_t*)>(kEnumCastTo)(&v, &out);
    return enum_cast_result(desc, code, out);
}

PyObject* enum_cast_as(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    void* h = nullptr;
    if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(value, &h)) return cast_result(0, nullptr);
    int32_t out = 0;
    int32_t code = enum_host(desc).fn<int32_t (*)(void*, int32_t*)>(kEnumCastAs)(h, &out);
    return enum_cast_result(desc, code, out);
}

PyObject* enum_reinterpret_obj(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    void* h = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_359C4ED8_Object(value, &h)) {
        PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                     Py_TYPE(value)->tp_name);
        return nullptr;
    }
    int32_t out = 0;
    int32_t status = enum_host(desc).fn<int32_t (*)(void*, int32_t*)>(kEnumReInterpretObj)(h, &out);
    if (delegate_failed(enum_host(desc), kEnumReInterpretObj, status)) return nullptr;
    return conv_clr_to_py_enum(desc, out);
}

PyObject* enum_is_assignable(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    void* h = nullptr;
    if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(value, &h)) Py_RETURN_FALSE;
    int32_t r = enum_host(desc).fn<int32_t (*)(void*)>(kEnumIsAssignable)(h);
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(r != 0);
}

PyObject* enum_as_uni_enum(const EnumSpec& desc, PyObject* member) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    int32_t value;
    if (!member_value(member, &value)) return nullptr;
    void* h = nullptr;
    int32_t status = enum_host(desc).fn<int32_t (*)(int32_t, void**)>(kEnumAsUniEnum)(value, &h);
    if (delegate_failed(enum_host(desc), kEnumAsUniEnum, status)) return nullptr;
    return wrpPyl_convcaps_clr_to_py_738AFABA_Enum(h);
}

PyObject* enum_get_type(const EnumSpec& desc, PyObject* member) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    int32_t value;
    if (!member_value(member, &value)) return nullptr;
    void* h = nullptr;
    int32_t status = enum_host(desc).fn<int32_t (*)(int32_t, void**)>(kEnumGetType)(value, &h);
    if (delegate_failed(enum_host(desc), kEnumGetType, status)) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(h);
}

int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, int32_t* out) noexcept {
    PyTypeObject* cls = reinterpret_cast<PyTypeObject*>(*desc.type);
    if (!cls || (Py_TYPE(object) != cls && !PyType_IsSubtype(Py_TYPE(object), cls))) {
        PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", desc.name, Py_TYPE(object)->tp_name);
        return 0;
    }
    long v = PyLong_AsLong(object);
    if (v == -1 && PyErr_Occurred()) return 0;
    if (v < INT32_MIN || v > INT32_MAX) {  // never narrowed
        PyErr_Format(PyExc_OverflowError, v < 0 ? "%s too small to convert to '%s'" : "%s too big to convert to '%s'",
                     "value", desc.name);
        return 0;
    }
    *out = static_cast<int32_t>(v);
    return 1;
}

PyObject* conv_clr_to_py_enum(const EnumSpec& desc, int32_t value) noexcept {
    PyObject* v = PyLong_FromLong(value);
    if (!v) return nullptr;
    if (*desc.value_map) {
        PyObject* found = PyDict_GetItemWithError(*desc.value_map, v);
        if (found) {
            Py_DECREF(v);
            Py_INCREF(found);
            return found;
        }
        if (PyErr_Occurred()) {
            Py_DECREF(v);
            return nullptr;
        }
    }
    PyObject* member = PyObject_CallFunctionObjArgs(*desc.type, v, nullptr);
    Py_DECREF(v);
    return member;
}

}  // namespace engine
}  // namespace orvane

// Enumerations: the class builder, the eight built-ins and the two converters.
#include "engine/call_frame.h"

#include <climits>
#include <cstring>

namespace orvane {
namespace engine {

using namespace detail;

// ---- enumerations ---------------------------------------------------------------------------

namespace {

// The members as (name, value) pairs in .NET order; NULL with the error set.
PyObject* member_pairs(const EnumSpec& desc) noexcept {
    PyObject* members = PyTuple_New(desc.count);
    for (uint16_t i = 0; members && i < desc.count; ++i) {
        PyObject* pair = Py_BuildValue("(NN)", PyUnicode_FromString(desc.member_names[i]),
                                       PyLong_FromLongLong(desc.member_values[i]));
        if (!pair) Py_CLEAR(members);
        else PyTuple_SET_ITEM(members, i, pair);
    }
    return members;
}

// The class as base(name, members) makes it; the module name is set on it afterwards.
PyObject* functional_enum(PyObject* base, const EnumSpec& desc) noexcept {
    PyObject* members = member_pairs(desc);
    if (!members) return nullptr;
    PyObject* cls = PyObject_CallFunction(base, "sO", desc.name, members);
    Py_DECREF(members);
    return cls;
}

#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
// 3.11's enumeration module builds the class that its functional form makes, member for member, from
// a plain class body in less than half the time (its own enumerations are built so); the functional
// form's class has no docstring. Only the module's own bases take this way: any other is called.
bool is_enum_module_base(PyObject* base) noexcept {
    PyObject* module = PyObject_GetAttr(base, PyWrpIdType_Module);
    bool own = module && PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "enum") == 0;
    Py_XDECREF(module);
    PyErr_Clear();
    return own;
}

PyObject* simple_enum(PyObject* base, const EnumSpec& desc, PyObject* module_name) noexcept {
    PyObject* body = PyDict_New();
    bool ok = body && PyDict_SetItem(body, PyWrpIdType_Module, module_name) == 0;
    for (uint16_t i = 0; ok && i < desc.count; ++i) {
        PyObject* value = PyLong_FromLongLong(desc.member_values[i]);
        ok = value && PyDict_SetItemString(body, desc.member_names[i], value) == 0;
        Py_XDECREF(value);
    }
    PyObject* plain = ok ? PyObject_CallFunction(reinterpret_cast<PyObject*>(&PyType_Type), "s()O", desc.name, body)
                         : nullptr;
    Py_XDECREF(body);
    PyObject* convert = plain ? PyShImport_ImportType("enum", PyWrpIdEnum_SimpleEnum) : nullptr;
    PyObject* decorator = convert ? PyObject_CallOneArg(convert, base) : nullptr;
    PyObject* cls = decorator ? PyObject_CallOneArg(decorator, plain) : nullptr;
    Py_XDECREF(convert);
    Py_XDECREF(decorator);
    Py_XDECREF(plain);
    if (cls && PyDict_SetItem(reinterpret_cast<PyTypeObject*>(cls)->tp_dict, PyWrpIdType_Doc, Py_None) < 0)
        Py_CLEAR(cls);
    return cls;
}
#endif

// The enumeration class of desc on base, in the module named module_name.
PyObject* make_enum_class(PyObject* base, const EnumSpec& desc, PyObject* module_name) noexcept {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    if (is_enum_module_base(base)) return simple_enum(base, desc, module_name);
#endif
    PyObject* cls = functional_enum(base, desc);
    // The functional form cannot tell which module it was called for: the class names it here.
    if (cls && PyObject_SetAttr(cls, PyWrpIdType_Module, module_name) < 0) Py_CLEAR(cls);
    return cls;
}

}  // namespace

PyObject* build_enum(const EnumSpec& desc, PyMethodDef* builtins) noexcept {
#if PY_VERSION_HEX < 0x03060000
    // enum.IntFlag came with 3.6: before it, flag enumerations are plain integer enumerations.
    PyObject* base = PyShImport_ImportType("enum", PyWrpIdTypeName_IntEnum);
#else
    PyObject* base = PyShImport_ImportType("enum", desc.flag ? PyWrpIdTypeName_IntFlag : PyWrpIdTypeName_IntEnum);
#endif
    if (!base) return nullptr;
    const char* dot = std::strrchr(desc.tp_name, '.');
    PyObject* module_name = dot ? PyUnicode_FromStringAndSize(desc.tp_name, dot - desc.tp_name) : nullptr;
    PyObject* cls = module_name ? make_enum_class(base, desc, module_name) : nullptr;
    Py_XDECREF(module_name);
    Py_DECREF(base);
    if (!cls) return nullptr;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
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

const char* width_name(EnumWidth w) {
    switch (w) {
        case EnumWidth::UInt8: return "unsigned 8-bit";
        case EnumWidth::Int32: return "32-bit";
        case EnumWidth::Int64: return "64-bit";
    }
    return "?";
}

// Whether v lies within the width.
bool fits(EnumWidth w, long long v) {
    switch (w) {
        case EnumWidth::UInt8: return v >= 0 && v <= UINT8_MAX;
        case EnumWidth::Int32: return v >= INT32_MIN && v <= INT32_MAX;
        case EnumWidth::Int64: return true;
    }
    return false;
}

// The integer value of an int (a member), checked against the enumeration's width; false with
// OverflowError naming the enumeration (or the error of the integer conversion) set.
bool checked_value(const EnumSpec& desc, PyObject* object, int64_t* out) noexcept {
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (v == -1 && PyErr_Occurred()) return false;
    if (overflow || !fits(desc.width, v)) {
        bool small = overflow ? overflow < 0 : v < 0;
        PyErr_Format(PyExc_OverflowError, "value too %s to convert to '%s'", small ? "small" : "big", desc.name);
        return false;
    }
    *out = v;
    return true;
}

// Stores v at the enumeration's width.
NativeValue native_of(const EnumSpec& desc, int64_t v) {
    NativeValue n;
    n.u64 = 0;
    switch (desc.width) {
        case EnumWidth::UInt8: n.u8 = static_cast<uint8_t>(v); break;
        case EnumWidth::Int32: n.i32 = static_cast<int32_t>(v); break;
        case EnumWidth::Int64: n.i64 = v; break;
    }
    return n;
}

// (code, member) from a cast delegate's code and the value it wrote.
PyObject* enum_cast_result(const EnumSpec& desc, int32_t code, const NativeValue& value) noexcept {
    if (code == -1 && PyErr_Occurred()) return nullptr;
    if (code == 0) return cast_result(0, nullptr);
    PyObject* member = conv_clr_to_py_enum(desc, value);
    if (!member) return PyErr_Occurred() ? nullptr : cast_result(code, nullptr);
    return cast_result(code, member);
}

// Calls a delegate that takes a value at the enumeration's width and an out handle.
int32_t call_with_value(const EnumSpec& desc, uint16_t delegate, int64_t value, void** out) noexcept {
    const HostClass& h = enum_host(desc);
    switch (desc.width) {
        case EnumWidth::UInt8:
            return h.fn<int32_t (*)(uint8_t, void**)>(delegate)(static_cast<uint8_t>(value), out);
        case EnumWidth::Int32:
            return h.fn<int32_t (*)(int32_t, void**)>(delegate)(static_cast<int32_t>(value), out);
        case EnumWidth::Int64: return h.fn<int32_t (*)(int64_t, void**)>(delegate)(value, out);
    }
    return 0;
}

}  // namespace

int64_t enum_native_value(const EnumSpec& desc, const NativeValue& value) noexcept {
    switch (desc.width) {
        case EnumWidth::UInt8: return value.u8;
        case EnumWidth::Int32: return value.i32;
        case EnumWidth::Int64: return value.i64;
    }
    return 0;
}

// A soft result: 0 fails only with an error pending (.NET raised one); otherwise the out value,
// preset by the caller, stands.
static bool soft_failed(int32_t status) noexcept { return status == 0 && PyErr_Occurred(); }

// The delegates that hand a value back write it through a pointer of the width: the native
// value's field of that width, all of which start at its address.
PyObject* enum_type_of(const EnumSpec& desc) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    void* type = nullptr;
    int32_t status = enum_host(desc).fn<int32_t (*)(void**)>(kEnumTypeOf)(&type);
    if (soft_failed(status)) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

PyObject* enum_cast_to(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    VariantArg v{0, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_handle(value, &v)) return cast_result(0, nullptr);
    NativeValue out;
    out.u64 = 0;
    int32_t code = enum_host(desc).fn<int32_t (*)(const VariantArg*, NativeValue*)>(kEnumCastTo)(&v, &out);
    return enum_cast_result(desc, code, out);
}

PyObject* enum_cast_as(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    void* h = nullptr;
    if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(value, &h)) return cast_result(0, nullptr);
    NativeValue out;
    out.u64 = 0;
    int32_t code = enum_host(desc).fn<int32_t (*)(void*, NativeValue*)>(kEnumCastAs)(h, &out);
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
    NativeValue out;
    out.u64 = 0;
    int32_t status = enum_host(desc).fn<int32_t (*)(void*, NativeValue*)>(kEnumReInterpretObj)(h, &out);
    if (soft_failed(status)) return nullptr;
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
    int64_t value;
    if (!checked_value(desc, member, &value)) return nullptr;
    void* h = nullptr;
    int32_t status = call_with_value(desc, kEnumAsUniEnum, value, &h);
    if (soft_failed(status)) return nullptr;
    return wrpPyl_convcaps_clr_to_py_738AFABA_Enum(h);
}

PyObject* enum_get_type(const EnumSpec& desc, PyObject* member) noexcept {
    if (enum_raise_if_unusable(desc)) return nullptr;
    int64_t value;
    if (!checked_value(desc, member, &value)) return nullptr;
    void* h = nullptr;
    int32_t status = call_with_value(desc, kEnumGetType, value, &h);
    if (soft_failed(status)) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(h);
}

int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, NativeValue* out) noexcept {
    PyTypeObject* cls = reinterpret_cast<PyTypeObject*>(*desc.type);
    if (!cls || (Py_TYPE(object) != cls && !PyType_IsSubtype(Py_TYPE(object), cls))) {
        PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", desc.name, Py_TYPE(object)->tp_name);
        return 0;
    }
    int64_t v;
    if (!checked_value(desc, object, &v)) return 0;  // never narrowed
    *out = native_of(desc, v);
    return 1;
}

bool enum_fast_value(const EnumSpec& desc, PyObject* object, NativeValue* out) noexcept {
    if (!*desc.type || Py_TYPE(object) != reinterpret_cast<PyTypeObject*>(*desc.type)) return false;
    int overflow = 0;
    long long v = PyLong_AsLongLongAndOverflow(object, &overflow);
    if (v == -1 && PyErr_Occurred()) {
        PyErr_Clear();
        return false;
    }
    if (overflow || !fits(desc.width, v)) return false;
    *out = native_of(desc, v);
    return true;
}

namespace {

// The pointer forms, for converters that other units call with the width's own type.
template <typename T>
int conv_at(const EnumSpec& desc, PyObject* object, T* out, EnumWidth width) noexcept {
    if (desc.width != width) {
        PyErr_Format(PyExc_SystemError, "the %s enumeration %s converted at another width", width_name(desc.width),
                     desc.name);
        return 0;
    }
    NativeValue v;
    if (!conv_py_to_clr_enum(desc, object, &v)) return 0;
    *out = static_cast<T>(enum_native_value(desc, v));
    return 1;
}

}  // namespace

int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, uint8_t* out) noexcept {
    return conv_at(desc, object, out, EnumWidth::UInt8);
}
int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, int32_t* out) noexcept {
    return conv_at(desc, object, out, EnumWidth::Int32);
}
int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, int64_t* out) noexcept {
    return conv_at(desc, object, out, EnumWidth::Int64);
}

PyObject* conv_clr_to_py_enum(const EnumSpec& desc, int64_t value) noexcept {
    PyObject* v = PyLong_FromLongLong(value);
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

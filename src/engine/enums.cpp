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
// 3.11's enumeration module builds its own enumerations from a plain class body with its simple
// form, which makes the class that the functional form makes, member for member, in less than half
// the time (the functional form's class has no docstring). Here that construction is made in C for
// the module's integer bases: the same class, dictionary and members (but for the members' own
// attributes, see add_member_attr), without the Python-level loop (a fifth of the import was spent
// there). Any other base takes the functional form.
bool is_enum_module_base(PyObject* base) noexcept {
    PyObject* module = PyObject_GetAttr(base, PyWrpIdType_Module);
    bool own = module && PyUnicode_Check(module) && PyUnicode_CompareWithASCIIString(module, "enum") == 0;
    Py_XDECREF(module);
    PyErr_Clear();
    return own;
}

// A new reference, released at the end of its scope.
class Owned {
public:
    explicit Owned(PyObject* o = nullptr) : p_(o) {}
    Owned(const Owned&) = delete;
    Owned& operator=(const Owned&) = delete;
    ~Owned() { Py_XDECREF(p_); }
    PyObject* get() const { return p_; }
    explicit operator bool() const { return p_ != nullptr; }
    PyObject* release() {
        PyObject* r = p_;
        p_ = nullptr;
        return r;
    }

private:
    PyObject* p_;
};

PyObject* attr(PyObject* o, const char* name) noexcept { return PyObject_GetAttrString(o, name); }

// What every enumeration of one base shares, read from the enumeration module once.
struct SimpleBase {
    bool ready = false;
    bool own = false;  // the enumeration module's own base: any other is called
    bool is_flag = false;
    bool use_args = false;
    PyObject* body = nullptr;      // the class body's entries before the module's own
    PyObject* property = nullptr;  // the descriptor type that reads a member through its class
    PyObject* new_member = nullptr;
    PyObject* plain_new = nullptr;  // the plain enumeration's __new__, which every class ends with
    PyObject* fixes = nullptr;      // (name, method) pairs set on each class: its repr and friends
    PyObject* bases = nullptr;      // (base,)
    PyObject* doc = nullptr;        // the body's docstring, which the binding then takes away
    PyObject* keywords = nullptr;   // of the metaclass call: no boundary, the simple form
};

bool set_item(PyObject* dict, const char* key, PyObject* value) noexcept {
    return value && PyDict_SetItemString(dict, key, value) == 0;
}

// Fills parts for base; false with the error set (parts stays unready and is filled again next time).
bool read_base(PyObject* base, SimpleBase& parts) noexcept {
    if (!is_enum_module_base(base)) {
        parts.own = false;
        parts.ready = true;
        return true;
    }
    Owned enum_module(PyImport_ImportModule("enum"));
    if (!enum_module) return false;
    Owned flag_base(attr(enum_module.get(), "Flag")), plain_base(attr(enum_module.get(), "Enum"));
    Owned property(attr(enum_module.get(), "property"));
    Owned member_type(attr(base, "_member_type_")), use_args(attr(base, "_use_args_"));
    if (!flag_base || !plain_base || !property || !member_type || !use_args) return false;
    const int is_flag = PyObject_IsSubclass(base, flag_base.get());
    const int uses_args = PyObject_IsTrue(use_args.get());
    Owned new_member(attr(member_type.get(), "__new__")), plain_new(attr(plain_base.get(), "__new__"));
    Owned body(PyDict_New()), fixes(PyList_New(0)), bases(PyTuple_Pack(1, base));
    Owned doc(PyUnicode_FromString("An enumeration."));
    Owned keywords(Py_BuildValue("{sOsO}", "boundary", Py_None, "_simple", Py_True));
    if (is_flag < 0 || uses_args < 0 || !new_member || !plain_new || !body || !fixes || !bases || !doc || !keywords)
        return false;
    // The entries that precede the lists and maps of each class's own, then those that follow them.
    bool ok = set_item(body.get(), "_new_member_", new_member.get()) &&
              set_item(body.get(), "_use_args_", use_args.get()) &&
              set_item(body.get(), "_generate_next_value_", Owned(attr(base, "_generate_next_value_")).get()) &&
              set_item(body.get(), "_member_names_", Py_None) && set_item(body.get(), "_member_map_", Py_None) &&
              set_item(body.get(), "_value2member_map_", Py_None) &&
              set_item(body.get(), "_unhashable_values_", Py_None) &&
              set_item(body.get(), "_member_type_", member_type.get()) &&
              set_item(body.get(), "_value_repr_", Owned(attr(base, "_value_repr_")).get());
    if (ok && is_flag) {
        ok = set_item(body.get(), "_boundary_", Owned(attr(base, "_boundary_")).get()) &&
             set_item(body.get(), "_flag_mask_", Py_None) && set_item(body.get(), "_all_bits_", Py_None) &&
             set_item(body.get(), "_inverted_", Py_None);
        for (const char* op : {"__or__", "__xor__", "__and__", "__ror__", "__rxor__", "__rand__", "__invert__"})
            ok = ok && set_item(body.get(), op, Owned(attr(flag_base.get(), op)).get());
    }
    if (!ok) return false;
    // A class shows the base's own repr and friends where it would show the int's or object's; its
    // dictionary has none of them, so it finds what the base finds.
    for (const char* method : {"__repr__", "__str__", "__format__", "__reduce_ex__"}) {
        Owned own(attr(base, method)), found(attr(base, method));
        Owned object_method(attr(reinterpret_cast<PyObject*>(&PyBaseObject_Type), method));
        Owned type_method(attr(member_type.get(), method));
        if (!own || !found || !object_method || !type_method) return false;
        int shown = PyObject_RichCompareBool(found.get(), type_method.get(), Py_EQ);
        if (shown == 0) shown = PyObject_RichCompareBool(found.get(), object_method.get(), Py_EQ);
        if (shown < 0) return false;
        Owned pair(shown ? Py_BuildValue("(sO)", method, own.get()) : nullptr);
        if (shown && (!pair || PyList_Append(fixes.get(), pair.get()) < 0)) return false;
    }
    parts.is_flag = is_flag != 0;
    parts.use_args = uses_args != 0;
    Py_XSETREF(parts.body, body.release());
    Py_XSETREF(parts.property, property.release());
    Py_XSETREF(parts.new_member, new_member.release());
    Py_XSETREF(parts.plain_new, plain_new.release());
    Py_XSETREF(parts.fixes, fixes.release());
    Py_XSETREF(parts.bases, bases.release());
    Py_XSETREF(parts.doc, doc.release());
    Py_XSETREF(parts.keywords, keywords.release());
    parts.own = parts.ready = true;
    return true;
}

// An attribute set on the class as the enumeration's metaclass sets it: a member is not reassigned.
bool set_on_class(PyObject* cls, PyObject* member_map, PyObject* name, PyObject* value) noexcept {
    int has = PyDict_Contains(member_map, name);
    if (has < 0) return false;
    if (has) {
        PyErr_Format(PyExc_AttributeError, "cannot reassign member %R", name);
        return false;
    }
    return PyType_Type.tp_setattro(cls, name, value) == 0;
}

// The attribute of a member (or alias) name on the class. The simple form sets a redirect, the
// enumeration module's property, which reads the member through the class; the class-body form (the
// functional form's) sets the member itself where no base has the name, and so does this: a
// redirect costs an object of its own for every name (a quarter of a megabyte over the module tree).
bool add_member_attr(const SimpleBase& parts, PyObject* cls, PyObject* member_map, PyObject* name,
                     PyObject* member) noexcept {
    PyTypeObject* base = reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(parts.bases, 0));
    if (!_PyType_Lookup(base, name)) {
        if (PyErr_Occurred()) return false;
        return set_on_class(cls, member_map, name, member);
    }
    Owned redirect(PyObject_CallNoArgs(parts.property));
    Owned named(redirect ? PyObject_CallMethodObjArgs(redirect.get(), PyWrpIdType_SetName, cls, name, nullptr) : nullptr);
    return named && set_on_class(cls, member_map, name, redirect.get());
}

// Python's bit_length of a 64-bit value.
int bit_length(int64_t v) {
    uint64_t magnitude = v < 0 ? static_cast<uint64_t>(-(v + 1)) + 1 : static_cast<uint64_t>(v);
    return magnitude ? 64 - __builtin_clzll(magnitude) : 0;
}

PyObject* simple_enum(const SimpleBase& parts, PyObject* base, const EnumSpec& desc, PyObject* module_name) noexcept {
    Owned body(PyDict_Copy(parts.body)), member_names(PyList_New(0)), member_map(PyDict_New());
    Owned value_map(PyDict_New()), unhashable(PyList_New(0));
    if (!body || !member_names || !member_map || !value_map || !unhashable) return nullptr;
    if (!set_item(body.get(), "_member_names_", member_names.get()) ||
        !set_item(body.get(), "_member_map_", member_map.get()) ||
        !set_item(body.get(), "_value2member_map_", value_map.get()) ||
        !set_item(body.get(), "_unhashable_values_", unhashable.get()) ||
        !set_item(body.get(), "__module__", module_name) || !set_item(body.get(), "__doc__", parts.doc))
        return nullptr;

    Owned name(PyUnicode_FromString(desc.name));
    Owned args(name ? PyTuple_Pack(3, name.get(), parts.bases, body.get()) : nullptr);
    if (!args) return nullptr;
    Owned cls(PyObject_Call(reinterpret_cast<PyObject*>(Py_TYPE(base)), args.get(), parts.keywords));
    if (!cls) return nullptr;
    PyObject* c = cls.get();
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(parts.fixes); ++i) {
        PyObject* pair = PyList_GET_ITEM(parts.fixes, i);
        if (!set_on_class(c, member_map.get(), PyTuple_GET_ITEM(pair, 0), PyTuple_GET_ITEM(pair, 1))) return nullptr;
    }

    int64_t single_bits = 0, multi_bits = 0, last_single = 0;
    bool sorted = true, any_single = false;
    for (uint16_t i = 0; i < desc.count; ++i) {
        const int64_t v = desc.member_values[i];
        Owned member_name(PyUnicode_InternFromString(desc.member_names[i])), value(PyLong_FromLongLong(v));
        if (!member_name || !value) return nullptr;
        PyObject* existing = PyDict_GetItemWithError(value_map.get(), value.get());
        if (!existing && PyErr_Occurred()) return nullptr;
        if (existing) {  // an alias of an earlier member
            if (!add_member_attr(parts, c, member_map.get(), member_name.get(), existing) ||
                PyDict_SetItem(member_map.get(), member_name.get(), existing) < 0)
                return nullptr;
            continue;
        }
        Owned new_args(parts.use_args ? PyTuple_Pack(2, c, value.get()) : PyTuple_Pack(1, c));
        Owned member(new_args ? PyObject_Call(parts.new_member, new_args.get(), nullptr) : nullptr);
        if (!member) return nullptr;
        PyObject* m = member.get();
        Owned order(PyLong_FromSsize_t(PyList_GET_SIZE(member_names.get())));
        bool ok = order && PyObject_SetAttr(m, PyWrpIdEnum_Value, value.get()) == 0 &&
                  PyObject_SetAttr(m, PyWrpIdEnum_Name, member_name.get()) == 0 &&
                  PyObject_SetAttr(m, PyWrpIdEnum_ObjClass, c) == 0 &&
                  Owned(PyObject_CallMethodOneArg(m, PyWrpIdType_Init, value.get()));
        if (!parts.is_flag) ok = ok && PyObject_SetAttr(m, PyWrpIdEnum_SortOrder, order.get()) == 0;
        ok = ok && add_member_attr(parts, c, member_map.get(), member_name.get(), m) &&
             PyDict_SetItem(member_map.get(), member_name.get(), m) == 0;
        if (parts.is_flag) ok = ok && PyObject_SetAttr(m, PyWrpIdEnum_SortOrder, order.get()) == 0;
        ok = ok && PyDict_SetItem(value_map.get(), value.get(), m) == 0;
        if (!ok) return nullptr;
        const __int128 wide = v;
        const bool single = !parts.is_flag || (v != 0 && (wide & (wide - 1)) == 0);
        if (single) {
            if (PyList_Append(member_names.get(), member_name.get()) < 0) return nullptr;
            if (any_single && v < last_single) sorted = false;
            last_single = v;
            any_single = true;
            single_bits |= v;
        } else {
            multi_bits |= v;
        }
    }
    if (parts.is_flag) {
        const int bits = bit_length(single_bits | multi_bits);
        Owned mask(PyLong_FromLongLong(single_bits));
        Owned all(PyLong_FromUnsignedLongLong(bits == 64 ? UINT64_MAX : (uint64_t{1} << bits) - 1));
        if (!mask || !all || !set_on_class(c, member_map.get(), PyWrpIdEnum_FlagMask, mask.get()) ||
            !set_on_class(c, member_map.get(), PyWrpIdEnum_AllBits, all.get()))
            return nullptr;
        if (!sorted) {  // members iterate in their order of definition
            Owned by_definition(attr(c, "_iter_member_by_def_"));
            if (!by_definition || !set_on_class(c, member_map.get(), PyWrpIdEnum_IterMember, by_definition.get()))
                return nullptr;
        }
    }
    if (!set_on_class(c, member_map.get(), PyWrpIdType_New, parts.plain_new)) return nullptr;
    if (PyDict_SetItem(reinterpret_cast<PyTypeObject*>(c)->tp_dict, PyWrpIdType_Doc, Py_None) < 0) return nullptr;
    return cls.release();
}
#endif

// The enumeration class of desc on base, in the module named module_name.
PyObject* make_enum_class(PyObject* base, const EnumSpec& desc, PyObject* module_name) noexcept {
#if PY_VERSION_HEX >= 0x030B0000 && PY_VERSION_HEX < 0x030C0000
    static SimpleBase shared[2];  // by kind, as the bases are imported once
    SimpleBase& parts = shared[desc.flag ? 1 : 0];
    if (!parts.ready && !read_base(base, parts)) return nullptr;
    if (parts.own) return simple_enum(parts, base, desc, module_name);
#endif
    PyObject* cls = functional_enum(base, desc);
    // The functional form cannot tell which module it was called for: the class names it here.
    if (cls && PyObject_SetAttr(cls, PyWrpIdType_Module, module_name) < 0) Py_CLEAR(cls);
    return cls;
}

// The enumeration module's base of desc's kind (a new reference), imported once.
PyObject* enum_base(const EnumSpec& desc) noexcept {
#if PY_VERSION_HEX < 0x03060000
    // enum.IntFlag came with 3.6: before it, flag enumerations are plain integer enumerations.
    const bool flag = false;
#else
    const bool flag = desc.flag;
#endif
    static PyObject* bases[2];
    PyObject*& base = bases[flag ? 1 : 0];
    if (!base) base = PyShImport_ImportType("enum", flag ? PyWrpIdTypeName_IntFlag : PyWrpIdTypeName_IntEnum);
    Py_XINCREF(base);
    return base;
}

}  // namespace

PyObject* build_enum(const EnumSpec& desc, PyMethodDef* builtins) noexcept {
    PyObject* base = enum_base(desc);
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
    if (PyErr_Occurred()) return nullptr;  // -1 and the .NET error; an error under any code fails too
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
    // A member is an int (the class derives from IntEnum or IntFlag), most of one digit.
    long long v = kinds::int_value(object, &overflow);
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

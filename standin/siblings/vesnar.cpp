// orvane.vesnar stand-in: wrappers of .NET objects (Object, and its subtypes Type and Enum) and the
// capsules through which the main module turns .NET handles into wrappers and back.
#include "standin_common.h"

#include <dlfcn.h>

namespace {

// Layout of every .NET-backed object of the family; the handle is owned by the object.
struct ClrBacked {
    PyObject_HEAD
    void* handle;
};

ClrBacked* as_backed(PyObject* o) noexcept { return reinterpret_cast<ClrBacked*>(o); }

PyTypeObject object_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject type_type = {PyVarObject_HEAD_INIT(nullptr, 0)};
PyTypeObject enum_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// Type-dictionary key by which the family recognises .NET-backed objects.
constexpr const char* kClrMark = "_orvane_clr_host";

// ---- The .NET exchange service, bound on first use. Every call happens with the GIL held, which
// ---- also guards these statics.

using CreateDelegateFn = int (*)(const char* assembly, const char* type, const char* method, void** out);
using FreeInstanceFn = void (*)(void* handle);
using ToStringFn = int (*)(void* handle, PyObject** out);
using GetHashFn = int32_t (*)(void* handle);

struct VariantArg {
    int32_t kind;
    void* value;
};
constexpr int32_t kVariantReference = 1;
using IsEqualsFn = uint8_t (*)(void* handle, const VariantArg* other);

// Only a wrapper library that the main module has already loaded is used: this module never
// brings a runtime up by itself. Once found the library stays open, as its functions are kept.
CreateDelegateFn create_delegate() noexcept {
    static CreateDelegateFn create = nullptr;
    if (!create) {
        if (void* lib = dlopen("liborvane.embed.coreclrwrap.so", RTLD_NOW | RTLD_NOLOAD)) {
            create = reinterpret_cast<CreateDelegateFn>(dlsym(lib, "coreclr_wrap_create_delegate"));
            if (!create) dlclose(lib);
        }
    }
    return create;
}

template <class Fn>
struct Delegate {
    const char* type;
    const char* method;
    Fn fn;
    bool settled;

    // Null when the service can't be had. Without the wrapper library it asks again next time;
    // once the runtime has answered, that answer stands.
    Fn get() noexcept {
        if (!settled) {
            CreateDelegateFn create = create_delegate();
            if (!create) return nullptr;
            void* out = nullptr;
            fn = create("WrpInterop.Orvane.Email", type, method, &out) == 0 ? reinterpret_cast<Fn>(out) : nullptr;
            settled = true;
        }
        return fn;
    }
};

constexpr const char* kExchangeHost = "Orvane.Lumvic.Interop.ExchangeHost";
constexpr const char* kObjectHost = "Orvane.Lumvic.Interop.ObjectHost";
Delegate<FreeInstanceFn> free_instance = {kExchangeHost, "FreeInstance", nullptr, false};
Delegate<ToStringFn> to_string = {kObjectHost, "ToStringOfObj", nullptr, false};
Delegate<GetHashFn> get_hash = {kObjectHost, "GetHashOfObj", nullptr, false};
Delegate<IsEqualsFn> is_equals = {kObjectHost, "IsEqualsOfObj", nullptr, false};

// Without the service the handle is left alone: better a leak than a crash.
void free_handle(void* handle) noexcept {
    if (!handle) return;
    if (FreeInstanceFn f = free_instance.get()) {
        // May run in a dealloc while an exception propagates: keep it intact.
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        f(handle);
        PyErr_Restore(type, value, tb);
    }
}

// ---- The wrapper types.

// Takes over `handle`, also on failure.
PyObject* wrap(PyTypeObject* type, void* handle) noexcept {
    if (!handle) Py_RETURN_NONE;
    ClrBacked* w = PyObject_New(ClrBacked, type);
    if (!w) {
        free_handle(handle);
        return nullptr;
    }
    w->handle = handle;
    return reinterpret_cast<PyObject*>(w);
}

void wrapper_dealloc(PyObject* self) noexcept {
    free_handle(as_backed(self)->handle);
    Py_TYPE(self)->tp_free(self);
}

PyObject* wrapper_repr(PyObject* self) noexcept {
    ToStringFn f = to_string.get();
    if (!f) return PyUnicode_FromFormat("<%s object at %p>", Py_TYPE(self)->tp_name, self);
    PyObject* out = nullptr;
    if (f(as_backed(self)->handle, &out) && out) {
        if (PyUnicode_Check(out)) return out;
        PyErr_Format(PyExc_TypeError, "ToStringOfObj returned %.200s, not str", Py_TYPE(out)->tp_name);
        Py_DECREF(out);
    } else if (!PyErr_Occurred()) {
        PyErr_SetString(PyExc_RuntimeError, "ToStringOfObj failed without saying why");
    }
    return nullptr;
}

// Without the service equality falls back to identity, so hashing falls back to the address.
Py_hash_t address_hash(const void* p) noexcept {
    const size_t a = reinterpret_cast<size_t>(p);
    const Py_hash_t h = static_cast<Py_hash_t>((a >> 4) | (a << (8 * sizeof(a) - 4)));
    return h == -1 ? -2 : h;
}

Py_hash_t wrapper_hash(PyObject* self) noexcept {
    GetHashFn f = get_hash.get();
    if (!f) return address_hash(self);
    const Py_hash_t h = f(as_backed(self)->handle);
    if (PyErr_Occurred()) return -1;
    return h == -1 ? -2 : h;
}

PyObject* wrapper_richcompare(PyObject* self, PyObject* other, int op) noexcept {
    if ((op != Py_EQ && op != Py_NE) || !PyObject_TypeCheck(other, &object_type)) Py_RETURN_NOTIMPLEMENTED;
    bool equal = self == other;
    if (IsEqualsFn f = is_equals.get()) {
        const VariantArg arg = {kVariantReference, as_backed(other)->handle};
        equal = f(as_backed(self)->handle, &arg) != 0;
        if (PyErr_Occurred()) return nullptr;
    }
    return PyBool_FromLong(equal == (op == Py_EQ));
}

// Type and Enum inherit the slots from Object.
int ready_wrapper_type(PyTypeObject& t, const char* name, const char* doc, PyTypeObject* base) noexcept {
    if (t.tp_flags & Py_TPFLAGS_READY) return 0;
    t.tp_name = name;
    t.tp_doc = doc;
    t.tp_basicsize = sizeof(ClrBacked);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_base = base;
    if (!base) {
        t.tp_dealloc = wrapper_dealloc;
        t.tp_repr = wrapper_repr;
        t.tp_str = wrapper_repr;
        t.tp_hash = wrapper_hash;
        t.tp_richcompare = wrapper_richcompare;
    }
    if (PyType_Ready(&t) < 0) return -1;
    // None: a reference wrapper (struct wrappers of the family carry Ellipsis).
    if (PyDict_SetItemString(t.tp_dict, kClrMark, Py_None) < 0) return -1;
    PyType_Modified(&t);
    return 0;
}

// ---- Capsule entries.

// The main module's PyInterimArgBuilder: the value for .NET, and what must live until the call returns.
struct InterimArg {
    void* value;
    PyObject* temporary;
};

// Whether o is a member of an enumeration class of the family (its castable mark is Ellipsis).
bool is_family_enum_member(PyObject* o) noexcept {
    PyObject* mark = PyObject_GetAttrString(reinterpret_cast<PyObject*>(Py_TYPE(o)), "_orvane_clr_castable_obj");
    if (!mark) {
        PyErr_Clear();
        return false;
    }
    Py_DECREF(mark);
    return mark == Py_Ellipsis && PyLong_Check(o);
}

// "O&" converter into an InterimArg: an Enum gives its handle, None a null handle, and a member of a
// bound enumeration its value boxed by .NET for the call (the temporary holds it).
int conv_py_to_clr_enum(PyObject* obj, void* out) noexcept {
    InterimArg* arg = static_cast<InterimArg*>(out);
    if (obj == Py_None) {
        arg->value = nullptr;
        return 1;
    }
    if (PyObject_TypeCheck(obj, &enum_type)) {
        arg->value = as_backed(obj)->handle;
        return 1;
    }
    if (is_family_enum_member(obj)) {
        PyObject* boxed = PyObject_CallMethod(obj, "_as_uni_enum", nullptr);
        if (!boxed) return 0;
        if (!PyObject_TypeCheck(boxed, &enum_type)) {
            PyErr_Format(PyExc_TypeError, "can't build Enum value from '%s'", Py_TYPE(obj)->tp_name);
            Py_DECREF(boxed);
            return 0;
        }
        Py_XDECREF(arg->temporary);
        arg->temporary = boxed;
        arg->value = as_backed(boxed)->handle;
        return 1;
    }
    PyErr_Format(PyExc_TypeError, "can't build Enum value from '%s'", Py_TYPE(obj)->tp_name);
    return 0;
}

PyObject* conv_clr_to_py_enum(void* handle) noexcept { return wrap(&enum_type, handle); }
PyObject* conv_clr_to_py_object(void* handle) noexcept { return wrap(&object_type, handle); }
PyObject* conv_clr_to_py_type(void* handle) noexcept { return wrap(&type_type, handle); }

bool carries_clr_mark(PyTypeObject* type) noexcept {
    PyObject* mro = type->tp_mro;
    const Py_ssize_t n = mro ? PyTuple_GET_SIZE(mro) : 1;
    for (Py_ssize_t i = 0; i < n; ++i) {
        PyTypeObject* t = mro ? reinterpret_cast<PyTypeObject*>(PyTuple_GET_ITEM(mro, i)) : type;
        if (t->tp_dict && PyDict_GetItemString(t->tp_dict, kClrMark)) return true;  // raises nothing
    }
    return false;
}

// Any .NET-backed object of the family, not only this module's wrappers.
int tran_py_to_clr_object(PyObject* obj, void** handle) noexcept {
    if (!obj || !carries_clr_mark(Py_TYPE(obj))) return 0;
    *handle = as_backed(obj)->handle;
    return 1;
}

int tran_py_to_clr_type(PyObject* obj, void** handle) noexcept {
    if (!obj || !PyObject_TypeCheck(obj, &type_type)) return 0;
    *handle = as_backed(obj)->handle;
    return 1;
}

template <class Fn>
void* entry(Fn fn) noexcept {
    return reinterpret_cast<void*>(fn);
}

void* api_enum[] = {entry(conv_py_to_clr_enum), entry(conv_clr_to_py_enum)};
void* api_object[] = {nullptr, entry(conv_clr_to_py_object), entry(tran_py_to_clr_object)};
void* api_type[] = {nullptr, entry(conv_clr_to_py_type), entry(tran_py_to_clr_type)};

const standin::CapsuleDef capsules[] = {
    {"_C_APIT_Enum", "orvane.vesnar._C_APIT_Enum", api_enum},
    {"_C_APIT_Object", "orvane.vesnar._C_APIT_Object", api_object},
    {"_C_APIT_Type", "orvane.vesnar._C_APIT_Type", api_type},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "orvane.vesnar", "Stand-in for the family's reflection module.", -1, nullptr,
};

}  // namespace

STANDIN_MODULE_INIT(vesnar) {
    PyObject* m = standin::create_module(&module_def, "VESNAR");
    if (!m) return nullptr;
    const bool ok =
        ready_wrapper_type(object_type, "orvane.vesnar.Object", "A .NET object.", nullptr) == 0 &&
        ready_wrapper_type(type_type, "orvane.vesnar.Type", "A .NET System.Type.", &object_type) == 0 &&
        ready_wrapper_type(enum_type, "orvane.vesnar.Enum", "A boxed .NET enumeration value.", &object_type) == 0 &&
        standin::add_ref(m, "Object", reinterpret_cast<PyObject*>(&object_type)) == 0 &&
        standin::add_ref(m, "Type", reinterpret_cast<PyObject*>(&type_type)) == 0 &&
        standin::add_ref(m, "Enum", reinterpret_cast<PyObject*>(&enum_type)) == 0 &&
        standin::add_capsules(m, "VESNAR", capsules, sizeof capsules / sizeof capsules[0]) == 0;
    if (!ok) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

// Members: validity, creation, properties, static members, indexers and the population of a
// type's dictionary.
#include "engine/call_frame.h"

#include <climits>

#include "interop/interop_wrappers.h"

namespace orvane {
namespace engine {

using namespace detail;

// ---- validity -------------------------------------------------------------------------------

int raise_if_unusable(const TypeSpec& desc) noexcept { return raise_if_not_valid(desc.state); }

bool is_not_valid(const TypeSpec& desc, std::string& message) {
    if (desc.kind == Kind::Interface) {  // an interface reports its own host alone
        const HostClass& h = host_of(desc);
        if (h.is_not_valid()) message = h.error_msg();
        return h.is_not_valid();
    }
    return state_is_not_valid(*desc.state(), message);
}

// ---- creation and members -------------------------------------------------------------------

PyObject* tp_new(const TypeSpec& desc, PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    if (raise_if_unusable(desc)) return nullptr;
    PyObject* self = PyType_GenericNew(type, args, kwargs);
    if (self) reinterpret_cast<PyClrObject*>(self)->handle = nullptr;
    return self;
}

// ---- properties and static fields --------------------------------------------------------

namespace {

const AccessorSpec& accessor(void* closure) { return *static_cast<const AccessorSpec*>(closure); }

// The one-off overload of an accessor's setter: the frame of every method converts its value.
OverloadSpec setter_overload(const AccessorSpec& a) {
    return OverloadSpec{.delegate = a.setter, .shim = a.set_shim, .format = "O&", .keywords = nullptr,
                        .params = &a.value, .count = 1, .result = Ret::Void, .result_target = nullptr,
                        .is_static = a.is_static, .unavailable = nullptr};
}

// The object check of an instance accessor, the type's check of a static one; 0 or -1.
int check_access(const AccessorSpec& a, PyObject* self) noexcept {
    if (a.unavailable) {
        PyErr_SetString(PyExc_NotImplementedError, a.unavailable);
        return -1;
    }
    if (a.is_static) return raise_if_unusable(*a.owner);
    return fn_lacks_clr_handle(self) ? -1 : 0;
}

// Calls the setter with its native values; 0 or -1.
int call_setter(const AccessorSpec& a, NativeValue* args) noexcept {
    NativeValue r;
    r.u64 = 0;
    a.set_shim(bound_delegate(*a.owner, a.setter), args, &r);
    return PyErr_Occurred() ? -1 : 0;
}

// Converts value for the setter and calls it; 0 or -1. A setter has no result, so the call is
// made here, without the result path of invoke (the hot path of every property assignment).
//
// A value that the kind's fast form takes at once crosses without a frame, as a direct call's would.
int store(const AccessorSpec& a, PyObject* self, PyObject* value) noexcept {
    NativeValue args[3];  // the handle and the value: a nullable one is two, and has no fast form
    int n = 0;
    if (self && !a.is_static) args[n++].p = clr_handle(self);
    PyStringArg text;
    if (take_at_once(row(a.value.kind).fast, a.value, value, &args[n], &text)) return call_setter(a, args);
    const OverloadSpec o = setter_overload(a);
    Frame frame(o);
    if (!frame.convert(0, value)) return -1;
    frame.native(args + n);
    return call_setter(a, args);  // while the frame holds what the value converted to
}

}  // namespace

PyObject* accessor_get(PyObject* self, void* closure) noexcept {
    const AccessorSpec& a = accessor(closure);
    if (check_access(a, self)) return ORVANE_EXIT(nullptr);
    // No parameter, so no frame: the handle alone goes first, then the result's rooms.
    if (a.is_static && (a.result == Ret::Class || a.result == Ret::Interface) && a.result_target &&
        raise_if_unusable(*static_cast<const TypeSpec*>(a.result_target)))
        return ORVANE_EXIT(nullptr);
    NativeValue args[3];
    int n = 0;
    if (self && !a.is_static) args[n++].p = clr_handle(self);
    ResultOut out;  // only an out result reads it
    int32_t has_value = 0;
    if (a.nullable_result) args[n++].p = &has_value;
    if (has_out_result(a.result)) {
        out = ResultOut{};
        args[n++].p = &out;
    }
    NativeValue r;
    r.u64 = 0;
    a.get_shim(bound_delegate(*a.owner, a.getter), args, &r);
    if (a.nullable_result && !has_value && !PyErr_Occurred()) Py_RETURN_NONE;  // a value kind: nothing to release
    return ORVANE_EXIT(delegate_result(*a.owner, a.getter, a.result, a.result_target, r, out));
}

template <Ret R>
PyObject* direct_get(PyObject* self, void* closure) noexcept {
    static_assert(!has_out_result(R), "a value written through a pointer takes accessor_get");
    const AccessorSpec& a = accessor(closure);
    if (fn_lacks_clr_handle(self)) return ORVANE_EXIT(nullptr);
    NativeValue handle, r;
    handle.p = clr_handle(self);
    r.u64 = 0;
    a.get_shim(bound_delegate(*a.owner, a.getter), &handle, &r);
    static const ResultOut none{};  // never read: no kind here writes through a pointer
    return ORVANE_EXIT(result_of_delegate(*a.owner, a.getter, R, a.result_target, r, none));
}

// The result kinds the generator gives direct getters.
template PyObject* direct_get<Ret::Bool>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Int8>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::UInt8>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Int16>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::UInt16>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Int32>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::UInt32>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Int64>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::UInt64>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Float32>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Float64>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Char>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Object>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::TimeSpan>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Class>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Enum>(PyObject*, void*) noexcept;
template PyObject* direct_get<Ret::Collection>(PyObject*, void*) noexcept;

int accessor_set(PyObject* self, PyObject* value, void* closure) noexcept {
    const AccessorSpec& a = accessor(closure);
    if (!value) {
        PyErr_Format(PyExc_TypeError, "cannot delete the property '%s'", a.name);
        return -1;
    }
    if (check_access(a, self)) return ORVANE_EXIT(-1);
    return ORVANE_EXIT(store(a, self, value));
}

template <Arg K>
int direct_set(PyObject* self, PyObject* value, void* closure) noexcept {
    const AccessorSpec& a = accessor(closure);
    if (!value) return accessor_set(self, value, closure);
    if (fn_lacks_clr_handle(self)) return ORVANE_EXIT(-1);
    constexpr FastForm fast = row(K).fast;
    static_assert(fast != nullptr, "a value without a fast form takes accessor_set");
    NativeValue args[2];
    args[0].p = clr_handle(self);
    PyStringArg text;
    if (fast(a.value, value, &args[1], &text)) return ORVANE_EXIT(call_setter(a, args));
    return ORVANE_EXIT(store(a, self, value));
}

// The value kinds with a fast form, the only ones the generator gives direct setters.
#define ORVANE_DIRECT_SET(K) template int direct_set<Arg::K>(PyObject*, PyObject*, void*) noexcept;
ORVANE_DIRECT_SET(String) ORVANE_DIRECT_SET(Bool) ORVANE_DIRECT_SET(Int8) ORVANE_DIRECT_SET(UInt8)
ORVANE_DIRECT_SET(Int16) ORVANE_DIRECT_SET(UInt16) ORVANE_DIRECT_SET(Int32) ORVANE_DIRECT_SET(UInt32)
ORVANE_DIRECT_SET(Int64) ORVANE_DIRECT_SET(UInt64) ORVANE_DIRECT_SET(Float32) ORVANE_DIRECT_SET(Float64)
ORVANE_DIRECT_SET(DateTime) ORVANE_DIRECT_SET(TimeSpan) ORVANE_DIRECT_SET(Class) ORVANE_DIRECT_SET(Enum)
#undef ORVANE_DIRECT_SET

PyObject* set_static(const AccessorSpec& a, PyObject* value) noexcept {
    if (check_access(a, nullptr) || store(a, nullptr, value)) return nullptr;
    Py_RETURN_NONE;
}

namespace {

PyObject* index_error() noexcept {
    PyErr_SetString(PyExc_IndexError, "list index out of range");
    return nullptr;
}

// One item by "btp_SqGetItem": status 0 stores it, 2 is an index out of range.
PyObject* indexed_item(const TypeSpec& desc, const IndexerSpec& ix, PyObject* self, Py_ssize_t index) noexcept {
    void* item = nullptr;  // a handle, or a Python object when the indexer has no item class
    int32_t status;
    if (ix.wide) {
        status = host_of(desc).fn<int32_t (*)(void*, int64_t, void**)>(ix.getter)(clr_handle(self), index, &item);
    } else {
        if (index < INT32_MIN || index > INT32_MAX) return index_error();  // never narrowed: out of every .NET range
        status = host_of(desc).fn<int32_t (*)(void*, int32_t, void**)>(ix.getter)(clr_handle(self),
                                                                                  static_cast<int32_t>(index), &item);
    }
    if (status == 2) return index_error();
    if (status != 0) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "indexer failed with status %d", status);
        return nullptr;
    }
    if (!ix.item) {
        if (!item && !PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "the indexer stored no item");
        return static_cast<PyObject*>(item);
    }
    return conv_clr_to_py_class(*ix.item, item);
}

// One item of a slice by "btp_SqGetItemNoCheck", at a position inside the length just read.
PyObject* unchecked_item(const TypeSpec& desc, const IndexerSpec& ix, void* handle, Py_ssize_t index) noexcept {
    void* item = ix.wide ? host_of(desc).fn<void* (*)(void*, int64_t)>(ix.nocheck)(handle, index)
                         : host_of(desc).fn<void* (*)(void*, int32_t)>(ix.nocheck)(handle, static_cast<int32_t>(index));
    if (PyErr_Occurred()) {
        if (!ix.item) Py_XDECREF(static_cast<PyObject*>(item));
        return nullptr;
    }
    if (ix.item) return conv_clr_to_py_class(*ix.item, item);
    // Nothing without an error is a fault of the collection, never an item.
    if (!item) PyErr_Format(PyExc_SystemError, "the collection gave no item at position %zd", index);
    return static_cast<PyObject*>(item);
}

}  // namespace

PyObject* sq_item(const TypeSpec& desc, const IndexerSpec& ix, PyObject* self, Py_ssize_t index) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    return indexed_item(desc, ix, self, index);
}

PyObject* mp_subscript(const TypeSpec& desc, const IndexerSpec& ix, PyObject* self, PyObject* key) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    Py_ssize_t length = PyObject_Size(self);  // read once, before the key is looked at
    if (length < 0) return nullptr;
    if (Py_TYPE(key)->tp_as_number && Py_TYPE(key)->tp_as_number->nb_index) {
        Py_ssize_t i = PyNumber_AsSsize_t(key, PyExc_IndexError);
        if (i == -1 && PyErr_Occurred()) return nullptr;
        return indexed_item(desc, ix, self, i < 0 ? i + length : i);
    }
    if (!PySlice_Check(key))
        return PyErr_Format(PyExc_TypeError, "list indices must be integers or slices, not %.200s",
                            Py_TYPE(key)->tp_name);
    Py_ssize_t start, stop, step;
    if (PyShlSlice_Unpack35(key, &start, &stop, &step) < 0) return nullptr;
    Py_ssize_t n = PyShlSlice_AdjustIndices35(length, &start, &stop, step);
    PyObject* list = PyList_New(n > 0 ? n : 0);
    if (!list) return nullptr;
    void* handle = clr_handle(self);
    for (Py_ssize_t j = 0; j < n; ++j) {
        PyObject* item = unchecked_item(desc, ix, handle, start + j * step);
        if (!item) {
            Py_DECREF(list);
            return nullptr;
        }
        PyList_SET_ITEM(list, j, item);
    }
    return list;
}

int sq_ass_item(const TypeSpec& desc, const IndexerSpec& ix, PyObject* self, Py_ssize_t index,
                PyObject* value) noexcept {
    if (!value) {
        PyErr_SetString(PyExc_ValueError, "elements removing not supported");
        return -1;
    }
    if (fn_lacks_clr_handle(self)) return -1;
    void* handle = nullptr;
    if (!conv_py_to_clr_class(*ix.item, value, &handle)) return -1;
    int32_t status;
    if (ix.wide) {
        status = host_of(desc).fn<int32_t (*)(void*, int64_t, void*)>(ix.setter)(clr_handle(self), index, handle);
    } else {
        if (index < INT32_MIN || index > INT32_MAX) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return -1;
        }
        status = host_of(desc).fn<int32_t (*)(void*, int32_t, void*)>(ix.setter)(clr_handle(self),
                                                                                 static_cast<int32_t>(index), handle);
    }
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return -1;
    }
    if (status != 0) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "indexer failed with status %d", status);
        return -1;
    }
    return 0;
}

int populate(PyTypeObject* type, PyGetSetDef* fields, int field_count, const MixedSpec* mixed,
             int mixed_count) noexcept {
    auto store = [&](const char* name, PyObject* descr) {
        if (!descr || PyDict_SetItemString(type->tp_dict, name, descr) < 0) {
            Py_XDECREF(descr);
            PyShlErr_TypeInitializationInternalError(-1020, type->tp_name, name);
            return false;
        }
        Py_DECREF(descr);
        return true;
    };
    for (int i = 0; i < field_count; ++i)
        if (!store(fields[i].name, PyShDescr_NewStaticField(type, &fields[i]))) return -1;
    for (int i = 0; i < mixed_count; ++i)
        if (!store(mixed[i].static_def->ml_name,
                   PyShDescr_NewMixedMethod(type, mixed[i].static_def, mixed[i].instance_def)))
            return -1;
    PyType_Modified(type);
    return 0;
}

}  // namespace engine
}  // namespace orvane

// Members: validity, creation, properties, static members, indexers and the population of a
// type's dictionary.
#include "call_frame.h"

#include <climits>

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

PyObject* get_property(const TypeSpec& desc, const PropertySpec& p, PyObject* self) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    NativeValue args[2];
    args[0].p = clr_handle(self);
    ResultOut out{};
    int n = 1;
    if (has_out_result(p.result)) args[n++].p = &out;
    NativeValue r;
    r.u64 = 0;
    p.get_shim(bound_delegate(desc, p.getter), args, &r);
    return delegate_result(desc, p.getter, p.result, p.result_target, r, out);
}

int set_property(const TypeSpec& desc, const PropertySpec& p, PyObject* self, PyObject* value) noexcept {
    if (!value) {
        PyErr_Format(PyExc_TypeError, "cannot delete the property '%s'", p.name);
        return -1;
    }
    if (fn_lacks_clr_handle(self)) return -1;
    // The value converts as the one parameter of the setter.
    OverloadSpec o{p.setter, p.set_shim, "O&", nullptr, &p.value, 1, Ret::Void, nullptr, false, nullptr};
    Frame frame(o);
    if (!frame.convert(0, value)) return -1;
    NativeValue values[2];
    values[0].p = clr_handle(self);
    frame.native(values + 1);
    NativeValue r;
    r.u64 = 0;
    p.set_shim(bound_delegate(desc, p.setter), values, &r);
    return PyErr_Occurred() ? -1 : 0;
}

PyObject* get_static(const TypeSpec& desc, const StaticSpec& f) noexcept {
    if (raise_if_unusable(desc)) return nullptr;
    NativeValue args[1];
    ResultOut out{};
    int n = 0;
    if (has_out_result(f.result)) args[n++].p = &out;
    NativeValue r;
    r.u64 = 0;
    f.get_shim(host_of(desc).fn<void*>(f.getter), args, &r);
    return delegate_result(desc, f.getter, f.result, f.result_target, r, out);
}

PyObject* set_static(const TypeSpec& desc, const StaticSpec& f, PyObject* value) noexcept {
    if (raise_if_unusable(desc)) return nullptr;
    OverloadSpec o{f.setter, f.set_shim, "O&", nullptr, &f.value, 1, Ret::Void, nullptr, true, nullptr};
    Frame frame(o);
    if (!frame.convert(0, value)) return nullptr;
    NativeValue values[1];
    frame.native(values);
    NativeValue r;
    r.u64 = 0;
    f.set_shim(host_of(desc).fn<void*>(f.setter), values, &r);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* sq_item(const TypeSpec& desc, const IndexerSpec& ix, PyObject* self, Py_ssize_t index) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    void* item = nullptr;
    int32_t status;
    if (ix.wide) {
        status = host_of(desc).fn<int32_t (*)(void*, int64_t, void**)>(ix.getter)(clr_handle(self), index, &item);
    } else {
        if (index < INT32_MIN || index > INT32_MAX) {  // never narrowed: out of every .NET range
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return nullptr;
        }
        status = host_of(desc).fn<int32_t (*)(void*, int32_t, void**)>(ix.getter)(clr_handle(self),
                                                                                  static_cast<int32_t>(index), &item);
    }
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    if (status != 0) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "indexer failed with status %d", status);
        return nullptr;
    }
    return conv_clr_to_py_class(*ix.item, item);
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

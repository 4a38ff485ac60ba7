#include "runtime/result_wrapping.h"

#include "startup/interop_services.h"
#include "runtime/clr_object.h"
#include "runtime/type_registry.h"

namespace orvane {

namespace {

std::u16string* runtime_type_name(void* handle) noexcept { return ExchangeHost::get_instance().get_type_name(handle); }

// Releases a handle that could not be wrapped; the error that stopped it stands.
PyObject* drop(void* handle) noexcept {
    ExchangeHost::get_instance().free_instance(handle);
    return nullptr;
}

// The run-time type's wrapper type, answers cached also when there is none; false with an error
// when .NET could not name the type.
bool runtime_type(void* handle, int64_t key, PyTypeObject** type) noexcept {
    *type = PyWrpTypesMap::get_instance().find_runtime_type_weak(handle, key, runtime_type_name);
    return *type || !PyErr_Occurred();
}

// As runtime_type, but only a type that lists ifc among its implicit interfaces counts.
bool implementing_type(void* handle, int64_t key, PyTypeObject* ifc, PyTypeObject** type) noexcept {
    if (!runtime_type(handle, key, type)) return false;
    if (*type && !fn_contains_implicit_ifc_markattr(*type, ifc)) *type = nullptr;
    return true;
}

PyObject* passed_object(const PyCollectionArg* result) noexcept {
    PyObject* o = static_cast<PyObject*>(result->value);
    Py_INCREF(o);
    return o;
}

}  // namespace

PyObject* fn_py_clr_type_generic_new(void* handle, PyTypeObject* type) noexcept {
    PyObject* args = PyTuple_New(0);  // the shared empty tuple
    if (!args) return drop(handle);
    PyObject* o = type->tp_new(type, args, nullptr);
    Py_DECREF(args);
    if (!o) return drop(handle);
    reinterpret_cast<PyClrObject*>(o)->handle = handle;
    return o;
}

PyObject* fn_conv_clr_clsobj_to_py_clsobj(void* handle, PyTypeObject* type) noexcept {
    if (!handle) Py_RETURN_NONE;
    return fn_py_clr_type_generic_new(handle, type);
}

PyObject* fn_conv_clr_btpobj_to_py_btpobj(const PyCollectionArg* result, PyTypeObject* declared) noexcept {
    if (!result->value) Py_RETURN_NONE;
    PyTypeObject* type = nullptr;
    if (result->kind == kResultLookup && !runtime_type(result->value, result->type_key, &type))
        return drop(result->value);
    return fn_py_clr_type_generic_new(result->value, type ? type : declared);
}

PyObject* fn_conv_clr_absobj_to_py_absobj(const PyCollectionArg* result, PyTypeObject* declared) noexcept {
    if (!result->value) Py_RETURN_NONE;
    if (result->kind == kResultPyObject) return passed_object(result);
    PyTypeObject* type;
    if (!runtime_type(result->value, result->type_key, &type)) return drop(result->value);
    return fn_py_clr_type_generic_new(result->value, type ? type : declared);
}

PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl(const PyObjectOutArg* result, PyTypeObject* ifc) noexcept {
    if (!result->handle) Py_RETURN_NONE;
    PyTypeObject* type;
    if (!implementing_type(result->handle, result->type_key, ifc, &type)) return drop(result->handle);
    return fn_py_clr_type_generic_new(result->handle, type ? type : ifc);
}

PyObject* fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(const PyCollectionArg* result, PyTypeObject* ifc) noexcept {
    if (!result->value) Py_RETURN_NONE;
    if (result->kind == kResultPyObject) return passed_object(result);
    PyTypeObject* type;
    if (!implementing_type(result->value, result->type_key, ifc, &type)) return drop(result->value);
    if (type || result->kind != kResultStruct) return fn_py_clr_type_generic_new(result->value, type ? type : ifc);
    // The interface wrapper holds references: it gets a boxed copy, and the struct handle, which
    // is ours, is released rather than leaked.
    const ExchangeHost& exchange = ExchangeHost::get_instance();
    void* boxed = exchange.box_stc_target(result->value);
    bool failed = PyErr_Occurred() != nullptr;
    exchange.free_struct(result->value);
    if (failed) {
        if (boxed) exchange.free_instance(boxed);
        return nullptr;
    }
    return fn_conv_clr_clsobj_to_py_clsobj(boxed, ifc);
}

PyTypeObject* get_py_type_object_by_obj(void* handle, int64_t key) noexcept {
    return PyWrpTypesMap::get_instance().find_runtime_type(handle, key, runtime_type_name);
}

extern "C" PyObject* fn_write_py_tpo(void* handle, int64_t key) noexcept {
    PyTypeObject* type = get_py_type_object_by_obj(handle, key);
    if (type) return fn_py_clr_type_generic_new(handle, type);
    if (!PyErr_Occurred()) PyErr_SetString(PyExc_TypeError, "unknown wrapper type");
    return drop(handle);
}

extern "C" int32_t fn_try_write_py_tpo(void* handle, int64_t key, PyObject** out) noexcept {
    PyTypeObject* type = get_py_type_object_by_obj(handle, key);
    if (!type) {
        drop(handle);
        return PyErr_Occurred() ? -1 : 0;  // a type .NET could not name is a failure, not a miss
    }
    *out = fn_py_clr_type_generic_new(handle, type);
    return *out ? 1 : -1;
}

}  // namespace orvane

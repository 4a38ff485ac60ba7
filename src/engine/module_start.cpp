#include "engine/module_start.h"

#include <string>

#include "startup/startup.h"
#include "runtime/clr_object.h"
#include "runtime/descriptors.h"
#include "runtime/type_registry.h"

namespace orvane {
namespace engine {

PyObject* collection_length(PyObject* self, void* closure) noexcept {
    Py_ssize_t n = reinterpret_cast<lenfunc>(closure)(self);
    return ORVANE_EXIT(n < 0 ? nullptr : PyLong_FromSsize_t(n));
}

namespace {

int add_object(PyObject* module, const char* name, PyObject* value) noexcept {
    if (PyModule_AddObject(module, name, value) < 0) {
        Py_DECREF(value);
        return -1;
    }
    return 0;
}

// Each static method of a readied type's table made anew in its place in the dictionary: a
// staticmethod over its record, whose METH_STATIC is taken away in place (readying has read it, and
// each type has a table of its own). The interpreter specialises a call of a built-in function only
// when its flags are exactly a calling form's, so the flag that readying needs would keep every call
// of a static method on the interpreter's general call path. 0, or -1 with the start-up error raised.
int unflag_static_methods(PyTypeObject* type) noexcept {
    for (PyMethodDef* d = type->tp_methods; d && d->ml_name; ++d) {
        if (!(d->ml_flags & METH_STATIC)) continue;
        d->ml_flags &= ~METH_STATIC;
        PyObject* fn = PyCFunction_NewEx(d, reinterpret_cast<PyObject*>(type), nullptr);
        PyObject* method = fn ? PyStaticMethod_New(fn) : nullptr;
        Py_XDECREF(fn);
        int r = method ? PyDict_SetItemString(type->tp_dict, d->ml_name, method) : -1;
        Py_XDECREF(method);
        if (r < 0) {
            PyShlErr_TypeInitializationInternalError(-1020, type->tp_name, d->ml_name);
            return -1;
        }
    }
    return 0;
}

// Registry entry, marks and the attribute of one bound type.
int register_type(PyObject* module, const char* module_name, const ModuleType& t) noexcept {
    PyTypeObject* type = t.desc->type;
    if (unflag_static_methods(type) < 0) return -1;
    if (!PyWrpTypesMap::get_instance().add(t.desc->dotnet, type)) {
        PyErr_NoMemory();
        PyShlErr_TypeInitializationInternalError(-1014, module_name, type->tp_name);
        return -1;
    }
    if (!fn_set_obj_type_host_markattr(type)) {
        PyShlErr_TypeInitializationInternalError(-1016, module_name, type->tp_name);
        return -1;
    }
    if (!fn_set_castable_type_markattr(type, Py_None)) {
        PyShlErr_TypeInitializationInternalError(-1021, module_name, type->tp_name);
        return -1;
    }
    // Only types that list interfaces carry the two interface marks.
    if (t.interface_count > 0) {
        if (int code = set_interface_marks(type, t.interface_count, t.interfaces)) {
            PyShlErr_TypeInitializationInternalError(code, module_name, type->tp_name);
            return -1;
        }
    }
    PyType_Modified(type);  // its dictionary changed after it was readied
    if (t.outer) {  // a nested type is an attribute of its outer type
        if (PyDict_SetItemString(t.outer->tp_dict, t.name, reinterpret_cast<PyObject*>(type)) < 0) {
            PyShlErr_TypeInitializationInternalError(-1014, module_name, type->tp_name);
            return -1;
        }
        PyType_Modified(t.outer);
        return t.populate ? t.populate() : 0;
    }
    Py_INCREF(type);
    if (add_object(module, t.name, reinterpret_cast<PyObject*>(type)) < 0) {
        PyShlErr_TypeInitializationInternalError(-1014, module_name, type->tp_name);
        return -1;
    }
    return t.populate ? t.populate() : 0;
}

}  // namespace

PyObject* start_module(const ModuleSpec& desc) noexcept {
    const char* name = desc.def->m_name;
    PyObject* module = PyModule_Create(desc.def);
    if (!module) {
        PyShlErr_ModuleInitializationInternalError(-1003, name);
        return nullptr;
    }
    if (desc.root && (PyShModule_AddType(module, &PyShFieldDescr_Type, "_FieldDescrType") < 0 ||
                      PyShModule_AddType(module, &PyShMixMethodDescr_Type, "_MixMethodDescrType") < 0)) {
        Py_DECREF(module);
        return nullptr;
    }
    for (int i = 0; i < desc.child_count; ++i) {
        PyObject* child = desc.children[i].start();
        if (!child) {
            Py_DECREF(module);
            return nullptr;
        }
        if (add_object(module, desc.children[i].name, child) < 0) {
            PyShlErr_ModuleInitializationInternalError(-1002, name, desc.children[i].name);
            Py_DECREF(module);
            return nullptr;
        }
    }
    // The interface types of the marks come first: interop and generic wrapper types among them
    // belong to modules made later, and a set can hold a type only once it is ready.
    for (int i = 0; i < desc.type_count; ++i) {
        for (int j = 0; j < desc.types[i].interface_count; ++j) {
            PyTypeObject* ifc = desc.types[i].interfaces[j];
            if (ready_wrapper_type(ifc) < 0) {
                PyShlErr_TypeInitializationInternalError(-1015, ifc->tp_name);
                Py_DECREF(module);
                return nullptr;
            }
        }
    }
    for (int i = 0; i < desc.type_count; ++i) {
        PyTypeObject* type = desc.types[i].desc->type;
        if (ready_wrapper_type(type) < 0) {
            PyShlErr_TypeInitializationInternalError(-1015, type->tp_name);
            Py_DECREF(module);
            return nullptr;
        }
    }
    for (int i = 0; i < desc.enum_count; ++i) {
        const ModuleEnum& e = desc.enums[i];
        PyObject* cls = e.build();
        if (!cls) {  // named by its full dotted name
            std::string full = std::string(name) + "." + e.name;
            PyShlErr_TypeInitializationInternalError(-1013, full.c_str());
            Py_DECREF(module);
            return nullptr;
        }
        if (add_object(module, e.name, cls) < 0) {
            std::string full = std::string(name) + "." + e.name;
            PyShlErr_TypeInitializationInternalError(-1014, name, full.c_str());
            Py_DECREF(module);
            return nullptr;
        }
    }
    for (int i = 0; i < desc.type_count; ++i) {
        if (register_type(module, name, desc.types[i]) < 0) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}

}  // namespace engine
}  // namespace orvane

// The start-up of every bound module: the one function behind each wrpPy_mlit_<TAG>_<module>,
// over the tables the generator writes.
#pragma once

#include "binding.h"
#include "../runtime/clr_object.h"

namespace orvane {
namespace engine {

struct ModuleEnum {
    const char* name;
    PyObject* (*build)();               // wrpPy_eypi_<TAG>_<Enum>
};

struct ModuleType {
    const TypeSpec* desc;
    const char* name;
    PyTypeObject* outer;                // a nested type is an attribute of its outer type
    PyTypeObject* const* interfaces;    // "_additional_interfaces" and "_implicit_interfaces"
    int interface_count;
    int (*populate)();                  // static members and mixed methods, or null
};

struct ModuleChild {
    const char* name;                   // the attribute: the last segment of its name
    PyObject* (*start)();               // wrpPy_mlit_<TAG>_<module>
};

struct ModuleSpec {
    PyModuleDef* def;
    bool root;                          // the root also carries the two descriptor types
    const ModuleChild* children;        // created in this order, each building its own subtree
    int child_count;
    const ModuleEnum* enums;
    int enum_count;
    const ModuleType* types;
    int type_count;
};

// A new module reference, or NULL with an ImportError set (the start-up codes of every module).
PyObject* start_module(const ModuleSpec& desc) noexcept;

// A wrapper type object with the shared slots of every bound class and interface.
PyTypeObject make_wrapper_type(const char* tp_name, PyMethodDef* methods, PyGetSetDef* getset, PyTypeObject* base,
                               initproc init, newfunc create, PySequenceMethods* sequence, PyMappingMethods* mapping,
                               getiterfunc iter);

// The read-only "length" of a collection class: closure is its element's length function.
PyObject* collection_length(PyObject* self, void* closure) noexcept;

}  // namespace engine
}  // namespace orvane

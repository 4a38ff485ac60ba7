// The start-up of every bound module: the one function behind each wrpPy_mlit_<TAG>_<module>,
// over the tables the generator writes (ModuleSpec and its rows, tables.h).
#pragma once

#include "engine/binding.h"
#include "runtime/clr_object.h"

namespace orvane {
namespace engine {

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

// What the three stand-in sibling modules share: the version type, the ORVANE_STANDIN_<NAME>_*
// switches read at import, and small helpers that keep reference ownership obvious.
#pragma once

#define PY_SSIZE_T_CLEAN
#include <Python.h>

#include <cstddef>
#include <cstdint>

// PyMODINIT_FUNC carries default visibility only from 3.9 on; everything else here stays hidden.
#define STANDIN_MODULE_INIT(name)                                                    \
    extern "C" __attribute__((visibility("default"))) PyObject* PyInit_##name(void); \
    PyMODINIT_FUNC PyInit_##name(void)

namespace standin {

// The main module reads sibling versions through this layout: keep it exact.
struct ModuleVersion {
    PyObject_HEAD
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t sub;
    PyObject* view;  // owned str: the version text as given
};

struct CapsuleDef {
    const char* attr;          // module attribute, e.g. "_C_APIF"
    const char* capsule_name;  // full dotted name, so that PyCapsule_Import finds it
    void** table;              // static table of function pointers
};

// Creates the module and adds what every sibling has: "_ModuleVersionType", "VERSION" and
// "_BACKWARD_COMPATIBILITY_THRESHOLD". `env_name` is the NAME of the ORVANE_STANDIN_<NAME>_*
// variables. Fails (nullptr, error set) when told to, or on a malformed variable.
PyObject* create_module(PyModuleDef* def, const char* env_name) noexcept;

// Adds the capsules, leaving out those listed in ORVANE_STANDIN_<NAME>_OMIT.
int add_capsules(PyObject* module, const char* env_name, const CapsuleDef* defs, size_t count) noexcept;

// Sets a module attribute without taking over `value` (PyModule_AddObjectRef is 3.10+).
int add_ref(PyObject* module, const char* name, PyObject* value) noexcept;

}  // namespace standin

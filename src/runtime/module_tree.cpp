// The module objects of the tree; bound types join them as their modules are registered.
#include "module_tree.h"

#include "../generic/generic_module.h"
#include "../generic/interop_link.h"
#include "../host/startup.h"
#include "stream_wrapper.h"

namespace orvane {

namespace {

PyModuleDef lumvic_def = {PyModuleDef_HEAD_INIT, "orvane.email._lumvic", nullptr, -1, nullptr};

PyObject* create(PyModuleDef* def) noexcept {
    PyObject* m = PyModule_Create(def);
    if (!m) PyShlErr_ModuleInitializationInternalError(-1003, def->m_name);
    return m;
}

// Adds child to parent as name; consumes child.
int add_child(PyObject* parent, const char* name, PyObject* child) noexcept {
    if (PyModule_AddObject(parent, name, child) < 0) {
        Py_DECREF(child);
        PyShlErr_ModuleInitializationInternalError(-1002, PyModule_GetName(parent), name);
        return -1;
    }
    return 0;
}

}  // namespace

// The start-up of every bound module, generated from the binding description.
#define ORVANE_MODULE(tag, name) PyObject* wrpPy_mlit_##tag##_##name() noexcept;
#include "modules.inc"
#undef ORVANE_MODULE

PyObject* create_root_module() noexcept { return wrpPy_mlit_B48B5666_email(); }

int add_lumvic_package(PyObject* root) noexcept {
    PyObject* lumvic = create(&lumvic_def);
    if (!lumvic) return -1;
    // The generic types name the interop types in their marks, so _interop comes first.
    PyObject* interop = wrpPye_mlit_FFFFFFFF_interop_wrappers();
    if (!interop || add_child(lumvic, "_interop", interop) < 0) {
        Py_DECREF(lumvic);
        return -1;
    }
    PyObject* generic = wrpPygn_mlit_FFFFFFFF_generic_wrappers();
    if (!generic || add_child(lumvic, "_generic", generic) < 0) {
        Py_DECREF(lumvic);
        return -1;
    }
    return add_child(root, "_lumvic", lumvic);
}

}  // namespace orvane

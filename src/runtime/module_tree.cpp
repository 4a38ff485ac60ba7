// The module objects of the tree; bound types join them as their modules are registered.
#include "module_tree.h"

#include "../host/startup.h"
#include "descriptors.h"

namespace orvane {

namespace {

PyModuleDef root_def = {PyModuleDef_HEAD_INIT, "orvane.email", nullptr, -1, nullptr};
PyModuleDef generic_def = {PyModuleDef_HEAD_INIT, "orvane.email._lumvic._generic", nullptr, -1, nullptr};

PyObject* create(PyModuleDef* def) noexcept {
    PyObject* m = PyModule_Create(def);
    if (!m) PyShlErr_ModuleInitializationInternalError(-1003, def->m_name);
    return m;
}

}  // namespace

PyObject* create_root_module() noexcept {
    PyObject* root = create(&root_def);
    if (!root) return nullptr;
    // The descriptors of static members and mixed methods show their types as root attributes.
    if (PyShModule_AddType(root, &PyShFieldDescr_Type, "_FieldDescrType") < 0 ||
        PyShModule_AddType(root, &PyShMixMethodDescr_Type, "_MixMethodDescrType") < 0) {
        Py_DECREF(root);
        return nullptr;
    }
    return root;
}

PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers() noexcept { return create(&generic_def); }

}  // namespace orvane

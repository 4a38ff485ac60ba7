// PyInit_email: the one symbol CPython looks up; runs the start-up steps in order.
#include <Python.h>

#include "startup/module_tree.h"
#include "startup/interop_services.h"
#include "startup/py_base.h"
#include "startup/startup.h"

namespace orvane {
namespace {

const char* const kModuleName = "orvane.email";

PyObject* fail(int code) noexcept {
    PyShlErr_ModulePyInitError(kModuleName, code);
    return nullptr;
}

// Adds a version value to root as name; consumes nothing on failure but the value.
bool add_version(PyObject* root, const char* name, int32_t major, int32_t minor, const char* text) noexcept {
    PyObject* v = PyShVersionAttr_Create(major, minor, 0, 0, text);
    if (!v) return false;
    if (PyModule_AddObject(root, name, v) < 0) {
        Py_DECREF(v);
        return false;
    }
    return true;
}

PyObject* init_email() noexcept {
    if (fn_intern_identifiers() < 0) return nullptr;
    if (wrpPyl_ciap_B48B5666_email() < 0) return fail(-1009);
    if (wrpPyl_ciap_tamsel() < 0) return fail(-1008);
    PyObject* root = nullptr;
    bool common = false;
    {
        // The module tree and the shared wrappers (types only) are built while the runtime starts;
        // a failure of the host's step still stands before one of theirs, whose error waits until
        // the host is up.
        HostStart start("3.1", false, "orvane", "email", "WrpInterop.Orvane.Email");
        root = create_root_module();
        common = root && wrpPye_mlit_FFFFFFFF_common_wrappers(root);
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        if (initialize_clr_host(start) < 0) {
            Py_XDECREF(root);
            Py_XDECREF(type);
            Py_XDECREF(value);
            Py_XDECREF(tb);
            return fail(-1007);
        }
        PyErr_Restore(type, value, tb);
    }
    if (!root) return fail(-1006);
    if (!common) {
        Py_DECREF(root);
        return fail(-1005);
    }
    if (PyShModule_AddType(root, &PyShVersionAttr_Type, "_ModuleVersionType") < 0) {
        Py_DECREF(root);
        return fail(-1004);
    }
    if (!add_version(root, "VERSION", 23, 4, "23.4.0.0")) {
        Py_DECREF(root);
        return fail(-1001);
    }
    if (!add_version(root, "_BACKWARD_COMPATIBILITY_THRESHOLD", 22, 6, "22.6.0.0")) {
        Py_DECREF(root);
        return fail(-1019);
    }
    return root;
}

}  // namespace
}  // namespace orvane

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_email() { return orvane::init_email(); }

// The interop package orvane.email._lumvic and its module _interop, which readies and registers
// the interop wrapper types with their type-dictionary marks.
#include "startup/startup.h"
#include "interop/interop_wrappers.h"
#include "startup/module_tree.h"
#include "interop/stream_wrapper.h"

namespace orvane {

namespace {

PyModuleDef lumvic_def = {PyModuleDef_HEAD_INIT, "orvane.email._lumvic", nullptr, -1, nullptr};
PyModuleDef interop_def = {PyModuleDef_HEAD_INIT, "orvane.email._lumvic._interop", nullptr, -1, nullptr};

constexpr int kApiVersion = 1013;

PyObject* create(PyModuleDef* def) noexcept {
    PyObject* m = PyModule_Create2(def, kApiVersion);
    if (!m) PyShlErr_ModuleInitializationInternalError(-1003, def->m_name);
    return m;
}

// Adds child to parent as name; releases child on failure.
bool add_child(PyObject* parent, const char* name, PyObject* child) noexcept {
    if (PyModule_AddObject(parent, name, child) == 0) return true;
    PyShlErr_ModuleInitializationInternalError(-1002, PyModule_GetName(parent), PyModule_GetName(child));
    Py_DECREF(child);
    return false;
}

const InteropType kTypes[] = {
    {&wrpPye_tyds_IDisposableWrapper, "_IDisposableWrapper", 0, {}},
    {&wrpPye_tyds_IterWrapper, "_IterWrapper", 0, {}},
    {&wrpPye_tyds_IterableWrapper, "_IterableWrapper", 0, {}},
    {&wrpPye_tyds_IColWrapper, "_IColWrapper", 1, {&wrpPye_tyds_IterableWrapper}},
    {&wrpPye_tyds_IListWrapper, "_IListWrapper", 2, {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper}},
    {&wrpPye_tyds_RoColBaseWrapper, "_RoColBaseWrapper", 2, {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper}},
    {&wrpPye_tyds_ColBaseWrapper,
     "_ColBaseWrapper",
     3,
     {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper, &wrpPye_tyds_IListWrapper}},
    {&wrpPye_tyds_ArrayWrapper,
     "_ArrayWrapper",
     3,
     {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper, &wrpPye_tyds_IListWrapper}},
    {&wrpPye_tyds_ArrListWrapper,
     "_ArrListWrapper",
     3,
     {&wrpPye_tyds_IterableWrapper, &wrpPye_tyds_IColWrapper, &wrpPye_tyds_IListWrapper}},
};

// The step code that failed, or 0.
int ready_and_mark(const InteropType& t) noexcept {
    PyTypeObject* type = t.type;
    if (ready_wrapper_type(type) < 0) return -1015;
    if (t.interface_count > 0) {
        if (int code = set_interface_marks(type, t.interface_count, t.interfaces)) return code;
    }
    if (!fn_set_obj_type_host_markattr(type)) return -1016;
    if (!fn_set_castable_type_markattr(type, Py_None)) return -1021;
    PyType_Modified(type);  // the dictionary changed after readying
    return 0;
}

}  // namespace

bool interop_add_type(PyObject* module, const InteropType& t) noexcept {
    int code = ready_and_mark(t);
    if (code != 0) {
        PyShlErr_TypeInitializationInternalError(code, t.type->tp_name);
        return false;
    }
    Py_INCREF(t.type);
    if (PyModule_AddObject(module, t.name, reinterpret_cast<PyObject*>(t.type)) == 0) return true;
    PyShlErr_TypeInitializationInternalError(-1014, PyModule_GetName(module), t.name);
    Py_DECREF(t.type);
    return false;
}

PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers() noexcept {
    PyObject* module = create(&interop_def);
    if (!module) return nullptr;
    for (const InteropType& t : kTypes) {
        if (!interop_add_type(module, t)) {
            Py_DECREF(module);
            return nullptr;
        }
    }
    // The buffer view and the stream wrapper come last, in that order.
    if (wrpPye_add_stream_types(module) < 0) {
        Py_DECREF(module);
        return nullptr;
    }
    return module;
}

PyObject* wrpPye_mlit_FFFFFFFF_common_wrappers(PyObject* parent) noexcept {
    PyObject* package = create(&lumvic_def);
    if (!package || !add_child(parent, "_lumvic", package)) return nullptr;
    // From here on the parent owns the package.
    PyObject* interop = wrpPye_mlit_FFFFFFFF_interop_wrappers();
    if (!interop || !add_child(package, "_interop", interop)) return nullptr;
    PyObject* generic = wrpPygn_mlit_FFFFFFFF_generic_wrappers();
    if (!generic || !add_child(package, "_generic", generic)) return nullptr;
    return package;
}

}  // namespace orvane

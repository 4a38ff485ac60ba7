// The module orvane.email._lumvic._generic: the static type objects of the catalogue, readied all
// first, then marked and added one by one in the registration order of the generated tables.
#include "generic/generic_module.h"

#include <cstring>

#include "startup/startup.h"
#include "generic/pygn_engine.h"

namespace orvane {

namespace {

PyMethodDef wrpPygn_mlmd_FFFFFF_generic_wrappers[] = {{nullptr, nullptr, 0, nullptr}};

PyModuleDef wrpPygn_mlds_FFFFFF_generic_wrappers = {
    PyModuleDef_HEAD_INIT, "orvane.email._lumvic._generic", nullptr, -1, wrpPygn_mlmd_FFFFFF_generic_wrappers,
};

// The four marks of one type; 0, or the start-up code of the mark that failed.
int mark(const GnRegistration& r) noexcept {
    // Two sets of the same members, each made by its own setter, as the generic start-up has it.
    PyTypeObject* const* i = r.interfaces;  // unused trailing members are null and not read
    if (!fn_set_additional_ifcs_markattr(r.type, r.count, i[0], i[1], i[2], i[3], i[4])) return -1017;
    if (!fn_set_implicit_ifcs_markattr(r.type, r.count, i[0], i[1], i[2], i[3], i[4])) return -1018;
    if (!fn_set_obj_type_host_markattr(r.type)) return -1016;
    if (!fn_set_castable_type_markattr(r.type, Py_None)) return -1021;
    return 0;
}

// The attribute name: the part of the full name after the last dot.
const char* short_name(const PyTypeObject* type) noexcept {
    const char* dot = strrchr(type->tp_name, '.');
    return dot ? dot + 1 : type->tp_name;
}

}  // namespace

PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers() noexcept {
    PyModuleDef* def = &wrpPygn_mlds_FFFFFF_generic_wrappers;
    PyObject* module = PyModule_Create2(def, 1013);
    if (!module) {
        PyShlErr_ModuleInitializationInternalError(-1003, def->m_name);
        return nullptr;
    }
    // Bound classes' modules may have readied some already; readying a ready type succeeds at once.
    for (int i = 0; i < gn_registration_count; ++i) {
        PyTypeObject* type = gn_registration[i].type;
        if (ready_wrapper_type(type) < 0) {
            PyShlErr_TypeInitializationInternalError(-1015, type->tp_name);
            Py_DECREF(module);
            return nullptr;
        }
    }
    for (int i = 0; i < gn_registration_count; ++i) {
        PyTypeObject* type = gn_registration[i].type;
        if (int code = mark(gn_registration[i])) {
            PyShlErr_TypeInitializationInternalError(code, type->tp_name);
            Py_DECREF(module);
            return nullptr;
        }
        Py_INCREF(type);
        if (PyModule_AddObject(module, short_name(type), reinterpret_cast<PyObject*>(type)) < 0) {
            PyShlErr_TypeInitializationInternalError(-1014, def->m_name, type->tp_name);
            Py_DECREF(type);
            Py_DECREF(module);
            return nullptr;
        }
    }
    return module;
}

}  // namespace orvane

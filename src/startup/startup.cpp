/*
 * Supplies the steps that init_email runs before it starts the runtime, and the error and import
 * helpers they share. fn_intern_identifiers goes first, because the version checks look attributes
 * up by the interned names. The two wrpPyl_ciap functions then import a sibling module, check its
 * version and copy function pointers from its capsules into the globals defined here, which are
 * null until then. import_error keeps a pending error as the cause of the new ImportError, so a
 * failed import can be read from the outer step down to the first failure.
 */
#include "startup/startup.h"

#include <cstdarg>

#include "startup/py_base.h"

namespace orvane {

// The same list drives these definitions and the interning below, so a name added to it gets both
// its variable and its string.
#define ORVANE_DEFINE_ID(name, text) PyObject* name = nullptr;
ORVANE_INTERNED_IDS(ORVANE_DEFINE_ID)
#undef ORVANE_DEFINE_ID

PyObject* (*PyShCastOpResult_New)(int32_t, PyObject*) = nullptr;
conv_py_to_clr_fn wrpPyl_convcaps_py_to_clr_738AFABA_Enum = nullptr;
conv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_738AFABA_Enum = nullptr;
conv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_359C4ED8_Object = nullptr;
tran_py_to_clr_fn wrpPyl_trancaps_py_to_clr_359C4ED8_Object = nullptr;
conv_clr_to_py_fn wrpPyl_convcaps_clr_to_py_C08ECFAB_Type = nullptr;
tran_py_to_clr_fn wrpPyl_trancaps_py_to_clr_C08ECFAB_Type = nullptr;

// Returns -1 at the first string that cannot be made, with Python's error pending; names earlier
// in the list then hold their new strings and later ones keep what they had. Py_XSETREF stores the
// new string before it releases the old one, and accepts the null of a first import.
int fn_intern_identifiers() noexcept {
    // Done on every import attempt; an earlier attempt's strings are replaced.
#define ORVANE_INTERN_ID(name, text)                              \
    {                                                             \
        PyObject* s = PyUnicode_InternFromString(text);           \
        if (!s) return -1;                                        \
        Py_XSETREF(name, s);                                      \
    }
    ORVANE_INTERNED_IDS(ORVANE_INTERN_ID)
#undef ORVANE_INTERN_ID
    return 0;
}

// ---- error helpers ---------------------------------------------------------------------------

namespace {

// Raises exc with the pending error as its cause and context. With nothing pending, the fetched
// pointers are null and the new error is raised unchained.
void chain_vformat(PyObject* exc, const char* format, va_list args) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    // The pending error may still be a bare type and message; a cause must be an exception
    // instance, which also carries the traceback from here on.
    PyErr_NormalizeException(&type, &value, &tb);
    if (tb) {
        if (value) PyException_SetTraceback(value, tb);
        Py_DECREF(tb);
    }
    Py_XDECREF(type);

    PyErr_FormatV(exc, format, args);

    PyObject *ntype, *nvalue, *ntb;
    PyErr_Fetch(&ntype, &nvalue, &ntb);
    PyErr_NormalizeException(&ntype, &nvalue, &ntb);
    if (value && nvalue) {
        // The fetch gave one reference to value, but the two calls below consume two.
        Py_INCREF(value);
        PyException_SetCause(nvalue, value);    // steals one reference
        PyException_SetContext(nvalue, value);  // steals the other
    } else {
        Py_XDECREF(value);
    }
    PyErr_Restore(ntype, nvalue, ntb);
}

// Raises ImportError, chained when an error is pending.
void import_error(const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    // PyErr_FormatV alone would discard a pending error, hence the two paths.
    if (PyErr_Occurred())
        chain_vformat(PyExc_ImportError, format, args);
    else
        PyErr_FormatV(PyExc_ImportError, format, args);
    va_end(args);
}

}  // namespace

void PyShlErr_ChainFormat(PyObject* exc, const char* format, ...) noexcept {
    va_list args;
    va_start(args, format);
    chain_vformat(exc, format, args);
    va_end(args);
}

// The outermost link of a failed import. If the Enum capsule is missing, the lookup error becomes
// the cause of "can't import capsule 'orvane.vesnar._C_APIT_Enum'", which in turn becomes the
// cause of this message with code -1009.
void PyShlErr_ModulePyInitError(const char* module, int code) noexcept {
    import_error("One or more errors occurred while loading the module '%s' (%i)", module, code);
}

void PyShlErr_ModuleInitializationInternalError(int code, const char* module) noexcept {
    import_error("Module initialization internal error (%i) <%s>", code, module);
}

void PyShlErr_ModuleInitializationInternalError(int code, const char* name1, const char* name2) noexcept {
    import_error("Module initialization internal error (%i) <%s,%s>", code, name1, name2);
}

void PyShlErr_TypeInitializationInternalError(int code, const char* type) noexcept {
    import_error("Type initialization internal error (%i) <%s>", code, type);
}

void PyShlErr_TypeInitializationInternalError(int code, const char* module, const char* type) noexcept {
    import_error("Type initialization internal error (%i) <%s,%s>", code, module, type);
}

void PyShlErr_DependencyImportError(const char* module) noexcept {
    import_error("Unable to import module dependencies. Cannot import the %s module. The module not found or "
                 "errors occurred while initializing it.",
                 module);
}

void PyShlErr_UnableToImportModule(const char* module) noexcept {
    import_error("Unable to import the specified module %s. The module not found or errors occurred while "
                 "initializing it.",
                 module);
}

void PyShlErr_UnableToImportType(PyObject* attribute, const char* module) noexcept {
    import_error("Unable to import the specified type %U from the module %s. The type not found or errors "
                 "occurred while initializing it.",
                 attribute, module);
}

void PyShlErr_CapsuleImportError(const char* capsule) noexcept {
    import_error("can't import capsule '%s'", capsule);
}

// ---- imports ---------------------------------------------------------------------------------

namespace {

// A sibling's version attribute; NULL with ImportError set when missing or not a version value.
PyObject* read_version_attr(PyObject* module, const char* name, PyObject* attr, const char* quoted) noexcept {
    PyObject* value = PyObject_GetAttr(module, attr);
    if (!value) {
        PyErr_Clear();  // replaced, not chained
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s module found does "
                     "not have '%s' attribute to check version compatibility.",
                     name, name, quoted);
        return nullptr;
    }
    // Callers go on to read the numbers and the text by plain casts, so a foreign object has to be
    // stopped here.
    if (!PyShVersionAttr_HasLayout(value)) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s module found has a "
                     "'%s' attribute of type '%.200s' that is not a version value.",
                     name, name, quoted, Py_TYPE(value)->tp_name);
        Py_DECREF(value);
        return nullptr;
    }
    return value;
}

}  // namespace

PyObject* PyShImport_ImportRefModule(const char* importer, const char* name, const int32_t reference[4]) noexcept {
    PyObject* module = PyImport_ImportModule(name);
    if (!module) {
        PyShlErr_DependencyImportError(name);
        return nullptr;
    }
    PyObject* version = read_version_attr(module, name, PyWrpIdOwn_Version, "VERSION");
    if (!version) {
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(reference, version) > 0) {
        // The text from PyShVersionAttr_GetView is borrowed, so the message is built before
        // version is released.
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The %s module found has a "
                     "version ('%U') that is lower than the referenced version of that module ('%i.%i.%i.%i').",
                     name, name, PyShVersionAttr_GetView(version), reference[0], reference[1], reference[2],
                     reference[3]);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    PyObject* threshold =
        read_version_attr(module, name, PyWrpIdOwn_BackwardCompatibilityThreshold, "BACKWARD_COMPATIBILITY_THRESHOLD");
    if (!threshold) {
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    if (PyShVersionAttr_Compare(reference, threshold) < 0) {
        PyErr_Format(PyExc_ImportError,
                     "Unable to import module dependencies. Cannot import the %s module. The installed version of the "
                     "module ('%U') is not compatible with the referenced vesion of the module ('%i.%i.%i.%i'). The "
                     "installed version of the module is not compatible with the module versions < '%U'. Update "
                     "dendend module '%s' to a latest version.",
                     name, PyShVersionAttr_GetView(version), reference[0], reference[1], reference[2], reference[3],
                     PyShVersionAttr_GetView(threshold), importer);
        Py_DECREF(threshold);
        Py_DECREF(version);
        Py_DECREF(module);
        return nullptr;
    }
    Py_DECREF(threshold);
    Py_DECREF(version);
    return module;
}

PyObject* PyShImport_ImportType(const char* module_name, PyObject* attribute) noexcept {
    PyObject* module = PyImport_ImportModule(module_name);
    if (!module) {
        PyShlErr_UnableToImportModule(module_name);
        return nullptr;
    }
    PyObject* value = PyObject_GetAttr(module, attribute);
    // value holds its own reference, so the module can be released before the result is checked.
    Py_DECREF(module);
    if (!value) PyShlErr_UnableToImportType(attribute, module_name);
    return value;
}

int PyShModule_AddType(PyObject* module, PyTypeObject* type, const char* name) noexcept {
    if (PyType_Ready(type) < 0) {
        PyShlErr_TypeInitializationInternalError(-1015, type->tp_name);
        return -1;
    }
    // PyModule_AddObject takes over a reference only when it succeeds. The extra one is for the
    // module, and the failure path gives it back.
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        PyModuleDef* def = PyModule_GetDef(module);
        PyShlErr_TypeInitializationInternalError(-1014, def && def->m_name ? def->m_name : "?", type->tp_name);
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

// ---- siblings --------------------------------------------------------------------------------

namespace {

// Each reference is tested against both the version and the threshold of its sibling, so raising
// one can also decide whether a newer sibling still accepts it.
const int32_t kVesnarReference[4] = {23, 3, 0, 0};
const int32_t kTamselReference[4] = {23, 3, 0, 0};

// The name is both the path to the attribute and the name the capsule must carry. The returned
// table is borrowed, and callers import it only after the sibling's version was accepted.
void* const* import_capsule(const char* name) noexcept {
    auto table = static_cast<void* const*>(PyCapsule_Import(name, 0));
    if (!table) PyShlErr_CapsuleImportError(name);
    return table;
}

template <typename Fn>
void take(Fn& slot, void* entry) {
    // The function type comes from the slot's declaration, so each index used below must match the
    // entry order of the sibling's table.
    slot = reinterpret_cast<Fn>(entry);
}

}  // namespace

// Takes entries 0 and 1 of the Enum table, but 1 and 2 of the Object and Type tables. If a later
// capsule fails, the pointers already taken stay set; init_email then ends the import with -1009,
// and a new attempt overwrites them. Declaring an initialised variable after the first goto would
// not compile, as the jump to fail would cross it.
int wrpPyl_ciap_B48B5666_email() noexcept {
    PyObject* module = PyShImport_ImportRefModule("orvane.email", "orvane.vesnar", kVesnarReference);
    if (!module) return -1;
    void* const* t = import_capsule("orvane.vesnar._C_APIT_Enum");
    if (!t) goto fail;
    take(wrpPyl_convcaps_py_to_clr_738AFABA_Enum, t[0]);
    take(wrpPyl_convcaps_clr_to_py_738AFABA_Enum, t[1]);
    t = import_capsule("orvane.vesnar._C_APIT_Object");
    if (!t) goto fail;
    take(wrpPyl_convcaps_clr_to_py_359C4ED8_Object, t[1]);
    take(wrpPyl_trancaps_py_to_clr_359C4ED8_Object, t[2]);
    t = import_capsule("orvane.vesnar._C_APIT_Type");
    if (!t) goto fail;
    take(wrpPyl_convcaps_clr_to_py_C08ECFAB_Type, t[1]);
    take(wrpPyl_trancaps_py_to_clr_C08ECFAB_Type, t[2]);
    Py_DECREF(module);
    return 0;
fail:
    Py_DECREF(module);
    return -1;
}

int wrpPyl_ciap_tamsel() noexcept {
    PyObject* module = PyShImport_ImportRefModule("orvane.email", "orvane.tamsel", kTamselReference);
    if (!module) return -1;
    void* const* t = import_capsule("orvane.tamsel._C_APIF");
    // Released before the check, so that one call covers both the failing and the successful path.
    Py_DECREF(module);
    if (!t) return -1;
    take(PyShCastOpResult_New, t[0]);
    return 0;
}

}  // namespace orvane

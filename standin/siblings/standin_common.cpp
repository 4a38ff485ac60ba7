// Linked into each sibling module separately, so every module gets its own version type.
#include "standin_common.h"

#include <structmember.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>

namespace standin {
namespace {

static_assert(sizeof(int) == sizeof(int32_t), "T_INT members must match the int32_t fields");

constexpr int32_t kDefaultVersion[4] = {23, 4, 0, 0};
constexpr int32_t kDefaultThreshold[4] = {22, 6, 0, 0};

char version_type_name[96];
PyTypeObject version_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

// const_cast: PyMemberDef still took char* before 3.7.
PyMemberDef version_members[] = {
    {const_cast<char*>("major"), T_INT, offsetof(ModuleVersion, major), READONLY, nullptr},
    {const_cast<char*>("minor"), T_INT, offsetof(ModuleVersion, minor), READONLY, nullptr},
    {const_cast<char*>("patch"), T_INT, offsetof(ModuleVersion, patch), READONLY, nullptr},
    {const_cast<char*>("sub"), T_INT, offsetof(ModuleVersion, sub), READONLY, nullptr},
    {const_cast<char*>("view"), T_OBJECT_EX, offsetof(ModuleVersion, view), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

ModuleVersion* as_version(PyObject* o) noexcept { return reinterpret_cast<ModuleVersion*>(o); }

void version_dealloc(PyObject* self) noexcept {
    Py_XDECREF(as_version(self)->view);
    Py_TYPE(self)->tp_free(self);
}

PyObject* version_str(PyObject* self) noexcept {
    PyObject* view = as_version(self)->view;
    Py_INCREF(view);
    return view;
}

PyObject* version_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<%s: %U>", Py_TYPE(self)->tp_name, as_version(self)->view);
}

PyObject* version_richcompare(PyObject* a, PyObject* b, int op) noexcept {
    if (Py_TYPE(a) != &version_type || Py_TYPE(b) != &version_type) Py_RETURN_NOTIMPLEMENTED;
    const ModuleVersion* x = as_version(a);
    const ModuleVersion* y = as_version(b);
    const int32_t xs[4] = {x->major, x->minor, x->patch, x->sub};
    const int32_t ys[4] = {y->major, y->minor, y->patch, y->sub};
    int c = 0;
    for (int i = 0; i < 4 && c == 0; ++i) c = (xs[i] > ys[i]) - (xs[i] < ys[i]);
    bool r = false;
    switch (op) {
        case Py_LT: r = c < 0; break;
        case Py_LE: r = c <= 0; break;
        case Py_EQ: r = c == 0; break;
        case Py_NE: r = c != 0; break;
        case Py_GT: r = c > 0; break;
        case Py_GE: r = c >= 0; break;
        default: Py_RETURN_NOTIMPLEMENTED;
    }
    return PyBool_FromLong(r);
}

int ready_version_type(const char* module_name) noexcept {
    if (version_type.tp_flags & Py_TPFLAGS_READY) return 0;
    snprintf(version_type_name, sizeof version_type_name, "%s._ModuleVersionType", module_name);
    version_type.tp_name = version_type_name;
    version_type.tp_basicsize = sizeof(ModuleVersion);
    version_type.tp_flags = Py_TPFLAGS_DEFAULT;
    version_type.tp_doc = "Version of a module of the family: major.minor.patch.sub.";
    version_type.tp_dealloc = version_dealloc;
    version_type.tp_repr = version_repr;
    version_type.tp_str = version_str;
    version_type.tp_richcompare = version_richcompare;
    version_type.tp_members = version_members;
    return PyType_Ready(&version_type);
}

PyObject* new_version(const int32_t parts[4], const char* text) noexcept {
    PyObject* view = PyUnicode_DecodeFSDefault(text);
    if (!view) return nullptr;
    ModuleVersion* v = PyObject_New(ModuleVersion, &version_type);
    if (!v) {
        Py_DECREF(view);
        return nullptr;
    }
    v->major = parts[0];
    v->minor = parts[1];
    v->patch = parts[2];
    v->sub = parts[3];
    v->view = view;
    return reinterpret_cast<PyObject*>(v);
}

// Four non-negative decimal parts that fit int32_t, separated by dots, nothing else.
bool parse_parts(const char* s, int32_t out[4]) noexcept {
    for (int i = 0; i < 4; ++i) {
        if (*s < '0' || *s > '9') return false;
        int64_t v = 0;
        for (; *s >= '0' && *s <= '9'; ++s) {
            v = v * 10 + (*s - '0');
            if (v > INT32_MAX) return false;
        }
        out[i] = static_cast<int32_t>(v);
        if (i < 3 && *s++ != '.') return false;
    }
    return *s == '\0';
}

// Reads ORVANE_STANDIN_<NAME>_<KEY>; `var` receives the variable's name for messages.
const char* read_env(const char* env_name, const char* key, char (&var)[96]) noexcept {
    snprintf(var, sizeof var, "ORVANE_STANDIN_%s_%s", env_name, key);
    return getenv(var);
}

// -1: error set; 0: leave the attribute out; 1: *out holds a new reference.
int version_from_env(const char* env_name, const char* key, const int32_t* dflt, const char* dflt_text,
                     PyObject** out) noexcept {
    char var[96];
    const char* s = read_env(env_name, key, var);
    if (!s || !*s) {
        *out = new_version(dflt, dflt_text);
    } else if (strcmp(s, "-") == 0) {
        return 0;
    } else if (strncmp(s, "str:", 4) == 0) {
        *out = PyUnicode_DecodeFSDefault(s + 4);
    } else {
        int32_t parts[4];
        if (strncmp(s, "int:", 4) == 0) {
            *out = PyLong_FromString(s + 4, nullptr, 10);
            if (!*out) PyErr_Clear();
        } else {
            *out = parse_parts(s, parts) ? new_version(parts, s) : nullptr;
        }
        if (!*out && !PyErr_Occurred()) {
            PyErr_Format(PyExc_ValueError, "%s='%s' is malformed: expected a.b.c.d, '-', 'str:TEXT' or 'int:N'",
                         var, s);
        }
    }
    return *out ? 1 : -1;
}

int check_fail_import(const char* module_name, const char* env_name) noexcept {
    char var[96];
    const char* s = read_env(env_name, "FAIL_IMPORT", var);
    if (!s || !*s || strcmp(s, "0") == 0) return 0;
    if (strcmp(s, "1") == 0) {
        PyErr_Format(PyExc_ImportError, "%s stand-in was told to fail its import", module_name);
    } else {
        PyErr_Format(PyExc_ValueError, "%s='%s' is malformed: expected 1 or 0", var, s);
    }
    return -1;
}

// Steps to the next item of a comma-separated list, blanks around it dropped and empty items
// skipped; false at the end of the list.
bool next_item(const char*& p, const char*& item, size_t& len) noexcept {
    for (;;) {
        p += strspn(p, " \t");
        if (!*p) return false;
        item = p;
        len = strcspn(p, ",");
        p += len;
        if (*p == ',') ++p;
        while (len && (item[len - 1] == ' ' || item[len - 1] == '\t')) --len;
        if (len) return true;
    }
}

bool is_named(const CapsuleDef& def, const char* item, size_t len) noexcept {
    return strlen(def.attr) == len && strncmp(def.attr, item, len) == 0;
}

}  // namespace

int add_ref(PyObject* module, const char* name, PyObject* value) noexcept {
    return PyDict_SetItemString(PyModule_GetDict(module), name, value);
}

PyObject* create_module(PyModuleDef* def, const char* env_name) noexcept {
    if (check_fail_import(def->m_name, env_name) < 0 || ready_version_type(def->m_name) < 0) return nullptr;
    PyObject* version = nullptr;
    PyObject* threshold = nullptr;
    if (version_from_env(env_name, "VERSION", kDefaultVersion, "23.4.0.0", &version) < 0) return nullptr;
    if (version_from_env(env_name, "THRESHOLD", kDefaultThreshold, "22.6.0.0", &threshold) < 0) {
        Py_XDECREF(version);
        return nullptr;
    }
    PyObject* m = PyModule_Create(def);
    int rc = m ? add_ref(m, "_ModuleVersionType", reinterpret_cast<PyObject*>(&version_type)) : -1;
    if (rc == 0 && version) rc = add_ref(m, "VERSION", version);
    if (rc == 0 && threshold) rc = add_ref(m, "_BACKWARD_COMPATIBILITY_THRESHOLD", threshold);
    Py_XDECREF(version);
    Py_XDECREF(threshold);
    if (rc < 0) {
        Py_XDECREF(m);
        return nullptr;
    }
    return m;
}

int add_capsules(PyObject* module, const char* env_name, const CapsuleDef* defs, size_t count) noexcept {
    char var[96];
    const char* omit = read_env(env_name, "OMIT", var);
    if (!omit) omit = "";
    const char* item = nullptr;
    size_t len = 0;
    // A name that matches no capsule is a mistake in the test that set it: say so.
    for (const char* p = omit; next_item(p, item, len);) {
        bool known = false;
        for (size_t i = 0; i < count && !known; ++i) known = is_named(defs[i], item, len);
        if (!known) {
            char name[64];
            snprintf(name, sizeof name, "%.*s", static_cast<int>(len), item);
            PyErr_Format(PyExc_ValueError, "%s: %s has no capsule '%s'", var, PyModule_GetName(module), name);
            return -1;
        }
    }
    for (size_t i = 0; i < count; ++i) {
        bool omitted = false;
        for (const char* p = omit; !omitted && next_item(p, item, len);) omitted = is_named(defs[i], item, len);
        if (omitted) continue;
        PyObject* capsule = PyCapsule_New(static_cast<void*>(defs[i].table), defs[i].capsule_name, nullptr);
        int rc = capsule ? add_ref(module, defs[i].attr, capsule) : -1;
        Py_XDECREF(capsule);
        if (rc < 0) return -1;
    }
    return 0;
}

}  // namespace standin

/*
 * Implements a read-only Python version value: four integers decide order, equality and hash,
 * while a separate text is what str and repr show. PyShVersionAttr_Create needs the type to have
 * passed PyType_Ready, which init_email gets from PyShModule_AddType before it creates its first
 * value. The import checks in startup.cpp read version values of sibling modules through the same
 * layout: PyShVersionAttr_HasLayout comes first, because PyShVersionAttr_Compare and
 * PyShVersionAttr_GetView cast without looking.
 */
#include "startup/py_base.h"

#include <structmember.h>

#include <cstddef>
#include <cstring>

namespace orvane {

namespace {

using Version = PyShVersionAttrObject;

// The first differing part decides: {23, 4, 0, 0} against {23, 3, 9, 9} gives 1 at the second
// part.
int compare_parts(const int32_t a[4], const int32_t b[4]) {
    for (int i = 0; i < 4; ++i)
        if (a[i] != b[i]) return a[i] < b[i] ? -1 : 1;
    return 0;
}

void parts_of(const Version* v, int32_t out[4]) {
    out[0] = v->major;
    out[1] = v->minor;
    out[2] = v->patch;
    out[3] = v->sub;
}

void version_dealloc(PyObject* self) noexcept {
    // view is still null when PyShVersionAttr_Create fails on the text; Py_CLEAR accepts that.
    Py_CLEAR(reinterpret_cast<Version*>(self)->view);
    Py_TYPE(self)->tp_free(self);
}

PyObject* version_str(PyObject* self) noexcept {
    PyObject* view = reinterpret_cast<Version*>(self)->view;
    Py_INCREF(view);
    return view;
}

PyObject* version_repr(PyObject* self) noexcept {
    return PyUnicode_FromFormat("<%s: %U>", Py_TYPE(self)->tp_name, reinterpret_cast<Version*>(self)->view);
}

PyObject* version_richcompare(PyObject* a, PyObject* b, int op) noexcept {
    // An exact match is enough, because the type lacks Py_TPFLAGS_BASETYPE and so has no
    // subclasses. A sibling's version value has another type object and gets NotImplemented here,
    // whatever its numbers.
    if (Py_TYPE(a) != &PyShVersionAttr_Type || Py_TYPE(b) != &PyShVersionAttr_Type) Py_RETURN_NOTIMPLEMENTED;
    int32_t pa[4], pb[4];
    parts_of(reinterpret_cast<Version*>(a), pa);
    parts_of(reinterpret_cast<Version*>(b), pb);
    int c = compare_parts(pa, pb);
    bool r;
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

Py_hash_t version_hash(PyObject* self) noexcept {
    const Version* v = reinterpret_cast<Version*>(self);
    return PyShVersionAttr_Hash(v->major, v->minor, v->patch, v->sub);
}

PyMemberDef version_members[] = {
    {const_cast<char*>("major"), T_INT, offsetof(Version, major), READONLY, nullptr},
    {const_cast<char*>("minor"), T_INT, offsetof(Version, minor), READONLY, nullptr},
    {const_cast<char*>("patch"), T_INT, offsetof(Version, patch), READONLY, nullptr},
    {const_cast<char*>("sub"), T_INT, offsetof(Version, sub), READONLY, nullptr},
    {const_cast<char*>("view"), T_OBJECT, offsetof(Version, view), READONLY, nullptr},
    {nullptr, 0, 0, 0, nullptr},
};

// Filled field by field: designated initialisers of PyTypeObject differ across CPython versions.
PyTypeObject make_version_type() {
    // tp_new stays empty, and PyType_Ready does not inherit it from object for a static type, so
    // Python code cannot call the type. Values come from PyShVersionAttr_Create, which guarantees
    // the non-null view that version_str relies on.
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "orvane.email._ModuleVersionType";
    t.tp_basicsize = sizeof(Version);
    t.tp_dealloc = version_dealloc;
    t.tp_repr = version_repr;
    t.tp_hash = version_hash;
    t.tp_str = version_str;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_richcompare = version_richcompare;
    t.tp_members = version_members;
    return t;
}

}  // namespace

PyTypeObject PyShVersionAttr_Type = make_version_type();

Py_hash_t PyShVersionAttr_Hash(int32_t major, int32_t minor, int32_t patch, int32_t sub) noexcept {
    uint32_t h = 0x811c9dc5u;
    const int32_t parts[4] = {major, minor, patch, sub};
    for (int32_t part : parts) {
        uint32_t u = static_cast<uint32_t>(part);
        for (int i = 0; i < 4; ++i) {
            h ^= (u >> (8 * i)) & 0xffu;
            h *= 0x01000193u;
        }
    }
    // Hashes from 0x80000000 up turn negative here; 0xffffffff becomes -1, which CPython reserves
    // for a failed tp_hash, so -2 is returned instead.
    Py_hash_t r = static_cast<int32_t>(h);
    return r == -1 ? -2 : r;
}

PyObject* PyShVersionAttr_Create(int32_t major, int32_t minor, int32_t patch, int32_t sub, const char* text) noexcept {
    PyObject* args = PyTuple_New(0);
    if (!args) return nullptr;
    PyObject* self = PyType_GenericNew(&PyShVersionAttr_Type, args, nullptr);
    Py_DECREF(args);
    if (!self) return nullptr;
    Version* v = reinterpret_cast<Version*>(self);
    v->major = major;
    v->minor = minor;
    v->patch = patch;
    v->sub = sub;
    v->view = PyUnicode_FromString(text);
    if (!v->view) {
        Py_DECREF(self);
        return nullptr;
    }
    return self;
}

int PyShVersionAttr_Compare(const int32_t reference[4], PyObject* value) noexcept {
    int32_t parts[4];
    parts_of(reinterpret_cast<Version*>(value), parts);
    return compare_parts(reference, parts);
}

PyObject* PyShVersionAttr_GetView(PyObject* value) noexcept { return reinterpret_cast<Version*>(value)->view; }

bool PyShVersionAttr_HasLayout(PyObject* value) noexcept {
    PyTypeObject* t = Py_TYPE(value);
    if (t == &PyShVersionAttr_Type) return true;
    // The size is checked before view is read, since a smaller object would not have that field.
    // The name test then looks only at the part after the last dot, so the module prefix may
    // differ between siblings.
    if (t->tp_basicsize != static_cast<Py_ssize_t>(sizeof(Version)) || t->tp_itemsize != 0) return false;
    const char* dot = std::strrchr(t->tp_name, '.');
    const char* last = dot ? dot + 1 : t->tp_name;
    if (std::strcmp(last, "_ModuleVersionType") != 0) return false;
    PyObject* view = reinterpret_cast<Version*>(value)->view;
    return view && PyUnicode_Check(view);
}

}  // namespace orvane

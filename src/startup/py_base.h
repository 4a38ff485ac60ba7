// _ModuleVersionType: the version values "VERSION" and "_BACKWARD_COMPATIBILITY_THRESHOLD".
#pragma once

#include <Python.h>

#include <cstdint>

namespace orvane {

// The layout that every module of the family publishes its versions in.
struct PyShVersionAttrObject {
    PyObject_HEAD
    int32_t major;
    int32_t minor;
    int32_t patch;
    int32_t sub;
    PyObject* view;  // the text given at creation, independent of the numbers
};

extern PyTypeObject PyShVersionAttr_Type;

// A new value with the four parts and the text; NULL with an error set.
PyObject* PyShVersionAttr_Create(int32_t major, int32_t minor, int32_t patch, int32_t sub, const char* text) noexcept;
// -1, 0 or 1 for reference lower than, equal to or greater than the value.
int PyShVersionAttr_Compare(const int32_t reference[4], PyObject* value) noexcept;
// The value's text, borrowed.
PyObject* PyShVersionAttr_GetView(PyObject* value) noexcept;
// Whether value is laid out as a version value of the family (a sibling's own type or ours).
bool PyShVersionAttr_HasLayout(PyObject* value) noexcept;
// The 32-bit FNV-1a hash of the four parts, as tp_hash gives it.
Py_hash_t PyShVersionAttr_Hash(int32_t major, int32_t minor, int32_t patch, int32_t sub) noexcept;

}  // namespace orvane

// Descriptor types for static fields, static, instance and mixed methods, and the method object
// type that the method descriptors hand out.
#pragma once

#include <Python.h>

namespace orvane {

extern PyTypeObject PyShFieldDescr_Type;           // "orvane.email._FieldDescrType", a root attribute
extern PyTypeObject PyShStaticMethodDescr_Type;    // "orvane.email._StaticMethodDescrType"
extern PyTypeObject PyShInstanceMethodDescr_Type;  // "orvane.email._InstanceMethodDescrType"
extern PyTypeObject PyShMixMethodDescr_Type;       // "orvane.email._MixMethodDescrType", a root attribute
extern PyTypeObject PyShCMethod_Type;              // "orvane.email._MethodObjectType"

// Each returns a new reference, or NULL with an error set. The definitions are static tables
// that outlive every object made from them.

// A static property or field: its getter is called with a null object.
PyObject* PyShDescr_NewStaticField(PyTypeObject* owner, PyGetSetDef* getter) noexcept;
// A static method, read the same through the class and through an instance.
PyObject* PyShDescr_NewStaticMethod(PyTypeObject* owner, PyMethodDef* def) noexcept;
// An instance method: unbound through the class, bound through an instance.
PyObject* PyShDescr_NewInstanceMethod(PyTypeObject* owner, PyMethodDef* def) noexcept;
// A method that is class_def through the class and instance_def bound to an instance.
PyObject* PyShDescr_NewMixedMethod(PyTypeObject* owner, PyMethodDef* class_def, PyMethodDef* instance_def) noexcept;
// A method object; bound when self is given (it gains a reference) or def is METH_STATIC.
PyObject* PyShCMethod_New(PyTypeObject* owner, PyMethodDef* def, PyObject* self) noexcept;

}  // namespace orvane

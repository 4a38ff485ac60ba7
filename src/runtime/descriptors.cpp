#include "runtime/descriptors.h"

#include <cstddef>

namespace orvane {

namespace {

// ---- method objects ----------------------------------------------------------------------------

struct CMethodObject;
using call_fn = PyObject* (*)(CMethodObject* m, PyObject* args, PyObject* kwargs);

struct CMethodObject {
    PyObject_HEAD
    PyMethodDef* def;
    PyObject* self;  // owned; null for an unbound or static method
    PyObject* weakreflist;
    PyTypeObject* owner;  // owned
    call_fn call;         // chosen at creation from self and the definition's flags
};

CMethodObject* as_method(PyObject* o) noexcept { return reinterpret_cast<CMethodObject*>(o); }

bool ready(PyTypeObject* type) noexcept { return (type->tp_flags & Py_TPFLAGS_READY) || PyType_Ready(type) == 0; }

PyObject* doc_of(const char* doc) noexcept {
    if (doc && *doc) return PyUnicode_FromString(doc);
    Py_RETURN_NONE;
}

bool has_keywords(PyObject* kwargs) noexcept { return kwargs && PyDict_Check(kwargs) && PyDict_Size(kwargs) > 0; }

PyObject* not_applicable(const char* name, PyTypeObject* owner, PyObject* obj) noexcept {
    PyErr_Format(PyExc_TypeError, "descriptor '%s' for '%.100s' objects doesn't apply to a '%.100s' object", name,
                 owner->tp_name, Py_TYPE(obj)->tp_name);
    return nullptr;
}

// The self that a call passes on: the stored one (Skip 0, bound) or the first positional
// argument, checked against the owner type (Skip 1, unbound); false with TypeError set.
template <Py_ssize_t Skip>
bool take_self(CMethodObject* m, PyObject* args, PyObject** self) noexcept {
    if (Skip == 0) {
        *self = m->self;
        return true;
    }
    if (PyTuple_GET_SIZE(args) < 1) {
        PyErr_Format(PyExc_TypeError, "unbound method %.200s() needs a 'self' argument", m->def->ml_name);
        return false;
    }
    *self = PyTuple_GET_ITEM(args, 0);
    if (!PyObject_TypeCheck(*self, m->owner)) {
        not_applicable(m->def->ml_name, m->owner, *self);
        return false;
    }
    return true;
}

bool refuse_keywords(CMethodObject* m, PyObject* kwargs) noexcept {
    if (!has_keywords(kwargs)) return false;
    PyErr_Format(PyExc_TypeError, "%.200s() takes no keyword arguments", m->def->ml_name);
    return true;
}

template <Py_ssize_t Skip>
PyObject* call_varargs(CMethodObject* m, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* self;
    if (!take_self<Skip>(m, args, &self)) return nullptr;
    auto fn = reinterpret_cast<PyCFunctionWithKeywords>(reinterpret_cast<void (*)()>(m->def->ml_meth));
    if (Skip == 0) return fn(self, args, kwargs);
    PyObject* rest = PyTuple_GetSlice(args, Skip, PyTuple_GET_SIZE(args));
    if (!rest) return nullptr;
    PyObject* result = fn(self, rest, kwargs);
    Py_DECREF(rest);
    return result;
}

template <Py_ssize_t Skip>
PyObject* call_onearg(CMethodObject* m, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* self;
    if (!take_self<Skip>(m, args, &self)) return nullptr;
    Py_ssize_t given = PyTuple_GET_SIZE(args) - Skip;
    if (given != 1) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes exactly one argument (%zd given)", m->def->ml_name, given);
        return nullptr;
    }
    if (refuse_keywords(m, kwargs)) return nullptr;
    return m->def->ml_meth(self, PyTuple_GET_ITEM(args, Skip));
}

template <Py_ssize_t Skip>
PyObject* call_noargs(CMethodObject* m, PyObject* args, PyObject* kwargs) noexcept {
    PyObject* self;
    if (!take_self<Skip>(m, args, &self)) return nullptr;
    Py_ssize_t given = PyTuple_GET_SIZE(args) - Skip;
    if (given != 0) {
        PyErr_Format(PyExc_TypeError, "%.200s() takes no arguments (%zd given)", m->def->ml_name, given);
        return nullptr;
    }
    if (refuse_keywords(m, kwargs)) return nullptr;
    return m->def->ml_meth(self, nullptr);  // a METH_NOARGS function gets NULL, as CPython gives it
}

call_fn choose_call(const PyMethodDef* def, bool bound) noexcept {
    if (def->ml_flags & METH_NOARGS) return bound ? call_noargs<0> : call_noargs<1>;
    if (def->ml_flags & METH_O) return bound ? call_onearg<0> : call_onearg<1>;
    return bound ? call_varargs<0> : call_varargs<1>;
}

PyObject* method_call(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    CMethodObject* m = as_method(self);
    return m->call(m, args, kwargs);
}

void method_dealloc(PyObject* self) noexcept {
    CMethodObject* m = as_method(self);
    PyObject_GC_UnTrack(self);
    if (m->weakreflist) PyObject_ClearWeakRefs(self);
    Py_XDECREF(m->self);
    Py_XDECREF(m->owner);
    PyObject_GC_Del(self);
}

int method_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    CMethodObject* m = as_method(self);
    Py_VISIT(m->owner);
    Py_VISIT(m->self);
    return 0;
}

PyObject* method_repr(PyObject* self) noexcept {
    CMethodObject* m = as_method(self);
    if (m->self)
        return PyUnicode_FromFormat("<extension method %s of %s object at %p>", m->def->ml_name,
                                    Py_TYPE(m->self)->tp_name, m->self);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", m->def->ml_name, m->owner->tp_name);
}

// The pointer rotated right by 4 bits, as CPython hashes pointers.
Py_hash_t pointer_hash(const void* p) noexcept {
    size_t y = reinterpret_cast<size_t>(p);
    y = (y >> 4) | (y << (8 * sizeof(y) - 4));
    Py_hash_t x = static_cast<Py_hash_t>(y);
    return x == -1 ? -2 : x;
}

Py_hash_t method_hash(PyObject* self) noexcept {
    CMethodObject* m = as_method(self);
    Py_hash_t x = pointer_hash(m->self) ^ pointer_hash(reinterpret_cast<const void*>(m->def->ml_meth));
    return x == -1 ? -2 : x;
}

PyObject* method_richcompare(PyObject* a, PyObject* b, int op) noexcept {
    if ((op != Py_EQ && op != Py_NE) || Py_TYPE(a) != &PyShCMethod_Type || Py_TYPE(b) != &PyShCMethod_Type)
        Py_RETURN_NOTIMPLEMENTED;
    CMethodObject* x = as_method(a);
    CMethodObject* y = as_method(b);
    bool equal = x->self == y->self && x->def->ml_meth == y->def->ml_meth;
    return PyBool_FromLong(equal == (op == Py_EQ));
}

PyObject* method_doc(PyObject* self, void*) noexcept { return doc_of(as_method(self)->def->ml_doc); }

PyGetSetDef method_getset[] = {
    {const_cast<char*>("__doc__"), method_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// ---- descriptors -------------------------------------------------------------------------------

// One layout for the four descriptor types.
struct DescrObject {
    PyObject_HEAD
    PyTypeObject* owner;  // owned
    PyObject* method;     // owned; the shared method object of static and mixed descriptors
    PyGetSetDef* getter;  // field descriptors
    PyMethodDef* def;     // method descriptors; the instance-level one of mixed descriptors
};

DescrObject* as_descr(PyObject* o) noexcept { return reinterpret_cast<DescrObject*>(o); }

const char* descr_name(const DescrObject* d) noexcept { return d->getter ? d->getter->name : d->def->ml_name; }

void descr_dealloc(PyObject* self) noexcept {
    DescrObject* d = as_descr(self);
    PyObject_GC_UnTrack(self);
    Py_XDECREF(d->owner);
    Py_XDECREF(d->method);
    PyObject_GC_Del(self);
}

int descr_traverse(PyObject* self, visitproc visit, void* arg) noexcept {
    DescrObject* d = as_descr(self);
    Py_VISIT(d->owner);
    Py_VISIT(d->method);
    return 0;
}

PyObject* field_repr(PyObject* self) noexcept {
    DescrObject* d = as_descr(self);
    return PyUnicode_FromFormat("<attribute '%s' of '%s' objects>", d->getter->name, d->owner->tp_name);
}

PyObject* method_descr_repr(PyObject* self) noexcept {
    DescrObject* d = as_descr(self);
    return PyUnicode_FromFormat("<method '%s' of '%s' objects>", d->def->ml_name, d->owner->tp_name);
}

PyObject* descr_doc(PyObject* self, void*) noexcept {
    DescrObject* d = as_descr(self);
    return doc_of(d->getter ? d->getter->doc : d->def->ml_doc);
}

PyGetSetDef descr_getset[] = {
    {const_cast<char*>("__doc__"), descr_doc, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// Checks the owner of a read; a left-out owner is the instance's type. False with TypeError set.
bool check_owner(DescrObject* d, PyObject* obj, PyObject* type) noexcept {
    if (!type) {
        if (!obj) {
            PyErr_SetString(PyExc_TypeError, "__get__(None, None) is invalid");
            return false;
        }
        type = reinterpret_cast<PyObject*>(Py_TYPE(obj));
    }
    if (PyType_Check(type)) return true;
    PyErr_Format(PyExc_TypeError, "descriptor '%s' needs a type, not '%s', as arg 2", descr_name(d),
                 Py_TYPE(type)->tp_name);
    return false;
}

PyObject* shared_method(DescrObject* d) noexcept {
    Py_INCREF(d->method);
    return d->method;
}

PyObject* field_get(PyObject* self, PyObject* obj, PyObject* type) noexcept {
    DescrObject* d = as_descr(self);
    if (!check_owner(d, obj, type)) return nullptr;
    return d->getter->get(nullptr, d->getter->closure);
}

PyObject* static_method_get(PyObject* self, PyObject* obj, PyObject* type) noexcept {
    DescrObject* d = as_descr(self);
    if (!check_owner(d, obj, type)) return nullptr;
    return shared_method(d);
}

// Read through an instance: a new method object bound to it.
PyObject* bind_to(DescrObject* d, PyObject* obj) noexcept {
    if (!PyObject_TypeCheck(obj, d->owner)) return not_applicable(d->def->ml_name, d->owner, obj);
    return PyShCMethod_New(d->owner, d->def, obj);
}

PyObject* instance_method_get(PyObject* self, PyObject* obj, PyObject* type) noexcept {
    DescrObject* d = as_descr(self);
    if (obj) return bind_to(d, obj);
    if (!check_owner(d, obj, type)) return nullptr;
    return PyShCMethod_New(d->owner, d->def, nullptr);
}

PyObject* mixed_method_get(PyObject* self, PyObject* obj, PyObject* type) noexcept {
    DescrObject* d = as_descr(self);
    if (obj) return bind_to(d, obj);
    if (!check_owner(d, obj, type)) return nullptr;
    return shared_method(d);
}

PyObject* new_descr(PyTypeObject* type, PyTypeObject* owner, PyGetSetDef* getter, PyMethodDef* def,
                    PyObject* method) noexcept {
    if (!ready(type)) {
        Py_XDECREF(method);
        return nullptr;
    }
    DescrObject* d = PyObject_GC_New(DescrObject, type);
    if (!d) {
        Py_XDECREF(method);
        return nullptr;
    }
    Py_INCREF(owner);
    d->owner = owner;
    d->method = method;
    d->getter = getter;
    d->def = def;
    PyObject_GC_Track(reinterpret_cast<PyObject*>(d));
    return reinterpret_cast<PyObject*>(d);
}

// Filled field by field: designated initialisers of PyTypeObject differ across CPython versions.
PyTypeObject make_descr_type(const char* name, reprfunc repr, descrgetfunc get) noexcept {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = name;
    t.tp_basicsize = sizeof(DescrObject);
    t.tp_dealloc = descr_dealloc;
    t.tp_repr = repr;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = descr_traverse;
    t.tp_getset = descr_getset;
    t.tp_descr_get = get;
    return t;
}

PyTypeObject make_method_type() noexcept {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "orvane.email._MethodObjectType";
    t.tp_basicsize = sizeof(CMethodObject);
    t.tp_dealloc = method_dealloc;
    t.tp_repr = method_repr;
    t.tp_hash = method_hash;
    t.tp_call = method_call;
    t.tp_flags = Py_TPFLAGS_DEFAULT | Py_TPFLAGS_HAVE_GC;
    t.tp_traverse = method_traverse;
    t.tp_richcompare = method_richcompare;
    t.tp_weaklistoffset = offsetof(CMethodObject, weakreflist);
    t.tp_getset = method_getset;
    return t;
}

}  // namespace

PyTypeObject PyShFieldDescr_Type = make_descr_type("orvane.email._FieldDescrType", field_repr, field_get);
PyTypeObject PyShStaticMethodDescr_Type =
    make_descr_type("orvane.email._StaticMethodDescrType", method_descr_repr, static_method_get);
PyTypeObject PyShInstanceMethodDescr_Type =
    make_descr_type("orvane.email._InstanceMethodDescrType", method_descr_repr, instance_method_get);
PyTypeObject PyShMixMethodDescr_Type =
    make_descr_type("orvane.email._MixMethodDescrType", method_descr_repr, mixed_method_get);
PyTypeObject PyShCMethod_Type = make_method_type();

PyObject* PyShCMethod_New(PyTypeObject* owner, PyMethodDef* def, PyObject* self) noexcept {
    if (!ready(&PyShCMethod_Type)) return nullptr;
    CMethodObject* m = PyObject_GC_New(CMethodObject, &PyShCMethod_Type);
    if (!m) return nullptr;
    Py_XINCREF(self);
    Py_INCREF(owner);
    m->def = def;
    m->self = self;
    m->weakreflist = nullptr;
    m->owner = owner;
    m->call = choose_call(def, self || (def->ml_flags & METH_STATIC));
    PyObject_GC_Track(reinterpret_cast<PyObject*>(m));
    return reinterpret_cast<PyObject*>(m);
}

PyObject* PyShDescr_NewStaticField(PyTypeObject* owner, PyGetSetDef* getter) noexcept {
    return new_descr(&PyShFieldDescr_Type, owner, getter, nullptr, nullptr);
}

PyObject* PyShDescr_NewStaticMethod(PyTypeObject* owner, PyMethodDef* def) noexcept {
    PyObject* method = PyShCMethod_New(owner, def, nullptr);
    if (!method) return nullptr;
    return new_descr(&PyShStaticMethodDescr_Type, owner, nullptr, def, method);
}

PyObject* PyShDescr_NewInstanceMethod(PyTypeObject* owner, PyMethodDef* def) noexcept {
    return new_descr(&PyShInstanceMethodDescr_Type, owner, nullptr, def, nullptr);
}

PyObject* PyShDescr_NewMixedMethod(PyTypeObject* owner, PyMethodDef* class_def, PyMethodDef* instance_def) noexcept {
    PyObject* method = PyShCMethod_New(owner, class_def, nullptr);
    if (!method) return nullptr;
    return new_descr(&PyShMixMethodDescr_Type, owner, nullptr, instance_def, method);
}

}  // namespace orvane

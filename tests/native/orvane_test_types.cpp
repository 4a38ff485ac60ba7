// orvane_test_types: a test-only extension linking the module's runtime objects. The module has
// no bound types yet, so this one defines wrapper types of its own with the shared slots, keeps
// its own registry, and lets tests drive result wrapping and descriptors with real .NET objects.
// It joins the runtime that orvane.email started and never hands callbacks to .NET itself.
#include <Python.h>

#include <exception>
#include <string>

#include "engine/binding.h"
#include "host/host_environment.h"
#include "startup/interop_services.h"
#include "generic/generic_module.h"
#include "generic/pygn_engine.h"
#include "generic/pygn_lists.h"
#include "startup/startup.h"
#include "runtime/clr_object.h"
#include "runtime/descriptors.h"
#include "interop/interop_wrappers.h"
#include "runtime/result_wrapping.h"
#include "interop/stream_wrapper.h"
#include "runtime/type_registry.h"

using namespace orvane;

int add_derived_probe(PyObject* module) noexcept;
int add_width_probes(PyObject* module) noexcept;
int add_nullable_probe(PyObject* module) noexcept;
int add_router_probe(PyObject* module) noexcept;
int add_unavailable_probe(PyObject* module) noexcept;
PyObject* py_later_callbacks(PyObject*, PyObject*) noexcept;
extern PyMethodDef call_floor_methods[];

namespace {

// ---- wrapper types -----------------------------------------------------------------------------

PyMethodDef wrapper_methods[] = {
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyObject* refuse_new(PyTypeObject*, PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_TypeError, "validity check failed");
    return nullptr;
}

// As the generated code fills a bound class: the shared slots, no public constructor.
PyTypeObject make_wrapper_type(const char* name, bool is_struct, PyTypeObject* base = nullptr,
                               unsigned long extra_flags = 0, newfunc new_slot = PyType_GenericNew) noexcept {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = name;
    t.tp_basicsize = sizeof(PyClrObject);
    t.tp_dealloc = is_struct ? wrapClrStruct_tp_dealloc : wrapClrObject_tp_dealloc;
    t.tp_repr = is_struct ? wrapClrStruct_str : wrapClrObject_str;
    t.tp_hash = is_struct ? wrapClrStruct_hash : wrapClrObject_hash;
    t.tp_richcompare = is_struct ? wrapClrStruct_tp_richcompare : wrapClrObject_tp_richcompare;
    t.tp_flags = Py_TPFLAGS_DEFAULT | extra_flags;
    t.tp_methods = is_struct ? nullptr : wrapper_methods;
    t.tp_base = base;
    t.tp_init = wrapClrObject_tp_init_fault;
    t.tp_new = new_slot;
    return t;
}

PyTypeObject RefBase = make_wrapper_type("orvane_test_types.RefBase", false, nullptr, Py_TPFLAGS_BASETYPE);
PyTypeObject RefDerived = make_wrapper_type("orvane_test_types.RefDerived", false, &RefBase);
PyTypeObject IfcShape = make_wrapper_type("orvane_test_types.IfcShape", false);
PyTypeObject StcValue = make_wrapper_type("orvane_test_types.StcValue", true);
PyTypeObject Refusing = make_wrapper_type("orvane_test_types.Refusing", false, nullptr, 0, refuse_new);

struct NamedType {
    const char* name;
    PyTypeObject* type;
};
const NamedType kTypes[] = {
    {"RefBase", &RefBase}, {"RefDerived", &RefDerived}, {"IfcShape", &IfcShape},
    {"StcValue", &StcValue}, {"Refusing", &Refusing},
};

bool mark_types() noexcept {
    for (const NamedType& t : kTypes) {
        bool ok = (t.type == &StcValue ? fn_set_stc_type_host_markattr(t.type) : fn_set_obj_type_host_markattr(t.type)) &&
                  fn_set_castable_type_markattr(t.type, Py_None);
        if (!ok) return false;
    }
    // RefDerived implements IfcShape; RefBase lists nothing.
    return fn_set_implicit_ifcs_markattr(&RefDerived, 1, &IfcShape) &&
           fn_set_additional_ifcs_markattr(&RefDerived, 1, &IfcShape);
}

// ---- helpers -----------------------------------------------------------------------------------

bool to_type(PyObject* o, PyTypeObject** type) noexcept {
    if (!PyType_Check(o)) {
        PyErr_SetString(PyExc_TypeError, "a type is required");
        return false;
    }
    *type = reinterpret_cast<PyTypeObject*>(o);
    return true;
}

bool to_u16(PyObject* str, std::u16string* out) noexcept {
    PyObject* bytes = PyUnicode_AsEncodedString(str, "utf-16-le", nullptr);
    if (!bytes) return false;
    out->assign(reinterpret_cast<const char16_t*>(PyBytes_AS_STRING(bytes)), PyBytes_GET_SIZE(bytes) / 2);
    Py_DECREF(bytes);
    return true;
}

PyObject* void_ptr(void* p) noexcept { return PyLong_FromVoidPtr(p); }

// ---- module functions --------------------------------------------------------------------------

// register(name, type): PyWrpTypesMap::add.
PyObject* py_register(PyObject*, PyObject* args) noexcept {
    PyObject *name, *type_obj;
    PyTypeObject* type;
    std::u16string u16;
    if (!PyArg_ParseTuple(args, "UO", &name, &type_obj) || !to_type(type_obj, &type) || !to_u16(name, &u16))
        return nullptr;
    if (!PyWrpTypesMap::get_instance().add(u16, type)) return PyErr_NoMemory();
    Py_RETURN_NONE;
}

// lookup(handle, key): get_py_type_object_by_obj, the type or None.
PyObject* py_lookup(PyObject*, PyObject* args) noexcept {
    unsigned long long handle;
    long long key;
    if (!PyArg_ParseTuple(args, "KL", &handle, &key)) return nullptr;
    PyTypeObject* type = get_py_type_object_by_obj(reinterpret_cast<void*>(handle), key);
    if (!type) {
        if (PyErr_Occurred()) return nullptr;
        Py_RETURN_NONE;
    }
    Py_INCREF(type);
    return reinterpret_cast<PyObject*>(type);
}

// wrap(how, type, handle, kind=0, key=0, obj=None): one of the result-wrapping functions; the
// handle (an int) is taken over as .NET hands it; kind 2 passes obj instead.
PyObject* py_wrap(PyObject*, PyObject* args) noexcept {
    const char* how;
    PyObject *type_obj, *obj = Py_None;
    unsigned long long handle;
    int kind = 0;
    long long key = 0;
    PyTypeObject* type;
    if (!PyArg_ParseTuple(args, "sOK|iLO", &how, &type_obj, &handle, &kind, &key, &obj) || !to_type(type_obj, &type))
        return nullptr;
    void* h = reinterpret_cast<void*>(handle);
    PyCollectionArg record = {kind, kind == kResultPyObject ? static_cast<void*>(obj) : h, key};
    const std::string name = how;
    if (name == "new") return fn_py_clr_type_generic_new(h, type);
    if (name == "cls") return fn_conv_clr_clsobj_to_py_clsobj(h, type);
    if (name == "base") return fn_conv_clr_btpobj_to_py_btpobj(&record, type);
    if (name == "abstract") return fn_conv_clr_absobj_to_py_absobj(&record, type);
    if (name == "ifc_wps") return fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(&record, type);
    if (name == "ifc") {
        PyObjectOutArg out = {h, key};
        return fn_conv_clr_ifcimpl_to_py_ifcimpl(&out, type);
    }
    return PyErr_Format(PyExc_ValueError, "unknown wrapping '%s'", how);
}

// handle_of(wrapper): the handle a wrapper holds, as an int.
PyObject* py_handle_of(PyObject*, PyObject* o) noexcept { return void_ptr(clr_handle(o)); }

// callbacks(): the addresses of this extension's fn_write_py_tpo and fn_try_write_py_tpo.
PyObject* py_callbacks(PyObject*, PyObject*) noexcept {
    return Py_BuildValue("(NN)", void_ptr(reinterpret_cast<void*>(&fn_write_py_tpo)),
                         void_ptr(reinterpret_cast<void*>(&fn_try_write_py_tpo)));
}

// repr_keeping(obj, error): calls tp_repr with error pending; (result or None, the error after).
PyObject* py_repr_keeping(PyObject*, PyObject* args) noexcept {
    PyObject *obj, *error;
    if (!PyArg_ParseTuple(args, "OO", &obj, &error)) return nullptr;
    PyErr_SetObject(reinterpret_cast<PyObject*>(Py_TYPE(error)), error);
    PyObject* text = Py_TYPE(obj)->tp_repr(obj);
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return Py_BuildValue("(NN)", text ? text : (Py_INCREF(Py_None), Py_None), value ? value : (Py_INCREF(Py_None), Py_None));
}

// install(type, name, value): enters value in the static type's dictionary, as start-ups do.
PyObject* py_install(PyObject*, PyObject* args) noexcept {
    PyObject *type_obj, *value;
    const char* name;
    PyTypeObject* type;
    if (!PyArg_ParseTuple(args, "OsO", &type_obj, &name, &value) || !to_type(type_obj, &type)) return nullptr;
    if (PyDict_SetItemString(type->tp_dict, name, value) < 0) return nullptr;
    PyType_Modified(type);
    Py_RETURN_NONE;
}

// marks_of(obj, ifc): what the instance tests and mark readers of the runtime answer for obj.
PyObject* py_marks_of(PyObject*, PyObject* args) noexcept {
    PyObject *obj, *ifc;
    if (!PyArg_ParseTuple(args, "OO!", &obj, &PyType_Type, &ifc)) return nullptr;
    PyTypeObject* ifc_type = reinterpret_cast<PyTypeObject*>(ifc);
    int32_t host_kind = -1, module_kind = -1;
    if (!fn_is_instance_has_host_markattr(obj, &host_kind)) host_kind = -1;
    if (!fn_is_this_module_clr_instance(obj, &module_kind)) module_kind = -1;
    auto flag = [](bool b) noexcept { return b ? Py_True : Py_False; };
    return Py_BuildValue("{s:O,s:i,s:O,s:i,s:O,s:O}", "refobj", flag(fn_is_refobj_has_host_markattr(obj)),
                         "host_kind", host_kind, "this_module_object", flag(fn_is_this_module_clr_object(obj)),
                         "module_kind", module_kind, "additional", flag(fn_contains_additional_ifc_markattr(obj, ifc_type)),
                         "implicit", flag(fn_contains_implicit_ifc_markattr(Py_TYPE(obj), ifc_type)));
}

// handles(obj): what the three handle extractions give: (ok, kind, handle) each.
PyObject* py_handles(PyObject*, PyObject* obj) noexcept {
    void* ref = reinterpret_cast<void*>(1);
    VariantArg gen = {-1, reinterpret_cast<void*>(1)};
    VariantArg any = {-1, reinterpret_cast<void*>(1)};
    int r1 = fn_conv_py_obj_to_clr_refobj_not_null_handle(obj, &ref);
    int r2 = fn_conv_py_obj_to_clr_gen_not_null_handle(obj, &gen);
    int r3 = fn_conv_py_obj_to_clr_gen_handle(obj, &any);
    return Py_BuildValue("((iN)(iiN)(iiN))", r1, void_ptr(ref), r2, gen.kind, void_ptr(gen.value), r3, any.kind,
                         void_ptr(any.value));
}

// conv_stream(obj): this copy's stream converter, (kind, handle or object address); it meets the
// product's _StreamWrapper as a wrapper of a sibling module, and this copy's own as its own type.
PyObject* py_conv_stream(PyObject*, PyObject* obj) noexcept {
    VariantArg out = {-1, nullptr};
    if (!wrpPye_conv_py_to_clr_stream(obj, &out)) return nullptr;
    return Py_BuildValue("(iN)", out.kind, void_ptr(out.value));
}

// ---- descriptor probes -------------------------------------------------------------------------

PyObject* self_or_none(PyObject* self) noexcept { return self ? self : Py_None; }

PyObject* probe_noargs(PyObject* self, PyObject* arg) noexcept {
    return Py_BuildValue("(sOO)", "noargs", self_or_none(self), arg ? Py_False : Py_True);  // got NULL?
}

PyObject* probe_onearg(PyObject* self, PyObject* arg) noexcept {
    return Py_BuildValue("(sOO)", "onearg", self_or_none(self), arg);
}

PyObject* probe_varargs(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return Py_BuildValue("(sOOO)", "varargs", self_or_none(self), args, kwargs ? kwargs : Py_None);
}

PyObject* probe_field(PyObject* obj, void* closure) noexcept {
    return Py_BuildValue("(Os)", obj ? Py_False : Py_True, static_cast<const char*>(closure));
}

PyObject* probe_raise(PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_LookupError, "from the method");
    return nullptr;
}

#define PROBE_VARARGS reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(probe_varargs))
PyMethodDef probe_defs[] = {
    {"noargs", probe_noargs, METH_NOARGS, "takes nothing"},
    {"onearg", probe_onearg, METH_O, ""},
    {"varargs", PROBE_VARARGS, METH_VARARGS | METH_KEYWORDS, nullptr},
    {"static_noargs", probe_noargs, METH_NOARGS | METH_STATIC, nullptr},
    {"static_onearg", probe_onearg, METH_O | METH_STATIC, nullptr},
    {"static_varargs", PROBE_VARARGS, METH_VARARGS | METH_KEYWORDS | METH_STATIC, "static doc"},
    {"raising", probe_raise, METH_NOARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
#undef PROBE_VARARGS

PyGetSetDef probe_fields[] = {
    {const_cast<char*>("field"), probe_field, nullptr, const_cast<char*>("field doc"), const_cast<char*>("closure")},
    {const_cast<char*>("bare"), probe_field, nullptr, nullptr, const_cast<char*>("bare closure")},
};

PyMethodDef* probe_def(const char* name) noexcept {
    for (PyMethodDef* d = probe_defs; d->ml_name; ++d)
        if (std::string(d->ml_name) == name) return d;
    PyErr_Format(PyExc_ValueError, "no probe method '%s'", name);
    return nullptr;
}

// descriptor(kind, owner, name, instance_name=None): one of the descriptor constructors.
PyObject* py_descriptor(PyObject*, PyObject* args) noexcept {
    const char *kind, *name, *instance_name = nullptr;
    PyObject* owner_obj;
    PyTypeObject* owner;
    if (!PyArg_ParseTuple(args, "sOs|z", &kind, &owner_obj, &name, &instance_name) || !to_type(owner_obj, &owner))
        return nullptr;
    const std::string k = kind;
    if (k == "field") return PyShDescr_NewStaticField(owner, &probe_fields[std::string(name) == "bare" ? 1 : 0]);
    PyMethodDef* def = probe_def(name);
    if (!def) return nullptr;
    if (k == "static") return PyShDescr_NewStaticMethod(owner, def);
    if (k == "instance") return PyShDescr_NewInstanceMethod(owner, def);
    if (k == "mixed") {
        PyMethodDef* instance_def = probe_def(instance_name ? instance_name : "");
        return instance_def ? PyShDescr_NewMixedMethod(owner, def, instance_def) : nullptr;
    }
    return PyErr_Format(PyExc_ValueError, "unknown descriptor kind '%s'", kind);
}

// method(owner, name, self=None): PyShCMethod_New; a self of None means none.
PyObject* py_method(PyObject*, PyObject* args) noexcept {
    PyObject *owner_obj, *self = Py_None;
    const char* name;
    PyTypeObject* owner;
    if (!PyArg_ParseTuple(args, "Os|O", &owner_obj, &name, &self) || !to_type(owner_obj, &owner)) return nullptr;
    PyMethodDef* def = probe_def(name);
    return def ? PyShCMethod_New(owner, def, self == Py_None ? nullptr : self) : nullptr;
}

// descr_get(descr, obj, owner): calls tp_descr_get directly, None meaning NULL for both.
PyObject* py_descr_get(PyObject*, PyObject* args) noexcept {
    PyObject *descr, *obj, *owner;
    if (!PyArg_ParseTuple(args, "OOO", &descr, &obj, &owner)) return nullptr;
    return Py_TYPE(descr)->tp_descr_get(descr, obj == Py_None ? nullptr : obj, owner == Py_None ? nullptr : owner);
}

// ---- generic wrappers ----------------------------------------------------------------------------

// generic_module(): this extension's own copy of orvane.email._lumvic._generic (made once), whose
// types this copy of the runtime recognises, as the module's converters recognise the module's.
PyObject* py_generic_module(PyObject*, PyObject*) noexcept {
    static PyObject* module = nullptr;
    if (!module) {
        PyObject* interop = wrpPye_mlit_FFFFFFFF_interop_wrappers();  // readies the interface types
        if (!interop) return nullptr;
        Py_DECREF(interop);
        if (!(module = wrpPygn_mlit_FFFFFFFF_generic_wrappers())) return nullptr;
    }
    Py_INCREF(module);
    return module;
}

// iterable_arg(hash, obj): the enumerable argument converter of the element: (kind, value) with
// the object itself for kind 2, else the handle as an int.
PyObject* py_iterable_arg(PyObject*, PyObject* args) noexcept {
    const char* hash;
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "sO", &hash, &obj)) return nullptr;
    for (int i = 0; i < gn_element_count; ++i) {
        if (std::string(gn_elements[i].hash) != hash) continue;
        VariantArg v = {-1, nullptr};
        if (!gn_conv_iterable(gn_elements[i], obj, &v)) return nullptr;
        if (v.kind == kGnPyObject) return Py_BuildValue("(iO)", v.kind, static_cast<PyObject*>(v.value));
        return Py_BuildValue("(iN)", v.kind, void_ptr(v.value));
    }
    return PyErr_Format(PyExc_ValueError, "no element %s", hash);
}

// collection_arg(hash, kind, obj): the IList, List or array argument converter of the element
// ("ilist", "list", "array"): (kind, value) as iterable_arg gives them.
PyObject* py_collection_arg(PyObject*, PyObject* args) noexcept {
    static const struct {
        const char* name;
        GnKind kind;
        const char* word;
    } kKinds[] = {{"ilist", GnKind::ilist, "IList"}, {"list", GnKind::list, "List"}, {"array", GnKind::array, "Array"}};
    const char* hash;
    const char* kind;
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "ssO", &hash, &kind, &obj)) return nullptr;
    for (const auto& k : kKinds) {
        if (std::string(k.name) != kind) continue;
        for (int i = 0; i < gn_element_count; ++i) {
            if (std::string(gn_elements[i].hash) != hash) continue;
            VariantArg v = {-1, nullptr};
            if (!gn_conv_collection(gn_elements[i], k.kind, k.word, obj, &v)) return nullptr;
            if (v.kind >= kGnPyList) return Py_BuildValue("(iO)", v.kind, static_cast<PyObject*>(v.value));
            return Py_BuildValue("(iN)", v.kind, void_ptr(v.value));
        }
        return PyErr_Format(PyExc_ValueError, "no element %s", hash);
    }
    return PyErr_Format(PyExc_ValueError, "no converter kind '%s'", kind);
}

// ---- interop runtime -----------------------------------------------------------------------------

// interop_module(): this copy's _interop module, made once; its types are this copy's.
PyObject* py_interop_module(PyObject*, PyObject*) noexcept {
    static PyObject* module = wrpPye_mlit_FFFFFFFF_interop_wrappers();
    Py_XINCREF(module);
    return module;
}

// interop_callbacks(): the addresses of this copy's olist entries 8 to 10.
PyObject* py_interop_callbacks(PyObject*, PyObject*) noexcept {
    return Py_BuildValue("(NNN)", void_ptr(reinterpret_cast<void*>(&fn_clbk_olist_write_clr_ilist)),
                         void_ptr(reinterpret_cast<void*>(&fn_clbk_olist_write_clr_arrlist)),
                         void_ptr(reinterpret_cast<void*>(&fn_clbk_olist_write_clr_array)));
}

// convert(name, obj): one of this copy's collection converters; (kind, the handle or the object).
PyObject* py_convert(PyObject*, PyObject* args) noexcept {
    static const struct {
        const char* name;
        int (*fn)(PyObject*, VariantArg*) noexcept;
    } kConverters[] = {
        {"idisposable", wrpPye_conv_py_to_clr_idisposable}, {"iter", wrpPye_conv_py_to_clr_iter},
        {"iterable", wrpPye_conv_py_to_clr_iterable},       {"icollection", wrpPye_conv_py_to_clr_icollection},
        {"ilist", wrpPye_conv_py_to_clr_ilist},             {"array", wrpPye_conv_py_to_clr_array},
        {"arrlist", wrpPye_conv_py_to_clr_arrlist},         {"colbase", wrpPye_conv_py_to_clr_colbase},
        {"rocolbase", wrpPye_conv_py_to_clr_rocolbase},
    };
    const char* name;
    PyObject* obj;
    if (!PyArg_ParseTuple(args, "sO", &name, &obj)) return nullptr;
    for (const auto& c : kConverters) {
        if (std::string(c.name) != name) continue;
        VariantArg out = {-1, nullptr};
        if (!c.fn(obj, &out)) return nullptr;
        if (out.kind >= 2) return Py_BuildValue("(iO)", out.kind, static_cast<PyObject*>(out.value));
        return Py_BuildValue("(iN)", out.kind, out.value ? void_ptr(out.value) : (Py_INCREF(Py_None), Py_None));
    }
    return PyErr_Format(PyExc_ValueError, "no converter '%s'", name);
}

// slice_indices(slice, length): (start, stop, step, slice length) by the runtime's slice helpers.
PyObject* py_slice_indices(PyObject*, PyObject* args) noexcept {
    PyObject* slice;
    Py_ssize_t length, start, stop, step;
    if (!PyArg_ParseTuple(args, "O!n", &PySlice_Type, &slice, &length)) return nullptr;
    if (PyShlSlice_Unpack35(slice, &start, &stop, &step) < 0) return nullptr;
    Py_ssize_t n = PyShlSlice_AdjustIndices35(length, &start, &stop, step);
    return Py_BuildValue("(nnnn)", start, stop, step, n);
}

// general_get(object, name): the bound property read through the engine's general accessor, whichever
// getter its type installed; the property must be a bound one (its closure an AccessorSpec).
PyObject* py_general_get(PyObject*, PyObject* args) noexcept {
    PyObject* obj;
    const char* name;
    if (!PyArg_ParseTuple(args, "Os", &obj, &name)) return nullptr;
    for (PyTypeObject* t = Py_TYPE(obj); t; t = t->tp_base)
        for (PyGetSetDef* d = t->tp_getset; d && d->name; ++d)
            if (std::string(d->name) == name) return engine::accessor_get(obj, d->closure);
    return PyErr_Format(PyExc_ValueError, "no property '%s'", name);
}

// general_set(object, name, value): the same property written through the general accessor.
PyObject* py_general_set(PyObject*, PyObject* args) noexcept {
    PyObject *obj, *value;
    const char* name;
    if (!PyArg_ParseTuple(args, "OsO", &obj, &name, &value)) return nullptr;
    for (PyTypeObject* t = Py_TYPE(obj); t; t = t->tp_base)
        for (PyGetSetDef* d = t->tp_getset; d && d->name; ++d)
            if (std::string(d->name) == name) {
                if (engine::accessor_set(obj, value, d->closure) < 0) return nullptr;
                Py_RETURN_NONE;
            }
    return PyErr_Format(PyExc_ValueError, "no property '%s'", name);
}

PyMethodDef module_methods[] = {
    {"register", py_register, METH_VARARGS, nullptr},
    {"lookup", py_lookup, METH_VARARGS, nullptr},
    {"wrap", py_wrap, METH_VARARGS, nullptr},
    {"handle_of", py_handle_of, METH_O, nullptr},
    {"callbacks", py_callbacks, METH_NOARGS, nullptr},
    {"repr_keeping", py_repr_keeping, METH_VARARGS, nullptr},
    {"install", py_install, METH_VARARGS, nullptr},
    {"marks_of", py_marks_of, METH_VARARGS, nullptr},
    {"handles", py_handles, METH_O, nullptr},
    {"conv_stream", py_conv_stream, METH_O, nullptr},
    {"descriptor", py_descriptor, METH_VARARGS, nullptr},
    {"method", py_method, METH_VARARGS, nullptr},
    {"descr_get", py_descr_get, METH_VARARGS, nullptr},
    {"generic_module", py_generic_module, METH_NOARGS, nullptr},
    {"iterable_arg", py_iterable_arg, METH_VARARGS, nullptr},
    {"collection_arg", py_collection_arg, METH_VARARGS, nullptr},
    {"later_callbacks", py_later_callbacks, METH_NOARGS, nullptr},
    {"interop_module", py_interop_module, METH_NOARGS, nullptr},
    {"interop_callbacks", py_interop_callbacks, METH_NOARGS, nullptr},
    {"convert", py_convert, METH_VARARGS, nullptr},
    {"slice_indices", py_slice_indices, METH_VARARGS, nullptr},
    {"general_get", py_general_get, METH_VARARGS, nullptr},
    {"general_set", py_general_set, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

PyModuleDef module_def = {PyModuleDef_HEAD_INIT, "orvane_test_types", nullptr, -1, module_methods};

// Joins the runtime that orvane.email started and binds this copy's services to it.
bool join_runtime() noexcept {
    try {
        HostEnvironment::instance("3.1", false, "orvane", "orvane_test_types");
        if (!ExchangeHost::get_instance().initialize("WrpInterop.Orvane.Email")) {
            PyErr_SetString(PyExc_ImportError, ExchangeHost::get_instance().error_msg().c_str());
            return false;
        }
        if (ObjectHost::get_instance().is_not_valid()) {
            PyErr_SetString(PyExc_ImportError, ObjectHost::get_instance().error_msg().c_str());
            return false;
        }
        return true;
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_ImportError, e.what());
        return false;
    }
}

PyObject* init() noexcept {
    // The product starts the runtime; this copy must only ever join it.
    PyObject* product = PyImport_ImportModule("orvane.email");
    if (!product) return nullptr;
    Py_DECREF(product);
    if (fn_intern_identifiers() < 0 || wrpPyl_ciap_B48B5666_email() < 0 || wrpPyl_ciap_tamsel() < 0 || !join_runtime())
        return nullptr;
    PyObject* m = PyModule_Create(&module_def);
    if (!m) return nullptr;
    for (const NamedType& t : kTypes) {
        if (PyType_Ready(t.type) < 0) {
            Py_DECREF(m);
            return nullptr;
        }
    }
    // This copy's stream types too, so that its converter's own-type step can be reached; the
    // stream's marks list this copy's _IDisposableWrapper, which must be ready first.
    if (!mark_types() || PyType_Ready(&wrpPye_tyds_IDisposableWrapper) < 0 || wrpPye_add_stream_types(m) < 0 ||
        add_derived_probe(m) < 0 || add_width_probes(m) < 0 || add_nullable_probe(m) < 0 || add_router_probe(m) < 0 || add_unavailable_probe(m) < 0 || PyModule_AddFunctions(m, call_floor_methods) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    for (const NamedType& t : kTypes) {
        Py_INCREF(t.type);
        if (PyModule_AddObject(m, t.name, reinterpret_cast<PyObject*>(t.type)) < 0) {
            Py_DECREF(t.type);
            Py_DECREF(m);
            return nullptr;
        }
    }
    return m;
}

}  // namespace

extern "C" __attribute__((visibility("default"))) PyObject* PyInit_orvane_test_types() { return init(); }

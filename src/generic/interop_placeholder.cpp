// Stand-ins for the parts of orvane.email._lumvic._interop and of the stream wrapper that the
// generic wrappers use (interop_link.h). They carry only what the generic module needs: the six
// interface types with the common wrapper layout, the IDisposable host and its context-manager
// pair and the iterable test. Delete this
// file once the interop module and the stream wrapper define these names.
#include "../host/startup.h"
#include "../runtime/clr_object.h"
#include "../runtime/host_class.h"
#include "../runtime/scalar_conv.h"
#include "../runtime/stream_wrapper.h"
#include "interop_link.h"

namespace orvane {

namespace {

PyTypeObject interop_type(const char* name, unsigned long flags) noexcept {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = name;
    t.tp_basicsize = sizeof(PyClrObject);
    t.tp_dealloc = wrapClrObject_tp_dealloc;
    t.tp_hash = wrapClrObject_hash;
    t.tp_richcompare = wrapClrObject_tp_richcompare;
    t.tp_flags = Py_TPFLAGS_DEFAULT | flags;
    t.tp_init = wrapClrObject_tp_init_fault;
    return t;
}

PyModuleDef interop_def = {PyModuleDef_HEAD_INIT, "orvane.email._lumvic._interop", nullptr, -1, nullptr};

const char* const kDisposableDelegates[] = {"btp_IsAssignable", "btp_TypeOf", "btp_CastTo", "btp_CastAs"};
const HostClassSpec kDisposableSpec = {"Orvane.Lumvic.Interop.SiApiDisposable", kDisposableDelegates, 4};

const HostClass& disposable_host() {
    static BoundHost<4> bound(kDisposableSpec);
    return bound.host;
}

}  // namespace

PyTypeObject wrpPye_tyds_IDisposableWrapper = interop_type("orvane.email._lumvic._interop._IDisposableWrapper", 0);
PyTypeObject wrpPye_tyds_IterWrapper = interop_type("orvane.email._lumvic._interop._IterWrapper", 0);
PyTypeObject wrpPye_tyds_IterableWrapper = interop_type("orvane.email._lumvic._interop._IterableWrapper", 0);
PyTypeObject wrpPye_tyds_IColWrapper = interop_type("orvane.email._lumvic._interop._IColWrapper", 0);
PyTypeObject wrpPye_tyds_IListWrapper = interop_type("orvane.email._lumvic._interop._IListWrapper", 0);
PyTypeObject wrpPye_tyds_ArrayWrapper = interop_type("orvane.email._lumvic._interop._ArrayWrapper", Py_TPFLAGS_BASETYPE);

PyObject* wrpPye_mlit_FFFFFFFF_interop_wrappers() noexcept {
    PyObject* m = PyModule_Create2(&interop_def, 1013);
    if (!m) {
        PyShlErr_ModuleInitializationInternalError(-1003, interop_def.m_name);
        return nullptr;
    }
    PyTypeObject* types[] = {&wrpPye_tyds_IDisposableWrapper, &wrpPye_tyds_IterWrapper, &wrpPye_tyds_IterableWrapper,
                             &wrpPye_tyds_IColWrapper, &wrpPye_tyds_IListWrapper, &wrpPye_tyds_ArrayWrapper};
    for (PyTypeObject* t : types) {
        const char* name = t->tp_name + sizeof("orvane.email._lumvic._interop");
        if (PyShModule_AddType(m, t, name) < 0 || !fn_set_obj_type_host_markattr(t) ||
            !fn_set_castable_type_markattr(t, Py_None)) {
            Py_DECREF(m);
            return nullptr;
        }
    }
    if (wrpPye_add_stream_types(m) < 0) Py_CLEAR(m);
    return m;
}

bool wrpPye_bltp_idisposable_is_not_valid(std::string& message) {
    const HostClass& host = disposable_host();
    if (host.is_not_valid()) message = host.error_msg();
    return host.is_not_valid();
}

PyObject* wrpPye_bltp_idisposable_enter(PyObject* self, PyObject*) noexcept {
    Py_INCREF(self);
    return self;
}

PyObject* wrpPye_bltp_idisposable_exit(PyObject* self, PyObject*) noexcept {
    ObjectHost::get_instance().dispose(clr_handle(self));
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

bool PyShlObject_HasIter(PyObject* object) noexcept {
    return Py_TYPE(object)->tp_iter != nullptr || PySequence_Check(object);
}

}  // namespace orvane

// Enumerators: __next__ of every _IterWrapper_<HASH>, which advances the .NET enumerator through
// "MoveNext" and converts the item by the element's kind.
#include "generic/pygn_engine.h"

namespace orvane {

PyObject* gn_iter_self(PyObject* self) noexcept {
    Py_INCREF(self);
    return self;
}

PyObject* gn_iter_next(const GnElement& e, const HostClass& host, PyObject* self) noexcept {
    // No validity check: the instance exists only because its creation slot found the host valid.
    GnMoveNextOut out = {};
    const GnSlots& slots = *gn_host_of(e, GnKind::iter).slots;
    int32_t status = host.fn<int32_t (*)(void*, void*)>(slots.step)(clr_handle(self), &out);
    if (PyErr_Occurred()) {  // whatever the status, also at the end: a pending error is a failure
        gn_drop_move_next(e, out);  // what .NET stored before it failed (the out value starts zeroed)
        return nullptr;
    }
    // An item of a bound class, the most common, goes straight to its converter.
    if (status == 0 && e.kind == GnElemKind::klass && e.available) return e.conv.handle_to_py(out.object);
    if (status == 0) return gn_from_move_next(e, out);
    if (status == 1) {
        PyErr_SetNone(PyExc_StopIteration);
    } else {
        // A failure without an error would end the iteration as if the enumerator were done.
        PyErr_Format(PyExc_SystemError, "MoveNext of '%s' failed (%d) without an error", Py_TYPE(self)->tp_name, status);
    }
    return nullptr;
}

}  // namespace orvane

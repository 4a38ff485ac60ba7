// The iterator callbacks: .NET enumerates a Python iterator item by item, each item converted to
// the element type. Status: 0 an item (item and value stored; .NET owns the item from then on and
// releases it after use), 1 the end, 2 a Python error is pending.
#include "generic/pygn_engine.h"

namespace orvane {

int32_t gn_pyiter_next(const GnElement& e, PyObject* iterator, PyObject** item, void* value) noexcept {
    PyObject* next = PyIter_Next(iterator);
    if (!next) return PyErr_Occurred() ? 2 : 1;
    if (!gn_to_clr(e, next, value)) {
        Py_DECREF(next);
        return 2;
    }
    *item = next;  // the value may point into it
    return 0;
}

}  // namespace orvane

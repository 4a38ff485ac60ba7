// What every probe type of the test extension repeats, in the form of the generated tables: the
// host over the probes' assembly with its delegate slots, its validity record, and the type's
// place in the module.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/host_class.h"

namespace orvane {

// The host of Table with N delegates, bound on first use; its record lists Refs after it.
template <const HostClassSpec& Table, uint16_t N, const is_not_valid_fn* Refs = nullptr, int RefCount = 0>
struct ProbeHost {
    static inline void* slots[N] = {};

    static HostClass* host() {
        static HostClass h(Table, slots, "Orvane.TestProbes");
        return &h;
    }

    static PyHostState* state() {
        static PyHostState* s = [] {
            auto* record = new PyHostState();  // lives for the process
            build_host_state(*record, *host(), Refs, RefCount);
            return record;
        }();
        return s;
    }
};

// Readies type and adds it to module as name; 0 or -1.
inline int add_probe_type(PyObject* module, const char* name, PyTypeObject* type) noexcept {
    if (PyType_Ready(type) < 0) return -1;
    Py_INCREF(type);
    if (PyModule_AddObject(module, name, reinterpret_cast<PyObject*>(type)) < 0) {
        Py_DECREF(type);
        return -1;
    }
    return 0;
}

}  // namespace orvane

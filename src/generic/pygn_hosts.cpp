// The enumerable and enumerator hosts of every element and their validity records: hosts bind on
// first use (GnAt), records combine the own host with, for enumerators, the IDisposable host.
#include <new>
#include <stdexcept>

#include "pygn_engine.h"

namespace orvane {

void gn_raise_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown C++ exception");
    }
}

const HostClass* gn_host(const GnElement& e, GnKind kind) noexcept {
    try {
        return &(kind == GnKind::iter ? e.entries.iter_host : e.entries.iterable_host)();
    } catch (...) {
        gn_raise_current_exception();  // the host is built again on the next call
        return nullptr;
    }
}

bool gn_query(const HostClass& host, std::string& message) {
    if (host.is_not_valid()) message = host.error_msg();
    return host.is_not_valid();
}

PyHostState gn_build_state(const GnElement& e, GnKind kind) {
    PyHostState state;
    switch (kind) {
        case GnKind::iter: {
            static const is_not_valid_fn refs[] = {&wrpPye_bltp_idisposable_is_not_valid};
            build_host_state(state, e.entries.iter_host(), refs, 1);
            break;
        }
        case GnKind::iterable:
            build_host_state(state, e.entries.iterable_host(), nullptr, 0);
            break;
        case GnKind::collection:
            state.not_valid = state.referenced_not_valid = gn_query(e.entries.iterable_host(), state.message);
            break;
    }
    return state;
}

bool gn_invalidate(const GnElement& e, GnKind kind) noexcept {
    const PyHostState& (*record)() = kind == GnKind::iter       ? e.entries.iter_state
                                     : kind == GnKind::iterable ? e.entries.iterable_state
                                                                : e.entries.collection_state;
    try {
        return raise_if_not_valid(record()) != 0;
    } catch (...) {
        gn_raise_current_exception();  // the record stays unbuilt and is built on the next call
        return true;
    }
}

}  // namespace orvane

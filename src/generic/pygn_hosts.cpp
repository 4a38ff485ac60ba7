// The enumerable and enumerator hosts of every element and their validity records: hosts bind on
// first use (GnAt), records combine the own host with, for enumerators, the IDisposable host.
#include <new>
#include <stdexcept>

#include "generic/pygn_engine.h"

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

namespace {

// A referenced host that fails makes the record not valid, with that host's message.
void add_reference(PyHostState& state, const GnElement& e, GnKind kind) {
    if (state.not_valid || !gn_host_of(e, kind).delegates.interop_type) return;
    state.not_valid = state.referenced_not_valid = gn_query(gn_bound_host(e, kind), state.message);
}

}  // namespace

const HostClass* gn_host(const GnElement& e, GnKind kind) noexcept {
    try {
        return &gn_bound_host(e, kind);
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
    if (kind == GnKind::iter) {
        static const is_not_valid_fn refs[] = {&wrpPye_bltp_idisposable_is_not_valid};
        build_host_state(state, gn_bound_host(e, kind), refs, 1);
        return state;
    }
    build_host_state(state, gn_bound_host(e, kind), nullptr, 0);
    // A list asks its own host, then the collection and enumerable hosts it relies on; the
    // read-only collection also lends the element's list operations.
    if (kind == GnKind::rocol) add_reference(state, e, GnKind::ilist);
    if (kind == GnKind::ilist || kind == GnKind::rocol) add_reference(state, e, GnKind::icol);
    if (kind != GnKind::iterable) add_reference(state, e, GnKind::iterable);
    return state;
}

bool gn_invalidate(const GnElement& e, GnKind kind) noexcept {
    const PyHostState& (*record)() = e.entries->state[gn_index(kind)];
    try {
        return raise_if_not_valid(record()) != 0;
    } catch (...) {
        gn_raise_current_exception();  // the record stays unbuilt and is built on the next call
        return true;
    }
}

}  // namespace orvane

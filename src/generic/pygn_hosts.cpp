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

const GnHost& gn_host_of(const GnElement& e, GnKind kind) noexcept {
    switch (kind) {
        case GnKind::iter: return e.iter;
        case GnKind::ilist: return e.ilist;
        case GnKind::icol: return e.icol;
        case GnKind::list: return e.list;
        case GnKind::array: return e.array;
        case GnKind::rocol: return e.rocol;
        default: return e.iterable;
    }
}

PyTypeObject* gn_type_of_kind(const GnElement& e, GnKind kind) noexcept {
    switch (kind) {
        case GnKind::iter: return e.iter_type;
        case GnKind::ilist: return e.ilist_type;
        case GnKind::icol: return e.icol_type;
        case GnKind::list: return e.list_type;
        case GnKind::array: return e.array_type;
        case GnKind::rocol: return e.rocol_type;
        default: return e.iterable_type;
    }
}

namespace {

const HostClass& (*host_entry(const GnElement& e, GnKind kind))() {
    switch (kind) {
        case GnKind::iter: return e.entries->iter_host;
        case GnKind::ilist: return e.entries->ilist_host;
        case GnKind::icol: return e.entries->icol_host;
        case GnKind::list: return e.entries->list_host;
        case GnKind::array: return e.entries->array_host;
        case GnKind::rocol: return e.entries->rocol_host;
        default: return e.entries->iterable_host;
    }
}

// A referenced host that fails makes the record not valid, with that host's message.
void add_reference(PyHostState& state, const GnElement& e, GnKind kind) {
    if (state.not_valid || !gn_host_of(e, kind).delegates.interop_type) return;
    state.not_valid = state.referenced_not_valid = gn_query(host_entry(e, kind)(), state.message);
}

}  // namespace

const HostClass* gn_host(const GnElement& e, GnKind kind) noexcept {
    try {
        return &host_entry(e, kind)();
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
            build_host_state(state, e.entries->iter_host(), refs, 1);
            break;
        }
        case GnKind::iterable:
            build_host_state(state, e.entries->iterable_host(), nullptr, 0);
            break;
        // A list asks its own host, then the collection and enumerable hosts it relies on.
        case GnKind::ilist:
            build_host_state(state, e.entries->ilist_host(), nullptr, 0);
            add_reference(state, e, GnKind::icol);
            add_reference(state, e, GnKind::iterable);
            break;
        // The read-only collection also lends the element's list operations.
        case GnKind::rocol:
            build_host_state(state, e.entries->rocol_host(), nullptr, 0);
            add_reference(state, e, GnKind::ilist);
            add_reference(state, e, GnKind::icol);
            add_reference(state, e, GnKind::iterable);
            break;
        case GnKind::icol:
        case GnKind::list:
        case GnKind::array:
            build_host_state(state, host_entry(e, kind)(), nullptr, 0);
            add_reference(state, e, GnKind::iterable);
            break;
    }
    return state;
}

bool gn_invalidate(const GnElement& e, GnKind kind) noexcept {
    const PyHostState& (*record)() = kind == GnKind::iter       ? e.entries->iter_state
                                     : kind == GnKind::iterable ? e.entries->iterable_state
                                     : kind == GnKind::ilist    ? e.entries->ilist_state
                                     : kind == GnKind::icol     ? e.entries->icol_state
                                     : kind == GnKind::list     ? e.entries->list_state
                                     : kind == GnKind::array    ? e.entries->array_state
                                     : e.entries->rocol_state;
    try {
        return raise_if_not_valid(record()) != 0;
    } catch (...) {
        gn_raise_current_exception();  // the record stays unbuilt and is built on the next call
        return true;
    }
}

}  // namespace orvane

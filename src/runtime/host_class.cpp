#include "runtime/host_class.h"

#include <cstring>
#include <exception>
#include <new>

#include "host/host_environment.h"
#include "startup/startup.h"

namespace orvane {

HostClass::HostClass(const HostClassSpec& table, void** slots, const char* assembly)
    : spec_(table), slots_(slots), assembly_(assembly ? assembly : ExchangeHost::get_instance().get_assembly_name()) {
    // A script's first call of a class needs none of a preparation's step under way: the preparation
    // ends after it, and the call goes on beside it without waiting (the model keeps a reader's state
    // per thread, and types and code the two both need are loaded once, by whichever comes first).
    ask_preparation_to_end();
    DelegateBinder binder{assembly_, table.interop_type, &message_};
    const char* name = table.delegates;
    for (uint16_t i = 0; i < table.count && binder.ok; ++i, name += std::strlen(name) + 1) binder.bind(name, &slots_[i]);
    not_valid_ = !binder.ok;
}

void build_host_state(PyHostState& state, const HostClass& own, const is_not_valid_fn* refs, int count) {
    if (own.is_not_valid()) {
        state.not_valid = true;
        state.message = own.error_msg();
        return;
    }
    for (int i = 0; i < count; ++i) {
        if (refs[i](state.message)) {
            state.not_valid = true;
            state.referenced_not_valid = true;
            return;
        }
    }
}

int raise_if_not_valid(const PyHostState& state) noexcept {
    if (!state.not_valid) return 0;
    PyErr_SetString(PyExc_TypeError, state.message.c_str());
    if (state.referenced_not_valid) PyShlErr_ChainFormat(PyExc_TypeError, "one or more refereced type is not initialized");
    return 1;
}

void raise_current_exception() noexcept {
    try {
        throw;
    } catch (const std::bad_alloc&) {
        PyErr_NoMemory();
    } catch (const std::exception& e) {
        PyErr_Format(PyExc_SystemError, "internal error: %s", e.what());
    } catch (...) {
        PyErr_SetString(PyExc_SystemError, "internal error");
    }
}

// Only the building of the record is guarded: raising runs Python code (a collection may), which
// must never stand inside a handler (see callback_guard.h).
int raise_if_not_valid(PyHostState* (*record)()) noexcept {
    const PyHostState* state;
    try {
        state = record();
    } catch (...) {
        raise_current_exception();
        return 1;
    }
    return raise_if_not_valid(*state);
}

int raise_if_not_valid(const PyHostState& (*record)()) noexcept {
    const PyHostState* state;
    try {
        state = &record();
    } catch (...) {
        raise_current_exception();
        return 1;
    }
    return raise_if_not_valid(*state);
}

const char* delegate_name(const HostClassSpec& table, uint16_t index) noexcept {
    if (index >= table.count) return "?";
    const char* name = table.delegates;
    for (uint16_t i = 0; i < index; ++i) name += std::strlen(name) + 1;
    return name;
}

bool delegate_failed(const HostClass& host, uint16_t index, int32_t status) noexcept {
    if (status != 0) return false;
    if (!PyErr_Occurred()) {
        const HostClassSpec& table = host.table();
        PyErr_Format(PyExc_SystemError, "%s::%s reported a failure and raised no error", table.interop_type,
                     delegate_name(table, index));
    }
    return true;
}

bool state_is_not_valid(const PyHostState& state, std::string& message) {
    if (state.not_valid) message = state.message;
    return state.not_valid;
}

}  // namespace orvane

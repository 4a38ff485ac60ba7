#include "host_class.h"

#include "../host/host_environment.h"
#include "../host/startup.h"

namespace orvane {

HostClass::HostClass(const HostClassSpec& table, void** slots, const char* assembly)
    : spec_(table), slots_(slots), assembly_(assembly ? assembly : ExchangeHost::get_instance().get_assembly_name()) {
    DelegateBinder binder{assembly_, table.interop_type, &message_};
    for (uint16_t i = 0; i < table.count && binder.ok; ++i) binder.bind(table.delegates[i], &slots_[i]);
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

bool state_is_not_valid(const PyHostState& state, std::string& message) {
    if (state.not_valid) message = state.message;
    return state.not_valid;
}

}  // namespace orvane

// Host classes: a process-wide singleton per interop type that binds its delegates by name, in a
// fixed order, on first use; and the validity record built over one host and the hosts it relies on.
#pragma once

#include <Python.h>

#include <cstddef>
#include <cstdint>
#include <string>

#include "startup/interop_services.h"

namespace orvane {

// The delegates of one interop type, in binding order: their names one after another, each ended
// by a NUL, so that a table holds no pointers for the loader to write.
struct HostClassSpec {
    const char* interop_type;
    const char* delegates;
    uint16_t count;
};

// The name of delegate index of table ("?" past its end).
const char* delegate_name(const HostClassSpec& table, uint16_t index) noexcept;

// The number of names in a list of them written as above (size: the literal's, its own NUL included).
constexpr uint16_t delegate_count(const char* names, size_t size) noexcept {
    uint16_t n = 0;
    for (size_t i = 0; i + 1 < size; ++i) n += names[i] == '\0';
    return n;
}

// The generated lists of delegate names sit apart from the other read-only data: only a class's
// binding reads them, so a process maps the names of the classes it uses and no others.
#if defined(__GNUC__) && defined(__ELF__)
#define ORVANE_DELEGATE_NAMES __attribute__((section(".orvane_delegate_names")))
#else
#define ORVANE_DELEGATE_NAMES
#endif

class HostClass {
public:
    // Binds every delegate of table into slots (count entries), stopping at the first failure; the
    // interop type is in the module's interop assembly unless another is named.
    HostClass(const HostClassSpec& table, void** slots, const char* assembly = nullptr);
    HostClass(const HostClass&) = delete;
    HostClass& operator=(const HostClass&) = delete;

    bool is_not_valid() const { return not_valid_; }
    const std::string& error_msg() const { return message_; }
    const HostClassSpec& table() const { return spec_; }

    // The delegate at index, as its native signature.
    template <typename Fn>
    Fn fn(uint16_t index) const {
        return reinterpret_cast<Fn>(slots_[index]);
    }

private:
    const HostClassSpec& spec_;
    void** slots_;
    const char* assembly_;
    bool not_valid_ = false;
    std::string message_;
};

// A host singleton over a fixed-size slot array, bound on first use.
template <uint16_t N>
struct BoundHost {
    explicit BoundHost(const HostClassSpec& table) : host(table, slots) {}
    void* slots[N] = {};
    HostClass host;
};

// The validity query of a type: true (with message filled) when the type cannot be used.
using is_not_valid_fn = bool (*)(std::string& message);

// Fills a validity record from the own host and then the queries of the types it relies on.
void build_host_state(PyHostState& state, const HostClass& own, const is_not_valid_fn* refs, int count);
// The validity check: 0 when usable; else raises TypeError (chained when a referenced type failed).
int raise_if_not_valid(const PyHostState& state) noexcept;
// The same over a record built on first use: building it binds hosts and copies messages, and a
// failure there (MemoryError for an allocation) is raised, the record being built on the next call.
int raise_if_not_valid(PyHostState* (*record)()) noexcept;
int raise_if_not_valid(const PyHostState& (*record)()) noexcept;
// Raises the C++ exception being handled as a Python error: MemoryError for an allocation failure.
void raise_current_exception() noexcept;

// Whether a status-reporting delegate failed: status 0 is a failure, with the error .NET raised,
// or SystemError naming the delegate when it raised none (its out slot is then never read).
bool delegate_failed(const HostClass& host, uint16_t index, int32_t status) noexcept;
// The validity query over a record.
bool state_is_not_valid(const PyHostState& state, std::string& message);

}  // namespace orvane

// Every entry that .NET calls back into Python goes through Parked<F>::call. CPython 3.11 ends a
// thread that takes the interpreter lock during finalization by unwinding its stack; such an
// unwind must stop here, before the .NET frames below, so the thread is parked for good instead
// (as CPython 3.14 does with every such thread). The module is built with -fno-enforce-eh-specs
// so that its noexcept frames between CPython and this entry let that unwind through.
#pragma once

#include <cxxabi.h>

namespace orvane {

// Blocks the calling thread until the process ends.
[[noreturn]] void fn_park_ended_thread() noexcept;

template <auto F>
struct Parked;

template <typename R, typename... A, R (*F)(A...) noexcept>
struct Parked<F> {
    static R call(A... a) noexcept {
        // Called through a pointer of a type that may throw, so the handler below is kept.
        R (*volatile target)(A...) = F;
        try {
            return target(a...);
        } catch (abi::__forced_unwind&) {
            fn_park_ended_thread();
        }
    }
};

}  // namespace orvane

// Parking of a thread that finalization ends while .NET frames are below it. This unit is built
// with C++ exceptions: its handler is the one place where the unwind of an ended thread stops.
#include "runtime/callback_guard.h"

#include <cxxabi.h>
#include <unistd.h>

namespace orvane {

namespace {

// The thread holds no interpreter lock here; it waits, without touching anything, for exit.
[[noreturn]] void park() noexcept {
    for (;;) pause();
}

}  // namespace

void fn_run_parked(void (*body)(void* frame), void* frame) noexcept {
    try {
        body(frame);
    } catch (abi::__forced_unwind&) {
        park();
    }
}

}  // namespace orvane

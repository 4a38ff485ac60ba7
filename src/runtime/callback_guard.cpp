// Parking of a thread that finalization ends while .NET frames are below it.
#include "callback_guard.h"

#include <unistd.h>

namespace orvane {

void fn_park_ended_thread() noexcept {
    // The thread holds no interpreter lock here; it waits, without touching anything, for exit.
    for (;;) pause();
}

}  // namespace orvane

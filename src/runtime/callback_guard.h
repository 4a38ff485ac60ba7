// Every entry that .NET calls back into Python goes through Parked<F>::call. CPython 3.11 ends a
// thread that takes the interpreter lock during finalization by unwinding its stack; such an
// unwind must stop here, before the .NET frames below, so the thread is parked for good instead
// (as CPython 3.14 does with every such thread).
//
// The unwind passes through every frame of the module on its way: the module is built without C++
// exceptions (no frame of it has a handler table, so the unwinder passes it by), and the few
// units that need exceptions never hold a frame while Python code runs. Only fn_run_parked, in a
// unit of its own, catches.
#pragma once

#include <tuple>
#include <type_traits>

namespace orvane {

// Runs body(frame); parks the calling thread for good when finalization unwinds it.
void fn_run_parked(void (*body)(void* frame), void* frame) noexcept;

template <auto F>
struct Parked;

template <typename R, typename... A, R (*F)(A...) noexcept>
struct Parked<F> {
    static R call(A... a) noexcept {
        struct Call {
            std::tuple<A...> args;
            std::conditional_t<std::is_void_v<R>, char, R> result;
        } c{{a...}, {}};
        fn_run_parked(
            [](void* p) {
                Call& c = *static_cast<Call*>(p);
                if constexpr (std::is_void_v<R>)
                    std::apply(F, c.args);
                else
                    c.result = std::apply(F, c.args);
            },
            &c);
        if constexpr (!std::is_void_v<R>) return c.result;
    }
};

}  // namespace orvane

// The direct entry of a method of one overload, made for its signature where the generator names it:
// call_single<result kind, parameter kinds...>. Each argument goes through its kind's fast form,
// known here at compile time, and anything that form does not take at once goes to call_method with
// every rule and message of the general path.
#pragma once

#include <algorithm>
#include <cassert>
#include <utility>

#include "engine/call_frame.h"

namespace orvane {
namespace engine {
namespace detail {

// direct_arguments with the parameters' kinds known, each with a fast form and never nullable (the
// generator gives a direct entry only to such parameters): the native value of each argument, in order.
template <Arg... K, size_t... I>
[[gnu::always_inline]] inline bool take_all_at_once(const ParamSpec* params, PyObject* const* items,
                                                    NativeValue* values, PyStringArg* strings,
                                                    std::index_sequence<I...>) noexcept {
    return (row(K).fast(params[I], items[I], &values[I], &strings[I]) && ...);
}

// Whether every one of the kinds has a fast form (the generator gives a direct entry to no other).
template <Arg... K>
constexpr bool all_fast = (has_fast_form(K) && ...);

}  // namespace detail

#if ORVANE_VECTORCALL
// The checks and the order of call_method's single overload: the validity or handle check, then the
// arguments, then (for a factory) the result type's validity.
template <Ret R, Arg... K>
PyObject* call_single(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) noexcept {
    using namespace detail;
    static_assert(!has_out_result(R), "a result written through a pointer takes call_method");
    static_assert(sizeof...(K) <= kMaxDirect, "a direct entry converts at most kMaxDirect arguments");
    // The generator gives this entry only to an available single overload of these parameter kinds,
    // without a has-value flag, nullable parameters or inherited attempts.
    const OverloadSpec& o = method.overloads[0];
    assert(method.count == 1 && !method.inherited_count && o.count == sizeof...(K) && !o.unavailable &&
           !o.nullable_result &&
           std::none_of(o.params, o.params + o.count, [](const ParamSpec& p) { return p.nullable; }));
    static_assert(all_fast<K...>, "a parameter without a fast form takes call_method");
    if (kwnames || nargs != static_cast<Py_ssize_t>(sizeof...(K)))
        return call_method(desc, method, self, args, nargs, kwnames);
    if (o.is_static ? raise_if_unusable(desc) : fn_lacks_clr_handle(self)) return nullptr;
    NativeValue values[sizeof...(K) + 1];  // the handle, then the parameters
    PyStringArg strings[sizeof...(K) + 1];
    NativeValue* params = o.is_static ? values : values + 1;
    if (!o.is_static) values[0] = kinds::pointer(clr_handle(self));
    if (!take_all_at_once<K...>(o.params, args, params, strings, std::make_index_sequence<sizeof...(K)>{}))
        return call_method(desc, method, self, args, nargs, kwnames);  // checks again: no side effect
    if ((R == Ret::Class || R == Ret::Interface) && raise_if_result_unusable(o)) return nullptr;
    NativeValue r;
    r.u64 = 0;
    o.shim(bound_delegate(desc, o.delegate), values, &r);
    static const ResultOut none{};  // never read: no kind here writes through a pointer
    return result_of_delegate(desc, o.delegate, R, o.result_target, r, none);
}
#else
template <Ret R, Arg... K>
inline PyObject* call_single(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* args,
                             PyObject* kwargs) noexcept {
    return call_method(desc, method, self, args, kwargs);
}
#endif

// call_single of a method in the no-argument form (METH_NOARGS).
template <Ret R>
inline PyObject* call_single_without_arguments(const TypeSpec& desc, const MethodSpec& method, PyObject* self) noexcept {
#if ORVANE_VECTORCALL
    return call_single<R>(desc, method, self, nullptr, 0, nullptr);
#else
    return call_without_arguments(desc, method, self);
#endif
}

}  // namespace engine
}  // namespace orvane

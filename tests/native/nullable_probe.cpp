// ProbeNullables: a class whose properties and methods pass nullable values of each value kind,
// written as the tables the generator emits for them. The .NET side is in the probes' assembly.
// Its members `later`, `pending` and `waiting` are written as the generator writes members whose
// types are not bound yet, so that form stays tried once every described type is bound.
#include <Python.h>

#include <cstdint>

#include "engine/binding.h"
#include "probe_support.h"
#include "engine/module_start.h"
#include "shims.h"

using namespace orvane;
using namespace orvane::engine;

namespace {

// (handle, out has-value) -> value; (handle, out has-value, out buffer) -> void;
// (handle, has-value, value) -> void, over the value's native field.
template <typename T, T NativeValue::*F>
void get_value(void* fn, const NativeValue* a, NativeValue* r) noexcept {
    r->*F = reinterpret_cast<T (*)(void*, void*)>(fn)(a[0].p, a[1].p);
}
void get_buffer(void* fn, const NativeValue* a, NativeValue*) noexcept {
    reinterpret_cast<void (*)(void*, void*, void*)>(fn)(a[0].p, a[1].p, a[2].p);
}
template <typename T, T NativeValue::*F>
void set_value(void* fn, const NativeValue* a, NativeValue*) noexcept {
    reinterpret_cast<void (*)(void*, int32_t, T)>(fn)(a[0].p, a[1].i32, a[2].*F);
}
// (handle, has-value, value, out has-value) -> value and (handle, has-value, value, out has-value,
// out buffer) -> void: the echo methods.
template <typename T, T NativeValue::*F>
void echo_value(void* fn, const NativeValue* a, NativeValue* r) noexcept {
    r->*F = reinterpret_cast<T (*)(void*, int32_t, T, void*)>(fn)(a[0].p, a[1].i32, a[2].*F, a[3].p);
}
void echo_buffer(void* fn, const NativeValue* a, NativeValue*) noexcept {
    reinterpret_cast<void (*)(void*, int32_t, int64_t, void*, void*)>(fn)(a[0].p, a[1].i32, a[2].i64, a[3].p, a[4].p);
}

extern const TypeSpec probe_desc;

const char delegates[] = "ctor_000_ProbeNullables\0" "call_000_Echo\0" "call_001_Echo\0" "call_002_Echo\0"
                         "get_Flag\0" "set_Flag\0" "get_Count\0" "set_Count\0" "get_Big\0" "set_Big\0"
                         "get_Ratio\0" "set_Ratio\0" "get_When\0" "set_When\0" "get_Key\0" "set_Key\0";
constexpr int kDelegates = delegate_count(delegates, sizeof(delegates));
const HostClassSpec host_table = {"Orvane.TestProbes.ProbeNullablesHost", delegates, kDelegates};
using Host = ProbeHost<host_table, kDelegates>;
void** const slots = Host::slots;
constexpr auto host = &Host::host;
constexpr auto state = &Host::state;

const char* const no_keywords[] = {nullptr};
const OverloadSpec constructors[] = {{.delegate = 0, .shim = shim_p_n, .format = "", .keywords = no_keywords,
                                      .params = nullptr, .count = 0, .result = Ret::Class,
                                      .result_target = &probe_desc, .is_static = false, .unavailable = nullptr}};

const ParamSpec bool_param[] = {{.kind = Arg::Bool, .target = nullptr, .nullable = true}};
const ParamSpec int_param[] = {{.kind = Arg::Int32, .target = nullptr, .nullable = true}};
const ParamSpec when_param[] = {{.kind = Arg::DateTime, .target = nullptr, .nullable = true}};
const char* const value_keywords[] = {"value", nullptr};

// One group: None fits the first overload; a value picks the overload of its kind.
const OverloadSpec echo_overloads[] = {
    {.delegate = 1, .shim = echo_value<uint8_t, &NativeValue::u8>, .format = "O&", .keywords = value_keywords,
     .params = bool_param, .count = 1, .result = Ret::Bool, .result_target = nullptr, .is_static = false,
     .unavailable = nullptr, .nullable_result = true},
    {.delegate = 2, .shim = echo_value<int32_t, &NativeValue::i32>, .format = "O&", .keywords = value_keywords,
     .params = int_param, .count = 1, .result = Ret::Int32, .result_target = nullptr, .is_static = false,
     .unavailable = nullptr, .nullable_result = true},
    {.delegate = 3, .shim = echo_buffer, .format = "O&", .keywords = value_keywords, .params = when_param,
     .count = 1, .result = Ret::DateTime, .result_target = nullptr, .is_static = false, .unavailable = nullptr,
     .nullable_result = true}};
const MethodSpec echo = {.name = "echo", .overloads = echo_overloads, .count = 3};

// Members waiting for a type: the delegate is bound but never called.
constexpr const char* kWaits = "ProbeNullables.later: type 'orvane.email.pending.Later' is not bound yet";
const OverloadSpec later_overloads[] = {
    {.delegate = 2, .shim = echo_value<int32_t, &NativeValue::i32>, .format = "O&", .keywords = value_keywords,
     .params = int_param, .count = 1, .result = Ret::Int32, .result_target = nullptr, .is_static = false,
     .unavailable = nullptr, .nullable_result = true},
    {.delegate = 1, .shim = nullptr, .format = "", .keywords = nullptr, .params = nullptr, .count = 0,
     .result = Ret::Void, .result_target = nullptr, .is_static = false, .unavailable = kWaits}};
const MethodSpec later = {.name = "later", .overloads = later_overloads, .count = 2};
const MethodSpec pending = {.name = "pending", .overloads = later_overloads + 1, .count = 1};

constexpr AccessorSpec property(const char* name, uint16_t getter, CallShim get, CallShim set, Arg kind, Ret result) {
    return AccessorSpec{.owner = &probe_desc, .name = name, .is_static = false, .getter = getter,
                        .setter = static_cast<uint16_t>(getter + 1), .get_shim = get, .set_shim = set,
                        .value = {.kind = kind, .target = nullptr, .nullable = true}, .result = result,
                        .result_target = nullptr, .unavailable = nullptr, .nullable_result = true};
}
const AccessorSpec flag = property("flag", 4, get_value<uint8_t, &NativeValue::u8>, set_value<uint8_t, &NativeValue::u8>,
                                   Arg::Bool, Ret::Bool);
const AccessorSpec count = property("count", 6, get_value<int32_t, &NativeValue::i32>,
                                    set_value<int32_t, &NativeValue::i32>, Arg::Int32, Ret::Int32);
const AccessorSpec big = property("big", 8, get_value<int64_t, &NativeValue::i64>, set_value<int64_t, &NativeValue::i64>,
                                  Arg::Int64, Ret::Int64);
const AccessorSpec ratio = property("ratio", 10, get_value<double, &NativeValue::f64>,
                                    set_value<double, &NativeValue::f64>, Arg::Float64, Ret::Float64);
const AccessorSpec when = property("when", 12, get_buffer, set_value<int64_t, &NativeValue::i64>, Arg::DateTime,
                                   Ret::DateTime);
const AccessorSpec key = property("key", 14, get_buffer, set_value<void*, &NativeValue::p>, Arg::Guid, Ret::Guid);
const AccessorSpec waiting = {.owner = &probe_desc, .name = "waiting", .is_static = false, .getter = 4, .setter = 5,
                              .get_shim = nullptr, .set_shim = nullptr, .value = {.kind = Arg::Object},
                              .result = Ret::Void, .result_target = nullptr,
                              .unavailable = "ProbeNullables.waiting: type 'orvane.email.pending.Later' is not bound yet"};

PyObject* echo_fn(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return call_method(probe_desc, echo, self, args, kwargs);
}
PyObject* later_fn(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return call_method(probe_desc, later, self, args, kwargs);
}
PyObject* pending_fn(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return call_method(probe_desc, pending, self, args, kwargs);
}
PyObject* new_fn(PyTypeObject* type, PyObject* a, PyObject* k) noexcept { return tp_new(probe_desc, type, a, k); }
int init_fn(PyObject* self, PyObject* a, PyObject* k) noexcept { return tp_init(probe_desc, self, a, k); }

PyMethodDef methods[] = {{"echo", reinterpret_cast<PyCFunction>(echo_fn), METH_VARARGS | METH_KEYWORDS, nullptr},
                         {"later", reinterpret_cast<PyCFunction>(later_fn), METH_VARARGS | METH_KEYWORDS, nullptr},
                         {"pending", reinterpret_cast<PyCFunction>(pending_fn), METH_VARARGS | METH_KEYWORDS, nullptr},
                         {nullptr, nullptr, 0, nullptr}};
PyGetSetDef getset[] = {
    {"flag", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&flag)},
    {"count", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&count)},
    {"big", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&big)},
    {"ratio", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&ratio)},
    {"when", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&when)},
    {"key", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&key)},
    {"waiting", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&waiting)},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyTypeObject probe_type = wrapper_type({.name = "orvane_test_types.ProbeNullables",
                                        .create = new_fn,
                                        .init = init_fn,
                                        .repr = wrapClrObject_str,
                                        .methods = methods,
                                        .getset = getset});

const TypeSpec probe_desc = {.name = "ProbeNullables", .dotnet = u"Orvane.TestProbes.ProbeNullables",
                             .kind = Kind::Class, .type = &probe_type, .host = &host_table, .slots = slots,
                             .host_instance = host, .state = state, .base = nullptr, .constructors = constructors,
                             .constructor_count = 1, .builtins = {kNone, kNone, kNone, kNone, kNone, kNone}};

}  // namespace

// Readies ProbeNullables and adds it to module; 0 or -1.
int add_nullable_probe(PyObject* module) noexcept {
    return add_probe_type(module, "ProbeNullables", &probe_type);
}

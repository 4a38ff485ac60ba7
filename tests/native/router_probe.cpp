// ProbeRouter: a bound class written as the tables the generator emits, until a bound group of its
// size lands. Its method pick has twelve forms of two arguments that only the arguments' types
// tell apart, mix takes four arguments of four kinds, silent is a string getter and _type_of the
// type query; the .NET side (in the probes' assembly) answers each pick with the form's number and
// lets the tests choose how silent and _type_of fail.
#include <Python.h>

#include <cstring>

#include "engine/binding.h"
#include "engine/direct_calls.h"
#include "probe_support.h"
#include "engine/module_start.h"
#include "runtime/clr_object.h"

namespace orvane {
extern const engine::TypeSpec spec_2D96034E_MailAddress;
extern const engine::TypeSpec spec_B8FFA213_MailMessage;
extern const engine::EnumSpec spec_01E75088_MailPriority;
PyObject* wrpPy_eypi_01E75088_MailPriority() noexcept;
}  // namespace orvane

using namespace orvane;
using namespace orvane::engine;

namespace {

// The native signature shapes the probe needs, in the generated shims' form.
#define ORVANE_PROBE_SHIM(name, T1, f1, T2, f2)                                                    \
    void name(void* fn, const NativeValue* a, NativeValue* r) noexcept {                           \
        r->i32 = reinterpret_cast<int32_t (*)(void*, T1, T2)>(fn)(a[0].p, a[1].f1, a[2].f2);       \
    }
ORVANE_PROBE_SHIM(shim_i_pip, int32_t, i32, void*, p)
ORVANE_PROBE_SHIM(shim_i_pbp, uint8_t, u8, void*, p)
ORVANE_PROBE_SHIM(shim_i_pdp, double, f64, void*, p)
ORVANE_PROBE_SHIM(shim_i_ppp, void*, p, void*, p)
ORVANE_PROBE_SHIM(shim_i_ppi, void*, p, int32_t, i32)
ORVANE_PROBE_SHIM(shim_i_ppb, void*, p, uint8_t, u8)
ORVANE_PROBE_SHIM(shim_i_ppq, void*, p, int64_t, i64)
#undef ORVANE_PROBE_SHIM

void shim_i_ppibi(void* fn, const NativeValue* a, NativeValue* r) noexcept {
    r->i32 = reinterpret_cast<int32_t (*)(void*, void*, int32_t, uint8_t, int32_t)>(fn)(a[0].p, a[1].p, a[2].i32,
                                                                                       a[3].u8, a[4].i32);
}
void shim_p_n(void* fn, const NativeValue*, NativeValue* r) noexcept { r->p = reinterpret_cast<void* (*)()>(fn)(); }
void shim_p_p(void* fn, const NativeValue* a, NativeValue* r) noexcept {
    r->p = reinterpret_cast<void* (*)(void*)>(fn)(a[0].p);
}

extern const TypeSpec router_desc;

const char delegates[] =
    "ctor_000_ProbeRouter\0" "call_000_Pick\0" "call_001_Pick\0" "call_002_Pick\0" "call_003_Pick\0" "call_004_Pick\0"
    "call_005_Pick\0" "call_006_Pick\0" "call_007_Pick\0" "call_008_Pick\0" "call_009_Pick\0" "call_010_Pick\0"
    "call_011_Pick\0" "call_000_Mix\0" "get_Silent\0" "btp_TypeOf\0";
constexpr uint16_t kDelegates = delegate_count(delegates, sizeof(delegates));
const HostClassSpec host_table = {"Orvane.TestProbes.ProbeRouterHost", delegates, kDelegates};

using Host = ProbeHost<host_table, kDelegates>;
void** const slots = Host::slots;
constexpr auto host = &Host::host;
constexpr auto state = &Host::state;

const char* const no_keywords[] = {nullptr};
const OverloadSpec constructors[] = {{0, shim_p_n, "", no_keywords, nullptr, 0, Ret::Class, &router_desc, false, nullptr}};

constexpr ParamSpec kInt{Arg::Int32, nullptr};
constexpr ParamSpec kBool{Arg::Bool, nullptr};
constexpr ParamSpec kFloat{Arg::Float64, nullptr};
constexpr ParamSpec kBytes{Arg::Bytes, nullptr};
constexpr ParamSpec kStr{Arg::String, nullptr};
constexpr ParamSpec kLong{Arg::Int64, nullptr};
const ParamSpec kAddress{Arg::Class, &spec_2D96034E_MailAddress};
const ParamSpec kMessage{Arg::Class, &spec_B8FFA213_MailMessage};
const ParamSpec kPriority{Arg::Enum, &spec_01E75088_MailPriority};

const ParamSpec pick_params[12][2] = {
    {kPriority, kStr}, {kBool, kStr}, {kFloat, kStr}, {kBytes, kStr},   {kAddress, kStr}, {kInt, kStr},
    {kStr, kPriority}, {kStr, kBool}, {kStr, kInt},   {kStr, kMessage}, {kStr, kLong},    {kStr, kStr},
};
const char* const pick_keywords[] = {"first", "second", nullptr};

#define PICK(i, shim) {static_cast<uint16_t>(1 + (i)), shim, "O&O&", pick_keywords, pick_params[i], 2, Ret::Int32, nullptr, false, nullptr}
const OverloadSpec pick_forms[] = {
    PICK(0, shim_i_pip), PICK(1, shim_i_pbp), PICK(2, shim_i_pdp),  PICK(3, shim_i_ppp),
    PICK(4, shim_i_ppp), PICK(5, shim_i_pip), PICK(6, shim_i_ppi),  PICK(7, shim_i_ppb),
    PICK(8, shim_i_ppi), PICK(9, shim_i_ppp), PICK(10, shim_i_ppq), PICK(11, shim_i_ppp),
};
#undef PICK
const MethodSpec pick = {"pick", pick_forms, 12};

const ParamSpec mix_params[] = {kStr, kInt, kBool, kPriority};
const char* const mix_keywords[] = {"text", "count", "flag", "priority", nullptr};
const OverloadSpec mix_form[] = {{13, shim_i_ppibi, "O&O&O&O&", mix_keywords, mix_params, 4, Ret::Int32, nullptr, false,
                                  nullptr}};
const MethodSpec mix = {"mix", mix_form, 1};

const AccessorSpec silent = {.owner = &router_desc, .name = "silent", .is_static = false, .getter = 14, .setter = kNone,
                             .get_shim = shim_p_p, .set_shim = nullptr, .value = {Arg::Object, nullptr},
                             .result = Ret::Object, .result_target = nullptr, .unavailable = nullptr};

PyObject* pick_fn(PyObject* self, ORVANE_METHOD_PARAMS) noexcept {
    return call_method(router_desc, pick, self, ORVANE_METHOD_ARGS);
}
// The entry the generator gives a single overload of at most eight parameters with an int result.
PyObject* mix_fn(PyObject* self, ORVANE_METHOD_PARAMS) noexcept {
    return call_single<Ret::Int32, Arg::String, Arg::Int32, Arg::Bool, Arg::Enum>(router_desc, mix, self, ORVANE_METHOD_ARGS);
}
PyObject* type_of_fn(PyObject*, PyObject*) noexcept { return builtin_type_of(router_desc); }
PyObject* new_fn(PyTypeObject* type, PyObject* a, PyObject* k) noexcept { return tp_new(router_desc, type, a, k); }
int init_fn(PyObject* self, PyObject* a, PyObject* k) noexcept { return tp_init(router_desc, self, a, k); }

PyMethodDef methods[] = {
    {"pick", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(pick_fn)), ORVANE_METH_CALL, nullptr},
    {"mix", reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(mix_fn)), ORVANE_METH_CALL, nullptr},
    {"_type_of", type_of_fn, METH_NOARGS | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
PyGetSetDef getset[] = {{"silent", accessor_get, nullptr, nullptr, const_cast<AccessorSpec*>(&silent)}, {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyTypeObject router_type = wrapper_type({.name = "orvane_test_types.ProbeRouter",
                                         .create = new_fn,
                                         .init = init_fn,
                                         .repr = wrapClrObject_str,
                                         .methods = methods,
                                         .getset = getset});

const TypeSpec router_desc = {"ProbeRouter", u"Orvane.TestProbes.ProbeRouter", Kind::Class, &router_type, &host_table,
                              slots, host, state, nullptr, constructors, 1, {15, kNone, kNone, kNone, kNone, kNone}};

}  // namespace

// The delegate of the last pick form, for the benchmark's floor.
void* router_delegate(const char* name) noexcept {
    for (uint16_t i = 0; i < kDelegates; ++i)
        if (std::strcmp(delegate_name(host_table, i), name) == 0) return host()->is_not_valid() ? nullptr : slots[i];
    return nullptr;
}

// Readies ProbeRouter and adds it to module, with this copy's MailPriority (the class its
// parameters take); 0 or -1.
int add_router_probe(PyObject* module) noexcept {
    PyObject* priority = wrpPy_eypi_01E75088_MailPriority();
    if (!priority || PyModule_AddObject(module, "MailPriority", priority) < 0) {
        Py_XDECREF(priority);
        return -1;
    }
    if (PyType_Ready(&router_type) < 0) return -1;
    if (!fn_set_obj_type_host_markattr(&router_type) || !fn_set_castable_type_markattr(&router_type, Py_None)) return -1;
    return add_probe_type(module, "ProbeRouter", &router_type);
}

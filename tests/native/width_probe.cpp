// Enumerations of each value width (unsigned 8-bit, 32-bit, 64-bit) and ProbeWidths, a class whose
// members pass them, written as the tables the generator emits for such types. No bound
// enumeration of the narrow or the wide width exists yet; the .NET side is in the probes' assembly.
#include <Python.h>

#include <cstdint>

#include "engine/binding.h"
#include "probe_support.h"
#include "engine/module_start.h"
#include "shims.h"

using namespace orvane;
using namespace orvane::engine;

namespace {

// ---- the enumerations -----------------------------------------------------------------------

const char enum_delegates[] = "btp_TypeOf\0" "btp_CastTo\0" "btp_ReInterpretObj\0" "btp_AsUniEnum\0"
                              "btp_CastAs\0" "btp_IsAssignable\0" "btp_GetType\0";

// Each table passed as the template argument gets an instantiation of its own, so the four
// enumerations keep separate slot arrays and separate hosts even though they share one list of
// delegate names. The host is constructed on the first call, not at load.
template <const HostClassSpec& Table>
HostClass* enum_host() {
    // Static storage starts the slots as null pointers. The length 7 has to match the count in the
    // host table, one slot per name in enum_delegates.
    static void* slots[7] = {};
    static HostClass h(Table, slots, "Orvane.TestProbes");
    return &h;
}

// Keyed by the host function, so every enumeration has one state. The lambda runs on the first
// call only; later calls return the same pointer, which stays valid because the record is not
// freed.
template <HostClass* (*Host)()>
PyHostState* enum_state() {
    static PyHostState* s = [] {
        auto* record = new PyHostState();  // lives for the process
        build_host_state(*record, *Host(), nullptr, 0);
        return record;
    }();
    return s;
}

// The eight built-ins of one enumeration, as the generator writes them.
template <const EnumSpec& S>
struct EnumBuiltins {
    // A PyCFunction carries no pointer to a spec, so the enumeration is fixed through the template
    // argument S and each wrapper merely hands it on. The static built-ins ignore their first
    // argument and work on v; the instance ones work on self.
    static PyObject* type_of(PyObject*, PyObject*) noexcept { return enum_type_of(S); }
    static PyObject* cast_to(PyObject*, PyObject* v) noexcept { return enum_cast_to(S, v); }
    // Has no entry in enum_delegates, which is why eight built-ins go with seven slots: it ignores
    // both arguments and returns whatever the shared stub gives.
    static PyObject* cast_from(PyObject*, PyObject*) noexcept { return builtin_cast_from_stub(); }
    static PyObject* reinterpret_obj(PyObject*, PyObject* v) noexcept { return enum_reinterpret_obj(S, v); }
    static PyObject* as_uni_enum(PyObject* self, PyObject*) noexcept { return enum_as_uni_enum(S, self); }
    static PyObject* cast_as(PyObject*, PyObject* v) noexcept { return enum_cast_as(S, v); }
    static PyObject* is_assignable(PyObject*, PyObject* v) noexcept { return enum_is_assignable(S, v); }
    static PyObject* get_type(PyObject* self, PyObject*) noexcept { return enum_get_type(S, self); }
    // CPython's method descriptors point into this array instead of copying it, so it needs static
    // storage. Being a static member of the template, there is one array for each S. The null
    // entry ends the list.
    static inline PyMethodDef defs[] = {
        {"_type_of", type_of, METH_NOARGS | METH_STATIC, nullptr},
        {"_cast_to", cast_to, METH_O | METH_STATIC, nullptr},
        {"_cast_from", cast_from, METH_O, nullptr},
        {"_reinterpret_obj", reinterpret_obj, METH_O | METH_STATIC, nullptr},
        {"_as_uni_enum", as_uni_enum, METH_NOARGS, nullptr},
        {"_cast_as", cast_as, METH_O | METH_STATIC, nullptr},
        {"_is_assignable", is_assignable, METH_O | METH_STATIC, nullptr},
        {"get_type", get_type, METH_NOARGS, nullptr},
        {nullptr, nullptr, 0, nullptr}};
};

// Declares what PROBE_SPEC later picks up by pasted name: the host table, the member names, and
// two pointers that start null. It must therefore be expanded before PROBE_SPEC for the same NAME,
// with NAME_values defined in between.
#define PROBE_ENUM(NAME, ...)                                                                 \
    const HostClassSpec NAME##_host = {"Orvane.TestProbes." #NAME "Host", enum_delegates, 7};               \
    const char* const NAME##_names[] = {__VA_ARGS__};                                                       \
    PyObject* NAME##_type = nullptr;                                                                        \
    PyObject* NAME##_map = nullptr;

// Names and values are parallel arrays: the name at index 2, TOP, belongs to 128. Both 128 and 255
// have the high bit set, so reading the byte as signed would turn them into -128 and -1.
PROBE_ENUM(ProbeOctet, "ZERO", "ONE", "TOP", "FULL")
const int64_t ProbeOctet_values[] = {0, 1, 128, 255};
// The negative members show whether the sign survives widening to 64 bits: -1 zero-extended from
// 32 bits would come out as 4294967295.
PROBE_ENUM(ProbeWord, "MIN", "MINUS_ONE", "ZERO", "MAX")
const int64_t ProbeWord_values[] = {INT32_MIN, -1, 0, INT32_MAX};
// ABOVE_32 is 2 to the power 32; its low 32 bits are all zero, so a path that cut the value to 32
// bits would yield 0.
PROBE_ENUM(ProbeQuad, "MIN", "MINUS_ONE", "ABOVE_32", "MAX")
const int64_t ProbeQuad_values[] = {INT64_MIN, -1, INT64_C(4294967296), INT64_MAX};
// TOP is 2 to the power 62, the highest single bit that is still positive in int64_t.
PROBE_ENUM(ProbeQuadFlags, "ONE", "ABOVE_32", "TOP")
const int64_t ProbeQuadFlags_values[] = {1, INT64_C(4294967296), INT64_C(4611686018427387904)};
#undef PROBE_ENUM

// The spec itself is constant, but it holds the addresses of the type and map pointers, so those
// can be filled in later. COUNT must equal the length of both the names and the values array;
// nothing here checks it. Host and state are given as functions, so naming them builds nothing.
#define PROBE_SPEC(NAME, FLAG, WIDTH, COUNT)                                                                     \
    extern const EnumSpec NAME##_spec;                                                                          \
    const EnumSpec NAME##_spec = {.name = #NAME, .tp_name = "orvane_test_types." #NAME, .flag = FLAG,           \
                                  .width = EnumWidth::WIDTH, .member_names = NAME##_names,                      \
                                  .member_values = NAME##_values, .count = COUNT, .type = &NAME##_type,         \
                                  .value_map = &NAME##_map, .host_instance = enum_host<NAME##_host>,            \
                                  .state = enum_state<enum_host<NAME##_host>>};

// WIDTH has to agree with the native field that the shims and properties below use for the same
// enumeration: UInt8 with u8, Int32 with i32, Int64 with i64.
PROBE_SPEC(ProbeOctet, true, UInt8, 4)
PROBE_SPEC(ProbeWord, false, Int32, 4)
PROBE_SPEC(ProbeQuad, false, Int64, 4)
PROBE_SPEC(ProbeQuadFlags, true, Int64, 3)
#undef PROBE_SPEC

// ---- ProbeWidths ----------------------------------------------------------------------------

// Call shims of the shapes only this type has: (handle, value) -> value, (handle) -> value and
// (handle, value) -> void, over the value's native field.
template <typename T, T NativeValue::*F>
void echo_shim(void* fn, const NativeValue* a, NativeValue* r) noexcept {
    // The handle is a[0] and the value a[1]. T must be the exact native parameter and return type,
    // since fn is an untyped pointer and a call through the wrong signature is undefined. Only
    // member F of the result is written, so the result has to be read through that same member.
    r->*F = reinterpret_cast<T (*)(void*, T)>(fn)(a[0].p, a[1].*F);
}
template <typename T, T NativeValue::*F>
void get_shim(void* fn, const NativeValue* a, NativeValue* r) noexcept {
    r->*F = reinterpret_cast<T (*)(void*)>(fn)(a[0].p);
}
template <typename T, T NativeValue::*F>
void set_shim(void* fn, const NativeValue* a, NativeValue*) noexcept {
    // The result parameter is unnamed and left untouched, as the native function returns void; it
    // is there to give the same shape as the other shims.
    reinterpret_cast<void (*)(void*, T)>(fn)(a[0].p, a[1].*F);
}

// Declared ahead of its definition because the two refer to each other: the constructor and the
// accessors hold its address, while its definition needs the constructor table.
extern const TypeSpec probe_desc;

// A name's position is the delegate index used below: 0 is the constructor, 1 to 4 the echo
// overloads, then getter and setter pairs from 5 to 12. Inserting or moving a name shifts those
// numbers.
const char delegates[] = "ctor_000_ProbeWidths\0" "call_000_Echo\0" "call_001_Echo\0" "call_002_Echo\0"
                         "call_003_Echo\0" "get_Octet\0" "set_Octet\0" "get_Word\0" "set_Word\0" "get_Quad\0"
                         "set_Quad\0" "get_QuadFlags\0" "set_QuadFlags\0";
const HostClassSpec host_table = {"Orvane.TestProbes.ProbeWidthsHost", delegates, 13};
using Host = ProbeHost<host_table, 13>;
void** const slots = Host::slots;
constexpr auto host = &Host::host;
constexpr auto state = &Host::state;

const char* const no_keywords[] = {nullptr};
// Takes no arguments, hence the empty format, the null params and a keyword list holding just its
// terminator.
const OverloadSpec constructors[] = {{.delegate = 0, .shim = shim_p_n, .format = "", .keywords = no_keywords,
                                      .params = nullptr, .count = 0, .result = Ret::Class,
                                      .result_target = &probe_desc, .is_static = false, .unavailable = nullptr}};

const ParamSpec octet_param[] = {{.kind = Arg::Enum, .target = &ProbeOctet_spec}};
const ParamSpec word_param[] = {{.kind = Arg::Enum, .target = &ProbeWord_spec}};
const ParamSpec quad_param[] = {{.kind = Arg::Enum, .target = &ProbeQuad_spec}};
const ParamSpec quad_flags_param[] = {{.kind = Arg::Enum, .target = &ProbeQuadFlags_spec}};
const char* const value_keywords[] = {"value", nullptr};

// One group over the four: a member of another enumeration does not fit, and the next is tried.
const OverloadSpec echo_overloads[] = {
    {.delegate = 1, .shim = echo_shim<uint8_t, &NativeValue::u8>, .format = "O&", .keywords = value_keywords,
     .params = octet_param, .count = 1, .result = Ret::Enum, .result_target = &ProbeOctet_spec, .is_static = false,
     .unavailable = nullptr},
    {.delegate = 2, .shim = echo_shim<int32_t, &NativeValue::i32>, .format = "O&", .keywords = value_keywords,
     .params = word_param, .count = 1, .result = Ret::Enum, .result_target = &ProbeWord_spec, .is_static = false,
     .unavailable = nullptr},
    {.delegate = 3, .shim = echo_shim<int64_t, &NativeValue::i64>, .format = "O&", .keywords = value_keywords,
     .params = quad_param, .count = 1, .result = Ret::Enum, .result_target = &ProbeQuad_spec, .is_static = false,
     .unavailable = nullptr},
    {.delegate = 4, .shim = echo_shim<int64_t, &NativeValue::i64>, .format = "O&", .keywords = value_keywords,
     .params = quad_flags_param, .count = 1, .result = Ret::Enum, .result_target = &ProbeQuadFlags_spec,
     .is_static = false, .unavailable = nullptr}};
// A ProbeQuad member fails the octet and word entries and lands on the third, delegate 3, which is
// call_002_Echo. The last two overloads share one shim and differ in delegate and target
// enumeration.
const MethodSpec echo = {.name = "echo", .overloads = echo_overloads, .count = 4};

// Takes only the getter's index and assumes the setter follows it directly in the delegates list.
// The cast is needed because getter + 1 is an int, which braces would refuse to narrow. The
// address of e is kept, so e must outlive the accessor.
template <typename T, T NativeValue::*F>
constexpr AccessorSpec property(const char* name, uint16_t getter, const EnumSpec& e) {
    return AccessorSpec{.owner = &probe_desc, .name = name, .is_static = false, .getter = getter,
                        .setter = static_cast<uint16_t>(getter + 1), .get_shim = get_shim<T, F>,
                        .set_shim = set_shim<T, F>, .value = {.kind = Arg::Enum, .target = &e},
                        .result = Ret::Enum, .result_target = &e, .unavailable = nullptr};
}
// Getter 5 is get_Octet, which makes the setter 6, set_Octet.
const AccessorSpec octet = property<uint8_t, &NativeValue::u8>("octet", 5, ProbeOctet_spec);
const AccessorSpec word = property<int32_t, &NativeValue::i32>("word", 7, ProbeWord_spec);
const AccessorSpec quad = property<int64_t, &NativeValue::i64>("quad", 9, ProbeQuad_spec);
const AccessorSpec quad_flags = property<int64_t, &NativeValue::i64>("quad_flags", 11, ProbeQuadFlags_spec);

PyObject* echo_fn(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return call_method(probe_desc, echo, self, args, kwargs);
}
PyObject* new_fn(PyTypeObject* type, PyObject* a, PyObject* k) noexcept { return tp_new(probe_desc, type, a, k); }
int init_fn(PyObject* self, PyObject* a, PyObject* k) noexcept { return tp_init(probe_desc, self, a, k); }

// METH_KEYWORDS makes CPython call echo_fn with three arguments; the cast only fits it into the
// two-argument field, so flags and signature must change together.
PyMethodDef methods[] = {{"echo", reinterpret_cast<PyCFunction>(echo_fn), METH_VARARGS | METH_KEYWORDS, nullptr},
                         {nullptr, nullptr, 0, nullptr}};
// One getter and setter pair serves all four properties; the closure tells them which accessor is
// meant. The const_cast is there because the field is a plain void pointer, and the accessors are
// const objects that must not be written through it.
PyGetSetDef getset[] = {
    {"octet", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&octet)},
    {"word", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&word)},
    {"quad", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&quad)},
    {"quad_flags", accessor_get, accessor_set, nullptr, const_cast<AccessorSpec*>(&quad_flags)},
    {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyTypeObject probe_type = wrapper_type({.name = "orvane_test_types.ProbeWidths",
                                        .create = new_fn,
                                        .init = init_fn,
                                        .repr = wrapClrObject_str,
                                        .methods = methods,
                                        .getset = getset});

// The delegates list has no built-in entries for this class, so all six indices are kNone.
const TypeSpec probe_desc = {.name = "ProbeWidths", .dotnet = u"Orvane.TestProbes.ProbeWidths", .kind = Kind::Class,
                             .type = &probe_type, .host = &host_table, .slots = slots, .host_instance = host,
                             .state = state, .base = nullptr, .constructors = constructors,
                             .constructor_count = 1, .builtins = {kNone, kNone, kNone, kNone, kNone, kNone}};

// Takes over the reference to value. A null value means building it failed, and is passed on as
// -1.
int add(PyObject* module, const char* name, PyObject* value) noexcept {
    if (!value) return -1;
    if (PyModule_AddObject(module, name, value) < 0) {
        // PyModule_AddObject steals the reference only when it succeeds, so on failure it must be
        // released here.
        Py_DECREF(value);
        return -1;
    }
    return 0;
}

}  // namespace

// Builds the four enumerations, readies ProbeWidths and adds them to module; 0 or -1.
int add_width_probes(PyObject* module) noexcept {
    // The chain stops at the first failure; enumerations added before it stay on the module.
    if (add(module, "ProbeOctet", build_enum(ProbeOctet_spec, EnumBuiltins<ProbeOctet_spec>::defs)) < 0 ||
        add(module, "ProbeWord", build_enum(ProbeWord_spec, EnumBuiltins<ProbeWord_spec>::defs)) < 0 ||
        add(module, "ProbeQuad", build_enum(ProbeQuad_spec, EnumBuiltins<ProbeQuad_spec>::defs)) < 0 ||
        add(module, "ProbeQuadFlags", build_enum(ProbeQuadFlags_spec, EnumBuiltins<ProbeQuadFlags_spec>::defs)) < 0)
        return -1;
    // Reached only once all four enumerations exist, so the class that refers to them is added
    // last.
    return add_probe_type(module, "ProbeWidths", &probe_type);
}

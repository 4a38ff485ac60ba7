// The floor of each benchmarked operation: the same .NET delegate called from hand-written C with
// only the conversions and wrapper work the operation cannot avoid, for bench/bench_calls.py. Each
// argument is taken as the engine takes it (its kind's inline fast form first); dates and times are
// made and read through the datetime C interface alone.
#include <Python.h>
#include <datetime.h>

#include <cstring>

#include "engine/binding.h"
#include "engine/call_frame.h"
#include "generic/pygn_engine.h"
#include "runtime/clr_object.h"
#include "runtime/datetime_arg_builder.h"
#include "runtime/datetime_conv.h"
#include "runtime/scalar_conv.h"

namespace orvane {
extern const engine::TypeSpec spec_2D96034E_MailAddress;
extern const engine::TypeSpec spec_B8FFA213_MailMessage;
extern const engine::TypeSpec spec_C4DDDC75_ObjectIdentifier;
extern const engine::EnumSpec spec_01E75088_MailPriority;
extern const engine::TypeSpec spec_73B52EF5_AmpAttributes;
extern const engine::TypeSpec spec_0E57DADB_ContentDisposition;
extern const engine::TypeSpec spec_DD628532_LoggerManager;
extern const engine::TypeSpec spec_C2D1B79F_LogEntry;
extern const engine::TypeSpec spec_ADE35EB2_Notebook;
}  // namespace orvane

void* router_delegate(const char* name) noexcept;

using namespace orvane;

namespace {

// A delegate of a bound type's host, by name (the host is this copy's, bound on first use).
void* delegate_of(const engine::TypeSpec& desc, const char* name) {
    const HostClassSpec& table = *desc.host;
    for (uint16_t i = 0; i < table.count; ++i)
        if (std::strcmp(table.delegates[i], name) == 0) return desc.host_instance()->fn<void*>(i);
    return nullptr;
}

template <typename Fn>
Fn bound(const engine::TypeSpec& desc, const char* name) {
    return reinterpret_cast<Fn>(delegate_of(desc, name));
}

// A wrapper of template's type over handle, as any binding must make for a .NET result.
PyObject* wrap_like(PyObject* model, void* handle) {
    PyObject* w = Py_TYPE(model)->tp_alloc(Py_TYPE(model), 0);
    if (w) reinterpret_cast<PyClrObject*>(w)->handle = handle;
    return w;
}

PyObject* done(PyObject* result) { return PyErr_Occurred() ? (Py_XDECREF(result), nullptr) : result; }

// ---- arguments, as the engine's direct calls take them

namespace kinds = engine::detail::kinds;
using engine::NativeValue;
constexpr engine::ParamSpec kAnyParam{engine::Arg::String, nullptr};  // the forms used here read none

[[gnu::always_inline]] inline bool take_str(PyObject* o, PyStringArg* room) noexcept {
    NativeValue v;
    return kinds::fast_str(kAnyParam, o, &v, room) || fn_conv_py_string_to_clr_string(o, room);
}

template <typename T, engine::detail::FastForm Fast, int (*Convert)(PyObject*, T*)>
[[gnu::always_inline]] inline bool take(PyObject* o, T* out) noexcept {
    NativeValue v;
    if (!Fast(kAnyParam, o, &v, nullptr)) return Convert(o, out) != 0;
    std::memcpy(out, &v, sizeof(T));
    return true;
}

int conv_priority(PyObject* o, int32_t* out) noexcept {
    return engine::conv_py_to_clr_enum(spec_01E75088_MailPriority, o, out);
}
bool fast_priority(const engine::ParamSpec&, PyObject* o, NativeValue* v, PyStringArg*) noexcept {
    return engine::enum_fast_value(spec_01E75088_MailPriority, o, v);
}

constexpr auto take_bool = take<uint8_t, kinds::fast_bool, fn_conv_py_bool_to_clr_bool>;
constexpr auto take_int32 = take<int32_t, kinds::fast_integer<int32_t>, fn_conv_py_long_to_clr_int32>;
constexpr auto take_int64 = take<int64_t, kinds::fast_integer<int64_t>, fn_conv_py_long_to_clr_int64>;
constexpr auto take_priority = take<int32_t, fast_priority, conv_priority>;

PyObject* floor_str_get(PyObject*, PyObject* address) noexcept {
    static auto fn = bound<PyObject* (*)(void*)>(spec_2D96034E_MailAddress, "get_DisplayName");
    return done(fn(clr_handle(address)));
}

PyObject* floor_str_set(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = bound<void (*)(void*, PyStringArg*)>(spec_2D96034E_MailAddress, "set_DisplayName");
    PyStringArg value;
    if (n != 2 || !take_str(args[1], &value)) return nullptr;
    fn(clr_handle(args[0]), &value);
    return done((Py_INCREF(Py_None), Py_None));
}

PyObject* floor_method(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = bound<void (*)(void*, PyStringArg*, uint8_t)>(spec_B8FFA213_MailMessage, "call_000_SetHtmlBody");
    PyStringArg value;
    uint8_t flag;
    if (n != 3 || !take_str(args[1], &value) || !take_bool(args[2], &flag))
        return nullptr;
    fn(clr_handle(args[0]), &value, flag);
    return done((Py_INCREF(Py_None), Py_None));
}

// Construction and disposal: the constructor's delegate, a wrapper, and its release.
PyObject* floor_new_dispose(PyObject*, PyObject* model) noexcept {
    static auto fn = bound<void* (*)()>(spec_C4DDDC75_ObjectIdentifier, "ctor_000_ObjectIdentifier");
    PyObject* w = wrap_like(model, fn());
    if (!done(w)) return nullptr;
    Py_DECREF(w);
    Py_RETURN_NONE;
}

// The last overload of MailAddress's constructors, called directly: (address, display_name).
PyObject* floor_group_last(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = bound<void* (*)(PyStringArg*, PyStringArg*)>(spec_2D96034E_MailAddress, "ctor_005_MailAddress");
    PyStringArg address, name;
    if (n != 3 || !take_str(args[1], &address) || !take_str(args[2], &name))
        return nullptr;
    PyObject* w = wrap_like(args[0], fn(&address, &name));
    if (!done(w)) return nullptr;
    Py_DECREF(w);
    Py_RETURN_NONE;
}

// The last of ProbeRouter's twelve pick forms, called directly: (str, str), its number as an int.
PyObject* floor_group_last12(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = reinterpret_cast<int32_t (*)(void*, PyStringArg*, PyStringArg*)>(router_delegate("call_011_Pick"));
    PyStringArg first, second;
    if (n != 3 || !take_str(args[1], &first) || !take_str(args[2], &second))
        return nullptr;
    int32_t r = fn(clr_handle(args[0]), &first, &second);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(r);
}

// ProbeRouter's mix, called directly: (str, int, bool, MailPriority), its answer as an int.
PyObject* floor_method4(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = reinterpret_cast<int32_t (*)(void*, PyStringArg*, int32_t, uint8_t, int32_t)>(
        router_delegate("call_000_Mix"));
    PyStringArg text;
    int32_t count, priority;
    uint8_t flag;
    if (n != 5 || !take_str(args[1], &text) || !take_int32(args[2], &count) || !take_bool(args[3], &flag) ||
        !take_priority(args[4], &priority))
        return nullptr;
    int32_t r = fn(clr_handle(args[0]), &text, count, flag, priority);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(r);
}

// The first and the sixth of ProbeRouter's twelve pick forms: (MailPriority, str) and (int, str).
PyObject* floor_group_first12(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = reinterpret_cast<int32_t (*)(void*, int32_t, PyStringArg*)>(router_delegate("call_000_Pick"));
    int32_t priority;
    PyStringArg second;
    if (n != 3 || !take_priority(args[1], &priority) || !take_str(args[2], &second))
        return nullptr;
    int32_t r = fn(clr_handle(args[0]), priority, &second);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(r);
}

PyObject* floor_group_sixth12(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = reinterpret_cast<int32_t (*)(void*, int32_t, PyStringArg*)>(router_delegate("call_005_Pick"));
    int32_t first;
    PyStringArg second;
    if (n != 3 || !take_int32(args[1], &first) || !take_str(args[2], &second))
        return nullptr;
    int32_t r = fn(clr_handle(args[0]), first, &second);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(r);
}

// A static method: LoggerManager.contains_logger(name) -> bool.
PyObject* floor_static(PyObject*, PyObject* name) noexcept {
    static auto fn = bound<uint8_t (*)(PyStringArg*)>(spec_DD628532_LoggerManager, "call_000_ContainsLogger");
    PyStringArg value;
    if (!take_str(name, &value)) return nullptr;
    uint8_t r = fn(&value);
    return PyErr_Occurred() ? nullptr : PyBool_FromLong(r);
}

// The setters of one property of each scalar kind: (object, value).
template <typename T, bool (*Take)(PyObject*, T*)>
PyObject* set_scalar(void (*fn)(void*, T), PyObject* const* args, Py_ssize_t n) noexcept {
    T value;
    if (n != 2 || !Take(args[1], &value)) return nullptr;
    fn(clr_handle(args[0]), value);
    return done((Py_INCREF(Py_None), Py_None));
}

PyObject* floor_set_int32(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = bound<void (*)(void*, int32_t)>(spec_73B52EF5_AmpAttributes, "set_Width");
    return set_scalar<int32_t, take_int32>(fn, args, n);
}
PyObject* floor_set_int64(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = bound<void (*)(void*, int64_t)>(spec_0E57DADB_ContentDisposition, "set_Size");
    return set_scalar<int64_t, take_int64>(fn, args, n);
}
PyObject* floor_set_bool(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = bound<void (*)(void*, uint8_t)>(spec_0E57DADB_ContentDisposition, "set_Inline");
    return set_scalar<uint8_t, take_bool>(fn, args, n);
}
PyObject* floor_set_enum(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = bound<void (*)(void*, int32_t)>(spec_B8FFA213_MailMessage, "set_Priority");
    return set_scalar<int32_t, take_priority>(fn, args, n);
}
// The getters of the same properties.
PyObject* floor_get_int32(PyObject*, PyObject* o) noexcept {
    static auto fn = bound<int32_t (*)(void*)>(spec_73B52EF5_AmpAttributes, "get_Width");
    int32_t r = fn(clr_handle(o));
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(r);
}
PyObject* floor_get_int64(PyObject*, PyObject* o) noexcept {
    static auto fn = bound<int64_t (*)(void*)>(spec_0E57DADB_ContentDisposition, "get_Size");
    int64_t r = fn(clr_handle(o));
    return PyErr_Occurred() ? nullptr : PyLong_FromLongLong(r);
}
PyObject* floor_get_bool(PyObject*, PyObject* o) noexcept {
    static auto fn = bound<uint8_t (*)(void*)>(spec_0E57DADB_ContentDisposition, "get_Inline");
    uint8_t r = fn(clr_handle(o));
    return PyErr_Occurred() ? nullptr : PyBool_FromLong(r);
}
PyObject* floor_get_enum(PyObject*, PyObject* o) noexcept {
    static auto fn = bound<int32_t (*)(void*)>(spec_B8FFA213_MailMessage, "get_Priority");
    int32_t r = fn(clr_handle(o));
    return PyErr_Occurred() ? nullptr : engine::conv_clr_to_py_enum(spec_01E75088_MailPriority, r);
}
#if PY_VERSION_HEX >= 0x03070000
// ---- dates and times: LogEntry.time_stamp (a DateTime) and Notebook.created_date_time (a DateTimeOffset)

bool datetime_api() noexcept {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

// The zone of a result's offset: UTC's for 0, else the one of the offset last asked for, kept.
PyObject* zone_for(int64_t offset) noexcept {
    static PyObject* kept = nullptr;
    static int64_t kept_offset = 0;
    if (offset == 0) return PyDateTime_TimeZone_UTC;
    if (!kept || kept_offset != offset) {
        PyObject* delta = PyDelta_FromDSU(0, static_cast<int>(offset / clr_ticks::kPerSecond), 0);
        PyObject* zone = delta ? PyTimeZone_FromOffset(delta) : nullptr;
        Py_XDECREF(delta);
        if (!zone) return nullptr;
        Py_XSETREF(kept, zone);
        kept_offset = offset;
    }
    return kept;
}

PyObject* datetime_of(int64_t word, int64_t offset) noexcept {
    DateTimeArgBuilder b(word);
    PyObject* tz = b.kind == clr_ticks::kKindUnspecified ? Py_None : zone_for(b.kind == clr_ticks::kKindUtc ? 0 : offset);
    if (!tz) return nullptr;
    return PyDateTimeAPI->DateTime_FromDateAndTime(b.year, b.month, b.day, b.hour, b.minute, b.second, b.microsecond,
                                                   tz, PyDateTimeAPI->DateTimeType);
}

PyObject* floor_get_datetime(PyObject*, PyObject* o) noexcept {
    static auto fn = bound<void (*)(void*, int64_t*)>(spec_C2D1B79F_LogEntry, "get_TimeStamp");
    int64_t words[2] = {0, 0};
    fn(clr_handle(o), words);
    return PyErr_Occurred() || !datetime_api() ? nullptr : datetime_of(words[0], words[1]);
}

PyObject* floor_get_datetimeoffset(PyObject*, PyObject* o) noexcept {
    static auto fn = bound<void (*)(void*, int64_t*)>(spec_ADE35EB2_Notebook, "get_CreatedDateTime");
    int64_t words[2] = {0, 0};
    fn(clr_handle(o), words);
    // The clock word carries no kind: the offset names the zone.
    return PyErr_Occurred() || !datetime_api() ? nullptr
                                               : datetime_of(DateTimeArgBuilder::add_shift(words[0], 2), words[1]);
}

// An exact datetime as .NET's DateTime word: naive as it reads, aware in UTC at its zone's offset
// (UTC's, or the fixed zone last seen, kept once asked); any other value through the converter.
bool datetime_word(PyObject* o, int64_t* out) noexcept {
    static PyObject* kept = nullptr;
    static int64_t kept_offset = 0;
    auto* d = reinterpret_cast<PyDateTime_DateTime*>(o);
    PyObject* tz = d->hastzinfo ? d->tzinfo : Py_None;
    if (!PyDateTime_CheckExact(o) || (tz != Py_None && tz != PyDateTime_TimeZone_UTC && tz != kept &&
                                      Py_TYPE(tz) != Py_TYPE(PyDateTime_TimeZone_UTC)))
        return fn_conv_py_datetime_to_clr_datetime(o, out) != 0;
    if (tz != Py_None && tz != PyDateTime_TimeZone_UTC && tz != kept) {
        PyObject* delta = PyObject_CallMethod(tz, "utcoffset", "O", Py_None);
        if (!delta) return false;
        kept_offset = (PyDateTime_DELTA_GET_SECONDS(delta) + 86400LL * PyDateTime_DELTA_GET_DAYS(delta)) *
                      clr_ticks::kPerSecond;
        Py_DECREF(delta);
        Py_INCREF(tz);
        Py_XSETREF(kept, tz);
    }
    DateTimeArgBuilder b;
    b.year = PyDateTime_GET_YEAR(o);
    b.month = PyDateTime_GET_MONTH(o);
    b.day = PyDateTime_GET_DAY(o);
    b.hour = PyDateTime_DATE_GET_HOUR(o);
    b.minute = PyDateTime_DATE_GET_MINUTE(o);
    b.second = PyDateTime_DATE_GET_SECOND(o);
    b.microsecond = PyDateTime_DATE_GET_MICROSECOND(o);
    if (tz == Py_None ? b.to_ticks(out) : (b.kind = clr_ticks::kKindUtc, b.to_utc_ticks(tz == kept ? kept_offset : 0, out)))
        return true;
    PyErr_SetString(PyExc_OverflowError, "value too large or too small for .Net DateTime");
    return false;
}

PyObject* floor_set_datetime(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static auto fn = bound<void (*)(void*, int64_t)>(spec_C2D1B79F_LogEntry, "set_TimeStamp");
    if (!datetime_api()) return nullptr;
    return set_scalar<int64_t, datetime_word>(fn, args, n);
}
#endif

const char* const get_enumerator[] = {"GetEnumerator"};
const char* const move_next[] = {"MoveNext"};
const HostClassSpec iterable_table = {"Orvane.Lumvic.Generic.SiApiEnumerable_2DA0B2FA", get_enumerator, 1};
const HostClassSpec iter_table = {"Orvane.Lumvic.Generic.SiApiEnumerator_2DA0B2FA", move_next, 1};

// Iteration: the enumerable's GetEnumerator and the enumerator's MoveNext, each item wrapped like
// model and released; the count of items.
PyObject* floor_iterate(PyObject*, PyObject* const* args, Py_ssize_t n) noexcept {
    static void* slots[2];
    static HostClass iterable_host(iterable_table, &slots[0]);
    static HostClass iter_host(iter_table, &slots[1]);
    if (n != 2 || iterable_host.is_not_valid() || iter_host.is_not_valid()) {
        PyErr_SetString(PyExc_RuntimeError, "floor_iterate: bad arguments or hosts");
        return nullptr;
    }
    PyObjectOutArg enumerator = {nullptr, 0};
    if (iterable_host.fn<int32_t (*)(void*, PyObjectOutArg*)>(0)(clr_handle(args[0]), &enumerator) < 0) return nullptr;
    auto next = iter_host.fn<int32_t (*)(void*, void*)>(0);
    Py_ssize_t count = 0;
    for (;;) {
        GnMoveNextOut out = {};
        int32_t status = next(enumerator.handle, &out);
        if (status != 0 || PyErr_Occurred()) break;
        PyObject* item = wrap_like(args[1], out.object);
        if (!item) break;
        Py_DECREF(item);
        ++count;
    }
    ExchangeHost::get_instance().free_instance(enumerator.handle);
    return PyErr_Occurred() ? nullptr : PyLong_FromSsize_t(count);
}

#if PY_VERSION_HEX >= 0x03070000
#define FAST(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL
#endif

}  // namespace

#ifdef FAST
PyMethodDef call_floor_methods[] = {
    {"floor_str_get", floor_str_get, METH_O, nullptr},
    {"floor_str_set", FAST(floor_str_set), nullptr},
    {"floor_method", FAST(floor_method), nullptr},
    {"floor_new_dispose", floor_new_dispose, METH_O, nullptr},
    {"floor_group_last", FAST(floor_group_last), nullptr},
    {"floor_group_last12", FAST(floor_group_last12), nullptr},
    {"floor_method4", FAST(floor_method4), nullptr},
    {"floor_iterate", FAST(floor_iterate), nullptr},
    {"floor_group_first12", FAST(floor_group_first12), nullptr},
    {"floor_group_sixth12", FAST(floor_group_sixth12), nullptr},
    {"floor_static", floor_static, METH_O, nullptr},
    {"floor_set_int32", FAST(floor_set_int32), nullptr},
    {"floor_set_int64", FAST(floor_set_int64), nullptr},
    {"floor_set_bool", FAST(floor_set_bool), nullptr},
    {"floor_set_enum", FAST(floor_set_enum), nullptr},
    {"floor_set_datetime", FAST(floor_set_datetime), nullptr},
    {"floor_get_int32", floor_get_int32, METH_O, nullptr},
    {"floor_get_int64", floor_get_int64, METH_O, nullptr},
    {"floor_get_bool", floor_get_bool, METH_O, nullptr},
    {"floor_get_enum", floor_get_enum, METH_O, nullptr},
    {"floor_get_datetime", floor_get_datetime, METH_O, nullptr},
    {"floor_get_datetimeoffset", floor_get_datetimeoffset, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
#else
PyMethodDef call_floor_methods[] = {{nullptr, nullptr, 0, nullptr}};
#endif

// The floor of each benchmarked operation: the same .NET delegate called from hand-written C with
// only the checks, conversions and wrapper work the operation cannot avoid, for bench/bench_calls.py.
// An instance member's floor is a member of a view of the bound object, reached by Python as the
// bound type's own member is (a getset, a fast method), so that a row compares only what runs behind
// that dispatch. Each argument is taken as the engine takes it (its kind's inline fast form first);
// dates and times are made and read through the datetime C interface alone.
#include <Python.h>
#include <datetime.h>

#include <cstring>
#if __has_include(<valgrind/callgrind.h>)
#include <valgrind/callgrind.h>
#define ORVANE_CALLGRIND 1
#endif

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
        if (std::strcmp(delegate_name(table, i), name) == 0) return desc.host_instance()->fn<void*>(i);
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

// A static method: LoggerManager.contains_logger(name) -> bool.
PyObject* floor_static(PyObject*, PyObject* name) noexcept {
    static auto fn = bound<uint8_t (*)(PyStringArg*)>(spec_DD628532_LoggerManager, "call_000_ContainsLogger");
    PyStringArg value;
    if (!take_str(name, &value)) return nullptr;
    uint8_t r = fn(&value);
    return PyErr_Occurred() ? nullptr : PyBool_FromLong(r);
}

// ---- the view: a bound object's instance members, hand-written

// A view of a bound object: its handle where clr_handle reads it, and the object, kept alive.
struct FloorView {
    PyClrObject base;
    PyObject* object;
};

bool no_keywords(PyObject* kwnames, Py_ssize_t n, Py_ssize_t want) noexcept {
    if (!kwnames && n == want) return true;
    PyErr_SetString(PyExc_TypeError, "a floor takes its arguments by position, all of them");
    return false;
}

int cannot_delete() noexcept {
    PyErr_SetString(PyExc_TypeError, "cannot delete a floor's property");
    return -1;
}

template <typename R, auto Make>
PyObject* get_with(R (*fn)(void*), PyObject* self) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    R r = fn(clr_handle(self));
    return PyErr_Occurred() ? nullptr : Make(r);
}

template <typename T, bool (*Take)(PyObject*, T*)>
int set_with(void (*fn)(void*, T), PyObject* self, PyObject* value) noexcept {
    T v;
    if (!value) return cannot_delete();
    if (fn_lacks_clr_handle(self) || !Take(value, &v)) return -1;
    fn(clr_handle(self), v);
    return PyErr_Occurred() ? -1 : 0;
}

PyObject* priority_of(int32_t value) noexcept { return engine::conv_clr_to_py_enum(spec_01E75088_MailPriority, value); }

// MailAddress.display_name
PyObject* get_display_name(PyObject* self, void*) noexcept {
    static auto fn = bound<PyObject* (*)(void*)>(spec_2D96034E_MailAddress, "get_DisplayName");
    if (fn_lacks_clr_handle(self)) return nullptr;
    return done(fn(clr_handle(self)));
}
int set_display_name(PyObject* self, PyObject* value, void*) noexcept {
    static auto fn = bound<void (*)(void*, PyStringArg*)>(spec_2D96034E_MailAddress, "set_DisplayName");
    PyStringArg text;
    if (!value) return cannot_delete();
    if (fn_lacks_clr_handle(self) || !take_str(value, &text)) return -1;
    fn(clr_handle(self), &text);
    return PyErr_Occurred() ? -1 : 0;
}

// One property of each scalar kind: AmpAttributes.width, ContentDisposition.size and .inline,
// MailMessage.priority.
PyObject* get_width(PyObject* self, void*) noexcept {
    static auto fn = bound<int32_t (*)(void*)>(spec_73B52EF5_AmpAttributes, "get_Width");
    return get_with<int32_t, PyLong_FromLong>(fn, self);
}
int set_width(PyObject* self, PyObject* value, void*) noexcept {
    static auto fn = bound<void (*)(void*, int32_t)>(spec_73B52EF5_AmpAttributes, "set_Width");
    return set_with<int32_t, take_int32>(fn, self, value);
}
PyObject* get_size(PyObject* self, void*) noexcept {
    static auto fn = bound<int64_t (*)(void*)>(spec_0E57DADB_ContentDisposition, "get_Size");
    return get_with<int64_t, PyLong_FromLongLong>(fn, self);
}
int set_size(PyObject* self, PyObject* value, void*) noexcept {
    static auto fn = bound<void (*)(void*, int64_t)>(spec_0E57DADB_ContentDisposition, "set_Size");
    return set_with<int64_t, take_int64>(fn, self, value);
}
PyObject* get_inline(PyObject* self, void*) noexcept {
    static auto fn = bound<uint8_t (*)(void*)>(spec_0E57DADB_ContentDisposition, "get_Inline");
    return get_with<uint8_t, PyBool_FromLong>(fn, self);
}
int set_inline(PyObject* self, PyObject* value, void*) noexcept {
    static auto fn = bound<void (*)(void*, uint8_t)>(spec_0E57DADB_ContentDisposition, "set_Inline");
    return set_with<uint8_t, take_bool>(fn, self, value);
}
PyObject* get_priority(PyObject* self, void*) noexcept {
    static auto fn = bound<int32_t (*)(void*)>(spec_B8FFA213_MailMessage, "get_Priority");
    return get_with<int32_t, priority_of>(fn, self);
}
int set_priority(PyObject* self, PyObject* value, void*) noexcept {
    static auto fn = bound<void (*)(void*, int32_t)>(spec_B8FFA213_MailMessage, "set_Priority");
    return set_with<int32_t, take_priority>(fn, self, value);
}

// MailMessage.set_html_body(html, is_html)
PyObject* set_html_body(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) noexcept {
    static auto fn = bound<void (*)(void*, PyStringArg*, uint8_t)>(spec_B8FFA213_MailMessage, "call_000_SetHtmlBody");
    PyStringArg text;
    uint8_t flag;
    if (!no_keywords(kwnames, n, 2) || fn_lacks_clr_handle(self) || !take_str(args[0], &text) ||
        !take_bool(args[1], &flag))
        return nullptr;
    fn(clr_handle(self), &text, flag);
    return done((Py_INCREF(Py_None), Py_None));
}

// ProbeRouter's mix (str, int, bool, MailPriority), and three of its twelve pick forms, each called
// directly: the first (MailPriority, str), the sixth (int, str) and the last (str, str).
PyObject* mix(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) noexcept {
    static auto fn = reinterpret_cast<int32_t (*)(void*, PyStringArg*, int32_t, uint8_t, int32_t)>(
        router_delegate("call_000_Mix"));
    PyStringArg text;
    int32_t count, priority;
    uint8_t flag;
    if (!no_keywords(kwnames, n, 4) || fn_lacks_clr_handle(self) || !take_str(args[0], &text) ||
        !take_int32(args[1], &count) || !take_bool(args[2], &flag) || !take_priority(args[3], &priority))
        return nullptr;
    int32_t r = fn(clr_handle(self), &text, count, flag, priority);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(r);
}

template <typename First, bool (*Take)(PyObject*, First*)>
PyObject* pick_with(int32_t (*fn)(void*, First, PyStringArg*), PyObject* self, PyObject* const* args, Py_ssize_t n,
                    PyObject* kwnames) noexcept {
    First first;
    PyStringArg second;
    if (!no_keywords(kwnames, n, 2) || fn_lacks_clr_handle(self) || !Take(args[0], &first) ||
        !take_str(args[1], &second))
        return nullptr;
    int32_t r = fn(clr_handle(self), first, &second);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(r);
}

PyObject* pick_first(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) noexcept {
    static auto fn = reinterpret_cast<int32_t (*)(void*, int32_t, PyStringArg*)>(router_delegate("call_000_Pick"));
    return pick_with<int32_t, take_priority>(fn, self, args, n, kwnames);
}
PyObject* pick_sixth(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) noexcept {
    static auto fn = reinterpret_cast<int32_t (*)(void*, int32_t, PyStringArg*)>(router_delegate("call_005_Pick"));
    return pick_with<int32_t, take_int32>(fn, self, args, n, kwnames);
}
PyObject* pick_last(PyObject* self, PyObject* const* args, Py_ssize_t n, PyObject* kwnames) noexcept {
    static auto fn = reinterpret_cast<int32_t (*)(void*, PyStringArg*, PyStringArg*)>(router_delegate("call_011_Pick"));
    PyStringArg first, second;
    if (!no_keywords(kwnames, n, 2) || fn_lacks_clr_handle(self) || !take_str(args[0], &first) ||
        !take_str(args[1], &second))
        return nullptr;
    int32_t r = fn(clr_handle(self), &first, &second);
    return PyErr_Occurred() ? nullptr : PyLong_FromLong(r);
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

PyObject* datetime_at(const DateTimeArgBuilder& b, PyObject* tz) noexcept {
    if (!tz) return nullptr;
    return PyDateTimeAPI->DateTime_FromDateAndTime(b.year, b.month, b.day, b.hour, b.minute, b.second, b.microsecond,
                                                   tz, PyDateTimeAPI->DateTimeType);
}

PyObject* datetime_of(int64_t word, int64_t offset) noexcept {
    DateTimeArgBuilder b(word);
    return datetime_at(b, b.kind == clr_ticks::kKindUnspecified ? Py_None
                                                                : zone_for(b.kind == clr_ticks::kKindUtc ? 0 : offset));
}

// LogEntry.time_stamp (a DateTime) and Notebook.created_date_time (a DateTimeOffset)
PyObject* get_time_stamp(PyObject* self, void*) noexcept {
    static auto fn = bound<void (*)(void*, int64_t*)>(spec_C2D1B79F_LogEntry, "get_TimeStamp");
    int64_t words[2] = {0, 0};
    if (fn_lacks_clr_handle(self)) return nullptr;
    fn(clr_handle(self), words);
    return PyErr_Occurred() || !datetime_api() ? nullptr : datetime_of(words[0], words[1]);
}

PyObject* get_created_date_time(PyObject* self, void*) noexcept {
    static auto fn = bound<void (*)(void*, int64_t*)>(spec_ADE35EB2_Notebook, "get_CreatedDateTime");
    int64_t words[2] = {0, 0};
    if (fn_lacks_clr_handle(self)) return nullptr;
    fn(clr_handle(self), words);
    // The clock word carries no kind: the offset names the zone.
    return PyErr_Occurred() || !datetime_api() ? nullptr : datetime_at(DateTimeArgBuilder(words[0]), zone_for(words[1]));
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

int set_time_stamp(PyObject* self, PyObject* value, void*) noexcept {
    static auto fn = bound<void (*)(void*, int64_t)>(spec_C2D1B79F_LogEntry, "set_TimeStamp");
    if (!datetime_api()) return -1;
    return set_with<int64_t, datetime_word>(fn, self, value);
}
#endif


const char get_enumerator[] = "GetEnumerator\0";
const char move_next[] = "MoveNext\0";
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

#ifdef ORVANE_CALLGRIND
// floor_counted(label, call): call() with callgrind's counts zeroed before and dumped under label after.
PyObject* floor_counted(PyObject*, PyObject* args) noexcept {
    const char* label;
    PyObject* call;
    if (!PyArg_ParseTuple(args, "sO", &label, &call)) return nullptr;
    CALLGRIND_ZERO_STATS;
    PyObject* r = PyObject_CallObject(call, nullptr);
    CALLGRIND_DUMP_STATS_AT(label);
    return r;
}
#endif

#if PY_VERSION_HEX >= 0x03070000
#define FAST(fn) reinterpret_cast<PyCFunction>(reinterpret_cast<void (*)()>(fn)), METH_FASTCALL

PyGetSetDef view_getset[] = {
    {"display_name", get_display_name, set_display_name, nullptr, nullptr},
    {"width", get_width, set_width, nullptr, nullptr},
    {"size", get_size, set_size, nullptr, nullptr},
    {"inline", get_inline, set_inline, nullptr, nullptr},
    {"priority", get_priority, set_priority, nullptr, nullptr},
    {"time_stamp", get_time_stamp, set_time_stamp, nullptr, nullptr},
    {"created_date_time", get_created_date_time, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyMethodDef view_methods[] = {
    {"set_html_body", FAST(set_html_body) | METH_KEYWORDS, nullptr},
    {"mix", FAST(mix) | METH_KEYWORDS, nullptr},
    {"pick_first", FAST(pick_first) | METH_KEYWORDS, nullptr},
    {"pick_sixth", FAST(pick_sixth) | METH_KEYWORDS, nullptr},
    {"pick_last", FAST(pick_last) | METH_KEYWORDS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

void view_dealloc(PyObject* self) noexcept {
    Py_XDECREF(reinterpret_cast<FloorView*>(self)->object);  // the handle stays the object's
    Py_TYPE(self)->tp_free(self);
}

PyTypeObject view_type = [] {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "orvane_test_types.FloorView";
    t.tp_basicsize = sizeof(FloorView);
    t.tp_dealloc = view_dealloc;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_methods = view_methods;
    t.tp_getset = view_getset;
    return t;
}();

// floor_view(object): the view of a bound object.
PyObject* floor_view(PyObject*, PyObject* object) noexcept {
    if (Py_TYPE(object)->tp_basicsize < static_cast<Py_ssize_t>(sizeof(PyClrObject)) || !clr_handle(object)) {
        PyErr_SetString(PyExc_TypeError, "floor_view takes a bound object");
        return nullptr;
    }
    if (PyType_Ready(&view_type) < 0) return nullptr;
    auto* v = PyObject_New(FloorView, &view_type);
    if (!v) return nullptr;
    v->base.handle = clr_handle(object);
    Py_INCREF(object);
    v->object = object;
    return reinterpret_cast<PyObject*>(v);
}
#endif

}  // namespace

#ifdef FAST
PyMethodDef call_floor_methods[] = {
    {"floor_view", floor_view, METH_O, nullptr},
#ifdef ORVANE_CALLGRIND
    {"floor_counted", floor_counted, METH_VARARGS, nullptr},
#endif
    {"floor_new_dispose", floor_new_dispose, METH_O, nullptr},
    {"floor_group_last", FAST(floor_group_last), nullptr},
    {"floor_iterate", FAST(floor_iterate), nullptr},
    {"floor_static", floor_static, METH_O, nullptr},
    {nullptr, nullptr, 0, nullptr},
};
#else
PyMethodDef call_floor_methods[] = {{nullptr, nullptr, 0, nullptr}};
#endif

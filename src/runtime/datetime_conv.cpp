// Date, time and time-span conversion through CPython's datetime C interface. Values are made
// through the interface; the fixed-offset zones of results and the offsets of the zones of
// arguments are kept, since a property's values mostly share a zone.
#include "runtime/datetime_conv.h"

#include <datetime.h>

#include "startup/startup.h"
#include "runtime/datetime_arg_builder.h"
#include "runtime/std_types.h"
#include "runtime/timespan_arg_builder.h"
#include "runtime/value_records.h"

namespace orvane {

namespace {

const char kDateTimeRange[] = "value too large or too small for .Net DateTime";
const char kTimeSpanRange[] = "value too large or too small for .Net TimeSpan";

// The interface is imported on first use; the capsule lives as long as the interpreter.
bool import_datetime_api() noexcept {
    if (!PyDateTimeAPI) PyDateTime_IMPORT;
    return PyDateTimeAPI != nullptr;
}

int refuse(PyObject* o, const char* clr_name) noexcept {
    PyErr_Format(PyExc_TypeError, "can't build %s from '%s'", clr_name, Py_TYPE(o)->tp_name);
    return 0;
}

void copy_py_date(PyObject* o, DateTimeArgBuilder& b) noexcept {
    b.year = PyDateTime_GET_YEAR(o);
    b.month = PyDateTime_GET_MONTH(o);
    b.day = PyDateTime_GET_DAY(o);
}

// A time of day on 0001-01-01; fold is ignored.
void copy_py_time(PyObject* o, DateTimeArgBuilder& b) noexcept {
    b.hour = PyDateTime_TIME_GET_HOUR(o);
    b.minute = PyDateTime_TIME_GET_MINUTE(o);
    b.second = PyDateTime_TIME_GET_SECOND(o);
    b.microsecond = PyDateTime_TIME_GET_MICROSECOND(o);
}

void copy_py_datetime(PyObject* o, DateTimeArgBuilder& b) noexcept {
    copy_py_date(o, b);
    b.hour = PyDateTime_DATE_GET_HOUR(o);
    b.minute = PyDateTime_DATE_GET_MINUTE(o);
    b.second = PyDateTime_DATE_GET_SECOND(o);
    b.microsecond = PyDateTime_DATE_GET_MICROSECOND(o);
}

void copy_py_datetimedelta(PyObject* o, TimeSpanArgBuilder& b) noexcept {
    b.days = PyDateTime_DELTA_GET_DAYS(o);
    b.seconds = PyDateTime_DELTA_GET_SECONDS(o);
    b.microseconds = PyDateTime_DELTA_GET_MICROSECONDS(o);
}

bool delta_ticks(PyObject* delta, int64_t* ticks) noexcept {
    TimeSpanArgBuilder span;
    copy_py_datetimedelta(delta, span);
    return span.to_ticks(ticks);
}

PyObject* new_timedelta(int64_t ticks) noexcept {
    TimeSpanArgBuilder span(ticks);
    return PyDateTimeAPI->Delta_FromDelta(span.days, span.seconds, span.microseconds, 1, PyDateTimeAPI->DeltaType);
}

#if PY_VERSION_HEX < 0x03070000
PyObject* made_utc = nullptr;  // kept for the process, as the class is
#endif

// datetime.timezone.utc, borrowed; null until made (before 3.7 it is looked up on first use).
PyObject* known_utc_zone() noexcept {
#if PY_VERSION_HEX >= 0x03070000
    return PyDateTime_TimeZone_UTC;
#else
    return made_utc;
#endif
}

// datetime.timezone.utc, borrowed.
PyObject* utc_zone() noexcept {
#if PY_VERSION_HEX < 0x03070000
    if (!made_utc) {
        PyObject* type = fn_get_py_std_type(PyStdType::timezone);
        made_utc = type ? PyObject_GetAttr(type, PyWrpIdDateTime_Utc) : nullptr;
    }
#endif
    return known_utc_zone();
}

// datetime.timezone(offset) or datetime.timezone(offset, name); name may be null. CPython's
// errors (an offset of a day or more) pass through; an offset of 0 without a name gives UTC.
PyObject* new_timezone(int64_t offset, PyObject* name) noexcept {
    PyObject* delta = new_timedelta(offset);
    if (!delta) return nullptr;
#if PY_VERSION_HEX >= 0x03070000
    PyObject* zone = name ? PyTimeZone_FromOffsetAndName(delta, name) : PyTimeZone_FromOffset(delta);
#else
    PyObject* type = fn_get_py_std_type(PyStdType::timezone);
    PyObject* zone = type ? PyObject_CallFunctionObjArgs(type, delta, name, nullptr) : nullptr;
#endif
    Py_DECREF(delta);
    return zone;
}

// Kept zones: each entry holds a reference for the process. Zones are immutable, so sharing one
// between results is not seen; results get unnamed zones only, so the two tables stay apart.
struct KeptZone {
    PyObject* zone;
    int64_t offset;
};
KeptZone result_zones[16];  // by offset, one slot per minute modulo 16
KeptZone argument_zones[4];  // by identity, replaced in turn
unsigned next_argument_zone = 0;

void keep(KeptZone& entry, PyObject* zone, int64_t offset) noexcept {
    PyObject* old = entry.zone;
    entry = {zone, offset};
    Py_XDECREF(old);
}

// The zone of a result at offset, borrowed: UTC for 0, as datetime.timezone gives.
PyObject* zone_at(int64_t offset) noexcept {
    if (offset == 0) return utc_zone();
    KeptZone& entry = result_zones[static_cast<uint64_t>(offset / clr_ticks::kPerMinute) % 16];
    if (entry.zone && entry.offset == offset) return entry.zone;
    PyObject* zone = new_timezone(offset, nullptr);
    if (zone) keep(entry, zone, offset);
    return zone;
}

// The offset of UTC or of a zone kept from an earlier argument, read without a call; false for
// any other zone.
bool kept_zone_offset(PyObject* tz, int64_t* ticks) noexcept {
    if (tz == known_utc_zone()) {
        *ticks = 0;
        return true;
    }
    for (const KeptZone& entry : argument_zones) {
        if (entry.zone == tz) {
            *ticks = entry.offset;
            return true;
        }
    }
    return false;
}

// The offset of an exact datetime.timezone, which is one for every moment: 1 with it, 0 for any
// other zone, -1 with an error set.
int fixed_zone_offset(PyObject* tz, int64_t* ticks) noexcept {
    PyObject* utc = utc_zone();
    if (!utc) return -1;
    if (Py_TYPE(tz) != Py_TYPE(utc)) return 0;
    if (kept_zone_offset(tz, ticks)) return 1;
    PyObject* delta = PyObject_CallMethodObjArgs(tz, PyWrpIdDateTime_UtcOffset, Py_None, nullptr);
    if (!delta) return -1;
    bool known = PyDelta_Check(delta) && delta_ticks(delta, ticks);
    Py_DECREF(delta);
    if (!known) return 0;  // the general way reports it
    Py_INCREF(tz);
    keep(argument_zones[next_argument_zone++ % 4], tz, *ticks);
    return 1;
}

// The zone of an exact datetime or time (whose tzinfo and utcoffset no subclass can change),
// borrowed; None for a naive one. The fields are those the interface's accessors read.
PyObject* exact_tzinfo(PyObject* o, bool is_time) noexcept {
    if (is_time) {
        auto* t = reinterpret_cast<PyDateTime_Time*>(o);
        return t->hastzinfo ? t->tzinfo : Py_None;
    }
    auto* d = reinterpret_cast<PyDateTime_DateTime*>(o);
    return d->hastzinfo ? d->tzinfo : Py_None;
}

// The UTC offset of a datetime or time in ticks: 1 with one, 0 without (naive, or a zone
// that gives none), -1 with an error set.
int get_utc_offset(PyObject* o, bool is_time, int64_t* ticks) noexcept {
    if (is_time ? PyTime_CheckExact(o) : PyDateTime_CheckExact(o)) {
        PyObject* tz = exact_tzinfo(o, is_time);
        if (tz == Py_None) return 0;
        int fixed = fixed_zone_offset(tz, ticks);
        if (fixed != 0) return fixed;
    }
    PyObject* tzinfo = PyObject_GetAttr(o, PyWrpIdDateTime_Tzinfo);
    if (!tzinfo) return -1;
    bool naive = tzinfo == Py_None;
    Py_DECREF(tzinfo);
    if (naive) return 0;
    PyObject* offset = PyObject_CallMethodObjArgs(o, PyWrpIdDateTime_UtcOffset, nullptr);
    if (!offset) return -1;
    int r = 0;
    if (offset == Py_None) {
        r = 0;
    } else if (PyDelta_Check(offset)) {
        r = delta_ticks(offset, ticks) ? 1 : -1;
        if (r < 0) PyErr_SetString(PyExc_OverflowError, "value too large or too small utc offset");
    } else {
        PyErr_SetString(PyExc_TypeError, "instance utcoffset() return wrong value");
        r = -1;
    }
    Py_DECREF(offset);
    return r;
}

// The fields of a datetime, or of a time on 0001-01-01, and its offset (as get_utc_offset).
int copy_with_offset(PyObject* o, bool is_time, DateTimeArgBuilder& b, int64_t* offset) noexcept {
    int has = get_utc_offset(o, is_time, offset);
    if (is_time)
        copy_py_time(o, b);
    else
        copy_py_datetime(o, b);
    return has;
}

// The clock time with kind 0 in word 0, plus the offset in word 1 when there is one.
int32_t read_vers(PyObject* o, bool is_time, int64_t* out) noexcept {
    DateTimeArgBuilder b;
    int64_t offset = 0;
    int has = copy_with_offset(o, is_time, b, &offset);
    if (has < 0) return 0;
    if (!b.to_ticks(&out[0])) {
        PyErr_SetString(PyExc_OverflowError,
                        has ? "value too large or too small for .Net DateTimeOffSet" : kDateTimeRange);
        return 0;
    }
    if (!has) return 1;
    out[1] = offset;
    return 2;
}

// A DateTimeOffset: the clock time and an offset that must be there.
int to_datetimeoffset(PyObject* o, bool is_time, int64_t* out) noexcept {
    DateTimeArgBuilder b;
    int64_t offset = 0;
    int has = copy_with_offset(o, is_time, b, &offset);
    if (has < 0) return 0;
    if (!has) {
        PyErr_SetString(PyExc_ValueError, is_time ? "The tzinfo property of a given time should not be None"
                                                  : "The tzinfo property of a given datetime should not be None");
        return 0;
    }
    if (!b.to_ticks(&out[0])) {
        PyErr_SetString(PyExc_OverflowError, kDateTimeRange);
        return 0;
    }
    out[1] = offset;
    return 1;
}

// A datetime of the fields in zone tz (borrowed; None for a naive one), or null with the error.
PyObject* new_datetime(const DateTimeArgBuilder& b, PyObject* tz) noexcept {
    if (!tz) return nullptr;
    return PyDateTimeAPI->DateTime_FromDateAndTime(b.year, b.month, b.day, b.hour, b.minute, b.second,
                                                   b.microsecond, tz, PyDateTimeAPI->DateTimeType);
}

}  // namespace

int32_t fn_get_py_datetime_variant_kind(PyObject* o) noexcept {
    if (!import_datetime_api()) return -1;
    if (PyDelta_Check(o)) return kVariantTimeDelta;
    if (PyDateTime_Check(o)) return kVariantDateTime;  // before date, of which it is a subclass
    if (PyDate_Check(o)) return kVariantDate;
    if (PyTime_Check(o)) return kVariantTime;
    return 0;
}

// ---- parameters ---------------------------------------------------------------------------------

// The converters' own results, with no call and no type test beyond the exact types': the zone of an
// aware datetime must be UTC or one kept, whose offset the converter took before.
bool fn_take_py_datetime_at_once(PyObject* o, int64_t* out) noexcept {
    if (!PyDateTimeAPI) return false;  // the converter imports the interface
    DateTimeArgBuilder b;
    if (PyDateTime_CheckExact(o)) {
        PyObject* tz = exact_tzinfo(o, false);
        int64_t offset = 0;
        if (tz != Py_None && !kept_zone_offset(tz, &offset)) return false;
        copy_py_datetime(o, b);
        if (tz == Py_None) return b.to_ticks(out);
        b.kind = clr_ticks::kKindUtc;
        return b.to_utc_ticks(offset, out);
    }
    if (!PyDate_CheckExact(o)) return false;
    copy_py_date(o, b);
    return b.to_ticks(out);
}

bool fn_take_py_datetimedelta_at_once(PyObject* o, int64_t* out) noexcept {
    return PyDateTimeAPI && PyDelta_CheckExact(o) && delta_ticks(o, out);
}

int fn_conv_py_date_to_clr_datetime(PyObject* date, int64_t* out) noexcept {
    DateTimeArgBuilder b;
    copy_py_date(date, b);
    if (b.to_ticks(out)) return 1;
    PyErr_SetString(PyExc_OverflowError, kDateTimeRange);
    return 0;
}

int fn_conv_py_time_to_clr_datetime(PyObject* time, int64_t* out) noexcept {
    DateTimeArgBuilder b;
    int64_t offset = 0;
    int has = copy_with_offset(time, true, b, &offset);
    if (has < 0) return 0;
    if (has) {
        b.kind = clr_ticks::kKindUtc;
        *out = b.to_time_ticks(offset);
        return 1;
    }
    if (b.to_ticks(out)) return 1;
    PyErr_SetString(PyExc_OverflowError, kDateTimeRange);
    return 0;
}

int fn_conv_py_datetime_ex_to_clr_datetime(PyObject* datetime, int64_t* out) noexcept {
    DateTimeArgBuilder b;
    int64_t offset = 0;
    int has = copy_with_offset(datetime, false, b, &offset);
    if (has < 0) return 0;
    if (has) b.kind = clr_ticks::kKindUtc;
    if (has ? b.to_utc_ticks(offset, out) : b.to_ticks(out)) return 1;
    PyErr_SetString(PyExc_OverflowError, kDateTimeRange);
    return 0;
}

int fn_conv_py_datetime_ex_to_clr_datetimeoffset(PyObject* datetime, int64_t* out) noexcept {
    return to_datetimeoffset(datetime, false, out);
}

int fn_conv_py_time_to_clr_datetimeoffset(PyObject* time, int64_t* out) noexcept {
    return to_datetimeoffset(time, true, out);
}

int fn_conv_py_datetimedelta_to_clr_timespan_value(PyObject* delta, int64_t* out) noexcept {
    if (delta_ticks(delta, out)) return 1;
    PyErr_SetString(PyExc_OverflowError, kTimeSpanRange);
    return 0;
}

int fn_conv_py_datetime_to_clr_datetime(PyObject* o, int64_t* out) noexcept {
    if (!import_datetime_api()) return 0;
    if (PyDateTime_Check(o)) return fn_conv_py_datetime_ex_to_clr_datetime(o, out);
    if (PyDate_Check(o)) return fn_conv_py_date_to_clr_datetime(o, out);
    if (PyTime_Check(o)) return fn_conv_py_time_to_clr_datetime(o, out);
    return refuse(o, "DateTime");
}

int fn_conv_py_datetime_to_clr_datetimeoffset(PyObject* o, int64_t* out) noexcept {
    if (!import_datetime_api()) return 0;
    if (PyDateTime_Check(o)) return fn_conv_py_datetime_ex_to_clr_datetimeoffset(o, out);
    if (PyTime_Check(o)) return fn_conv_py_time_to_clr_datetimeoffset(o, out);
    return refuse(o, "DateTime");
}

int fn_conv_py_datetimedelta_to_clr_timespan(PyObject* o, int64_t* out) noexcept {
    if (!import_datetime_api()) return 0;
    if (!PyDelta_Check(o)) return refuse(o, "TimeSpan");
    return fn_conv_py_datetimedelta_to_clr_timespan_value(o, out);
}

// ---- results --------------------------------------------------------------------------------------

PyObject* fn_conv_clr_datetime_to_py_datetime(const int64_t* words) noexcept {
    if (!import_datetime_api()) return nullptr;
    DateTimeArgBuilder b(words[0]);
    if (b.kind == clr_ticks::kKindUnspecified) return new_datetime(b, Py_None);
    return new_datetime(b, b.kind == clr_ticks::kKindUtc ? utc_zone() : zone_at(words[1]));
}

PyObject* fn_conv_clr_datetimeoffset_to_py_datetime(const int64_t* words) noexcept {
    if (!import_datetime_api()) return nullptr;
    DateTimeArgBuilder b(words[0]);
    return new_datetime(b, zone_at(words[1]));
}

PyObject* fn_conv_clr_timespan_to_py_datetimedelta(int64_t ticks) noexcept {
    if (!import_datetime_api()) return nullptr;
    return new_timedelta(ticks);
}

// ---- callbacks ----------------------------------------------------------------------------------

extern "C" {

int32_t fn_read_py_vers_datetime(PyObject* o, int64_t* out) noexcept {
    if (!import_datetime_api()) return 0;
    if (!PyDateTime_Check(o)) return refuse(o, "DateTime");
    return read_vers(o, false, out);
}

int32_t fn_read_py_vers_date(PyObject* o, int64_t* out) noexcept {
    if (!import_datetime_api()) return 0;
    if (!PyDate_Check(o)) return refuse(o, "DateTime");
    return fn_conv_py_date_to_clr_datetime(o, out);
}

int32_t fn_read_py_vers_time(PyObject* o, int64_t* out) noexcept {
    if (!import_datetime_api()) return 0;
    if (!PyTime_Check(o)) return refuse(o, "DateTime");
    return read_vers(o, true, out);
}

int32_t fn_read_py_datetimedelta(PyObject* o, int64_t* out) noexcept {
    return fn_conv_py_datetimedelta_to_clr_timespan(o, out);
}

PyObject* fn_write_py_date_time(const int64_t* words) noexcept { return fn_conv_clr_datetime_to_py_datetime(words); }

PyObject* fn_write_py_date_time_offset(const int64_t* words) noexcept {
    return fn_conv_clr_datetimeoffset_to_py_datetime(words);
}

PyObject* fn_write_py_datetimedelta(int64_t ticks) noexcept { return fn_conv_clr_timespan_to_py_datetimedelta(ticks); }

PyObject* fn_write_py_timezone(const char16_t* name, int32_t length, int64_t offset) noexcept {
    if (!import_datetime_api()) return nullptr;
    if (length == -1) return new_timezone(offset, nullptr);
    PyObject* text = fn_conv_clr_string_to_py_string(name, length);
    if (!text) return nullptr;
    PyObject* zone = new_timezone(offset, text);
    Py_DECREF(text);
    return zone;
}

}  // extern "C"
}  // namespace orvane

// DateTime, DateTimeOffset, TimeSpan and time zones between Python's datetime module and .NET.
// A DateTime parameter is one word, a DateTime result and a DateTimeOffset two (ticks, offset).
#pragma once

#include <Python.h>

#include <cstdint>

namespace orvane {

// The variant kind of a timedelta, datetime, date or time (13, 10, 11, 12), 0 for anything else,
// -1 with an error set when the datetime C interface cannot be imported.
int32_t fn_get_py_datetime_variant_kind(PyObject* o) noexcept;

// "O&" converters: 1 converted, 0 with an error set.
int fn_conv_py_datetime_to_clr_datetime(PyObject* o, int64_t* out) noexcept;
int fn_conv_py_datetime_to_clr_datetimeoffset(PyObject* o, int64_t* out) noexcept;  // two words
int fn_conv_py_datetimedelta_to_clr_timespan(PyObject* o, int64_t* out) noexcept;

// What the converters give for the values they take at once, without their type tests: an exact
// datetime (naive, in UTC, or in a datetime.timezone already seen) or an exact date as DateTime
// ticks, an exact timedelta as TimeSpan ticks. False, with nothing raised, for any other value and
// for one out of range: the converter then judges it with its own messages.
bool fn_take_py_datetime_at_once(PyObject* o, int64_t* out) noexcept;
bool fn_take_py_datetimedelta_at_once(PyObject* o, int64_t* out) noexcept;

// Their value-level halves, given an object of the named type.
int fn_conv_py_date_to_clr_datetime(PyObject* date, int64_t* out) noexcept;
int fn_conv_py_time_to_clr_datetime(PyObject* time, int64_t* out) noexcept;
int fn_conv_py_datetime_ex_to_clr_datetime(PyObject* datetime, int64_t* out) noexcept;
int fn_conv_py_datetime_ex_to_clr_datetimeoffset(PyObject* datetime, int64_t* out) noexcept;
int fn_conv_py_time_to_clr_datetimeoffset(PyObject* time, int64_t* out) noexcept;
int fn_conv_py_datetimedelta_to_clr_timespan_value(PyObject* delta, int64_t* out) noexcept;

// Result builders: a new reference, or null with an error set.
PyObject* fn_conv_clr_datetime_to_py_datetime(const int64_t* words) noexcept;
PyObject* fn_conv_clr_datetimeoffset_to_py_datetime(const int64_t* words) noexcept;
PyObject* fn_conv_clr_timespan_to_py_datetimedelta(int64_t ticks) noexcept;

extern "C" {
// Read callbacks. datetime and time: 1 a DateTime of kind 0 in word 0, 2 a DateTimeOffset in
// words 0 and 1; date and timedelta: 1; 0 with an error set.
int32_t fn_read_py_vers_datetime(PyObject* o, int64_t* out) noexcept;
int32_t fn_read_py_vers_date(PyObject* o, int64_t* out) noexcept;
int32_t fn_read_py_vers_time(PyObject* o, int64_t* out) noexcept;
int32_t fn_read_py_datetimedelta(PyObject* o, int64_t* out) noexcept;

// Write callbacks.
PyObject* fn_write_py_date_time(const int64_t* words) noexcept;
PyObject* fn_write_py_date_time_offset(const int64_t* words) noexcept;
PyObject* fn_write_py_datetimedelta(int64_t ticks) noexcept;
// A fixed-offset datetime.timezone; length -1 for no name.
PyObject* fn_write_py_timezone(const char16_t* name, int32_t length, int64_t offset) noexcept;
}

}  // namespace orvane

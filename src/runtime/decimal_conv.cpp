// Decimal conversion: a Python decimal is read through its tuple form (sign, digits, exponent),
// a .NET decimal is made into that form and handed to decimal.Decimal.
#include "runtime/decimal_conv.h"

#include "startup/startup.h"
#include "runtime/decimal_arg_in_builder.h"
#include "runtime/decimal_arg_out_builder.h"
#include "runtime/scalar_conv.h"

namespace orvane {

namespace {

const char kDecimalRange[] = "value too large for .Net decimal";

// An exponent that is not an int: infinity, NaN or something else. 0 with an error set.
int is_non_convertable_py_decimal(PyObject* exponent) noexcept {
    if (!PyUnicode_Check(exponent)) {
        PyErr_Format(PyExc_TypeError, "unknown exponent type '%s'", Py_TYPE(exponent)->tp_name);
        return 0;
    }
    if (PyUnicode_CompareWithASCIIString(exponent, "F") == 0)
        PyErr_Format(PyExc_OverflowError, "value too large for .Net '%s'", "Decimal");
    else if (PyUnicode_CompareWithASCIIString(exponent, "n") == 0 || PyUnicode_CompareWithASCIIString(exponent, "N") == 0)
        PyErr_SetString(PyExc_OverflowError, "value is not a number");
    else
        PyErr_Format(PyExc_TypeError, "can't build '%s' from exponent value '%U'", "Decimal", exponent);
    return 0;
}

// The exponent as a 64-bit value, clamped far beyond any decimal's reach so that the builder's
// arithmetic cannot overflow; 0 with an error set.
int read_exponent(PyObject* exponent, int64_t* out) noexcept {
    if (!PyLong_Check(exponent)) return is_non_convertable_py_decimal(exponent);
    constexpr int64_t kFar = int64_t{1} << 62;
    int overflow = 0;
    long long e = PyLong_AsLongLongAndOverflow(exponent, &overflow);
    if (e == -1 && PyErr_Occurred()) return 0;
    *out = overflow > 0 || e > kFar ? kFar : overflow < 0 || e < -kFar ? -kFar : e;
    return 1;
}

// Feeds every digit to the builder; digits outside 0 to 9 are refused as CPython refuses them.
int accept_digits(PyObject* digits, DecimalArgOutBuilder& builder) noexcept {
    PyObject* sequence = PySequence_Fast(digits, "coefficient must be a tuple of digits");
    if (!sequence) return 0;
    Py_ssize_t n = PySequence_Fast_GET_SIZE(sequence);
    PyObject** items = PySequence_Fast_ITEMS(sequence);
    int ok = 1;
    for (Py_ssize_t i = 0; ok && i < n; ++i) {
        long d = PyLong_Check(items[i]) ? PyLong_AsLong(items[i]) : -1;
        if (d < 0 || d > 9) {
            if (!PyErr_Occurred() || PyErr_ExceptionMatches(PyExc_OverflowError)) {
                PyErr_Clear();
                PyErr_SetString(PyExc_ValueError, "coefficient must be a tuple of digits");
            }
            ok = 0;
        } else {
            builder.accept_digit(static_cast<uint32_t>(d));
        }
    }
    Py_DECREF(sequence);
    return ok;
}

int read_sign(PyObject* sign, int32_t* out) noexcept {
    long s = PyLong_Check(sign) ? PyLong_AsLong(sign) : -1;
    if (s == 0 || s == 1) {
        *out = static_cast<int32_t>(s);
        return 1;
    }
    PyErr_Clear();
    PyErr_SetString(PyExc_ValueError, "sign must be an integer with the value 0 or 1");
    return 0;
}

}  // namespace

int fn_conv_py_decimal_tuple_to_clr_decimal(PyObject* tuple, uint32_t* out) noexcept {
    DecimalArgOutBuilder builder(out);
    PyObject* sign = PyObject_GetAttr(tuple, PyWrpIdDecimal_Sign);
    PyObject* digits = sign ? PyObject_GetAttr(tuple, PyWrpIdDecimal_Digits) : nullptr;
    PyObject* exponent = digits ? PyObject_GetAttr(tuple, PyWrpIdDecimal_Exponent) : nullptr;
    int32_t s = 0;
    int64_t e = 0;
    // The exponent is checked first: infinities and NaNs carry no digits worth reading.
    int ok = exponent && read_exponent(exponent, &e) && read_sign(sign, &s) && accept_digits(digits, builder);
    if (ok && !builder.end_accept_decimal(s, e)) {
        PyErr_SetString(PyExc_OverflowError, kDecimalRange);
        ok = 0;
    }
    Py_XDECREF(exponent);
    Py_XDECREF(digits);
    Py_XDECREF(sign);
    return ok;
}

int fn_conv_py_decimal_obj_to_clr_decimal(PyObject* decimal, uint32_t* out) noexcept {
    PyObject* tuple = PyObject_CallMethodObjArgs(decimal, PyWrpIdDecimal_AsTuple, nullptr);
    if (!tuple) return 0;
    int ok = fn_conv_py_decimal_tuple_to_clr_decimal(tuple, out);
    Py_DECREF(tuple);
    return ok;
}

int fn_conv_py_decimal_to_clr_decimal(PyObject* o, uint32_t* out) noexcept {
    int r = fn_is_py_std_instance(o, PyStdType::decimal_tuple);
    if (r > 0) return fn_conv_py_decimal_tuple_to_clr_decimal(o, out);
    if (r == 0) r = fn_is_py_std_instance(o, PyStdType::decimal);
    if (r > 0) return fn_conv_py_decimal_obj_to_clr_decimal(o, out);
    if (r == 0) PyErr_Format(PyExc_TypeError, "can't build Decimal from '%s'", Py_TYPE(o)->tp_name);
    return 0;
}

PyObject* fn_conv_clr_decimal_to_py_decimal(const uint32_t* words) noexcept {
    PyObject* type = fn_get_py_std_type(PyStdType::decimal);
    if (!type) return nullptr;
    DecimalArgInBuilder in(words);
    PyObject* digits = PyTuple_New(in.mantissa_length());
    for (int32_t i = 0; digits && i < in.mantissa_length(); ++i) {
        PyObject* d = PyLong_FromLong(in.mantissa_cbegin()[i]);
        if (!d) Py_CLEAR(digits);
        else PyTuple_SET_ITEM(digits, i, d);
    }
    if (!digits) return nullptr;
    PyObject* result = PyObject_CallFunction(type, "((iNi))", in.sign(), digits, -in.exponent());
    return result;
}

extern "C" {

int32_t fn_read_py_decimal(PyObject* o, uint32_t* out) noexcept { return fn_conv_py_decimal_to_clr_decimal(o, out); }

int32_t fn_read_py_decimal_tuple(PyObject* o, uint32_t* out) noexcept {
    return fn_conv_py_decimal_tuple_to_clr_decimal(o, out);
}

PyObject* fn_write_py_decimal(const uint32_t* words) noexcept { return fn_conv_clr_decimal_to_py_decimal(words); }

}  // extern "C"
}  // namespace orvane

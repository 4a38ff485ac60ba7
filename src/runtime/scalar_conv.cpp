// Scalar values between Python and .NET. Each converter is its type test followed by a
// value-level half that the read callbacks of the static table share.
#include "runtime/scalar_conv.h"

#include <cstring>
#include <type_traits>

#include "startup/startup.h"
#include "runtime/clr_object.h"
#include "runtime/datetime_conv.h"
#include "runtime/scalar_limits.h"

namespace orvane {

namespace {

const char* type_name(PyObject* o) noexcept { return Py_TYPE(o)->tp_name; }

// The slot table and its getter are tested separately, because a type without buffer support may
// have no table at all. This only asks whether a buffer could be requested; the request itself can
// still fail.
bool has_buffer_protocol(PyObject* o) noexcept {
    PyBufferProcs* procs = Py_TYPE(o)->tp_as_buffer;
    return procs && procs->bf_getbuffer;
}

// Expects a check that has already failed: whatever is not too_small is reported as too big,
// in_range included. For Int32 the text reads "value too big to convert to 'Int32'".
void set_range_error(RangeCheck check, const char* clr_name) noexcept {
    PyErr_Format(PyExc_OverflowError,
                 check == RangeCheck::too_small ? "%s too small to convert to '%s'" : "%s too big to convert to '%s'",
                 "value", clr_name);
}

// Every integer converter: acceptance, CPython's 64-bit conversion, then the .NET range.
template <typename T>
int conv_clr_integer(PyObject* o, T* out, const char* clr_name) noexcept {
    // bool is refused here although Python derives it from int, so True never turns into the
    // number 1.
    if (!PyShLong_Check(o)) {
        PyErr_Format(PyExc_TypeError, "can't build '%s' from '%s'", clr_name, type_name(o));
        return 0;
    }
    using Wide = std::conditional_t<std::is_signed<T>::value, long long, unsigned long long>;
    // T's signedness picks the conversion, and the casts give both branches one type. With T =
    // uint8_t, 300 arrives intact as 300 and is left to the range check, while -5 already fails
    // inside CPython with its own OverflowError.
    Wide v = std::is_signed<T>::value ? static_cast<Wide>(PyLong_AsLongLong(o))
                                      : static_cast<Wide>(PyLong_AsUnsignedLongLong(o));
    // -1 is both CPython's error mark and a possible value, which for an unsigned T is
    // 18446744073709551615. Only a pending error tells them apart, so no error may be pending on
    // entry.
    if (v == static_cast<Wide>(-1) && PyErr_Occurred()) return 0;
    RangeCheck check = check_clr_range<T>(v);
    if (check != RangeCheck::in_range) {
        set_range_error(check, clr_name);
        return 0;
    }
    *out = static_cast<T>(v);
    return 1;
}

// Stricter than fn_read_py_double, which it ends in: an int is refused here, while a float
// subclass passes. clr_name serves the message alone.
int conv_clr_float(PyObject* o, double* out, const char* clr_name) noexcept {
    if (!PyFloat_Check(o)) {
        PyErr_Format(PyExc_TypeError, "can't build '%s' from '%s'", clr_name, type_name(o));
        return 0;
    }
    return fn_read_py_double(o, out);
}

}  // namespace

// ---- shared -------------------------------------------------------------------------------------

int PyShLong_Check(PyObject* o) noexcept {
    // Any int subclass but bool counts as an int, IntEnum members included, on every version.
    return PyLong_Check(o) && !PyBool_Check(o) ? 1 : 0;
}

// ---- strings --------------------------------------------------------------------------------------

int fn_conv_py_string_to_clr_string_value(PyObject* str, PyStringArg* out) noexcept {
#if PY_VERSION_HEX < 0x030C0000
    // Before Python 3.12 a string could exist without its final storage form. The kind, length and
    // data macros below need that form, so it has to be built first.
    if (PyUnicode_READY(str) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
#endif
    // The kind's number is also the size of one character in bytes: 1, 2 or 4. That is why it can
    // be stored below as the width.
    int kind = PyUnicode_KIND(str);
    if (kind != PyUnicode_1BYTE_KIND && kind != PyUnicode_2BYTE_KIND && kind != PyUnicode_4BYTE_KIND) {
        PyErr_Format(PyExc_TypeError, "unknown unicode encoding '%i'", kind);
        return 0;
    }
    Py_ssize_t length = PyUnicode_GET_LENGTH(str);
    if (!fits_clr_length(length)) {
        // The 32-bit length would wrap and .NET would read a different string.
        PyErr_Format(PyExc_OverflowError, "string of %zd characters too long to convert to 'String'", length);
        return 0;
    }
    // The length counts code points, not UTF-16 units: a string holding just U+1F600 gives length
    // 1 and width 4. The data pointer is borrowed from str, so the record is valid only while str
    // is alive.
    out->length = static_cast<int32_t>(length);
    out->width = kind;
    out->data = PyUnicode_DATA(str);
    return 1;
}

// Answers 0 or -1, unlike the converters, which answer 1 or 0; callers compare with 0 to
// translate. None is refused here, so a caller that allows it must handle it first.
int fn_make_string_view(PyObject* str, PyStringArg* view) noexcept {
    if (!PyUnicode_Check(str)) {
        PyErr_Format(PyExc_TypeError, "can't build String from '%s'", type_name(str));
        return -1;
    }
    return fn_conv_py_string_to_clr_string_value(str, view) ? 0 : -1;
}

int fn_conv_py_string_to_clr_string(PyObject* o, PyStringArg* out) noexcept {
    // None succeeds with a marker record instead of a view. An empty string stays distinct from
    // it, since it takes the normal path and gets length 0.
    if (o == Py_None) {
        *out = PyStringArg{-1, 0, nullptr};
        return 1;
    }
    return fn_make_string_view(o, out) == 0;
}

// On success out may own a reference. For bytes and paths the characters live in a str made here,
// which must outlast the use of out->str; for None and str nothing is created and out->temporary
// is left as the caller set it.
int fn_conv_py_strorpath_to_clr_string(PyObject* o, PyEphStrArg* out) noexcept {
    if (o == Py_None) {
        out->str = PyStringArg{-1, 0, nullptr};
        return 1;
    }
    if (PyUnicode_Check(o)) return fn_conv_py_string_to_clr_string_value(o, &out->str);
    PyObject* temporary = nullptr;
    if (PyBytes_Check(o)) {
        // Decodes with the file system encoding, as Python does for its own file names, and gives
        // a new reference. On failure it returns 0 with the error set and there is nothing to
        // release.
        if (!PyUnicode_FSDecoder(o, &temporary)) return 0;
    } else {
        // Three outcomes: negative means the test itself failed and its error stands, 0 means
        // another type, positive means a path object.
        int r = fn_is_py_std_instance(o, PyStdType::pure_path);
        if (r < 0) return 0;
        if (r == 0) {
            PyErr_Format(PyExc_TypeError, "path should be string, bytes, or os.PathLike, not %.200s", type_name(o));
            return 0;
        }
        temporary = PyObject_Str(o);
        if (!temporary) return 0;
    }
    // The new string is handed to out only after the view succeeds. On failure it is released
    // here, so the caller has nothing to clean up.
    if (!fn_conv_py_string_to_clr_string_value(temporary, &out->str)) {
        Py_DECREF(temporary);
        return 0;
    }
    out->temporary = temporary;
    return 1;
}

// Unlike fn_conv_py_string_to_clr_string it has no case for None, which ends in a TypeError like
// other values that are not strings.
extern "C" int32_t fn_read_py_string(PyObject* str, PyStringArg* out) noexcept {
    return fn_make_string_view(str, out) == 0 ? 1 : 0;
}

// ---- byte arrays ----------------------------------------------------------------------------------

int fn_conv_py_bytes_to_clr_bytes_value(PyObject* object, Py_buffer* view, PyBytesArg* out) noexcept {
    // When this fails no buffer is held, so out->acquired must not be set before it. CPython's own
    // error is replaced by a BufferError with a fixed text.
    if (PyObject_GetBuffer(object, view, PyBUF_SIMPLE) < 0) {
        PyErr_SetString(PyExc_BufferError, "can't get internal buffer");
        return 0;
    }
    out->acquired = 1;  // released by the owner of the view from here on, whatever follows
    if (!PyBuffer_IsContiguous(view, 'C')) {
        PyErr_SetString(PyExc_BufferError, "buffer is not contiguous");
        return 0;
    }
    // The view's length is a Py_ssize_t while out->length has 32 bits. Without this test the cast
    // below could cut the length and .NET would see a different array.
    if (!fits_clr_length(view->len)) {
        PyErr_SetString(PyExc_BufferError, "buffer is too long");
        return 0;
    }
    out->length = static_cast<int32_t>(view->len);
    out->data = view->buf;
    return 1;
}

int fn_conv_py_bytes_to_clr_bytes(PyObject* o, PyBytesArgBuilder* out) noexcept {
    // None is marked by length -1, which keeps it apart from an empty bytes object with length 0.
    // No buffer is acquired on this path.
    if (o == Py_None) {
        out->get_info()->length = -1;
        return 1;
    }
    // Tested ahead of the request so that an unsuitable type gives a TypeError naming it, rather
    // than the general BufferError of the value half.
    if (!has_buffer_protocol(o)) {
        PyErr_Format(PyExc_TypeError, "can't build byte[] from '%s'", type_name(o));
        return 0;
    }
    return fn_conv_py_bytes_to_clr_bytes_value(o, out->get_view(), out->get_info());
}

extern "C" {

int32_t fn_read_py_buffer(PyObject* o, Py_buffer* view, PyBytesArg* out) noexcept {
    *out = PyBytesArg{0, -1, nullptr};
    return fn_conv_py_bytes_to_clr_bytes_value(o, view, out);
}

// The size of Py_buffer is known to the C side, so a caller that provides the storage asks for it
// here before passing a view to the functions around it.
int32_t fn_get_sizeof_py_byffer() noexcept { return static_cast<int32_t>(sizeof(Py_buffer)); }

// A zeroed view has no owning object, and PyBuffer_Release does nothing for such a view. A view
// prepared here can therefore be released even if it was never filled.
void fn_create_py_byffer(Py_buffer* view) noexcept { std::memset(view, 0, sizeof(Py_buffer)); }

int32_t fn_read_py_buffer_view(PyObject* o, Py_buffer* view, PyBytesArg* out) noexcept {
    return fn_read_py_buffer(o, view, out);
}

void fn_release_py_buffer(Py_buffer* view) noexcept { PyBuffer_Release(view); }

}  // extern "C"

// ---- booleans and numbers --------------------------------------------------------------------------

int fn_conv_py_bool_to_clr_bool(PyObject* o, uint8_t* out) noexcept {
    // Only True and False pass; there is no truth test, so 1 or an empty list is a TypeError.
    // fn_read_py_bool is the lenient counterpart that accepts whatever has a truth value.
    if (!PyBool_Check(o)) {
        PyErr_Format(PyExc_TypeError, "can't build bool from '%s'", type_name(o));
        return 0;
    }
    *out = o == Py_True ? 1 : 0;
    return 1;
}

// In this group the type of out selects the range, and the quoted name appears only in messages.
// The two must be kept in step: a wrong name would still convert correctly but report the wrong
// type.
int fn_conv_py_long_to_clr_int8(PyObject* o, int8_t* out) noexcept { return conv_clr_integer(o, out, "SByte"); }
int fn_conv_py_ulong_to_clr_uint8(PyObject* o, uint8_t* out) noexcept { return conv_clr_integer(o, out, "Byte"); }
int fn_conv_py_long_to_clr_int16(PyObject* o, int16_t* out) noexcept { return conv_clr_integer(o, out, "Int16"); }
int fn_conv_py_ulong_to_clr_uint16(PyObject* o, uint16_t* out) noexcept { return conv_clr_integer(o, out, "UInt16"); }
int fn_conv_py_long_to_clr_int32(PyObject* o, int32_t* out) noexcept { return conv_clr_integer(o, out, "Int32"); }
int fn_conv_py_ulong_to_clr_uint32(PyObject* o, uint32_t* out) noexcept { return conv_clr_integer(o, out, "UInt32"); }
int fn_conv_py_long_to_clr_int64(PyObject* o, int64_t* out) noexcept { return conv_clr_integer(o, out, "Int64"); }
int fn_conv_py_ulong_to_clr_uint64(PyObject* o, uint64_t* out) noexcept { return conv_clr_integer(o, out, "UInt64"); }

int fn_conv_py_float_to_clr_double(PyObject* o, double* out) noexcept { return conv_clr_float(o, out, "Double"); }

// Reads a full double first and narrows it afterwards, so out is written only once the conversion
// has succeeded.
int fn_conv_py_float_to_clr_float(PyObject* o, float* out) noexcept {
    double value;
    if (!conv_clr_float(o, &value, "Single")) return 0;
    *out = to_clr_single(value);
    return 1;
}

extern "C" {

uint8_t fn_read_py_bool(PyObject* o) noexcept {
    // A failed truth test answers false and leaves its error for the caller to find.
    return PyObject_IsTrue(o) > 0 ? 1 : 0;
}

// The result tells how to read out: 1 fits Int32, 2 needs Int64, 3 means the bits are a UInt64, 0
// is an error. So 5 gives 1, 2147483648 gives 2, and 18446744073709551615 gives 3 with -1 stored
// in out.
int32_t fn_read_py_vers_long(PyObject* o, int64_t* out) noexcept {
    if (PyShLong_Check(o)) {
        int overflow = 0;
        long long v = PyLong_AsLongLongAndOverflow(o, &overflow);
        if (overflow == 0 && !(v == -1 && PyErr_Occurred())) {
            *out = v;
            return v >= INT32_MIN && v <= INT32_MAX ? 1 : 2;
        }
        PyErr_Clear();
        // Only a positive overflow gets a second try, as UInt64 extends the range upwards alone. A
        // value below the Int64 minimum, or above the UInt64 maximum, ends in the TypeError at the
        // bottom.
        if (overflow > 0) {
            unsigned long long u = PyLong_AsUnsignedLongLong(o);
            if (!(u == static_cast<unsigned long long>(-1) && PyErr_Occurred())) {
                *out = static_cast<int64_t>(u);
                return 3;
            }
            PyErr_Clear();
        }
    }
    PyErr_Format(PyExc_TypeError, "can't build integer value from '%s'", type_name(o));
    return 0;
}

// Has no type test of its own: PyFloat_AsDouble also takes objects that offer a conversion to
// float, an int among them. Callers that want real floats only must test before.
int32_t fn_read_py_double(PyObject* o, double* out) noexcept {
    double v = PyFloat_AsDouble(o);
    if (v == -1.0 && PyErr_Occurred()) return 0;
    *out = v;
    return 1;
}

PyObject* fn_write_py_bool(uint8_t value) noexcept { return PyBool_FromLong(value != 0); }
// A C long is only guaranteed 32 bits and has just that on Windows, so it suits these two widths;
// the 64-bit writers go through long long.
PyObject* fn_write_py_long(int32_t value) noexcept { return PyLong_FromLong(value); }
PyObject* fn_write_py_ulong(uint32_t value) noexcept { return PyLong_FromUnsignedLong(value); }
PyObject* fn_write_py_longlong(int64_t value) noexcept { return PyLong_FromLongLong(value); }
PyObject* fn_write_py_ulonglong(uint64_t value) noexcept { return PyLong_FromUnsignedLongLong(value); }
PyObject* fn_write_py_double(double value) noexcept { return PyFloat_FromDouble(value); }

}  // extern "C"

// ---- characters -----------------------------------------------------------------------------------

int fn_conv_py_string_to_clr_char(PyObject* o, uint16_t* out) noexcept {
    if (!PyUnicode_Check(o)) {
        PyErr_Format(PyExc_TypeError, "can't build Char from '%s'", type_name(o));
        return 0;
    }
#if PY_VERSION_HEX < 0x030C0000
    if (PyUnicode_READY(o) < 0) {
        PyErr_SetString(PyExc_TypeError, "unicode object is not ready");
        return 0;
    }
#endif
    // One code point up to U+FFFF is one code unit, a lone surrogate included.
    Py_UCS4 c = PyUnicode_GET_LENGTH(o) == 1 ? PyUnicode_READ_CHAR(o, 0) : 0x110000;
    // One test covers two refusals. A string whose length is not 1 was given 0x110000, which is
    // above every code point, and a character such as U+1F600 is itself above 0xFFFF.
    if (c > 0xFFFF) {
        PyErr_SetString(PyExc_TypeError, "string must contain one UTF-16 code unit");
        return 0;
    }
    *out = static_cast<uint16_t>(c);
    return 1;
}

PyObject* fn_conv_clr_char_to_py_string(uint16_t unit) noexcept {
    char16_t c = unit;
    return fn_conv_clr_string_to_py_string(&c, 1);
}

extern "C" PyObject* fn_write_py_char(uint16_t unit) noexcept { return fn_conv_clr_char_to_py_string(unit); }

// ---- GUIDs ------------------------------------------------------------------------------------------

int fn_conv_py_uuid_to_clr_guid_value(PyObject* uuid, uint8_t* out) noexcept {
    PyObject* bytes = PyObject_GetAttr(uuid, PyWrpIdUuid_BytesLe);  // the field order of a .NET Guid
    if (!bytes) return 0;
    // The attribute is looked up on a Python object and may yield anything, so type and size are
    // checked before 16 bytes are copied. out is untouched when the check fails.
    int ok = PyBytes_Check(bytes) && PyBytes_GET_SIZE(bytes) == 16;
    if (ok)
        std::memcpy(out, PyBytes_AS_STRING(bytes), 16);
    else
        PyErr_SetString(PyExc_ValueError, "bytes_le is not a 16-char string");
    Py_DECREF(bytes);
    return ok;
}

// out must have room for 16 bytes. The type test is kept out of the value half, which
// fn_read_py_guid calls directly.
int fn_conv_py_uuid_to_clr_guid(PyObject* o, uint8_t* out) noexcept {
    int r = fn_is_py_std_instance(o, PyStdType::uuid);
    if (r < 0) return 0;
    if (r == 0) {
        PyErr_Format(PyExc_TypeError, "can't build Guid from '%s'", type_name(o));
        return 0;
    }
    return fn_conv_py_uuid_to_clr_guid_value(o, out);
}

PyObject* fn_conv_clr_guid_to_py_uuid(const uint8_t* bytes) noexcept {
    PyObject* uuid = fn_get_py_std_type(PyStdType::uuid);
    if (!uuid) return nullptr;
    PyObject* args = PyTuple_New(0);
    PyObject* kwargs = PyDict_New();
    PyObject* data = PyBytes_FromStringAndSize(reinterpret_cast<const char*>(bytes), 16);
    PyObject* result = nullptr;
    // Calls the class with bytes_le as its single keyword argument and no positional ones. If any
    // of the three objects could not be made, the call is skipped, the allocation error stands and
    // result stays null.
    if (args && kwargs && data && PyDict_SetItem(kwargs, PyWrpIdUuid_BytesLe, data) == 0)
        result = PyObject_Call(uuid, args, kwargs);
    Py_XDECREF(data);
    Py_XDECREF(kwargs);
    Py_XDECREF(args);
    return result;
}

extern "C" {

void fn_read_py_guid(PyObject* uuid, uint8_t* out) noexcept {
    // .NET gets no status here: a failure must leave a defined value beside the pending error.
    std::memset(out, 0, 16);
    // The status can be dropped because the copy happens only on success: after a failure out
    // still holds the 16 zero bytes.
    fn_conv_py_uuid_to_clr_guid_value(uuid, out);
}

PyObject* fn_write_py_guid(const uint8_t* bytes) noexcept { return fn_conv_clr_guid_to_py_uuid(bytes); }

}  // extern "C"

// ---- versions ---------------------------------------------------------------------------------------

int fn_conv_py_tuple_to_clr_version(PyObject* o, PySysVersionArg* out) noexcept {
    // None is told to .NET by count -1 alone; the parts are not written, so they must not be read
    // in that case.
    if (o == Py_None) {
        out->count = -1;
        return 1;
    }
    if (!PyTuple_Check(o)) {
        PyErr_Format(PyExc_TypeError, "a tuple or None is required, not '%.200s'", type_name(o));
        return 0;
    }
    constexpr Py_ssize_t kMaxParts = 4;
    Py_ssize_t size = PyTuple_GET_SIZE(o);
    if (size < 2 || size > kMaxParts) {
        PyErr_Format(PyExc_ValueError, "a version number tuple must contains at least 2 and at most %zd elements (%zd given)",
                     kMaxParts, size);
        return 0;
    }
    // Parts are collected locally, so out stays unchanged if a later element is refused. Unused
    // places remain zero: (3, 11) gives count 2 and parts 3, 11, 0, 0.
    int32_t parts[kMaxParts] = {};
    for (Py_ssize_t i = 0; i < size; ++i) {
        PyObject* item = PyTuple_GET_ITEM(o, i);
        if (!PyShLong_Check(item)) {
            PyErr_Format(PyExc_ValueError, "an element of a version number tuple must be integer, not %.200s",
                         type_name(item));
            return 0;
        }
        Py_ssize_t v = PyLong_AsSsize_t(item);
        // A genuine -1 passes this line, as no error is pending, and goes on to the range check.
        // An int too large for Py_ssize_t stops here with CPython's OverflowError.
        if (v == -1 && PyErr_Occurred()) return 0;
        RangeCheck check = check_version_part(v);
        if (check == RangeCheck::too_small) {
            PyErr_Format(PyExc_ValueError, "an element of a version number tuple must be greater or equal zero, not %zd", v);
            return 0;
        }
        if (check == RangeCheck::too_big) {
            set_range_error(check, "Int32");  // a part is 32-bit; wrapping would change the version
            return 0;
        }
        parts[i] = static_cast<int32_t>(v);
    }
    out->count = static_cast<int32_t>(size);
    std::memcpy(out->parts, parts, sizeof(parts));
    return 1;
}

PyObject* fn_conv_clr_version_to_py_tuple(const PySysVersionArg* version) noexcept {
    // The counterpart of the None case above: count -1 becomes None again. The bounds test that
    // follows keeps the loop within the four parts.
    if (version->count == -1) return fn_py_return_none();
    if (version->count < 0 || version->count > 4) {
        PyErr_Format(PyExc_SystemError, "bad version part count %d", version->count);
        return nullptr;
    }
    PyObject* tuple = PyTuple_New(version->count);
    // The loop condition also covers failure: a tuple that could not be allocated, or was cleared
    // because a part failed, ends the loop and null is returned with the error pending.
    // PyTuple_SET_ITEM takes over each part's reference.
    for (int32_t i = 0; tuple && i < version->count; ++i) {
        PyObject* part = PyLong_FromLong(version->parts[i]);
        if (!part) Py_CLEAR(tuple);
        else PyTuple_SET_ITEM(tuple, i, part);
    }
    return tuple;
}

PyObject* fn_py_return_none() noexcept {
    Py_INCREF(Py_None);
    return Py_None;
}

// ---- any value ----------------------------------------------------------------------------------------

int fn_conv_py_variant_to_clr_variant(PyObject* o, VariantArg* out) noexcept {
    // Stored without a new reference, so o must outlive the use of out. For wrapper objects the
    // field is replaced by the .NET handle further down.
    out->value = o;
    int32_t kind = -1;
    if (o == Py_None)
        kind = kVariantNone;
    else if (PyBool_Check(o))
        kind = kVariantBool;
    else if (PyShLong_Check(o))
        kind = kVariantInt;
    else if (PyFloat_Check(o))
        kind = kVariantFloat;
    if (kind >= 0) {
        out->kind = kind;
        return 1;
    }
    // A DecimalTuple is a tuple, so it is told apart before the tuple test.
    static const struct {
        PyStdType type;
        int32_t kind;
    } kClasses[] = {{PyStdType::decimal_tuple, kVariantDecimalTuple},
                    {PyStdType::decimal, kVariantDecimal},
                    {PyStdType::uuid, kVariantUuid}};
    // A failed class test ends the conversion at once, so its error is not hidden by trying
    // further kinds.
    for (const auto& c : kClasses) {
        int r = fn_is_py_std_instance(o, c.type);
        if (r < 0) return 0;
        if (r > 0) {
            out->kind = c.kind;
            return 1;
        }
    }
    kind = fn_get_py_datetime_variant_kind(o);
    if (kind < 0) return 0;
    // Zero means that o is no date or time value either. Strings and byte types match with their
    // subclasses, but lists and tuples only exactly: a named tuple other than a DecimalTuple goes
    // on to the wrapper tests.
    if (kind == 0) {
        if (PyUnicode_Check(o))
            kind = kVariantStr;
        else if ((PyBytes_Check(o) || PyByteArray_Check(o) || PyMemoryView_Check(o)) && has_buffer_protocol(o))
            kind = kVariantBytes;
        else if (PyList_CheckExact(o))
            kind = kVariantList;
        else if (PyTuple_CheckExact(o))
            kind = kVariantTuple;
    }
    if (kind > 0) {
        out->kind = kind;
        return 1;
    }
    VariantArg handle{};
    // An instance of this module's wrappers has its kind filled in by the test and its handle read
    // directly; the comma expression stores it and yields true. Anything else is offered to the
    // generic conversion, where only a result of 1 counts.
    bool wrapper = fn_is_this_module_clr_instance(o, &handle.kind)
                       ? (handle.value = clr_handle(o), true)
                       : fn_conv_py_obj_to_clr_gen_not_null_handle(o, &handle) == 1;
    if (wrapper && handle.value) {
        // Reference kinds are shifted by kVariantReference, which lets one field carry both the
        // kinds set above and the wrapper's own kind number.
        out->kind = handle.kind + kVariantReference;
        out->value = handle.value;
        return 1;
    }
    PyErr_SetString(PyExc_TypeError, "unknown variant type");
    return 0;
}

// ---- by-reference, nullable and index arguments ---------------------------------------------------------

int fn_conv_py_parbyref_to_clr_parbyref(PyObject* o, PyParamByRef* out) noexcept {
    if (!PyList_CheckExact(o)) {
        PyErr_Format(PyExc_TypeError, "argument should be empty list or list contains default value, not '%.200s'",
                     type_name(o));
        return 0;
    }
    out->list = o;
    // An empty list, or one starting with None, supplies no default: the call succeeds without
    // running the converter and out->output keeps what the caller put there. The list is still
    // recorded.
    if (PyList_GET_SIZE(o) == 0) return 1;
    PyObject* first = PyList_GET_ITEM(o, 0);
    if (first == Py_None) return 1;
    Py_INCREF(first);  // the converter may run Python code that changes the list
    // The converter must be set by the caller and must write to out->output itself. Any answer
    // other than 1 is turned into 0.
    int r = out->converter(first, out->output) == 1 ? 1 : 0;
    Py_DECREF(first);
    return r;
}

// Takes over the reference to value on every path. A null value, as a failed conversion returns,
// gives -1 with that error left standing, so a conversion call can be passed in directly.
int fn_push_parbyref_outvalue(PyObject* list, PyObject* value) noexcept {
    if (!value) return -1;
    // The size is read now rather than remembered from the argument conversion. PyList_SetItem
    // consumes the reference even when it fails, whereas PyList_Append takes its own, hence the
    // release on that path.
    if (PyList_GET_SIZE(list) > 0) return PyList_SetItem(list, 0, value);  // takes the reference
    int r = PyList_Append(list, value);
    Py_DECREF(value);
    return r;
}

int fn_conv_py_nullable_to_clr_nullable(PyObject* o, PyNullableArg* out) noexcept {
    // None succeeds without touching has_value or the output, so the caller has to clear has_value
    // beforehand. For other values the flag is set only after the converter has succeeded.
    if (o == Py_None) return 1;
    if (out->converter(o, out->output) != 1) return 0;
    out->has_value = 1;
    return 1;
}

int fn_conv_py_obj_to_ssize_t(PyObject* o, Py_ssize_t* out) noexcept {
    if (!PyIndex_Check(o)) {
        PyErr_Format(PyExc_TypeError, "argument should be integer or None, not '%.200s'", type_name(o));
        return 0;
    }
    // Naming an exception makes an index beyond Py_ssize_t an error; with a null there, CPython
    // would silently clip it to the nearest limit.
    Py_ssize_t v = PyNumber_AsSsize_t(o, PyExc_OverflowError);
    if (v == -1 && PyErr_Occurred()) return 0;
    *out = v;
    return 1;
}

// args is a positional argument tuple of which only the first item is used. When it is absent or
// None, out is left alone, so the caller stores its default there first.
int fn_conv_py_optional_to_ssize_t(PyObject* args, Py_ssize_t* out) noexcept {
    PyObject* item = PyTuple_GET_SIZE(args) > 0 ? PyTuple_GET_ITEM(args, 0) : Py_None;
    return item == Py_None ? 1 : fn_conv_py_obj_to_ssize_t(item, out);
}

int fn_py_unknown_to_clr_unknown(PyObject* o, void** out) noexcept {
    *out = clr_handle(o);
    return 1;
}

// True means failure, with a TypeError pending; false means the count is acceptable. Both bounds
// are inclusive.
bool fn_check_args_count_out_of_range(Py_ssize_t count, const char* name, Py_ssize_t minimum,
                                      Py_ssize_t maximum) noexcept {
    if (count >= minimum && count <= maximum) return false;
    // The message names the bound that was broken. For a range of 1 to 3, a count of 0 reports "at
    // least 1 argument" and 4 reports "at most 3 arguments (4 given)"; equal bounds give
    // "exactly".
    Py_ssize_t bound = count < minimum ? minimum : maximum;
    const char* how = minimum == maximum ? "exactly" : count < minimum ? "at least" : "at most";
    PyErr_Format(PyExc_TypeError, "%.150s%s takes %s %d argument%s (%zd given)", name ? name : "function",
                 name ? "()" : "", how, static_cast<int>(bound), bound == 1 ? "" : "s", count);
    return true;
}

}  // namespace orvane

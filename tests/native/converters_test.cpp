// The "O&" converters, result builders and the any-value classification, run in an embedded
// interpreter: these are the functions that generated code calls, unreachable from Python
// until bound methods exist.
#include <Python.h>
#include <gtest/gtest.h>

#include <cstring>
#include <string>

#include "startup/startup.h"
#include "runtime/clr_object.h"
#include "runtime/datetime_conv.h"
#include "runtime/decimal_conv.h"
#include "runtime/scalar_conv.h"

using namespace orvane;

namespace {

// Names every test expression can use. The str, float, int, list and tuple subclasses probe which
// converters accept a subclass and which insist on the exact type, and Colour.RED gives an int
// that is also an enum member, with value 7. tz(2) is a fixed offset of two hours east of UTC.
const char kPrelude[] = R"(
import array, enum, pathlib, uuid
from datetime import date, datetime, time, timedelta, timezone
from decimal import Decimal, DecimalTuple
class Text(str): pass
class Real(float): pass
class Count(int): pass
class Colour(enum.IntEnum):
    RED = 7
class ListSub(list): pass
class TupleSub(tuple): pass
def tz(hours): return timezone(timedelta(hours=hours))
)";

// Serves as both globals and locals wherever code is run. With a separate locals dict the
// prelude's imports would land there, and tz() could not find timezone when called later.
PyObject* g_globals = nullptr;

// Fixture for tests that feed Python expressions to a C converter and compare text. A result and a
// raised exception both end up as a string, so one table of expected strings covers success and
// failure alike.
class Converters : public ::testing::Test {
protected:
    // GoogleTest calls this again when tests are repeated in one process, so a running interpreter
    // is kept together with the globals already built. The interpreter is not finalized here.
    static void SetUpTestSuite() {
        if (Py_IsInitialized()) return;
        // Zero skips Python's signal handlers, so Ctrl-C keeps its normal effect on the test
        // program.
        Py_InitializeEx(0);
        // Needs a running interpreter and comes before any converter is called. Zero means
        // success; anything else ends the set-up here, with g_globals still null.
        ASSERT_EQ(fn_intern_identifiers(), 0);
        g_globals = PyDict_New();
        // The import statements of the prelude and names such as bytearray are looked up through
        // this entry. PyEval_GetBuiltins returns a borrowed reference and the dict takes its own,
        // so there is nothing to release.
        PyDict_SetItemString(g_globals, "__builtins__", PyEval_GetBuiltins());
        // Py_file_input permits statements; eval() uses Py_eval_input, which takes a single
        // expression. Success returns a new reference to None, released below.
        PyObject* r = PyRun_String(kPrelude, Py_file_input, g_globals, g_globals);
        ASSERT_NE(r, nullptr);
        Py_DECREF(r);
    }
    // The streamed message is evaluated only when the check fails, and then error() also clears
    // the exception, so the next test does not inherit it.
    void TearDown() override { EXPECT_FALSE(PyErr_Occurred()) << "an error was left pending: " << error(); }

public:
    // A new reference to the value of a Python expression.
    static PyObject* eval(const std::string& expr) {
        // A null return has already been recorded as a test failure and its exception cleared, so
        // a caller needs no error handling beyond not using the pointer.
        PyObject* o = PyRun_String(expr.c_str(), Py_eval_input, g_globals, g_globals);
        if (!o) ADD_FAILURE() << expr << ": " << error();
        return o;
    }

    // The pending error as "Type: text", cleared; empty when none is pending.
    static std::string error() {
        if (!PyErr_Occurred()) return "";
        PyObject *type, *value, *tb;
        // Fetching clears the error indicator and passes three references to this function. The
        // traceback may be null, hence the Py_XDECREF calls at the end.
        PyErr_Fetch(&type, &value, &tb);
        // C code may raise with a bare string or with no value at all. Normalizing turns that into
        // an exception instance, so PyObject_Str gives the usual message text.
        PyErr_NormalizeException(&type, &value, &tb);
        PyObject* text = PyObject_Str(value);
        // tp_name of a built-in exception has no module prefix, which gives texts such as
        // "OverflowError: int too big to convert".
        std::string s = std::string(reinterpret_cast<PyTypeObject*>(type)->tp_name) + ": " +
                        (text ? PyUnicode_AsUTF8(text) : "?");
        Py_XDECREF(text);
        Py_XDECREF(type);
        Py_XDECREF(value);
        Py_XDECREF(tb);
        return s;
    }

    // Takes over the reference to o, so a builder's result can be passed straight in, and a null
    // result yields the text of the error behind it. A caller that still needs the object must
    // hold another reference.
    static std::string repr(PyObject* o) {
        if (!o) return error();
        PyObject* r = PyObject_Repr(o);
        std::string s = PyUnicode_AsUTF8(r);
        Py_DECREF(r);
        Py_DECREF(o);
        return s;
    }

    // Runs converter on the value of expr: its output as text, or the error it raised.
    template <typename Out, typename Show>
    static std::string convert(int (*converter)(PyObject*, Out*), const std::string& expr, Show show) {
        PyObject* o = eval(expr);
        if (!o) return "?";
        // Zeroed first, so a field that a converter leaves alone shows up as 0 rather than as a
        // random value. Tests that must see an untouched output start from -7 instead and do not
        // use this helper.
        Out out{};
        int r = converter(o, &out);
        // Follows the "O&" protocol: 1 is success, and a failure must have set an exception.
        std::string result = r == 1 ? show(out) : error();
        // Success with an exception still set would surface later in unrelated Python code, so it
        // is added to the text and makes the comparison fail.
        if (r == 1 && PyErr_Occurred()) result += " with an error pending: " + error();
        // error() returns an empty string when nothing is pending; this gives a silent failure a
        // text that can be recognised.
        if (r != 1 && result.empty()) result = "failed without an error";
        // Released after show has run, because an output such as PyStringArg points into the
        // characters of o.
        Py_DECREF(o);
        return result;
    }
};

// Joins n words with commas, so {0, 36000000000} becomes "0,36000000000".
std::string words_text(const int64_t* w, int n) {
    std::string s;
    for (int i = 0; i < n; ++i) s += (i ? "," : "") + std::to_string(w[i]);
    return s;
}

// convert() deduces Out from the converter's pointer parameter and creates one Out. A bare
// int64_t* would give it room for a single word, so the multi-word outputs are wrapped in structs
// that hold the whole buffer.
struct Ticks2 {
    int64_t w[2];
};
struct Decimal4 {
    uint32_t w[4];
};
struct Guid16 {
    uint8_t b[16];
};

// These adapters give the array converters the signature that convert() expects, passing the array
// inside the struct as the output buffer.
int conv_datetimeoffset(PyObject* o, Ticks2* out) { return fn_conv_py_datetime_to_clr_datetimeoffset(o, out->w); }
int conv_decimal(PyObject* o, Decimal4* out) { return fn_conv_py_decimal_to_clr_decimal(o, out->w); }
int conv_guid(PyObject* o, Guid16* out) { return fn_conv_py_uuid_to_clr_guid(o, out->b); }

}  // namespace

TEST_F(Converters, Integers) {
    struct Case {
        const char* clr;
        const char* expr;
        std::string expected;
    };
    // The rows sit on both sides of each limit. Int subclasses are accepted, but bool is refused
    // although Python derives it from int. The 64-bit overflow texts do not name the .NET type,
    // unlike the too big and too small texts of the narrower types.
    const Case cases[] = {
        {"SByte", "127", "127"},
        {"SByte", "-128", "-128"},
        {"SByte", "128", "OverflowError: value too big to convert to 'SByte'"},
        {"SByte", "-129", "OverflowError: value too small to convert to 'SByte'"},
        {"Byte", "255", "255"},
        {"Byte", "256", "OverflowError: value too big to convert to 'Byte'"},
        {"Byte", "-1", "OverflowError: can't convert negative int to unsigned"},
        {"Int16", "-1", "-1"},
        {"Int16", "32768", "OverflowError: value too big to convert to 'Int16'"},
        {"UInt16", "-1", "OverflowError: can't convert negative int to unsigned"},
        {"UInt16", "65535", "65535"},
        {"Int32", "2**31 - 1", "2147483647"},
        {"Int32", "2**31", "OverflowError: value too big to convert to 'Int32'"},
        {"Int32", "-2**31 - 1", "OverflowError: value too small to convert to 'Int32'"},
        {"Int32", "True", "TypeError: can't build 'Int32' from 'bool'"},
        {"Int32", "1.0", "TypeError: can't build 'Int32' from 'float'"},
        {"Int32", "'1'", "TypeError: can't build 'Int32' from 'str'"},
        {"Int32", "Count(5)", "5"},
        {"Int32", "Colour.RED", "7"},
        {"UInt32", "2**32 - 1", "4294967295"},
        {"UInt32", "2**32", "OverflowError: value too big to convert to 'UInt32'"},
        {"Int64", "-2**63", "-9223372036854775808"},
        {"Int64", "2**63", "OverflowError: int too big to convert"},
        {"UInt64", "2**64 - 1", "18446744073709551615"},
        {"UInt64", "2**64", "OverflowError: int too big to convert"},
        {"UInt64", "-1", "OverflowError: can't convert negative int to unsigned"},
        {"UInt64", "False", "TypeError: can't build 'UInt64' from 'bool'"},
    };
    // Unary plus promotes one-byte integers to int, so they print as numbers, not characters.
    auto num = [](auto v) { return std::to_string(+v); };
    for (const Case& c : cases) {
        std::string clr = c.clr;
        // Each converter has its own output type, so the choice has to be made between separate
        // instantiations of convert(). The last branch takes every name not matched above, so a
        // misspelt type in the table would run as UInt64.
        std::string got = clr == "SByte"    ? convert(fn_conv_py_long_to_clr_int8, c.expr, num)
                          : clr == "Byte"   ? convert(fn_conv_py_ulong_to_clr_uint8, c.expr, num)
                          : clr == "Int16"  ? convert(fn_conv_py_long_to_clr_int16, c.expr, num)
                          : clr == "UInt16" ? convert(fn_conv_py_ulong_to_clr_uint16, c.expr, num)
                          : clr == "Int32"  ? convert(fn_conv_py_long_to_clr_int32, c.expr, num)
                          : clr == "UInt32" ? convert(fn_conv_py_ulong_to_clr_uint32, c.expr, num)
                          : clr == "Int64"  ? convert(fn_conv_py_long_to_clr_int64, c.expr, num)
                                            : convert(fn_conv_py_ulong_to_clr_uint64, c.expr, num);
        EXPECT_EQ(got, c.expected) << c.clr << " " << c.expr;
    }
}

TEST_F(Converters, BoolFloatChar) {
    auto num = [](auto v) { return std::to_string(+v); };
    // Nine significant digits are enough to tell any two floats apart, so the rounding to single
    // precision is visible: 0.1 prints as 0.100000001.
    auto real = [](auto v) {
        char s[32];
        snprintf(s, sizeof s, "%.9g", static_cast<double>(v));
        return std::string(s);
    };
    EXPECT_EQ(convert(fn_conv_py_bool_to_clr_bool, "True", num), "1");
    EXPECT_EQ(convert(fn_conv_py_bool_to_clr_bool, "False", num), "0");
    // An int is not taken by its truth value: 1 is refused where True is accepted.
    EXPECT_EQ(convert(fn_conv_py_bool_to_clr_bool, "1", num), "TypeError: can't build bool from 'int'");
    EXPECT_EQ(convert(fn_conv_py_bool_to_clr_bool, "None", num), "TypeError: can't build bool from 'NoneType'");
    EXPECT_EQ(convert(fn_conv_py_float_to_clr_double, "1.5", real), "1.5");
    EXPECT_EQ(convert(fn_conv_py_float_to_clr_double, "Real(2.5)", real), "2.5");
    EXPECT_EQ(convert(fn_conv_py_float_to_clr_double, "1", real), "TypeError: can't build 'Double' from 'int'");
    EXPECT_EQ(convert(fn_conv_py_float_to_clr_float, "0.1", real), "0.100000001");
    // The largest finite float is about 3.4e38, so 1e39 does not fit. The expected result is an
    // infinity of the same sign, not an OverflowError.
    EXPECT_EQ(convert(fn_conv_py_float_to_clr_float, "1e39", real), "inf");
    EXPECT_EQ(convert(fn_conv_py_float_to_clr_float, "-1e39", real), "-inf");
    EXPECT_EQ(convert(fn_conv_py_float_to_clr_float, "Decimal(1)", real), "TypeError: can't build 'Single' from 'decimal.Decimal'");
    struct Case {
        const char* expr;
        std::string expected;
    };
    // The limit is one UTF-16 code unit, not one Python character. U+1F600 has length 1 in Python
    // but needs a surrogate pair, so it is refused like 'ab', while the lone surrogate U+D800
    // passes.
    const Case chars[] = {
        {"'a'", "97"},
        {"'\\ufeff'", "65279"},
        {"Text('\\uffff')", "65535"},
        {"'\\ud800'", "55296"},
        {"''", "TypeError: string must contain one UTF-16 code unit"},
        {"'ab'", "TypeError: string must contain one UTF-16 code unit"},
        {"'\\U0001F600'", "TypeError: string must contain one UTF-16 code unit"},
        {"5", "TypeError: can't build Char from 'int'"},
    };
    for (const Case& c : chars) EXPECT_EQ(convert(fn_conv_py_string_to_clr_char, c.expr, num), c.expected) << c.expr;
    EXPECT_EQ(convert(fn_conv_py_string_to_clr_char, "'\\ud800'", num), "55296");  // a lone surrogate is one unit
}

TEST_F(Converters, StringsAreViewsOfTheirOwnCharacters) {
    // Prints length:width, where width is the number of bytes per stored character. 'ab' followed
    // by U+4E2D gives "3:2", because one wide character widens them all. The length counts code
    // points, so U+1F600 is 1 and not 2, and None is told from an empty string by its length of
    // -1.
    auto view = [](const PyStringArg& s) { return std::to_string(s.length) + ":" + std::to_string(s.width); };
    EXPECT_EQ(convert(fn_conv_py_string_to_clr_string, "None", view), "-1:0");
    EXPECT_EQ(convert(fn_conv_py_string_to_clr_string, "''", view), "0:1");
    EXPECT_EQ(convert(fn_conv_py_string_to_clr_string, "Text('ab\\u4e2d')", view), "3:2");
    EXPECT_EQ(convert(fn_conv_py_string_to_clr_string, "'\\U0001F600'", view), "1:4");
    EXPECT_EQ(convert(fn_conv_py_string_to_clr_string, "b'x'", view), "TypeError: can't build String from 'bytes'");
    PyObject* s = eval("'shared'");
    PyStringArg arg{};
    // arg borrows the characters of s, so s has to stay alive until the pointer has been compared.
    ASSERT_EQ(fn_conv_py_string_to_clr_string(s, &arg), 1);
    EXPECT_EQ(arg.data, PyUnicode_DATA(s));  // not copied
    Py_DECREF(s);
}

TEST_F(Converters, PathsKeepTheirTemporaryUntilTheBuilderGoes) {
    struct Case {
        const char* expr;
        std::string expected;  // the text .NET would see, or the error
        bool temporary;
    };
    // A str is used in place, while bytes and path objects are turned into a new str that the
    // builder must own. A bytearray is refused, as os.fspath() does. The temporary column is not
    // compared for None or for the failing rows.
    const Case cases[] = {
        {"None", "<null>", false},
        {"'plain'", "plain", false},
        {"b'/tmp/f\\xc3\\xa9'", "/tmp/f\xc3\xa9", true},
        {"pathlib.PurePosixPath('/a') / 'b'", "/a/b", true},
        {"pathlib.Path('rel')", "rel", true},
        {"bytearray(b'x')", "TypeError: path should be string, bytes, or os.PathLike, not bytearray", false},
        {"5", "TypeError: path should be string, bytes, or os.PathLike, not int", false},
    };
    for (const Case& c : cases) {
        PyObject* o = eval(c.expr);
        PyObject* temporary = nullptr;
        Py_ssize_t refs = 0;
        std::string got;
        {
            // The inner scope makes the builder's destructor run before the reference count is
            // looked at again.
            PyEphStrArgBuilder builder;
            PyEphStrArg* arg = builder.get_info();
            if (fn_conv_py_strorpath_to_clr_string(o, arg) != 1) {
                got = error();
                // A failed conversion must not leave an object behind for the builder to release.
                EXPECT_EQ(arg->temporary, nullptr) << c.expr;
            } else if (arg->str.length < 0) {
                got = "<null>";
            } else {
                // The characters belong either to the temporary or, when there is none, to the
                // argument itself; the view must point into whichever it is.
                PyObject* shown = arg->temporary ? arg->temporary : o;
                EXPECT_EQ(arg->str.data, PyUnicode_DATA(shown)) << c.expr;
                got = PyUnicode_AsUTF8(shown);
                EXPECT_EQ(arg->temporary != nullptr, c.temporary) << c.expr;
                temporary = arg->temporary;
                // This extra reference keeps the object alive after the builder has gone, so its
                // count can still be read.
                Py_XINCREF(temporary);
                // Counted after the extra reference was taken. A change is compared below rather
                // than a fixed number, since a path object may hold its own reference to the same
                // text.
                refs = temporary ? Py_REFCNT(temporary) : 0;
            }
        }
        if (temporary) {
            EXPECT_EQ(Py_REFCNT(temporary), refs - 1) << c.expr << ": the builder releases it";
        }
        Py_XDECREF(temporary);
        EXPECT_EQ(got, c.expected) << c.expr;
        Py_DECREF(o);
    }
}

TEST_F(Converters, ByteArrays) {
    struct Case {
        const char* expr;
        std::string expected;
    };
    // Results read acquired:length, with the length in bytes: two items of type 'h' make 4. None
    // acquires no buffer and has length -1, which sets it apart from b'' at "1:0". The memoryview
    // with a step of 2 is not contiguous, so it cannot be passed as one pointer and a length.
    const Case cases[] = {
        {"None", "0:-1"},
        {"b''", "1:0"},
        {"b'abc'", "1:3"},
        {"bytearray(4)", "1:4"},
        {"array.array('h', [1, 2])", "1:4"},  // any buffer exporter is a byte[] parameter
        {"memoryview(b'abcdef')[::2]", "BufferError: can't get internal buffer"},
        {"5", "TypeError: can't build byte[] from 'int'"},
        {"'text'", "TypeError: can't build byte[] from 'str'"},
    };
    for (const Case& c : cases) {
        PyObject* o = eval(c.expr);
        std::string got;
        {
            // got is copied out as text because the builder's information is gone at the end of
            // this scope.
            PyBytesArgBuilder builder;
            got = fn_conv_py_bytes_to_clr_bytes(o, &builder) == 1
                      ? std::to_string(builder.get_info()->acquired) + ":" + std::to_string(builder.get_info()->length)
                      : error();
        }
        EXPECT_EQ(got, c.expected) << c.expr;
        Py_DECREF(o);
    }
    // The builder releases the view: a bytearray can be resized once it is gone.
    PyObject* data = eval("bytearray(b'abc')");
    {
        PyBytesArgBuilder builder;
        ASSERT_EQ(fn_conv_py_bytes_to_clr_bytes(data, &builder), 1);
        // Python refuses to resize a bytearray while a buffer on it is exported, so this failure
        // proves that the builder holds the view. error() then clears the exception, which
        // TearDown would otherwise report.
        EXPECT_EQ(PyByteArray_Resize(data, 10), -1);
        EXPECT_EQ(error(), "BufferError: Existing exports of data: object cannot be re-sized");
    }
    EXPECT_EQ(PyByteArray_Resize(data, 10), 0);
    Py_DECREF(data);
}

TEST_F(Converters, GuidsAndVersions) {
    auto hex = [](const Guid16& g) {
        // 32 hex digits and a terminator. Each snprintf writes two digits and a terminator that
        // the next one overwrites.
        char s[33];
        for (int i = 0; i < 16; ++i) snprintf(s + 2 * i, 3, "%02x", g.b[i]);
        return std::string(s);
    };
    // A .NET Guid stores its first three fields little-endian: 00112233 becomes 33221100, 4455
    // becomes 5544 and 6677 becomes 7766. The last eight bytes keep their order.
    EXPECT_EQ(convert(conv_guid, "uuid.UUID('00112233-4455-6677-8899-aabbccddeeff')", hex),
              "33221100554477668899aabbccddeeff");
    EXPECT_EQ(convert(conv_guid, "'00112233-4455-6677-8899-aabbccddeeff'", hex), "TypeError: can't build Guid from 'str'");
    // Prints count:parts. None has a count of -1, so the loop does not run and the text is "-1:".
    auto version = [](const PySysVersionArg& v) {
        std::string s = std::to_string(v.count) + ":";
        for (int i = 0; i < v.count; ++i) s += (i ? "." : "") + std::to_string(v.parts[i]);
        return s;
    };
    struct Case {
        const char* expr;
        std::string expected;
    };
    // The element -1 has its own row because Python's C integer conversions also return -1 to
    // signal an error, and here it must be reported as an ordinary negative value. 2**32 + 1 would
    // become a plausible 1 if it were cut to 32 bits, so it has to overflow.
    const Case cases[] = {
        {"None", "-1:"},
        {"(1, 2)", "2:1.2"},
        {"(1, 2, 3, 4)", "4:1.2.3.4"},
        {"(0, 2**31 - 1, Colour.RED)", "3:0.2147483647.7"},
        {"(1,)", "ValueError: a version number tuple must contains at least 2 and at most 4 elements (1 given)"},
        {"(1, 2, 3, 4, 5)", "ValueError: a version number tuple must contains at least 2 and at most 4 elements (5 given)"},
        {"(1, -2)", "ValueError: an element of a version number tuple must be greater or equal zero, not -2"},
        {"(1, -1)", "ValueError: an element of a version number tuple must be greater or equal zero, not -1"},
        {"(1, 2**31)", "OverflowError: value too big to convert to 'Int32'"},  // would wrap to a negative part
        {"(1, 2**32 + 1)", "OverflowError: value too big to convert to 'Int32'"},
        {"(1, 2**64)", "OverflowError: Python int too large to convert to C ssize_t"},
        {"(1, 'x')", "ValueError: an element of a version number tuple must be integer, not str"},
        {"(1, True)", "ValueError: an element of a version number tuple must be integer, not bool"},
        {"[1, 2]", "TypeError: a tuple or None is required, not 'list'"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(fn_conv_py_tuple_to_clr_version, c.expr, version), c.expected) << c.expr;
    // With a count of 3 the fourth part must not appear in the tuple.
    PySysVersionArg v{3, {1, 2, 2147483647, 0}};
    EXPECT_EQ(repr(fn_conv_clr_version_to_py_tuple(&v)), "(1, 2, 2147483647)");
    v.count = -1;
    EXPECT_EQ(repr(fn_conv_clr_version_to_py_tuple(&v)), "None");
    // A count that is no valid number of parts raises an error instead of reading beyond the parts
    // that exist.
    v.count = 9;
    EXPECT_EQ(repr(fn_conv_clr_version_to_py_tuple(&v)), "SystemError: bad version part count 9");
}

namespace {

// A wrapper type of this module (told by its deallocation slot) and one of a sibling (told by
// the "_orvane_clr_host" mark of its type).
PyTypeObject* wrapper_type(const char* name, bool own, PyObject* mark) {
    // Allocated on the heap and not freed, because a type must outlive its instances and the
    // interpreter keeps links to it.
    auto* type = new PyTypeObject{PyVarObject_HEAD_INIT(nullptr, 0)};
    type->tp_name = name;
    // Makes room for the handle field. PyType_GenericNew zeroes the memory, so a new instance
    // starts with a null handle.
    type->tp_basicsize = sizeof(PyClrObject);
    type->tp_flags = Py_TPFLAGS_DEFAULT;
    type->tp_new = PyType_GenericNew;
    // Must be set before PyType_Ready, which fills an empty slot from the base type. A sibling's
    // type thus inherits a different deallocator, and that difference is what tells the two apart.
    if (own) type->tp_dealloc = wrapClrObject_tp_dealloc;
    if (PyType_Ready(type) < 0) return nullptr;
    // PyType_Ready creates tp_dict, so the mark can only be added after it.
    if (mark) PyDict_SetItem(type->tp_dict, PyWrpIdMarkattr_OrvaneClrHost, mark);
    return type;
}

}  // namespace

TEST_F(Converters, VariantKinds) {
    struct Case {
        const char* expr;
        std::string expected;
    };
    // Several Python types overlap, so the order of the tests decides: True must give 5 although
    // bool is an int. Subclasses of int, float and str count as their base, whereas list and tuple
    // are matched by exact type and their subclasses are refused.
    const Case cases[] = {
        {"None", "0"},
        {"True", "5"},
        {"0", "6"},
        {"2**100", "6"},
        {"Count(1)", "6"},
        {"Colour.RED", "6"},  // an int subclass is an int, enumeration members too
        {"1.5", "7"},
        {"Real(1)", "7"},
        {"Decimal('1.5')", "8"},
        {"Decimal('1.5').as_tuple()", "9"},  // before the tuple test
        {"datetime(2024, 1, 1)", "10"},       // before the date test
        {"date(2024, 1, 1)", "11"},
        {"time()", "12"},
        {"timedelta()", "13"},
        {"uuid.UUID(int=1)", "14"},
        {"''", "3"},
        {"Text()", "3"},
        {"b''", "4"},
        {"bytearray()", "4"},
        {"memoryview(b'')", "4"},
        {"[]", "15"},
        {"()", "16"},
        {"ListSub()", "TypeError: unknown variant type"},
        {"TupleSub()", "TypeError: unknown variant type"},
        {"array.array('b')", "TypeError: unknown variant type"},  // not bytes-like here
        {"object()", "TypeError: unknown variant type"},
        {"{}", "TypeError: unknown variant type"},
    };
    auto kind = [](const VariantArg& v) { return std::to_string(v.kind); };
    for (const Case& c : cases) EXPECT_EQ(convert(fn_conv_py_variant_to_clr_variant, c.expr, kind), c.expected) << c.expr;

    // Wrappers: the handle becomes the value, a null handle is no value at all.
    struct Wrapper {
        PyTypeObject* type;
        int32_t kind;
    };
    // The mark's value carries the kind: None stands for a reference and Ellipsis for a struct. A
    // wrapper with this module's own deallocator needs no mark to be taken as a reference.
    const Wrapper wrappers[] = {
        {wrapper_type("test.Own", true, nullptr), kVariantReference},
        {wrapper_type("test.SiblingRef", false, Py_None), kVariantReference},
        {wrapper_type("test.SiblingStruct", false, Py_Ellipsis), kVariantStruct},
    };
    for (const Wrapper& w : wrappers) {
        ASSERT_NE(w.type, nullptr);
        PyObject* o = PyObject_CallNoArgs(reinterpret_cast<PyObject*>(w.type));
        ASSERT_NE(o, nullptr);
        VariantArg v{};
        // The new instance still has a null handle, so it is refused with the same error as an
        // unknown type.
        EXPECT_EQ(fn_conv_py_variant_to_clr_variant(o, &v), 0) << w.type->tp_name;
        EXPECT_EQ(error(), "TypeError: unknown variant type") << w.type->tp_name;
        // Any non-null address will do as a handle, since the converters pass the pointer on. It
        // must be taken out again before the last Py_DECREF, or the deallocator would treat the
        // address of this local as a real handle.
        int handle = 0;
        reinterpret_cast<PyClrObject*>(o)->handle = &handle;
        ASSERT_EQ(fn_conv_py_variant_to_clr_variant(o, &v), 1) << w.type->tp_name;
        EXPECT_EQ(v.kind, w.kind) << w.type->tp_name;
        EXPECT_EQ(v.value, &handle) << w.type->tp_name;
        void* unchecked = nullptr;
        // This converter stores the bare handle, without the kind that a VariantArg carries.
        EXPECT_EQ(fn_py_unknown_to_clr_unknown(o, &unchecked), 1);
        EXPECT_EQ(unchecked, &handle);
        reinterpret_cast<PyClrObject*>(o)->handle = nullptr;  // nothing for .NET to free
        Py_DECREF(o);
    }
}

TEST_F(Converters, ByReferenceAndNullable) {
    int32_t value = -7;
    // Bundles an element converter with the place it writes to. The cast hides the output type, so
    // value must be exactly what that converter writes, here an int32_t.
    PyParamByRef ref{nullptr, reinterpret_cast<py_converter_fn>(fn_conv_py_long_to_clr_int32), &value};
    struct Case {
        const char* expr;
        std::string expected;
    };
    // Only the first item is converted, so 'rest' is ignored. Tuples and list subclasses are
    // refused: the result is written back into the argument, which must be a real list.
    const Case cases[] = {
        {"[]", "-7"},
        {"[None, 1]", "-7"},  // the .NET default: the output as the caller set it
        {"[5]", "5"},
        {"[Colour.RED, 'rest']", "7"},
        {"[True]", "TypeError: can't build 'Int32' from 'bool'"},
        {"(5,)", "TypeError: argument should be empty list or list contains default value, not 'tuple'"},
        {"ListSub()", "TypeError: argument should be empty list or list contains default value, not 'ListSub'"},
    };
    for (const Case& c : cases) {
        // Reset for each row, so that -7 in the result proves the converter wrote nothing and is
        // not left over from an earlier row.
        value = -7;
        PyObject* o = eval(c.expr);
        std::string got = fn_conv_py_parbyref_to_clr_parbyref(o, &ref) == 1 ? std::to_string(value) : error();
        EXPECT_EQ(got, c.expected) << c.expr;
        Py_DECREF(o);
    }
    PyObject* empty = eval("[]");
    PyObject* full = eval("['old', 'kept']");
    PyObject* old = PyList_GET_ITEM(full, 0);
    // Keeps the string alive after the list drops it, so its count can be compared.
    Py_INCREF(old);
    Py_ssize_t old_refs = Py_REFCNT(old);
    // Appends to an empty list but replaces item 0 of a filled one, leaving later items alone. The
    // new value is passed without keeping a pointer to it, so nothing here releases it.
    EXPECT_EQ(fn_push_parbyref_outvalue(empty, PyLong_FromLong(1)), 0);
    EXPECT_EQ(fn_push_parbyref_outvalue(full, PyLong_FromLong(2)), 0);
    EXPECT_EQ(Py_REFCNT(old), old_refs - 1);  // the replaced item is released
    // A null value, as a failed result builder would return, gives -1 and must leave the list
    // unchanged: it still reads [2, 'kept'] below.
    EXPECT_EQ(fn_push_parbyref_outvalue(full, nullptr), -1);
    // repr() also drops the test's reference to each list, so they are not released separately.
    EXPECT_EQ(repr(empty), "[1]");
    EXPECT_EQ(repr(full), "[2, 'kept']");
    Py_DECREF(old);

    PyNullableArg nullable{0, reinterpret_cast<py_converter_fn>(fn_conv_py_long_to_clr_int32), &value};
    // Both fields are reset before each call, and has_value is printed on failure too, since it
    // must stay 0 when the inner conversion fails.
    auto has = [&](const char* expr) {
        nullable.has_value = 0;
        value = -7;
        PyObject* o = eval(expr);
        std::string got = fn_conv_py_nullable_to_clr_nullable(o, &nullable) == 1
                              ? std::to_string(nullable.has_value) + ":" + std::to_string(value)
                              : std::to_string(nullable.has_value) + ":" + error();
        Py_DECREF(o);
        return got;
    };
    // None is a success that leaves the value alone; has_value is what tells .NET that there is
    // none.
    EXPECT_EQ(has("None"), "0:-7");
    EXPECT_EQ(has("5"), "1:5");
    EXPECT_EQ(has("'5'"), "0:TypeError: can't build 'Int32' from 'str'");
}

TEST_F(Converters, IndexesAndArgumentCounts) {
    auto num = [](Py_ssize_t v) { return std::to_string(v); };
    EXPECT_EQ(convert(fn_conv_py_obj_to_ssize_t, "5", num), "5");
    EXPECT_EQ(convert(fn_conv_py_obj_to_ssize_t, "Colour.RED", num), "7");
    EXPECT_EQ(convert(fn_conv_py_obj_to_ssize_t, "-2**63", num), "-9223372036854775808");
    EXPECT_EQ(convert(fn_conv_py_obj_to_ssize_t, "2**63", num),
              "OverflowError: cannot fit 'int' into an index-sized integer");
    EXPECT_EQ(convert(fn_conv_py_obj_to_ssize_t, "1.5", num), "TypeError: argument should be integer or None, not 'float'");
    // Takes the whole argument tuple rather than one object. convert() would zero the output, so
    // this starts from -7 to show that a missing argument and None both keep the caller's default.
    auto optional = [&](const char* expr) {
        Py_ssize_t out = -7;
        PyObject* args = eval(expr);
        std::string got = fn_conv_py_optional_to_ssize_t(args, &out) == 1 ? std::to_string(out) : error();
        Py_DECREF(args);
        return got;
    };
    EXPECT_EQ(optional("()"), "-7");
    EXPECT_EQ(optional("(None,)"), "-7");
    EXPECT_EQ(optional("(3,)"), "3");
    EXPECT_EQ(optional("('3',)"), "TypeError: argument should be integer or None, not 'str'");

    struct Case {
        Py_ssize_t count;
        const char* name;
        Py_ssize_t minimum, maximum;
        std::string expected;
    };
    // Equal bounds are worded "exactly", otherwise the text names the bound that was broken, with
    // the plural following that bound. A null name is shown as "function".
    const Case cases[] = {
        {2, "pop", 0, 1, "TypeError: pop() takes at most 1 argument (2 given)"},
        {0, nullptr, 1, 1, "TypeError: function takes exactly 1 argument (0 given)"},
        {1, "f", 2, 3, "TypeError: f() takes at least 2 arguments (1 given)"},
        {5, "g", 2, 2, "TypeError: g() takes exactly 2 arguments (5 given)"},
        {1, "h", 0, 1, ""},
    };
    for (const Case& c : cases) {
        // True means out of range with a TypeError set; false must leave no error. An empty
        // expected text therefore also states the expected return value.
        bool out = fn_check_args_count_out_of_range(c.count, c.name, c.minimum, c.maximum);
        EXPECT_EQ(out, !c.expected.empty()) << c.expected;
        EXPECT_EQ(error(), c.expected);
    }
}

TEST_F(Converters, DateTimeParameters) {
    // The top two bits of the word hold the kind (0 unspecified, 1 UTC, 2 local) and the lower 62
    // bits the ticks. The shift is done unsigned so that the sign bit is not smeared across the
    // kind.
    auto word = [](int64_t w) { return std::to_string(static_cast<uint64_t>(w) >> 62) + ":" + std::to_string(w & ((int64_t{1} << 62) - 1)); };
    struct Case {
        const char* expr;
        std::string expected;  // kind:ticks
    };
    // A tick is 100 ns counted from 0001-01-01, so a microsecond is 10 ticks and the largest
    // datetime ends in 990. Aware values are moved to UTC: midnight at offset -1 is 01:00 UTC,
    // 36000000000 ticks, while midnight at +1 on the first day would fall before the range and
    // overflows.
    const Case cases[] = {
        {"datetime(1, 1, 1)", "0:0"},
        {"datetime(9999, 12, 31, 23, 59, 59, 999999)", "0:3155378975999999990"},
        {"datetime(1, 1, 1, tzinfo=tz(1))", "OverflowError: value too large or too small for .Net DateTime"},
        {"datetime(1, 1, 1, tzinfo=tz(-1))", "1:36000000000"},
        {"datetime(9999, 12, 31, 23, tzinfo=tz(-1))", "OverflowError: value too large or too small for .Net DateTime"},
        {"datetime(2024, 1, 1, 12, tzinfo=timezone.utc)", "1:638397072000000000"},
        {"date(2024, 1, 1)", "0:638396640000000000"},
        {"time(1, 0, tzinfo=tz(2))", "1:828000000000"},  // 23:00 UTC on the first day
        {"time(1, 0)", "0:36000000000"},
        {"None", "TypeError: can't build DateTime from 'NoneType'"},
        {"'2024-01-01'", "TypeError: can't build DateTime from 'str'"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(fn_conv_py_datetime_to_clr_datetime, c.expr, word), c.expected) << c.expr;

    auto two = [](const Ticks2& t) { return words_text(t.w, 2); };
    // The first word is the clock time as written, the second the offset in ticks, so two hours
    // are 72000000000. Without a tzinfo there is no offset to store, so naive values are an error
    // here although DateTime accepts them.
    const Case offsets[] = {
        {"datetime(2024, 1, 1, tzinfo=tz(2))", "638396640000000000,72000000000"},
        {"datetime(1, 1, 1, tzinfo=tz(1))", "0,36000000000"},  // the clock time crosses, not UTC
        {"time(1, 0, tzinfo=tz(-2))", "36000000000,-72000000000"},
        {"date(2024, 1, 1)", "TypeError: can't build DateTime from 'datetime.date'"},
        {"datetime(2024, 1, 1)", "ValueError: The tzinfo property of a given datetime should not be None"},
        {"time()", "ValueError: The tzinfo property of a given time should not be None"},
    };
    for (const Case& c : offsets) EXPECT_EQ(convert(conv_datetimeoffset, c.expr, two), c.expected) << c.expr;

    auto ticks = [](int64_t t) { return std::to_string(t); };
    // The limit is the 64-bit maximum of 9223372036854775807 ticks. 477580 microseconds end at
    // ...5800, which fits; one more microsecond gives ...5810, which does not.
    const Case spans[] = {
        {"timedelta(microseconds=-1)", "-10"},
        {"timedelta(days=10675199, seconds=10085, microseconds=477580)", "9223372036854775800"},
        {"timedelta(days=10675199, seconds=10085, microseconds=477581)",
         "OverflowError: value too large or too small for .Net TimeSpan"},
        {"timedelta(days=-10675200)", "OverflowError: value too large or too small for .Net TimeSpan"},
        {"5", "TypeError: can't build TimeSpan from 'int'"},
    };
    for (const Case& c : spans) EXPECT_EQ(convert(fn_conv_py_datetimedelta_to_clr_timespan, c.expr, ticks), c.expected) << c.expr;
}

TEST_F(Converters, DateTimeResults) {
    // The local kind sets the sign bit, so such a word is negative as an int64_t. An hour is
    // 36000000000 ticks.
    const int64_t utc = int64_t{1} << 62, local = int64_t{2} << 62, hour = 36000000000;
    struct Case {
        int64_t w0, w1;
        std::string expected;
    };
    // The second word is the UTC offset and matters only for local values; 99 shows that it is
    // ignored for the other kinds. 19 ticks are 1.9 microseconds and are cut to 1. Kind 3 is
    // handled like local, and an offset of minus one hour prints as days=-1, seconds=82800.
    const Case datetimes[] = {
        {638396640000000000, 99, "datetime.datetime(2024, 1, 1, 0, 0)"},
        {utc | 638396640000000019, 99, "datetime.datetime(2024, 1, 1, 0, 0, 0, 1, tzinfo=datetime.timezone.utc)"},
        {local | 638396640000000000, 2 * hour,
         "datetime.datetime(2024, 1, 1, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(seconds=7200)))"},
        {(int64_t{3} << 62) | 0, -hour,
         "datetime.datetime(1, 1, 1, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(days=-1, seconds=82800)))"},
    };
    for (const Case& c : datetimes) {
        int64_t w[2] = {c.w0, c.w1};
        EXPECT_EQ(repr(fn_conv_clr_datetime_to_py_datetime(w)), c.expected);
    }
    // 600000000 ticks are a minute, so the offset is 90 minutes, or 5400 seconds.
    int64_t dto[2] = {utc | 0, 90 * 600000000LL};  // the kind bits of an offset's clock time are ignored
    EXPECT_EQ(repr(fn_conv_clr_datetimeoffset_to_py_datetime(dto)),
              "datetime.datetime(1, 1, 1, 0, 0, tzinfo=datetime.timezone(datetime.timedelta(seconds=5400)))");
    int64_t whole_day[2] = {0, 24 * hour};
    // Python requires an offset strictly shorter than 24 hours. rfind with position 0 tests the
    // start of the text, so the rest of Python's message does not matter.
    EXPECT_EQ(repr(fn_conv_clr_datetimeoffset_to_py_datetime(whole_day)).rfind("ValueError: offset must be a timedelta", 0), 0u);
    // -15 ticks are -1.5 microseconds and are cut towards zero to -1, which timedelta stores as a
    // negative day plus 86399.999999 seconds. Rounding down would end in 999998.
    EXPECT_EQ(repr(fn_conv_clr_timespan_to_py_datetimedelta(-15)), "datetime.timedelta(days=-1, seconds=86399, microseconds=999999)");
}

TEST_F(Converters, DecimalParameters) {
    // Prints the low, middle and high words of the 96-bit integer, then the flags word, which has
    // the scale in bits 16 to 23 and the sign in the top bit.
    auto words = [](const Decimal4& d) {
        char s[48];
        snprintf(s, sizeof s, "%08x,%08x,%08x,%08x", d.w[0], d.w[1], d.w[2], d.w[3]);
        return std::string(s);
    };
    struct Case {
        const char* expr;
        std::string expected;
    };
    // 1.500 keeps its trailing zeros as 1500 (5dc) with scale 3. 0.51E-28 is rounded to 1 at scale
    // 28 (1c), the largest scale. The DecimalTuple is -1.5: digits 15 (f), scale 1, sign bit set.
    // Negative zero loses its sign, and a plain tuple of the same shape is refused.
    const Case cases[] = {
        {"Decimal('1.500')", "000005dc,00000000,00000000,00030000"},
        {"Decimal('-0')", "00000000,00000000,00000000,00000000"},
        {"Decimal('0.51E-28')", "00000001,00000000,00000000,001c0000"},
        {"DecimalTuple(1, (0, 0, 1, 5), -1)", "0000000f,00000000,00000000,80010000"},
        {"Decimal('1E+29')", "OverflowError: value too large for .Net decimal"},
        {"1.5", "TypeError: can't build Decimal from 'float'"},
        {"(0, (1,), 0)", "TypeError: can't build Decimal from 'tuple'"},
    };
    for (const Case& c : cases) EXPECT_EQ(convert(conv_decimal, c.expr, words), c.expected) << c.expr;
}

TEST_F(Converters, BuildersForDotnet) {
    const uint8_t guid[16] = {0x33, 0x22, 0x11, 0x00, 0x55, 0x44, 0x77, 0x66,
                              0x88, 0x99, 0xaa, 0xbb, 0xcc, 0xdd, 0xee, 0xff};
    EXPECT_EQ(repr(fn_conv_clr_guid_to_py_uuid(guid)), "UUID('00112233-4455-6677-8899-aabbccddeeff')");
    // U+FEFF is also the byte order mark, which a UTF-16 decoder may swallow at the start of its
    // input. Here and in the string below it has to survive as a character.
    EXPECT_EQ(repr(fn_conv_clr_char_to_py_string(0xfeff)), "'\\ufeff'");
    EXPECT_EQ(repr(fn_conv_clr_char_to_py_string(0xdc00)), "'\\udc00'");  // a lone surrogate passes through
    const char16_t text[] = u"\ufeffab";
    EXPECT_EQ(repr(fn_conv_clr_string_to_py_string(text, 3)), "'\\ufeffab'");
    EXPECT_EQ(repr(fn_conv_clr_string_to_py_string(text, -1)),
              "SystemError: Negative size passed to fn_conv_clr_string_to_py_string");
    EXPECT_EQ(repr(fn_conv_clr_bytes_to_py_bytes(reinterpret_cast<const uint8_t*>("ab"), 2)), "bytearray(b'ab')");
    // A null pointer is fine when the length is 0 and gives an empty bytearray.
    EXPECT_EQ(repr(fn_conv_clr_bytes_to_py_bytes(nullptr, 0)), "bytearray(b'')");
    EXPECT_EQ(repr(fn_conv_clr_bytes_to_py_bytes(nullptr, -1)),
              "SystemError: Negative size passed to PyByteArray_FromStringAndSize");
    for (int32_t count : {-5, 0}) {
        // A count of zero or less yields an empty buffer, not a null pointer, and does not need a
        // source. The caller owns it and must cast the void* back to std::u16string before
        // deleting it.
        auto* buffer = static_cast<std::u16string*>(fn_create_u16_buffer(nullptr, count));
        ASSERT_NE(buffer, nullptr);
        EXPECT_TRUE(buffer->empty());
        delete buffer;
    }
    EXPECT_EQ(repr(fn_py_return_none()), "None");
}

TEST_F(Converters, ScopeGuardsReleaseWhatWasNotHandedOn) {
    PyObject* first = PyList_New(0);
    PyObject* second = PyList_New(0);
    // The extra references keep both lists alive past the guard, so that their counts show what
    // its destructor released.
    Py_INCREF(first);
    Py_INCREF(second);
    {
        PyTrPyObjStack<2> guard;
        guard[0] = first;
        guard[1] = second;
        EXPECT_EQ(guard.get_buffer()[1], second);
        // Moves the start of the guarded range past slot 0, so the destructor releases just what
        // is left.
        ++guard;  // the first has been handed on
    }
    // The first list keeps both references and the second has lost the one that the guard held.
    EXPECT_EQ(Py_REFCNT(first), 2);
    EXPECT_EQ(Py_REFCNT(second), 1);
    Py_DECREF(first);  // the reference the guard handed on
    Py_DECREF(first);
    Py_DECREF(second);
    {
        PyTrPyObjStack<1> empty;  // null slots are skipped
    }
    int handle = 0;
    {
        PyTrPinHandleStack<1> pinned;  // handed on, so nothing reaches .NET
        pinned[0] = &handle;
        // Must happen before the scope ends: the slot holds the address of a local int, which is
        // no real handle to release.
        ++pinned;
    }
    PyObject* temporary = PyList_New(0);
    Py_INCREF(temporary);
    {
        PyInterimArgBuilder interim;
        // The builder takes over one of the two references, so a single one is left after its
        // scope.
        interim.temporary = temporary;
    }
    EXPECT_EQ(Py_REFCNT(temporary), 1);
    Py_DECREF(temporary);
}

// Each parameter kind's type test against its own converter, in an embedded interpreter: where a
// kind's row says that a value's type passes, the converter takes the value; where it says misfit,
// the converter refuses it with a TypeError, so an overload passed over by type would not have
// parsed. Kinds with a target (classes, interfaces, enumerations) are routed in the Python tests.
#include <Python.h>
#include <gtest/gtest.h>

#include <iterator>
#include <random>
#include <string>
#include <vector>

#include "engine/call_frame.h"
#include "startup/startup.h"

using namespace orvane;
using namespace orvane::engine;
using namespace orvane::engine::detail;

namespace {

const char kPrelude[] = R"(
import enum, pathlib, uuid
from datetime import datetime, timedelta
from decimal import Decimal
class Text(str): pass
class Real(float): pass
class Count(int): pass
class Colour(enum.IntEnum):
    RED = 7
)";

// Every value is in range for every integer kind, so a type that passes converts.
const char* const kValues[] = {
    "None", "''", "'a'", "'ab'", "1", "True", "False", "1.5", "b'x'", "bytearray(b'x')", "memoryview(b'x')",
    "Text('a')", "Count(1)", "Real(1.5)", "Colour.RED", "(1, 2)", "[1]", "object()", "uuid.UUID(int=1)",
    "Decimal(1)", "datetime(2020, 1, 1)", "timedelta(1)", "pathlib.PurePath('a')",
};

const Arg kPlainKinds[] = {Arg::String,  Arg::Path,    Arg::Bytes,    Arg::Bool,     Arg::Int8,   Arg::UInt8,
                           Arg::Int16,   Arg::UInt16,  Arg::Int32,    Arg::UInt32,   Arg::Int64,  Arg::UInt64,
                           Arg::Float32, Arg::Float64, Arg::Char,     Arg::Guid,     Arg::Version, Arg::Decimal,
                           Arg::DateTime, Arg::DateTimeOffset, Arg::TimeSpan, Arg::Object};

class Kinds : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!Py_IsInitialized()) {
            Py_InitializeEx(0);
            ASSERT_EQ(fn_intern_identifiers(), 0);
        }
        globals_ = PyDict_New();
        PyDict_SetItemString(globals_, "__builtins__", PyEval_GetBuiltins());
        PyObject* r = PyRun_String(kPrelude, Py_file_input, globals_, globals_);
        ASSERT_NE(r, nullptr);
        Py_DECREF(r);
    }

    static PyObject* globals_;
};
PyObject* Kinds::globals_ = nullptr;

// Converts value as parameter kind; "" when it converted, else the error's type name (cleared).
std::string convert(Arg kind, PyObject* value) {
    const ParamSpec param{kind, nullptr};
    const OverloadSpec o{0, nullptr, "O&", nullptr, &param, 1, Ret::Void, nullptr, true, nullptr};
    Frame frame(o);
    if (frame.convert(0, value)) return "";
    PyObject *type, *v, *tb;
    PyErr_Fetch(&type, &v, &tb);
    std::string name = type ? reinterpret_cast<PyTypeObject*>(type)->tp_name : "(no error)";
    Py_XDECREF(type);
    Py_XDECREF(v);
    Py_XDECREF(tb);
    return name;
}

TEST_F(Kinds, TypeTestsAgreeWithTheirConverters) {
    for (const char* expr : kValues) {
        PyObject* value = PyRun_String(expr, Py_eval_input, globals_, globals_);
        ASSERT_NE(value, nullptr) << expr;
        for (Arg kind : kPlainKinds) {
            const KindRow& r = row(kind);
            const ParamSpec param{kind, nullptr};
            ValueClass c = value_class(value);
            // Both answers count: the row's for the common types and its fit function's.
            Fit answers[] = {c == kIsOther ? Fit::Ask : r.common[c], r.fit(param, value)};
            std::string outcome = convert(kind, value);
            for (Fit f : answers) {
                if (f == Fit::Passes) {
                    EXPECT_EQ(outcome, "") << "kind " << int(kind) << " refused " << expr;
                }
                if (f == Fit::Misfit) {
                    EXPECT_EQ(outcome, "TypeError") << "kind " << int(kind) << " took " << expr;
                }
            }
            EXPECT_FALSE(PyErr_Occurred()) << expr;
        }
        Py_DECREF(value);
    }
}

// Each kind's fast form against its converter: where the fast form takes a value, the converter
// takes it too and gives the same native value; where it declines, nothing is raised, so the
// converter's own outcome (its value or its error) is what a call sees.
const char* const kFastValues[] = {
    "-1", "0", "127", "128", "255", "256", "-129", "32767", "32768", "65535", "65536", "-32769",
    "2**31 - 1", "2**31", "2**32 - 1", "2**32", "-2**31", "-2**31 - 1", "2**63 - 1", "2**63", "2**64 - 1",
    "2**64", "-2**63", "-2**63 - 1", "'\\u20ac'", "'\\U0001F4E7'", "'a' * 1000",
};

// The native value a converter gave for parameter kind, read as the shims read it.
bool general_native(Arg kind, PyObject* value, NativeValue* out, PyStringArg* text) {
    const ParamSpec param{kind, nullptr};
    const OverloadSpec o{0, nullptr, "O&", nullptr, &param, 1, Ret::Void, nullptr, true, nullptr};
    Frame frame(o);
    if (!frame.convert(0, value)) {
        PyErr_Clear();
        return false;
    }
    NativeValue values[kMaxNative];  // a frame may write more than one value per parameter
    frame.native(values);
    *out = values[0];
    if (kind == Arg::String) *text = *static_cast<const PyStringArg*>(out->p);
    return true;
}

uint64_t width_bits(Arg kind, const NativeValue& v) {
    switch (kind) {
        case Arg::Bool: case Arg::Int8: case Arg::UInt8: return v.u8;
        case Arg::Int16: case Arg::UInt16: return v.u16;
        case Arg::Int32: case Arg::UInt32: return v.u32;
        default: return v.u64;
    }
}

TEST_F(Kinds, FastFormsAgreeWithTheirConverters) {
    std::vector<const char*> exprs(std::begin(kValues), std::end(kValues));
    exprs.insert(exprs.end(), std::begin(kFastValues), std::end(kFastValues));
    int taken = 0;
    for (const char* expr : exprs) {
        PyObject* value = PyRun_String(expr, Py_eval_input, globals_, globals_);
        ASSERT_NE(value, nullptr) << expr;
        for (Arg kind : kPlainKinds) {
            FastForm fast = row(kind).fast;
            if (!fast) continue;
            const ParamSpec param{kind, nullptr};
            NativeValue quick, general;
            PyStringArg quick_text{}, general_text{};
            bool took = fast(param, value, &quick, &quick_text);
            EXPECT_FALSE(PyErr_Occurred()) << "kind " << int(kind) << " raised for " << expr;
            PyErr_Clear();
            if (!took) continue;
            ++taken;
            ASSERT_TRUE(general_native(kind, value, &general, &general_text)) << "kind " << int(kind) << " " << expr;
            if (kind == Arg::String) {
                EXPECT_EQ(quick.p, &quick_text);
                EXPECT_EQ(quick_text.length, general_text.length) << expr;
                EXPECT_EQ(quick_text.width, general_text.width) << expr;
                EXPECT_EQ(quick_text.data, general_text.data) << expr;
            } else {
                EXPECT_EQ(width_bits(kind, quick), width_bits(kind, general)) << "kind " << int(kind) << " " << expr;
            }
        }
        Py_DECREF(value);
    }
    EXPECT_GT(taken, 0);
}

}  // namespace

// A group's memo of where its search starts gives what a fresh search gives: the first overload that
// the arguments' classes do not rule out by count, availability or the kinds' answers read in order.
int first_by_kinds(const std::vector<OverloadSpec>& group, const std::vector<ValueClass>& classes) {
    for (size_t i = 0; i < group.size(); ++i) {
        const OverloadSpec& o = group[i];
        if (o.count != classes.size() || o.unavailable) continue;
        Fit f = Fit::Passes;
        for (size_t j = 0; j < classes.size() && f == Fit::Passes; ++j) {
            const ParamSpec& p = o.params[j];
            f = p.nullable && classes[j] == kIsNone ? Fit::Passes : row(p.kind).common[classes[j]];
        }
        if (f != Fit::Misfit) return static_cast<int>(i);
    }
    return static_cast<int>(group.size());
}

TEST(GroupMemo, StartsWhereAFreshSearchStarts) {
    std::mt19937 random(11);
    const Arg kinds[] = {Arg::String, Arg::Path, Arg::Bytes, Arg::Bool, Arg::Int32, Arg::UInt8,
                         Arg::Float64, Arg::Char, Arg::Version, Arg::Guid, Arg::ByRef};
    // Forty overloads of one to three parameters, some nullable, a few unavailable.
    std::vector<std::vector<ParamSpec>> params(40);
    std::vector<OverloadSpec> group;
    for (auto& p : params) {
        const int count = 1 + static_cast<int>(random() % 3);
        for (int j = 0; j < count; ++j) p.push_back(ParamSpec{kinds[random() % std::size(kinds)], nullptr, random() % 5 == 0});
        const char* unavailable = random() % 9 == 0 ? "not bound" : nullptr;
        group.push_back(OverloadSpec{0, nullptr, "", nullptr, p.data(), static_cast<uint8_t>(count), Ret::Void, nullptr,
                                     false, unavailable});
    }
    GroupMemo warm;
    for (int call = 0; call < 3000; ++call) {
        std::vector<ValueClass> classes(1 + random() % 3);
        for (ValueClass& c : classes) c = static_cast<ValueClass>(random() % kIsOther);
        const uint64_t bits = class_bits(classes.data(), static_cast<Py_ssize_t>(classes.size()));
        GroupMemo fresh;
        const int expected = first_by_kinds(group, classes);
        EXPECT_EQ(first_left(fresh, group.data(), static_cast<int>(group.size()), classes.size(), bits), expected);
        ASSERT_EQ(first_left(warm, group.data(), static_cast<int>(group.size()), classes.size(), bits), expected)
            << "call " << call;
    }
}

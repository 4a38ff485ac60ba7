// Each parameter kind's type test against its own converter, in an embedded interpreter: where a
// kind's row says that a value's type passes, the converter takes the value; where it says misfit,
// the converter refuses it with a TypeError, so an overload passed over by type would not have
// parsed. Kinds with a target (classes, interfaces, enumerations) are routed in the Python tests.
#include <Python.h>
#include <gtest/gtest.h>

#include <string>

#include "../../src/engine/call_frame.h"
#include "../../src/host/startup.h"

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
                if (f == Fit::Passes) EXPECT_EQ(outcome, "") << "kind " << int(kind) << " refused " << expr;
                if (f == Fit::Misfit) EXPECT_EQ(outcome, "TypeError") << "kind " << int(kind) << " took " << expr;
            }
            EXPECT_FALSE(PyErr_Occurred()) << expr;
        }
        Py_DECREF(value);
    }
}

}  // namespace

// The pending Python error as text for .NET, which raises it there as its own exception.
#include "runtime/error_bridge.h"

#include "runtime/value_records.h"
#include "startup/startup.h"

namespace orvane {

namespace {

// The standard module traceback's text of the error; NULL (with or without an error) on failure.
PyObject* format_with_traceback_module(PyObject* type, PyObject* value, PyObject* tb) {
    PyObject* module = PyImport_ImportModule("traceback");
    if (!module) {
        if (!PyErr_Occurred())
            PyErr_Format(PyExc_ImportError,
                         "Unable to import the specified module %s. The module not found or errors occurred while "
                         "initializing it.",
                         "traceback");
        return nullptr;
    }
    PyObject* fn = PyObject_GetAttr(module, tb ? PyWrpIdTraceBack_FormatException : PyWrpIdTraceBack_FormatExceptionOnly);
    Py_DECREF(module);
    if (!fn) return nullptr;
    PyObject* lines = nullptr;
    if (PyCallable_Check(fn))
        lines = tb ? PyObject_CallFunctionObjArgs(fn, type, value ? value : Py_None, tb, nullptr)
                   : PyObject_CallFunctionObjArgs(fn, type, value ? value : Py_None, nullptr);
    Py_DECREF(fn);
    if (!lines) return nullptr;
    PyObject* text = PyUnicode_Join(PyWrpIdStr_Empty, lines);
    Py_DECREF(lines);
    return text;
}

PyObject* type_name_of(PyObject* type) {
    PyObject* name = PyObject_GetAttr(type, PyWrpIdType_Qualname);
    if (name && PyUnicode_Check(name)) return name;
    Py_XDECREF(name);
    PyErr_Clear();
    return PyObject_Str(type);
}

// "<name>: <value>\n<traceback>" when the traceback module cannot format the error.
PyObject* format_fallback(PyObject* type, PyObject* value, PyObject* tb) {
    PyObject* name = type_name_of(type);
    if (!name) return nullptr;
    if (!value) {
        PyObject* text = PyUnicode_FromFormat("%U:", name);
        Py_DECREF(name);
        return text;
    }
    PyObject* value_text = PyObject_Str(value);
    if (!value_text) {
        Py_DECREF(name);
        return nullptr;
    }
    PyObject* tb_text = nullptr;
    if (tb) {
        tb_text = PyObject_Str(tb);
        if (!tb_text) PyErr_Clear();
    }
    PyObject* text = tb_text && PyUnicode_GET_LENGTH(tb_text) > 0
                         ? PyUnicode_FromFormat("%U: %U\n%U", name, value_text, tb_text)
                         : PyUnicode_FromFormat("%U: %U", name, value_text);
    Py_XDECREF(tb_text);
    Py_DECREF(value_text);
    Py_DECREF(name);
    return text;
}

}  // namespace

extern "C" int32_t fn_catch_and_clear_py_error(PyObject** out, PyStringArg* view) noexcept {
    if (!PyErr_Occurred()) return -1;
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);

    PyObject *saved_type = nullptr, *saved_value = nullptr, *saved_tb = nullptr;
    PyObject* text = format_with_traceback_module(type, value, tb);
    if (!text) {
        PyErr_Fetch(&saved_type, &saved_value, &saved_tb);
        text = format_fallback(type, value, tb);
    }
    Py_XDECREF(type);
    Py_XDECREF(value);
    Py_XDECREF(tb);

    int32_t result = -1;
    if (text) {
        if (fn_make_string_view(text, view) == 0) {
            *out = text;  // .NET releases it through the object interface
            result = 0;
        } else {
            Py_DECREF(text);
        }
    }
    if (saved_type || saved_value) {
        if (PyErr_Occurred()) {
            Py_XDECREF(saved_type);
            Py_XDECREF(saved_value);
            Py_XDECREF(saved_tb);
        } else {
            PyErr_Restore(saved_type, saved_value, saved_tb);
        }
    }
    if (PyErr_Occurred()) PyErr_WriteUnraisable(PyWrpIdTraceBack_FormatExceptionWarning);
    return result;
}

}  // namespace orvane

// Raw I/O callbacks: .NET works a Python binary file object (handed over by the stream converter)
// through its write, readinto, seek, tell, flush, close, readable, writable, seekable and closed.
// Memory that .NET lends for a read or a write reaches Python as a _ShlBufferView, valid for the
// one call: once the call returns the view exports nothing, and an export still held then fails
// the call, since the memory belongs to .NET again.
#include "rawio_callbacks.h"

#include "../host/startup.h"
#include "scalar_conv.h"

namespace orvane {

namespace {

struct PyShlBufferView {
    PyObject_HEAD
    void* data;
    int64_t length;
    int32_t read_only;
    int32_t released;    // 1 once the call that lent the memory has returned
    Py_ssize_t exports;  // buffers handed out and not yet released
};

PyShlBufferView* as_view(PyObject* o) noexcept { return reinterpret_cast<PyShlBufferView*>(o); }

int wrpPye_blpt_shl_buffer_getbuffer(PyObject* self, Py_buffer* view, int flags) noexcept {
    PyShlBufferView* v = as_view(self);
    view->obj = nullptr;
    if (v->released) {
        PyErr_SetString(PyExc_ValueError, "operation forbidden on released buffer view object");
        return -1;
    }
    if (PyBuffer_FillInfo(view, self, v->data, static_cast<Py_ssize_t>(v->length), v->read_only, flags) < 0) {
        view->obj = nullptr;
        return -1;
    }
    ++v->exports;
    return 0;
}

void wrpPye_blpt_shl_buffer_releasebuffer(PyObject* self, Py_buffer*) noexcept { --as_view(self)->exports; }

PyBufferProcs shl_buffer_procs = {wrpPye_blpt_shl_buffer_getbuffer, wrpPye_blpt_shl_buffer_releasebuffer};

// Filled field by field: designated initialisers of PyTypeObject differ across CPython versions.
// No creation slot: only the callbacks make views.
PyTypeObject make_buffer_view_type() noexcept {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "orvane.email._lumvic._interop._ShlBufferView";
    t.tp_basicsize = sizeof(PyShlBufferView);
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_as_buffer = &shl_buffer_procs;
    return t;
}

// Ends the loan of the view's memory; the number of buffers that are still exported.
Py_ssize_t end_loan(PyObject* view) noexcept {
    PyShlBufferView* v = as_view(view);
    v->released = 1;
    v->data = nullptr;
    v->length = 0;
    return v->exports;
}

// file.method(view) over memory that .NET lends for this call only: the method's result, or NULL.
PyObject* call_lending(PyObject* file, PyObject* method, void* data, int32_t count, bool read_only) noexcept {
    PyObject* view = fn_create_shlbuffer_view(data, count, read_only);
    if (!view) return nullptr;
    PyObject* result = PyObject_CallMethodObjArgs(file, method, view, nullptr);
    Py_ssize_t held = end_loan(view);
    Py_DECREF(view);
    if (result && held > 0) {
        Py_DECREF(result);
        PyErr_Format(PyExc_BufferError, "buffer view still has %zd exported buffer%s after the call", held,
                     held == 1 ? "" : "s");
        return nullptr;
    }
    return result;
}

// The count that a raw readinto() or write() returned (consumed): 0 for None; otherwise an Int32
// between 0 and asked, as CPython's buffered I/O insists; -1 with an error set.
int32_t returned_count(PyObject* result, int32_t asked, const char* method) noexcept {
    if (!result) return -1;
    int32_t n = 0;
    int ok = result == Py_None ? 1 : fn_conv_py_long_to_clr_int32(result, &n);
    Py_DECREF(result);
    if (!ok) return -1;
    if (n < 0 || n > asked) {
        PyErr_Format(PyExc_OSError, "raw %s() returned invalid length %zd (should have been between 0 and %zd)",
                     method, static_cast<Py_ssize_t>(n), static_cast<Py_ssize_t>(asked));
        return -1;
    }
    return n;
}

// The result of a call (consumed) as a 64-bit integer; -1 with an error set.
int64_t returned_int64(PyObject* result) noexcept {
    if (!result) return -1;
    int64_t v = -1;
    int ok = fn_conv_py_long_to_clr_int64(result, &v);
    Py_DECREF(result);
    return ok ? v : -1;
}

// The result of a call (consumed) as an exact bool: 1 or 0; -1 with an error set.
int32_t returned_bool(PyObject* result) noexcept {
    if (!result) return -1;
    uint8_t v = 0;
    int ok = fn_conv_py_bool_to_clr_bool(result, &v);
    Py_DECREF(result);
    return ok ? v : -1;
}

// 1 when the file's "closed" is False, 0 when True; -1 with the chained TypeError.
int32_t is_open(PyObject* file) noexcept {
    int32_t closed = returned_bool(PyObject_GetAttr(file, PyWrpIdRawIo_Closed));
    if (closed < 0) {
        PyShlErr_ChainFormat(PyExc_TypeError, "An error occurred while checking if the stream is closed");
        return -1;
    }
    return closed ? 0 : 1;
}

int32_t ask_if_open(PyObject* file, PyObject* method) noexcept {
    int32_t open = is_open(file);
    if (open <= 0) return open;
    return returned_bool(PyObject_CallMethodObjArgs(file, method, nullptr));
}

PyObject* call_seek(PyObject* file, PyObject* offset, int whence) noexcept {
    PyObject* w = PyLong_FromLong(whence);
    if (!w) return nullptr;
    PyObject* r = PyObject_CallMethodObjArgs(file, PyWrpIdRawIo_Seek, offset, w, nullptr);
    Py_DECREF(w);
    return r;
}

// seek(0, 1) and seek(0, 2): the current position and the end (new references), or false.
bool position_and_end(PyObject* file, PyObject** position, PyObject** end) noexcept {
    PyObject* zero = PyLong_FromLong(0);
    if (!zero) return false;
    *position = call_seek(file, zero, 1);
    *end = *position ? call_seek(file, zero, 2) : nullptr;
    Py_DECREF(zero);
    return *end != nullptr;
}

// seek(position) with the object that seek(0, 1) gave; an error already pending is kept.
bool restore_position(PyObject* file, PyObject* position) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject* r = PyObject_CallMethodObjArgs(file, PyWrpIdRawIo_Seek, position, nullptr);
    Py_XDECREF(r);
    if (type) {
        if (!r) PyErr_Clear();
        PyErr_Restore(type, value, tb);
    }
    return r != nullptr;
}

// The end of the file by seek(0, 1) and seek(0, 2); the file is then put back where it was, also
// when the second seek failed. -1 with an error set.
int64_t measure(PyObject* file) noexcept {
    PyObject *position = nullptr, *end = nullptr;
    bool ok = position_and_end(file, &position, &end);
    if (position) ok = restore_position(file, position) && ok;
    Py_XDECREF(position);
    if (!ok) {
        Py_XDECREF(end);
        return -1;
    }
    return returned_int64(end);
}

}  // namespace

PyTypeObject wrpPye_tyds_ShlBufferView = make_buffer_view_type();

PyObject* fn_create_shlbuffer_view(void* data, int64_t length, bool read_only) noexcept {
    // The interop module readies the type; .NET could call before that only in a failed start-up.
    if (!(wrpPye_tyds_ShlBufferView.tp_flags & Py_TPFLAGS_READY) && PyType_Ready(&wrpPye_tyds_ShlBufferView) < 0)
        return nullptr;
    PyObject* o = PyType_GenericAlloc(&wrpPye_tyds_ShlBufferView, 0);
    if (!o) return nullptr;
    PyShlBufferView* v = as_view(o);
    v->data = data;
    v->length = length;
    v->read_only = read_only ? 1 : 0;
    return o;
}

extern "C" {

int32_t fn_clbk_rawio_write(PyObject* file, const void* source, int32_t count) noexcept {
    // The view is read-only, so Python never writes through the cast-away const.
    PyObject* r = call_lending(file, PyWrpIdRawIo_Write, const_cast<void*>(source), count, true);
    return returned_count(r, count, "write");
}

int32_t fn_clbk_rawio_write_byte(PyObject* file, int32_t value) noexcept {
    uint8_t byte = static_cast<uint8_t>(value & 0xFF);
    return fn_clbk_rawio_write(file, &byte, 1);
}

int32_t fn_clbk_rawio_read(PyObject* file, void* destination, int32_t count) noexcept {
    PyObject* r = call_lending(file, PyWrpIdRawIo_ReadInto, destination, count, false);
    return returned_count(r, count, "readinto");
}

int32_t fn_clbk_rawio_readbyte(PyObject* file) noexcept {
    uint8_t byte = 0;
    PyObject* r = call_lending(file, PyWrpIdRawIo_ReadInto, &byte, 1, false);
    if (r == Py_None) {
        Py_DECREF(r);
        PyErr_SetString(PyExc_OSError, "no bytes are available for reading");
        return -2;
    }
    int32_t n = returned_count(r, 1, "readinto");
    if (n < 0) return -2;
    return n == 0 ? -1 : byte;
}

int64_t fn_clbk_rawio_seek(PyObject* file, int64_t offset, int32_t whence) noexcept {
    PyObject* o = PyLong_FromLongLong(offset);
    if (!o) return -1;
    PyObject* r = call_seek(file, o, whence);
    Py_DECREF(o);
    return returned_int64(r);
}

int32_t fn_clbk_rawio_flush(PyObject* file) noexcept {
    PyObject* r = PyObject_CallMethodObjArgs(file, PyWrpIdRawIo_Flush, nullptr);
    Py_XDECREF(r);
    return r ? 0 : -1;
}

void fn_clbk_rawio_close(PyObject* file) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyObject* r = PyObject_CallMethodObjArgs(file, PyWrpIdRawIo_Close, nullptr);
    if (r)
        Py_DECREF(r);
    else
        PyErr_WriteUnraisable(file);
    PyErr_Restore(type, value, tb);
}

int32_t fn_clbk_rawio_readable(PyObject* file) noexcept { return ask_if_open(file, PyWrpIdRawIo_Readable); }

int32_t fn_clbk_rawio_writable(PyObject* file) noexcept { return ask_if_open(file, PyWrpIdRawIo_Writable); }

int32_t fn_clbk_rawio_seekable(PyObject* file) noexcept { return ask_if_open(file, PyWrpIdRawIo_Seekable); }

int64_t fn_clbk_rawio_tell(PyObject* file) noexcept {
    return returned_int64(PyObject_CallMethodObjArgs(file, PyWrpIdRawIo_Tell, nullptr));
}

int64_t fn_clbk_rawio_length(PyObject* file) noexcept {
    int32_t open = is_open(file);
    if (open <= 0) return open < 0 ? -1 : -3;
    int32_t seekable = returned_bool(PyObject_CallMethodObjArgs(file, PyWrpIdRawIo_Seekable, nullptr));
    if (seekable == 0) return -2;
    int64_t length = seekable < 0 ? -1 : measure(file);
    if (length == -1)
        PyShlErr_ChainFormat(PyExc_TypeError, "While calculating the length of the stream, an error occurred.");
    return length;
}

}  // extern "C"

}  // namespace orvane

// _StreamWrapper: a .NET stream as a binary file object in the manner of CPython's io module,
// every operation forwarded to "Orvane.Lumvic.Interop.SiApiStream"; and the stream converter.
#include "interop/stream_wrapper.h"

#include <climits>
#include <cstring>

#include "startup/interop_services.h"
#include "startup/startup.h"
#include "interop/interop_hosts.h"
#include "interop/interop_wrappers.h"
#include "runtime/rawio_callbacks.h"
#include "runtime/result_wrapping.h"
#include "runtime/scalar_conv.h"

namespace orvane {

namespace {

using S = PyHost_ph_Stream;

// ---- helpers ---------------------------------------------------------------------------------

constexpr Py_ssize_t kMaxChunk = INT32_MAX;  // one "Read" or "Write" moves at most this much
constexpr Py_ssize_t kFirstChunk = 1024;     // first buffer of an unbounded read and of a line

// Kinds of a stream argument.
constexpr int32_t kStreamHandle = 0;
constexpr int32_t kStreamPyFile = 2;

PyShStreamObject* as_stream(PyObject* o) noexcept { return reinterpret_cast<PyShStreamObject*>(o); }

void* handle_of(PyObject* self) noexcept { return clr_handle(self); }

bool failed() noexcept { return PyErr_Occurred() != nullptr; }

// True, with ValueError set, when the wrapper was closed.
bool closed_error(PyObject* self) noexcept {
    if (!as_stream(self)->closed) return false;
    PyErr_SetString(PyExc_ValueError, "I/O operation on closed stream");
    return true;
}

// True, with TypeError set, when line reading cannot seek back over the .NET stream.
bool not_seekable_error(PyObject* self) noexcept {
    bool seekable = S::can_seek(handle_of(self));
    if (failed()) {
        PyShlErr_ChainFormat(PyExc_TypeError,
                             "the operation supported only for seekable inner streams. an exception was thrown "
                             "during 'CanSeek' check");
        return true;
    }
    if (seekable) return false;
    PyErr_SetString(PyExc_TypeError,
                    "the operation supported only for seekable inner streams. the inner stream is not seekable");
    return true;
}

// True, with ValueError set, when the wrapper is closed or was made without a .NET stream.
bool unusable(PyObject* self) noexcept { return closed_error(self) || fn_lacks_clr_handle(self); }

const char* type_name_or_none(PyObject* o) noexcept { return o == Py_None ? "None" : Py_TYPE(o)->tp_name; }

// One "Read" of at most kMaxChunk bytes: the count, or -1 with the error pending.
Py_ssize_t read_chunk(void* h, char* dest, Py_ssize_t want) noexcept {
    int32_t n = S::read(h, dest, static_cast<int32_t>(want < kMaxChunk ? want : kMaxChunk));
    return failed() ? -1 : n;
}

// The next buffer size of a read that filled its buffer with `filled` bytes.
Py_ssize_t grown_size(Py_ssize_t filled) noexcept {
    if (filled <= 8192) return filled + 4096;
    if (filled <= 65536) return 3 * filled;
    if (filled <= 524287) return filled + 65536;
    return filled <= PY_SSIZE_T_MAX - filled / 8 ? filled + filled / 8 : PY_SSIZE_T_MAX;
}

// A bytes object that "Read" fills; released unless taken.
class ReadBuffer {
public:
    ReadBuffer() noexcept = default;
    ~ReadBuffer() { Py_XDECREF(bytes_); }
    ReadBuffer(const ReadBuffer&) = delete;
    ReadBuffer& operator=(const ReadBuffer&) = delete;

    bool make(Py_ssize_t size) noexcept {
        bytes_ = PyBytes_FromStringAndSize(nullptr, size);
        return bytes_ != nullptr;
    }
    Py_ssize_t size() const noexcept { return PyBytes_GET_SIZE(bytes_); }
    char* at(Py_ssize_t offset) noexcept { return PyBytes_AS_STRING(bytes_) + offset; }
    // The buffer grew after filling up with `filled` bytes, but never beyond cap; false with an error.
    bool grow(Py_ssize_t filled, Py_ssize_t cap) noexcept {
        if (filled == PY_SSIZE_T_MAX) {
            PyErr_SetString(PyExc_OverflowError,
                            "unbounded read returned more bytes than a Python bytes buffer can hold");
            return false;
        }
        Py_ssize_t size = grown_size(filled);
        return resize(size < cap ? size : cap);
    }
    // The first length bytes as the result (a new reference), or NULL.
    PyObject* take(Py_ssize_t length) noexcept {
        if (length != size() && !resize(length)) return nullptr;
        PyObject* b = bytes_;
        bytes_ = nullptr;
        return b;
    }

private:
    bool resize(Py_ssize_t size) noexcept { return _PyBytes_Resize(&bytes_, size) == 0; }  // frees on failure
    PyObject* bytes_ = nullptr;
};

// Reads to the end (bound < 0) or until bound bytes have come; the bytes read, or NULL.
PyObject* read_loop(void* h, Py_ssize_t bound) noexcept {
    ReadBuffer buf;
    if (!buf.make(bound < 0 ? kFirstChunk : bound)) return nullptr;
    Py_ssize_t total = 0;
    for (;;) {
        Py_ssize_t n = read_chunk(h, buf.at(total), buf.size() - total);
        if (n < 0) return nullptr;
        if (n == 0) break;
        total += n;
        if (bound >= 0) {
            if (total >= bound) break;
        } else if (total == buf.size() && !buf.grow(total, PY_SSIZE_T_MAX)) {
            return nullptr;
        }
    }
    return buf.take(total);
}

// One line of at most limit bytes (limit < 0: none), read ahead in chunks; what follows the newline
// in a chunk is given back with a seek. Empty at the end of the stream; NULL on failure.
PyObject* read_line(void* h, Py_ssize_t limit) noexcept {
    if (limit < 0) limit = PY_SSIZE_T_MAX;
    ReadBuffer buf;
    if (!buf.make(limit < kFirstChunk ? limit : kFirstChunk)) return nullptr;
    Py_ssize_t filled = 0;
    for (;;) {
        Py_ssize_t n = read_chunk(h, buf.at(filled), buf.size() - filled);
        if (n < 0) return nullptr;
        if (n == 0) break;
        const char* newline = static_cast<const char*>(std::memchr(buf.at(filled), '\n', static_cast<size_t>(n)));
        if (newline) {
            Py_ssize_t line = newline - buf.at(0) + 1;
            Py_ssize_t beyond = filled + n - line;
            if (beyond > 0) {
                S::seek(h, -beyond, 1);
                if (failed()) return nullptr;
            }
            return buf.take(line);
        }
        filled += n;
        if (filled == limit) break;
        if (filled == buf.size() && !buf.grow(filled, limit)) return nullptr;
    }
    return buf.take(filled);
}

// The optional size argument of read, readline and readlines: -1 when absent or None.
bool optional_size(PyObject* args, const char* name, Py_ssize_t* size) noexcept {
    *size = -1;
    return !fn_check_args_count_out_of_range(PyTuple_GET_SIZE(args), name, 0, 1) &&
           fn_conv_py_optional_to_ssize_t(args, size);
}

// A buffer view of b, C-contiguous; false with the TypeError of the operation.
bool get_contiguous(PyObject* b, Py_buffer* view, bool writable, const char* what, const char* how) noexcept {
    if (PyObject_GetBuffer(b, view, writable ? PyBUF_FULL : PyBUF_FULL_RO) < 0) {
        PyErr_Clear();
        PyErr_Format(PyExc_TypeError, "%s argument must be %sbytes-like object, not '%s'", what, how,
                     type_name_or_none(b));
        return false;
    }
    if (!PyBuffer_IsContiguous(view, 'C')) {
        PyBuffer_Release(view);
        PyErr_Format(PyExc_TypeError, "%s argument must be %scontiguous buffer, not '%s'", what, how,
                     type_name_or_none(b));
        return false;
    }
    return true;
}

// ---- operations ------------------------------------------------------------------------------

PyObject* stream_close(PyObject* self, PyObject*) noexcept {
    PyShStreamObject* s = as_stream(self);
    if (s->closed) Py_RETURN_NONE;
    if (fn_lacks_clr_handle(self)) return nullptr;
    S::close(handle_of(self));
    s->closed = 1;  // also when Close failed: the wrapper is done with the stream
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* stream_flush(PyObject* self, PyObject*) noexcept {
    if (unusable(self)) return nullptr;
    S::flush(handle_of(self));
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* ask(PyObject* self, bool (*question)(void*)) noexcept {
    if (unusable(self)) return nullptr;
    bool answer = question(handle_of(self));
    if (failed()) return nullptr;
    return PyBool_FromLong(answer);
}

PyObject* stream_readable(PyObject* self, PyObject*) noexcept { return ask(self, S::can_read); }
PyObject* stream_seekable(PyObject* self, PyObject*) noexcept { return ask(self, S::can_seek); }
PyObject* stream_writable(PyObject* self, PyObject*) noexcept { return ask(self, S::can_write); }

PyObject* stream_tell(PyObject* self, PyObject*) noexcept {
    if (unusable(self)) return nullptr;
    int64_t position = S::position(handle_of(self));
    if (failed()) return nullptr;
    return PyLong_FromLongLong(position);
}

PyObject* stream_seek(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t offset = 0;
    int whence = 0;
    if (!PyArg_ParseTuple(args, "n|i:seek", &offset, &whence)) return nullptr;
    if (whence < 0 || whence > 2)
        return PyErr_Format(PyExc_ValueError, "invalid whence (%i, should be 0, 1 or 2)", whence);
    if (whence == 0 && offset < 0) return PyErr_Format(PyExc_ValueError, "negative seek value %zd", offset);
    if (unusable(self)) return nullptr;
    int64_t position = S::seek(handle_of(self), offset, whence);
    if (failed()) return nullptr;
    return PyLong_FromLongLong(position);
}

PyObject* stream_truncate(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(count, "truncate", 0, 1)) return nullptr;
    PyObject* size_arg = count ? PyTuple_GET_ITEM(args, 0) : Py_None;
    Py_ssize_t size = 0;
    if (size_arg != Py_None && !fn_conv_py_obj_to_ssize_t(size_arg, &size)) return nullptr;
    if (unusable(self)) return nullptr;
    int64_t result = S::set_length(handle_of(self), size_arg == Py_None ? 1 : 0, size);
    if (failed()) return nullptr;
    return PyLong_FromLongLong(result);
}

PyObject* stream_write(PyObject* self, PyObject* b) noexcept {
    if (unusable(self)) return nullptr;
    Py_buffer view;
    if (!get_contiguous(b, &view, false, "write", "")) return nullptr;
    const char* data = static_cast<const char*>(view.buf);
    Py_ssize_t left = view.len;
    do {  // an empty b still makes one call
        Py_ssize_t chunk = left < kMaxChunk ? left : kMaxChunk;
        S::write(handle_of(self), data, static_cast<int32_t>(chunk));
        if (failed()) {
            PyBuffer_Release(&view);
            return nullptr;
        }
        data += chunk;
        left -= chunk;
    } while (left > 0);
    Py_ssize_t written = view.len;
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(written);
}

PyObject* stream_writelines(PyObject* self, PyObject* lines) noexcept {
    if (unusable(self)) return nullptr;
    PyObject* it = PyObject_GetIter(lines);
    if (!it) return nullptr;
    while (PyObject* line = PyIter_Next(it)) {
        PyObject* r = stream_write(self, line);
        Py_DECREF(line);
        if (!r) break;
        Py_DECREF(r);
    }
    Py_DECREF(it);
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* stream_readline(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t size;
    if (!optional_size(args, "readline", &size) || unusable(self) || not_seekable_error(self)) return nullptr;
    return read_line(handle_of(self), size);
}

PyObject* stream_readlines(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t hint;
    if (!optional_size(args, "readlines", &hint) || unusable(self) || not_seekable_error(self)) return nullptr;
    PyObject* list = PyList_New(0);
    if (!list) return nullptr;
    if (hint <= 0) {
        PyObject* r = PyObject_CallMethodObjArgs(list, PyWrpIdList_Extend, self, nullptr);
        if (!r) {
            Py_DECREF(list);
            return nullptr;
        }
        Py_DECREF(r);
        return list;
    }
    PyObject* it = PyObject_GetIter(self);
    if (!it) {
        Py_DECREF(list);
        return nullptr;
    }
    Py_ssize_t total = 0;
    while (PyObject* line = PyIter_Next(it)) {
        Py_ssize_t length = PyList_Append(list, line) < 0 ? -1 : PyObject_Size(line);
        Py_DECREF(line);
        if (length < 0 || length >= hint - total) break;
        total += length;
    }
    Py_DECREF(it);
    if (failed()) {
        Py_DECREF(list);
        return nullptr;
    }
    return list;
}

PyObject* stream_readinto(PyObject* self, PyObject* b) noexcept {
    if (unusable(self)) return nullptr;
    Py_buffer view;
    if (!get_contiguous(b, &view, true, "readinto", "read-write ")) return nullptr;
    char* data = static_cast<char*>(view.buf);
    Py_ssize_t total = 0;
    for (;;) {
        Py_ssize_t want = view.len - total < kMaxChunk ? view.len - total : kMaxChunk;
        Py_ssize_t n = read_chunk(handle_of(self), data + total, want);
        if (n < 0) {
            PyBuffer_Release(&view);
            return nullptr;
        }
        total += n;
        if (n < want || total >= view.len) break;
    }
    PyBuffer_Release(&view);
    return PyLong_FromSsize_t(total);
}

PyObject* stream_read(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t size;
    if (!optional_size(args, "read", &size) || unusable(self)) return nullptr;
    if (size < 0 || size > kMaxChunk) return read_loop(handle_of(self), size);
    ReadBuffer buf;  // one "Read", a short count returned as it is
    if (!buf.make(size)) return nullptr;
    Py_ssize_t n = read_chunk(handle_of(self), buf.at(0), size);
    return n < 0 ? nullptr : buf.take(n);
}

PyObject* stream_readall(PyObject* self, PyObject*) noexcept {
    if (unusable(self)) return nullptr;
    return read_loop(handle_of(self), -1);
}

PyObject* stream_fileno(PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_ValueError, "fileno method is not supported");
    return nullptr;
}

PyObject* stream_isatty(PyObject* self, PyObject*) noexcept {
    if (closed_error(self)) return nullptr;  // never reaches .NET
    Py_RETURN_FALSE;
}

PyObject* stream_iter(PyObject* self) noexcept {
    if (unusable(self) || not_seekable_error(self)) return nullptr;
    Py_INCREF(self);
    return self;
}

// Checks the closed flag like every other operation: a closed stream must not reach .NET.
PyObject* stream_iternext(PyObject* self) noexcept {
    if (unusable(self)) return nullptr;
    PyObject* line = read_line(handle_of(self), -1);
    if (line && PyBytes_GET_SIZE(line) == 0) Py_CLEAR(line);  // the end, without an exception
    return line;
}

PyObject* stream_get_closed(PyObject* self, void*) noexcept { return PyBool_FromLong(as_stream(self)->closed); }

// ---- built-ins ---------------------------------------------------------------------------------

// The wrapper is done with the stream also when disposal fails.
PyObject* stream_exit(PyObject* self, PyObject* args) noexcept {
    as_stream(self)->closed = 1;
    return wrpPye_bltp_idisposable_exit(self, args);
}

const InteropBuiltins kStreamBuiltins = handle_builtins<S>(&wrpPye_tyds_StreamWrapper, wrpPye_uafn_stream_invalidate);

// ---- type ------------------------------------------------------------------------------------

PyMethodDef stream_methods[] = {
    {"close", stream_close, METH_NOARGS, nullptr},
    {"flush", stream_flush, METH_NOARGS, nullptr},
    {"readable", stream_readable, METH_NOARGS, nullptr},
    {"seekable", stream_seekable, METH_NOARGS, nullptr},
    {"writable", stream_writable, METH_NOARGS, nullptr},
    {"tell", stream_tell, METH_NOARGS, nullptr},
    {"seek", stream_seek, METH_VARARGS, nullptr},
    {"truncate", stream_truncate, METH_VARARGS, nullptr},
    {"write", stream_write, METH_O, nullptr},
    {"writelines", stream_writelines, METH_O, nullptr},
    {"readline", stream_readline, METH_VARARGS, nullptr},
    {"readlines", stream_readlines, METH_VARARGS, nullptr},
    {"readinto", stream_readinto, METH_O, nullptr},
    {"read", stream_read, METH_VARARGS, nullptr},
    {"readall", stream_readall, METH_NOARGS, nullptr},
    {"fileno", stream_fileno, METH_NOARGS, nullptr},
    {"isatty", stream_isatty, METH_NOARGS, nullptr},
    ORVANE_INTEROP_GET_TYPE_METHOD,
    {"__enter__", wrpPye_bltp_idisposable_enter, METH_NOARGS, nullptr},
    {"__exit__", stream_exit, METH_VARARGS, nullptr},
    ORVANE_INTEROP_CAST_METHODS(kStreamBuiltins),
    {nullptr, nullptr, 0, nullptr},
};

// const_cast: PyGetSetDef still took char* before 3.7.
PyGetSetDef stream_getset[] = {
    {const_cast<char*>("closed"), stream_get_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

// CPython's allocation zero-fills the instance: a null handle and an open flag.
PyTypeObject make_stream_type() noexcept {
    PyTypeObject t = interop_wrapper_type("orvane.email._lumvic._interop._StreamWrapper",
                                          wrpPye_tpsb_checked_tp_new<wrpPye_uafn_stream_invalidate>);
    t.tp_basicsize = sizeof(PyShStreamObject);
    t.tp_iter = stream_iter;
    t.tp_iternext = stream_iternext;
    t.tp_methods = stream_methods;
    t.tp_getset = stream_getset;
    return t;
}

// ---- converter -------------------------------------------------------------------------------

// The file types a stream parameter takes, looked up once: io's at start-up, so that a stream passed
// during late finalization (a __del__ at exit) needs no import; the optional one of orvane.quibel on
// first use, and when it cannot be imported, no instance of it can exist.
PyObject* raw_io_type = nullptr;
PyObject* buffered_io_type = nullptr;
PyObject* bytes_as_stream_type = nullptr;
bool bytes_as_stream_looked_up = false;

bool look_up_io_types() noexcept {
    if (!raw_io_type) raw_io_type = PyShImport_ImportType("io", PyWrpIdTypeName_RawIOBase);
    if (raw_io_type && !buffered_io_type)
        buffered_io_type = PyShImport_ImportType("io", PyWrpIdTypeName_BufferedIOBase);
    return buffered_io_type != nullptr;
}

// 1 when object is a binary file that .NET can work as a stream, 0 when not, -1 with an error set.
int is_python_file(PyObject* object) noexcept {
    if (!look_up_io_types()) return -1;
    int r = PyObject_IsInstance(object, raw_io_type);
    if (r == 0) r = PyObject_IsInstance(object, buffered_io_type);
    if (r != 0) return r;
    if (!bytes_as_stream_looked_up) {
        bytes_as_stream_type = PyShImport_ImportType("orvane.quibel", PyWrpIdTypeName_BytesAsStream);
        if (!bytes_as_stream_type) PyErr_Clear();
        bytes_as_stream_looked_up = true;
    }
    return bytes_as_stream_type ? PyObject_IsInstance(object, bytes_as_stream_type) : 0;
}

int refuse_stream(PyObject* object) noexcept {
    PyErr_Format(PyExc_TypeError, "can't build Stream from '%s'", Py_TYPE(object)->tp_name);
    return 0;
}

}  // namespace

PyTypeObject wrpPye_tyds_StreamWrapper = make_stream_type();

int wrpPye_conv_py_to_clr_stream(PyObject* object, VariantArg* out) noexcept {
    if (object == Py_None) {
        *out = VariantArg{kStreamHandle, nullptr};
        return 1;
    }
    if (PyObject_TypeCheck(object, &wrpPye_tyds_StreamWrapper)) {
        *out = VariantArg{kStreamHandle, clr_handle(object)};
        return 1;
    }
    void* handle = nullptr;
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(object, &handle)) {
        if (wrpPye_uafn_stream_invalidate()) return 0;
        bool assignable = S::btp_IsAssignable(handle);
        if (failed()) return 0;
        if (!assignable) return refuse_stream(object);
        *out = VariantArg{kStreamHandle, handle};
        return 1;
    }
    int r = is_python_file(object);
    if (r < 0) return 0;
    if (r == 0) return refuse_stream(object);
    *out = VariantArg{kStreamPyFile, object};
    return 1;
}

int wrpPye_add_stream_types(PyObject* interop_module) noexcept {
    if (!look_up_io_types()) return -1;
    if (PyShModule_AddType(interop_module, &wrpPye_tyds_ShlBufferView, "_ShlBufferView") < 0) return -1;
    static const InteropType stream = {&wrpPye_tyds_StreamWrapper, "_StreamWrapper", 1, {&wrpPye_tyds_IDisposableWrapper}};
    return interop_add_type(interop_module, stream) ? 0 : -1;
}

}  // namespace orvane

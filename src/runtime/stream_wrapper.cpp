// _StreamWrapper: a .NET stream as a binary file object in the manner of CPython's io module,
// every operation forwarded to "Orvane.Lumvic.Interop.SiApiStream"; and the stream converter.
#include "stream_wrapper.h"

#include <climits>
#include <cstring>

#include "../host/interop_services.h"
#include "../host/startup.h"
#include "host_class.h"
#include "rawio_callbacks.h"
#include "result_wrapping.h"
#include "scalar_conv.h"

namespace orvane {

namespace {

// ---- host ------------------------------------------------------------------------------------

enum StreamDelegate : uint16_t {
    kCanRead,
    kCanSeek,
    kCanWrite,
    kLength,  // bound so that its absence shows; never called
    kPosition,
    kClose,
    kFlush,
    kRead,
    kSeek,
    kSetLength,
    kWrite,
    kIsAssignable,
    kTypeOf,
    kCastTo,
    kReInterpretObj,
    kCastAs,
    kStreamDelegates,
};

const char* const kStreamDelegateNames[kStreamDelegates] = {
    "CanRead", "CanSeek", "CanWrite", "Length", "Position", "Close", "Flush", "Read",
    "Seek", "SetLength", "Write", "btp_IsAssignable", "btp_TypeOf", "btp_CastTo", "btp_ReInterpretObj", "btp_CastAs",
};

const HostClassSpec kStreamSpec = {"Orvane.Lumvic.Interop.SiApiStream", kStreamDelegateNames, kStreamDelegates};

using flag_fn = uint8_t (*)(void*);
using size_fn = int64_t (*)(void*);
using action_fn = void (*)(void*);
using read_fn = int32_t (*)(void*, void*, int32_t);
using seek_fn = int64_t (*)(void*, int64_t, int32_t);
using set_length_fn = int64_t (*)(void*, int32_t, int64_t);
using write_fn = void (*)(void*, const void*, int32_t);
using type_of_fn = int32_t (*)(void**);
using cast_fn = int32_t (*)(const VariantArg*, void**);
using reinterpret_fn = int32_t (*)(void*, void**);

// The stream host, bound on first use; each thunk passes its arguments through.
struct PyHost_ph_Stream {
    static const HostClass& get_instance() {
        static BoundHost<kStreamDelegates> bound(kStreamSpec);
        return bound.host;
    }
    template <typename Fn>
    static Fn fn(StreamDelegate d) {
        return get_instance().fn<Fn>(d);
    }

    static bool can_read(void* h) { return fn<flag_fn>(kCanRead)(h) != 0; }
    static bool can_seek(void* h) { return fn<flag_fn>(kCanSeek)(h) != 0; }
    static bool can_write(void* h) { return fn<flag_fn>(kCanWrite)(h) != 0; }
    static int64_t position(void* h) { return fn<size_fn>(kPosition)(h); }
    static void close(void* h) { fn<action_fn>(kClose)(h); }
    static void flush(void* h) { fn<action_fn>(kFlush)(h); }
    static int32_t read(void* h, void* dest, int32_t count) { return fn<read_fn>(kRead)(h, dest, count); }
    static int64_t seek(void* h, int64_t offset, int32_t whence) { return fn<seek_fn>(kSeek)(h, offset, whence); }
    static int64_t set_length(void* h, int32_t no_size, int64_t size) {
        return fn<set_length_fn>(kSetLength)(h, no_size, size);
    }
    static void write(void* h, const void* src, int32_t count) { fn<write_fn>(kWrite)(h, src, count); }
    static bool btp_IsAssignable(void* obj) { return fn<flag_fn>(kIsAssignable)(obj) != 0; }
    static int32_t btp_TypeOf(void** type) { return fn<type_of_fn>(kTypeOf)(type); }
    static int32_t btp_CastTo(const VariantArg* v, void** out) { return fn<cast_fn>(kCastTo)(v, out); }
    static int32_t btp_ReInterpretObj(void* obj, void** out) { return fn<reinterpret_fn>(kReInterpretObj)(obj, out); }
    static int32_t btp_CastAs(const VariantArg* v, void** out) { return fn<cast_fn>(kCastAs)(v, out); }
};

// The stream host alone decides the validity of _StreamWrapper.
const PyHostState& stream_state() {
    static const PyHostState state = [] {
        PyHostState s;
        build_host_state(s, PyHost_ph_Stream::get_instance(), nullptr, 0);
        return s;
    }();
    return state;
}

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
    bool seekable = PyHost_ph_Stream::can_seek(handle_of(self));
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

const char* type_name_or_none(PyObject* o) noexcept { return o == Py_None ? "None" : Py_TYPE(o)->tp_name; }

// One "Read" of at most kMaxChunk bytes: the count, or -1 with the error pending.
Py_ssize_t read_chunk(void* h, char* dest, Py_ssize_t want) noexcept {
    int32_t n = PyHost_ph_Stream::read(h, dest, static_cast<int32_t>(want < kMaxChunk ? want : kMaxChunk));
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
                PyHost_ph_Stream::seek(h, -beyond, 1);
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
    PyHost_ph_Stream::close(handle_of(self));
    s->closed = 1;  // also when Close failed: the wrapper is done with the stream
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* stream_flush(PyObject* self, PyObject*) noexcept {
    if (closed_error(self)) return nullptr;
    PyHost_ph_Stream::flush(handle_of(self));
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* ask(PyObject* self, bool (*question)(void*)) noexcept {
    if (closed_error(self)) return nullptr;
    bool answer = question(handle_of(self));
    if (failed()) return nullptr;
    return PyBool_FromLong(answer);
}

PyObject* stream_readable(PyObject* self, PyObject*) noexcept { return ask(self, PyHost_ph_Stream::can_read); }
PyObject* stream_seekable(PyObject* self, PyObject*) noexcept { return ask(self, PyHost_ph_Stream::can_seek); }
PyObject* stream_writable(PyObject* self, PyObject*) noexcept { return ask(self, PyHost_ph_Stream::can_write); }

PyObject* stream_tell(PyObject* self, PyObject*) noexcept {
    if (closed_error(self)) return nullptr;
    int64_t position = PyHost_ph_Stream::position(handle_of(self));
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
    if (closed_error(self)) return nullptr;
    int64_t position = PyHost_ph_Stream::seek(handle_of(self), offset, whence);
    if (failed()) return nullptr;
    return PyLong_FromLongLong(position);
}

PyObject* stream_truncate(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t count = PyTuple_GET_SIZE(args);
    if (fn_check_args_count_out_of_range(count, "truncate", 0, 1)) return nullptr;
    PyObject* size_arg = count ? PyTuple_GET_ITEM(args, 0) : Py_None;
    Py_ssize_t size = 0;
    if (size_arg != Py_None && !fn_conv_py_obj_to_ssize_t(size_arg, &size)) return nullptr;
    if (closed_error(self)) return nullptr;
    int64_t result = PyHost_ph_Stream::set_length(handle_of(self), size_arg == Py_None ? 1 : 0, size);
    if (failed()) return nullptr;
    return PyLong_FromLongLong(result);
}

PyObject* stream_write(PyObject* self, PyObject* b) noexcept {
    if (closed_error(self)) return nullptr;
    Py_buffer view;
    if (!get_contiguous(b, &view, false, "write", "")) return nullptr;
    const char* data = static_cast<const char*>(view.buf);
    Py_ssize_t left = view.len;
    do {  // an empty b still makes one call
        Py_ssize_t chunk = left < kMaxChunk ? left : kMaxChunk;
        PyHost_ph_Stream::write(handle_of(self), data, static_cast<int32_t>(chunk));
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
    if (closed_error(self)) return nullptr;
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
    if (!optional_size(args, "readline", &size) || closed_error(self) || not_seekable_error(self)) return nullptr;
    return read_line(handle_of(self), size);
}

PyObject* stream_readlines(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t hint;
    if (!optional_size(args, "readlines", &hint) || closed_error(self) || not_seekable_error(self)) return nullptr;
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
    if (closed_error(self)) return nullptr;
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
    if (!optional_size(args, "read", &size) || closed_error(self)) return nullptr;
    if (size < 0 || size > kMaxChunk) return read_loop(handle_of(self), size);
    ReadBuffer buf;  // one "Read", a short count returned as it is
    if (!buf.make(size)) return nullptr;
    Py_ssize_t n = read_chunk(handle_of(self), buf.at(0), size);
    return n < 0 ? nullptr : buf.take(n);
}

PyObject* stream_readall(PyObject* self, PyObject*) noexcept {
    if (closed_error(self)) return nullptr;
    return read_loop(handle_of(self), -1);
}

PyObject* stream_fileno(PyObject*, PyObject*) noexcept {
    PyErr_SetString(PyExc_ValueError, "fileno method is not supported");
    return nullptr;
}

PyObject* stream_isatty(PyObject* self, PyObject*) noexcept {
    if (closed_error(self)) return nullptr;
    Py_RETURN_FALSE;
}

PyObject* stream_iter(PyObject* self) noexcept {
    if (closed_error(self) || not_seekable_error(self)) return nullptr;
    Py_INCREF(self);
    return self;
}

// Checks the closed flag like every other operation: a closed stream must not reach .NET.
PyObject* stream_iternext(PyObject* self) noexcept {
    if (closed_error(self)) return nullptr;
    PyObject* line = read_line(handle_of(self), -1);
    if (line && PyBytes_GET_SIZE(line) == 0) Py_CLEAR(line);  // the end, without an exception
    return line;
}

PyObject* stream_get_closed(PyObject* self, void*) noexcept { return PyBool_FromLong(as_stream(self)->closed); }

// ---- built-ins of the interop wrapper family, as this type answers them ------------------------

PyObject* disposable_enter(PyObject* self, PyObject*) noexcept {
    Py_INCREF(self);
    return self;
}

PyObject* disposable_exit(PyObject* self, PyObject*) noexcept {
    ObjectHost::get_instance().dispose(handle_of(self));
    if (failed()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* stream_exit(PyObject* self, PyObject* args) noexcept {
    as_stream(self)->closed = 1;  // also when disposal fails
    return disposable_exit(self, args);
}

// A cast code and the out handle as a cast result holding a _StreamWrapper.
PyObject* cast_result(int32_t code, void* out) noexcept {
    if (failed()) {
        if (out) ExchangeHost::get_instance().free_instance(out);
        return nullptr;
    }
    if (code == 0) return PyShCastOpResult_New(0, nullptr);
    PyObject* wrapper = fn_conv_clr_clsobj_to_py_clsobj(out, &wrpPye_tyds_StreamWrapper);
    if (!wrapper) return failed() ? nullptr : PyShCastOpResult_New(code, nullptr);
    PyObject* result = PyShCastOpResult_New(code, wrapper);
    Py_DECREF(wrapper);
    return result;
}

PyObject* cast_with(PyObject* value, int32_t (*cast)(const VariantArg*, void**)) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    VariantArg v = {};
    if (!fn_conv_py_obj_to_clr_gen_handle(value, &v)) return PyShCastOpResult_New(0, nullptr);
    void* out = nullptr;
    int32_t code = cast(&v, &out);
    return cast_result(code, out);
}

PyObject* stream_type_of(PyObject*, PyObject*) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    void* type = nullptr;
    if (!PyHost_ph_Stream::btp_TypeOf(&type) && failed()) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

PyObject* stream_cast_to(PyObject*, PyObject* value) noexcept { return cast_with(value, PyHost_ph_Stream::btp_CastTo); }

PyObject* stream_cast_as(PyObject*, PyObject* value) noexcept { return cast_with(value, PyHost_ph_Stream::btp_CastAs); }

PyObject* stream_cast_from(PyObject*, PyObject*) noexcept { return PyShCastOpResult_New(0, nullptr); }

PyObject* stream_is_assignable(PyObject*, PyObject* value) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    VariantArg v = {};
    if (!fn_conv_py_obj_to_clr_gen_not_null_handle(value, &v)) Py_RETURN_FALSE;
    bool assignable = PyHost_ph_Stream::btp_IsAssignable(v.value);
    if (failed()) return nullptr;
    return PyBool_FromLong(assignable);
}

PyObject* stream_reinterpret_obj(PyObject*, PyObject* object) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    void* handle = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_359C4ED8_Object(object, &handle)) {
        return PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                            Py_TYPE(object)->tp_name);
    }
    void* out = nullptr;
    if (!PyHost_ph_Stream::btp_ReInterpretObj(handle, &out) && failed()) return nullptr;
    return fn_conv_clr_clsobj_to_py_clsobj(out, &wrpPye_tyds_StreamWrapper);
}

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
    {"get_type", wrapClrObject_get_type, METH_NOARGS, nullptr},
    {"__enter__", disposable_enter, METH_NOARGS, nullptr},
    {"__exit__", stream_exit, METH_VARARGS, nullptr},
    {"_type_of", stream_type_of, METH_NOARGS | METH_STATIC, nullptr},
    {"_cast_to", stream_cast_to, METH_O | METH_STATIC, nullptr},
    {"_cast_from", stream_cast_from, METH_O, nullptr},
    {"_is_assignable", stream_is_assignable, METH_O | METH_STATIC, nullptr},
    {"_reinterpret_obj", stream_reinterpret_obj, METH_O | METH_STATIC, nullptr},
    {"_cast_as", stream_cast_as, METH_O | METH_STATIC, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// const_cast: PyGetSetDef still took char* before 3.7.
PyGetSetDef stream_getset[] = {
    {const_cast<char*>("closed"), stream_get_closed, nullptr, nullptr, nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

void wrpPye_init_fields_stream(PyObject* o) noexcept {
    as_stream(o)->base.handle = nullptr;
    as_stream(o)->closed = 0;
}

PyObject* wrpPye_tpsb_stream_tp_new(PyTypeObject* type, PyObject*, PyObject*) noexcept {
    if (wrpPye_uafn_stream_invalidate()) return nullptr;
    PyObject* o = PyType_GenericAlloc(type, 0);
    if (o) wrpPye_init_fields_stream(o);
    return o;
}

// Filled field by field: designated initialisers of PyTypeObject differ across CPython versions.
PyTypeObject make_stream_type() noexcept {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "orvane.email._lumvic._interop._StreamWrapper";
    t.tp_basicsize = sizeof(PyShStreamObject);
    t.tp_dealloc = wrapClrObject_tp_dealloc;
    t.tp_hash = wrapClrObject_hash;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_richcompare = wrapClrObject_tp_richcompare;
    t.tp_iter = stream_iter;
    t.tp_iternext = stream_iternext;
    t.tp_methods = stream_methods;
    t.tp_getset = stream_getset;
    t.tp_init = wrapClrObject_tp_init_fault;
    t.tp_new = wrpPye_tpsb_stream_tp_new;
    return t;
}

// ---- converter -------------------------------------------------------------------------------

// 1 when object is an instance of module.name, 0 when not, -1 with an error set. When an optional
// module cannot be imported, no instance of its class can exist.
int is_instance_of(PyObject* object, const char* module, PyObject* name, bool optional) noexcept {
    PyObject* type = PyShImport_ImportType(module, name);
    if (!type) {
        if (!optional) return -1;
        PyErr_Clear();
        return 0;
    }
    int r = PyObject_IsInstance(object, type);
    Py_DECREF(type);
    return r;
}

int refuse_stream(PyObject* object) noexcept {
    PyErr_Format(PyExc_TypeError, "can't build Stream from '%s'", Py_TYPE(object)->tp_name);
    return 0;
}

}  // namespace

PyTypeObject wrpPye_tyds_StreamWrapper = make_stream_type();

bool wrpPye_bltp_stream_is_not_valid(std::string& message) { return state_is_not_valid(stream_state(), message); }

int wrpPye_uafn_stream_invalidate() noexcept { return raise_if_not_valid(stream_state()); }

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
        bool assignable = PyHost_ph_Stream::btp_IsAssignable(handle);
        if (failed()) return 0;
        if (!assignable) return refuse_stream(object);
        *out = VariantArg{kStreamHandle, handle};
        return 1;
    }
    int r = is_instance_of(object, "io", PyWrpIdTypeName_RawIOBase, false);
    if (r == 0) r = is_instance_of(object, "io", PyWrpIdTypeName_BufferedIOBase, false);
    if (r == 0) r = is_instance_of(object, "orvane.quibel", PyWrpIdTypeName_BytesAsStream, true);
    if (r < 0) return 0;
    if (r == 0) return refuse_stream(object);
    *out = VariantArg{kStreamPyFile, object};
    return 1;
}

int wrpPye_add_stream_types(PyObject* interop_module) noexcept {
    if (PyShModule_AddType(interop_module, &wrpPye_tyds_ShlBufferView, "_ShlBufferView") < 0) return -1;
    PyTypeObject* stream = &wrpPye_tyds_StreamWrapper;
    if (PyType_Ready(stream) < 0) {
        PyShlErr_TypeInitializationInternalError(-1015, stream->tp_name);
        return -1;
    }
    // The interface marks naming _IDisposableWrapper are set where that type is readied.
    if (!fn_set_obj_type_host_markattr(stream)) {
        PyShlErr_TypeInitializationInternalError(-1016, stream->tp_name);
        return -1;
    }
    if (!fn_set_castable_type_markattr(stream, Py_None)) {
        PyShlErr_TypeInitializationInternalError(-1021, stream->tp_name);
        return -1;
    }
    return PyShModule_AddType(interop_module, stream, "_StreamWrapper");
}

}  // namespace orvane

// orvane.quibel stand-in: BytesAsStream, an in-memory binary stream with io semantics that on
// purpose derives from no io class, so that the main module meets a third kind of stream.
#include "standin_common.h"

#include <cstring>

namespace {

struct Stream {
    PyObject_HEAD
    char* data;  // PyMem block of `capacity` bytes, the first `size` of them in use
    Py_ssize_t size;
    Py_ssize_t capacity;
    Py_ssize_t pos;  // may lie past `size` after a seek
    bool closed;
};

PyTypeObject stream_type = {PyVarObject_HEAD_INIT(nullptr, 0)};

Stream* as_stream(PyObject* o) noexcept { return reinterpret_cast<Stream*>(o); }

bool closed_error(Stream* s) noexcept {
    if (s->closed) PyErr_SetString(PyExc_ValueError, "I/O operation on closed file.");
    return s->closed;
}

int reserve(Stream* s, Py_ssize_t needed) noexcept {
    if (needed <= s->capacity) return 0;
    Py_ssize_t grown = s->capacity <= PY_SSIZE_T_MAX - s->capacity / 2 ? s->capacity + s->capacity / 2
                                                                        : PY_SSIZE_T_MAX;
    Py_ssize_t cap = grown > needed ? grown : needed;
    void* p = PyMem_Realloc(s->data, static_cast<size_t>(cap));
    if (!p && cap > needed) p = PyMem_Realloc(s->data, static_cast<size_t>(cap = needed));
    if (!p) {
        PyErr_NoMemory();
        return -1;
    }
    s->data = static_cast<char*>(p);
    s->capacity = cap;
    return 0;
}

PyObject* stream_new(PyTypeObject* type, PyObject* args, PyObject* kwds) noexcept {
    static char kw_initial[] = "initial_bytes";
    static char* kwlist[] = {kw_initial, nullptr};
    PyObject* initial = nullptr;
    if (!PyArg_ParseTupleAndKeywords(args, kwds, "|O:BytesAsStream", kwlist, &initial)) return nullptr;
    Py_buffer view = {};
    bool have = initial && initial != Py_None;
    if (have && PyObject_GetBuffer(initial, &view, PyBUF_SIMPLE) < 0) return nullptr;
    PyObject* self = type->tp_alloc(type, 0);  // zero-filled: empty, open, at 0
    if (self && have && view.len > 0) {
        if (reserve(as_stream(self), view.len) < 0) {
            Py_CLEAR(self);
        } else {
            memcpy(as_stream(self)->data, view.buf, static_cast<size_t>(view.len));
            as_stream(self)->size = view.len;
        }
    }
    if (have) PyBuffer_Release(&view);
    return self;
}

void stream_dealloc(PyObject* self) noexcept {
    PyMem_Free(as_stream(self)->data);
    Py_TYPE(self)->tp_free(self);
}

Py_ssize_t available(const Stream* s) noexcept { return s->pos < s->size ? s->size - s->pos : 0; }

PyObject* stream_readinto(PyObject* self, PyObject* args) noexcept {
    Py_buffer b;
    if (!PyArg_ParseTuple(args, "w*:readinto", &b)) return nullptr;
    Stream* s = as_stream(self);
    if (closed_error(s)) {
        PyBuffer_Release(&b);
        return nullptr;
    }
    Py_ssize_t n = available(s) < b.len ? available(s) : b.len;
    if (n > 0) memcpy(b.buf, s->data + s->pos, static_cast<size_t>(n));
    s->pos += n;
    PyBuffer_Release(&b);
    return PyLong_FromSsize_t(n);
}

PyObject* stream_read(PyObject* self, PyObject* args) noexcept {
    PyObject* size_arg = Py_None;
    if (!PyArg_ParseTuple(args, "|O:read", &size_arg)) return nullptr;
    Py_ssize_t want = -1;
    if (size_arg != Py_None) {
        want = PyNumber_AsSsize_t(size_arg, PyExc_OverflowError);
        if (want == -1 && PyErr_Occurred()) return nullptr;
    }
    Stream* s = as_stream(self);
    if (closed_error(s)) return nullptr;
    Py_ssize_t n = want < 0 || want > available(s) ? available(s) : want;
    PyObject* out = PyBytes_FromStringAndSize(n ? s->data + s->pos : nullptr, n);
    if (out) s->pos += n;
    return out;
}

PyObject* stream_write(PyObject* self, PyObject* args) noexcept {
    Py_buffer b;
    if (!PyArg_ParseTuple(args, "y*:write", &b)) return nullptr;
    Stream* s = as_stream(self);
    int rc = closed_error(s) ? -1 : 0;
    if (rc == 0 && b.len > 0) {  // an empty write leaves even a gap past the end alone
        if (s->pos > PY_SSIZE_T_MAX - b.len) {
            PyErr_SetString(PyExc_OverflowError, "new position too large");
            rc = -1;
        } else if ((rc = reserve(s, s->pos + b.len)) == 0) {
            if (s->pos > s->size) memset(s->data + s->size, 0, static_cast<size_t>(s->pos - s->size));
            memcpy(s->data + s->pos, b.buf, static_cast<size_t>(b.len));
            s->pos += b.len;
            if (s->pos > s->size) s->size = s->pos;
        }
    }
    Py_ssize_t n = b.len;
    PyBuffer_Release(&b);
    return rc < 0 ? nullptr : PyLong_FromSsize_t(n);
}

PyObject* stream_seek(PyObject* self, PyObject* args) noexcept {
    Py_ssize_t offset = 0;
    int whence = 0;
    if (!PyArg_ParseTuple(args, "n|i:seek", &offset, &whence)) return nullptr;
    Stream* s = as_stream(self);
    if (closed_error(s)) return nullptr;
    if (whence < 0 || whence > 2) {
        return PyErr_Format(PyExc_ValueError, "invalid whence (%d, should be 0, 1 or 2)", whence);
    }
    Py_ssize_t base = whence == 0 ? 0 : whence == 1 ? s->pos : s->size;
    if (offset > 0 && base > PY_SSIZE_T_MAX - offset) {
        PyErr_SetString(PyExc_OverflowError, "new position too large");
        return nullptr;
    }
    Py_ssize_t target = base + offset;  // base >= 0, so no underflow
    if (target < 0) return PyErr_Format(PyExc_ValueError, "negative seek position %zd", target);
    s->pos = target;
    return PyLong_FromSsize_t(target);
}

PyObject* stream_tell(PyObject* self, PyObject*) noexcept {
    Stream* s = as_stream(self);
    return closed_error(s) ? nullptr : PyLong_FromSsize_t(s->pos);
}

PyObject* stream_getvalue(PyObject* self, PyObject*) noexcept {
    Stream* s = as_stream(self);
    return closed_error(s) ? nullptr : PyBytes_FromStringAndSize(s->data, s->size);
}

// flush, readable, writable and seekable: nothing to do, only a closed stream says no.
PyObject* stream_flush(PyObject* self, PyObject*) noexcept {
    if (closed_error(as_stream(self))) return nullptr;
    Py_RETURN_NONE;
}

PyObject* stream_true(PyObject* self, PyObject*) noexcept {
    if (closed_error(as_stream(self))) return nullptr;
    Py_RETURN_TRUE;
}

PyObject* stream_close(PyObject* self, PyObject*) noexcept {
    Stream* s = as_stream(self);
    PyMem_Free(s->data);
    s->data = nullptr;
    s->size = s->capacity = s->pos = 0;
    s->closed = true;
    Py_RETURN_NONE;
}

PyObject* stream_enter(PyObject* self, PyObject*) noexcept {
    if (closed_error(as_stream(self))) return nullptr;
    Py_INCREF(self);
    return self;
}

PyObject* stream_exit(PyObject* self, PyObject*) noexcept { return stream_close(self, nullptr); }

PyObject* stream_get_closed(PyObject* self, void*) noexcept { return PyBool_FromLong(as_stream(self)->closed); }

PyMethodDef stream_methods[] = {
    {"readinto", stream_readinto, METH_VARARGS, "readinto(b) -> number of bytes read into b, 0 at the end"},
    {"read", stream_read, METH_VARARGS, "read(size=-1) -> bytes; all that is left when size is negative or None"},
    {"write", stream_write, METH_VARARGS, "write(b) -> len(b); a seek past the end leaves a zero-filled gap"},
    {"seek", stream_seek, METH_VARARGS, "seek(offset, whence=0) -> new position"},
    {"tell", stream_tell, METH_NOARGS, "tell() -> current position"},
    {"flush", stream_flush, METH_NOARGS, "flush() -> None"},
    {"close", stream_close, METH_NOARGS, "close() -> None; frees the contents"},
    {"readable", stream_true, METH_NOARGS, "readable() -> True"},
    {"writable", stream_true, METH_NOARGS, "writable() -> True"},
    {"seekable", stream_true, METH_NOARGS, "seekable() -> True"},
    {"getvalue", stream_getvalue, METH_NOARGS, "getvalue() -> bytes: the whole contents"},
    {"__enter__", stream_enter, METH_NOARGS, nullptr},
    {"__exit__", stream_exit, METH_VARARGS, nullptr},
    {nullptr, nullptr, 0, nullptr},
};

// const_cast: PyGetSetDef still took char* before 3.7.
PyGetSetDef stream_getset[] = {
    {const_cast<char*>("closed"), stream_get_closed, nullptr, const_cast<char*>("True once closed"), nullptr},
    {nullptr, nullptr, nullptr, nullptr, nullptr},
};

PyModuleDef module_def = {
    PyModuleDef_HEAD_INIT, "orvane.quibel", "Stand-in for the family's byte stream module.", -1, nullptr,
};

int ready_stream_type() noexcept {
    if (stream_type.tp_flags & Py_TPFLAGS_READY) return 0;
    stream_type.tp_name = "orvane.quibel.BytesAsStream";
    stream_type.tp_basicsize = sizeof(Stream);
    stream_type.tp_flags = Py_TPFLAGS_DEFAULT;
    stream_type.tp_doc = "BytesAsStream(initial_bytes=b\"\")\n\nBinary stream over a copy of initial_bytes.";
    stream_type.tp_new = stream_new;
    stream_type.tp_dealloc = stream_dealloc;
    stream_type.tp_methods = stream_methods;
    stream_type.tp_getset = stream_getset;
    return PyType_Ready(&stream_type);
}

}  // namespace

STANDIN_MODULE_INIT(quibel) {
    PyObject* m = standin::create_module(&module_def, "QUIBEL");
    if (!m) return nullptr;
    if (ready_stream_type() < 0 || standin::add_ref(m, "BytesAsStream", reinterpret_cast<PyObject*>(&stream_type)) < 0 ||
        standin::add_capsules(m, "QUIBEL", nullptr, 0) < 0) {
        Py_DECREF(m);
        return nullptr;
    }
    return m;
}

// Raw I/O callbacks: .NET works a Python binary file object (handed over by the stream converter)
// through its write, readinto, seek, tell, flush, close, readable, writable, seekable and closed.
// Memory that .NET lends for a read or a write reaches Python as a memoryview over a _ShlBufferView,
// as CPython's own buffered files hand a memoryview to their raw file: no bytes are copied. The
// memory is .NET's for that one call only; whatever Python still holds of it afterwards is moved to
// a private copy of the view, so that nothing in Python reaches memory that .NET uses again.
#include "runtime/rawio_callbacks.h"

#include <cstring>

#include "startup/startup.h"
#include "runtime/scalar_conv.h"

namespace orvane {

namespace {

struct PyShlBufferView {
    PyObject_HEAD
    void* data;
    int64_t length;
    int32_t read_only;
    int32_t released;    // 1 once the call that lent the memory has returned
    Py_ssize_t exports;  // buffers handed out and not yet released
    void* copy;          // the private copy that kept exports were moved to, freed with the view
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

void shl_buffer_dealloc(PyObject* self) noexcept {
    PyMem_Free(as_view(self)->copy);
    Py_TYPE(self)->tp_free(self);
}

// Filled field by field: designated initialisers of PyTypeObject differ across CPython versions.
// No creation slot: only the callbacks make views.
PyTypeObject make_buffer_view_type() noexcept {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = "orvane.email._lumvic._interop._ShlBufferView";
    t.tp_basicsize = sizeof(PyShlBufferView);
    t.tp_dealloc = shl_buffer_dealloc;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_as_buffer = &shl_buffer_procs;
    return t;
}

// gc.get_referrers(o): a new list, or NULL with an error set.
PyObject* referrers_of(PyObject* o) noexcept {
    static PyObject* gc = nullptr;
    if (!gc && !(gc = PyImport_ImportModule("gc"))) return nullptr;
    return PyObject_CallMethod(gc, "get_referrers", "O", o);
}

// Points a buffer that was taken over [from, from + n) at the same place in to.
void move_pointer(void*& buf, const void* from, void* to) noexcept {
    buf = static_cast<char*>(to) + (static_cast<const char*>(buf) - static_cast<const char*>(from));
}

// Moves every memoryview over the managed buffer mbuf (which took its memory from the view) to the
// copy; the number of them that exported their buffer further, which cannot be moved; -1 on error.
Py_ssize_t move_memoryviews(PyObject* mbuf, const void* from, void* to) noexcept {
    _PyManagedBufferObject* m = reinterpret_cast<_PyManagedBufferObject*>(mbuf);
    move_pointer(m->master.buf, from, to);
    PyObject* holders = referrers_of(mbuf);
    if (!holders) return -1;
    Py_ssize_t stuck = 0;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(holders); ++i) {
        PyObject* o = PyList_GET_ITEM(holders, i);
        if (!PyMemoryView_Check(o)) continue;
        PyMemoryViewObject* mv = reinterpret_cast<PyMemoryViewObject*>(o);
        if (reinterpret_cast<PyObject*>(mv->mbuf) != mbuf) continue;
        move_pointer(mv->view.buf, from, to);
        if (mv->exports > 0) ++stuck;
    }
    Py_DECREF(holders);
    return stuck;
}

// The common way a view outlives its call: the one memoryview made for the call is still held (by
// the file, or by the traceback of the error the method raised) and no other view was made over it.
// That memoryview is moved without searching every object for others; false when there may be
// others. The number of buffers taken from it that cannot move, else.
bool move_the_only_memoryview(PyObject* view, PyObject* memory, const void* from, void* to, Py_ssize_t* stuck) noexcept {
    if (!memory || as_view(view)->exports != 1) return false;
    PyMemoryViewObject* mv = reinterpret_cast<PyMemoryViewObject*>(memory);
    _PyManagedBufferObject* m = mv->mbuf;
    // A released memoryview no longer counts among the managed buffer's views: another one may be the one.
    if ((mv->flags & _Py_MEMORYVIEW_RELEASED) || m->master.obj != view || m->exports != 1) return false;
    move_pointer(m->master.buf, from, to);
    move_pointer(mv->view.buf, from, to);
    *stuck = mv->exports > 0 ? 1 : 0;
    return true;
}

// The exports that are not buffers C code took and that cannot move; BufferError when there are.
bool none_stuck(Py_ssize_t stuck) noexcept {
    if (stuck > 0) {
        PyErr_Format(PyExc_BufferError, "buffer view still has %zd exported buffer%s after the call", stuck,
                     stuck == 1 ? "" : "s");
        return false;
    }
    return true;
}

// The view is still exported after its call: its memory goes back to .NET, so the exports move to a
// private copy of it. Buffers that C code took from those exports cannot move: BufferError then.
// memory is the call's own memoryview while something else holds it, else null.
bool detach(PyObject* view, PyObject* memory) noexcept {
    PyShlBufferView* v = as_view(view);
    void* copy = PyMem_Malloc(v->length > 0 ? static_cast<size_t>(v->length) : 1);
    if (!copy) {
        PyErr_NoMemory();
        return false;
    }
    void* lent = v->data;
    if (v->length > 0) std::memcpy(copy, lent, static_cast<size_t>(v->length));
    v->copy = copy;
    v->data = copy;  // new exports of the view itself take the copy from now on
    Py_ssize_t moved = 0, stuck = 0;
    if (move_the_only_memoryview(view, memory, lent, copy, &stuck)) return none_stuck(stuck);
    PyObject* holders = referrers_of(view);
    if (!holders) return false;
    for (Py_ssize_t i = 0; i < PyList_GET_SIZE(holders) && stuck >= 0; ++i) {
        PyObject* o = PyList_GET_ITEM(holders, i);
        if (Py_TYPE(o) != &_PyManagedBuffer_Type) continue;
        if (reinterpret_cast<_PyManagedBufferObject*>(o)->master.obj != view) continue;
        Py_ssize_t n = move_memoryviews(o, lent, copy);
        stuck = n < 0 ? -1 : stuck + n;
        ++moved;
    }
    Py_DECREF(holders);
    if (stuck < 0) return false;
    stuck += v->exports - moved;  // exports taken straight from the view rather than by a memoryview
    return none_stuck(stuck);
}

// file.method(memoryview) over memory that .NET lends for this call only: the method's result, or
// NULL. What Python keeps of the memory past the call is detached from it first.
PyObject* call_lending(PyObject* file, PyObject* method, void* data, int32_t count, bool read_only) noexcept {
    PyObject* view = fn_create_shlbuffer_view(data, count, read_only);
    if (!view) return nullptr;
    PyObject* memory = PyMemoryView_FromObject(view);
    PyObject* result = memory ? PyObject_CallMethodObjArgs(file, method, memory, nullptr) : nullptr;
    if (memory && Py_REFCNT(memory) == 1) Py_CLEAR(memory);  // nobody else holds it: it ends here
    if (as_view(view)->exports > 0) {
        PyObject *type, *value, *tb;
        PyErr_Fetch(&type, &value, &tb);
        bool detached = detach(view, memory);
        if (type) {
            // The method's own error goes first; a failed detachment then shows as its context.
            if (!detached) {
                PyObject *t2, *v2, *tb2;
                PyErr_Fetch(&t2, &v2, &tb2);
                Py_XDECREF(t2);
                Py_XDECREF(v2);
                Py_XDECREF(tb2);
            }
            PyErr_Restore(type, value, tb);
        } else if (!detached) {
            Py_CLEAR(result);
        }
    }
    Py_XDECREF(memory);
    PyShlBufferView* v = as_view(view);
    if (!v->copy) {  // nothing kept: the view ends with its call
        v->released = 1;
        v->data = nullptr;
        v->length = 0;
    }
    Py_DECREF(view);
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

// A Python error is still pending from an earlier call on the file, which .NET went on past (a
// commit in a finally block, a flush on disposal): the file is not called again, so that the first
// error is the one the caller gets.
bool failed_before() noexcept { return PyErr_Occurred() != nullptr; }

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
    if (failed_before()) return -1;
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
    if (failed_before()) return -1;
    // The view is read-only, so Python never writes through the cast-away const.
    PyObject* r = call_lending(file, PyWrpIdRawIo_Write, const_cast<void*>(source), count, true);
    return returned_count(r, count, "write");
}

int32_t fn_clbk_rawio_write_byte(PyObject* file, int32_t value) noexcept {
    uint8_t byte = static_cast<uint8_t>(value & 0xFF);
    return fn_clbk_rawio_write(file, &byte, 1);
}

int32_t fn_clbk_rawio_read(PyObject* file, void* destination, int32_t count) noexcept {
    if (failed_before()) return -1;
    PyObject* r = call_lending(file, PyWrpIdRawIo_ReadInto, destination, count, false);
    if (r == Py_None) {
        // A .NET stream has no "no data yet": read as the end, it would cut the content short.
        Py_DECREF(r);
        PyErr_SetString(PyExc_BlockingIOError,
                        "readinto() returned None: the file is non-blocking and has no data available yet");
        return -1;
    }
    return returned_count(r, count, "readinto");
}

int32_t fn_clbk_rawio_readbyte(PyObject* file) noexcept {
    if (failed_before()) return -2;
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
    if (failed_before()) return -1;
    PyObject* o = PyLong_FromLongLong(offset);
    if (!o) return -1;
    PyObject* r = call_seek(file, o, whence);
    Py_DECREF(o);
    return returned_int64(r);
}

int32_t fn_clbk_rawio_flush(PyObject* file) noexcept {
    if (failed_before()) return -1;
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
    if (failed_before()) return -1;
    return returned_int64(PyObject_CallMethodObjArgs(file, PyWrpIdRawIo_Tell, nullptr));
}

int64_t fn_clbk_rawio_length(PyObject* file) noexcept {
    if (failed_before()) return -1;
    int32_t open = is_open(file);
    if (open <= 0) return open < 0 ? -1 : -3;
    int32_t seekable = returned_bool(PyObject_CallMethodObjArgs(file, PyWrpIdRawIo_Seekable, nullptr));
    if (seekable == 0) return -2;
    int64_t length = seekable < 0 ? -1 : measure(file);
    if (length == -1)
        PyShlErr_ChainFormat(PyExc_TypeError, "While calculating the length of the stream, an error occurred.");
    return length;
}

int32_t fn_clbk_rawio_refuse_write(PyObject* file) noexcept {
    if (failed_before()) return -1;
    int32_t open = is_open(file);
    if (open < 0) return -1;
    if (!open) {
        PyErr_SetString(PyExc_ValueError, "I/O operation on closed file.");
        return -1;
    }
    PyObject* io = PyImport_ImportModule("io");
    PyObject* unsupported = io ? PyObject_GetAttrString(io, "UnsupportedOperation") : nullptr;
    Py_XDECREF(io);
    if (!unsupported) return -1;
    PyErr_SetString(unsupported, "File or stream is not writable.");
    Py_DECREF(unsupported);
    return -1;
}

}  // extern "C"

}  // namespace orvane

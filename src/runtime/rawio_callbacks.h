// The raw I/O callbacks through which .NET works a Python binary file object, and _ShlBufferView,
// the buffer object that lends .NET memory to the file for one call.
#pragma once

#include <Python.h>

#include <cstdint>

namespace orvane {

extern PyTypeObject wrpPye_tyds_ShlBufferView;

// A new view over length bytes at data, or NULL with an error set.
PyObject* fn_create_shlbuffer_view(void* data, int64_t length, bool read_only) noexcept;

extern "C" {
// Status codes: -1 failure with the Python error left pending, unless an entry says otherwise.
int32_t fn_clbk_rawio_write(PyObject* file, const void* source, int32_t count) noexcept;
int32_t fn_clbk_rawio_write_byte(PyObject* file, int32_t value) noexcept;
int32_t fn_clbk_rawio_read(PyObject* file, void* destination, int32_t count) noexcept;
// The byte, -1 at the end, -2 on error.
int32_t fn_clbk_rawio_readbyte(PyObject* file) noexcept;
int64_t fn_clbk_rawio_seek(PyObject* file, int64_t offset, int32_t whence) noexcept;
int32_t fn_clbk_rawio_flush(PyObject* file) noexcept;
// Never reports: a failing close goes to the unraisable hook.
void fn_clbk_rawio_close(PyObject* file) noexcept;
// 1 or 0; 0 for a closed file.
int32_t fn_clbk_rawio_readable(PyObject* file) noexcept;
int32_t fn_clbk_rawio_writable(PyObject* file) noexcept;
int32_t fn_clbk_rawio_seekable(PyObject* file) noexcept;
int64_t fn_clbk_rawio_tell(PyObject* file) noexcept;
// The length; -3 closed, -2 not seekable, -1 error.
int64_t fn_clbk_rawio_length(PyObject* file) noexcept;
// Always -1: refuses a file that .NET found not writable as CPython's writers refuse one
// (io.UnsupportedOperation, or ValueError for a closed file).
int32_t fn_clbk_rawio_refuse_write(PyObject* file) noexcept;
}

}  // namespace orvane

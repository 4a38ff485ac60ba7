// The stream interop types of _interop: the buffer view and the stream wrapper.
#pragma once

#include <Python.h>

namespace orvane {

extern PyTypeObject wrpPye_tyds_StreamWrapper;

// Readies, marks and adds _ShlBufferView and _StreamWrapper, in that order; 0, or -1 with an
// ImportError set.
int wrpPye_add_stream_types(PyObject* interop_module);

}  // namespace orvane

// _StreamWrapper: a .NET System.IO.Stream seen from Python as a binary file object, and the
// converter that hands a stream argument to .NET (a .NET stream, or a Python binary file).
#pragma once

#include <Python.h>

#include <cstdint>
#include <string>

#include "startup/interop_services.h"
#include "runtime/clr_object.h"
#include "runtime/value_records.h"

namespace orvane {

// The instance of _StreamWrapper: the only wrapper with a field of its own.
struct PyShStreamObject {
    PyClrObject base;
    int32_t closed;  // 1 once closed through this wrapper; never cleared
};

extern PyTypeObject wrpPye_tyds_StreamWrapper;

// Readies _ShlBufferView and _StreamWrapper, marks the stream wrapper and adds both to the
// interop module; 0, or -1 with an ImportError set.
int wrpPye_add_stream_types(PyObject* interop_module) noexcept;

// The validity record of _StreamWrapper (the stream host alone, computed once), its query
// (message filled when not valid) and its check (0 when usable, else non-zero with TypeError).
const PyHostState& wrpPye_uafn_stream_get_aggregate_host_state();
bool wrpPye_bltp_stream_is_not_valid(std::string& message);
int wrpPye_uafn_stream_invalidate() noexcept;

// "O&" converter of every stream parameter: kind 0 with a .NET handle (null for None), or kind 2
// with a Python binary file object that .NET works through the raw I/O callbacks.
int wrpPye_conv_py_to_clr_stream(PyObject* object, VariantArg* out) noexcept;

}  // namespace orvane

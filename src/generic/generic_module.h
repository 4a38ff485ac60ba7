// The start-up of orvane.email._lumvic._generic, which the package start-up runs after _interop.
#pragma once

#include <Python.h>

namespace orvane {

// Creates the module with its types readied, marked and added; new reference, or NULL with an
// ImportError set.
PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers() noexcept;

}  // namespace orvane

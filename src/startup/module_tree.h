// Creation of the module objects of the tree.
#pragma once

#include <Python.h>

namespace orvane {

// The root module "orvane.email" with its descriptor types; new reference or NULL with an ImportError set.
PyObject* create_root_module() noexcept;
// "orvane.email._lumvic._generic"; new reference or NULL with an ImportError set.
PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers() noexcept;  // defined by the generic wrappers

}  // namespace orvane

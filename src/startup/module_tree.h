// Creation of the module objects of the tree.
#pragma once

#include <Python.h>

namespace orvane {

// The root module "orvane.email" with its descriptor types; new reference or NULL with an ImportError set.
PyObject* create_root_module() noexcept;
// "orvane.email._lumvic._generic"; new reference or NULL with an ImportError set.
PyObject* wrpPygn_mlit_FFFFFFFF_generic_wrappers() noexcept;  // defined by the generic wrappers
// Creates "orvane.email._lumvic" with "_interop" and "_generic" and adds it to parent; the package
// (borrowed: the parent owns it) or NULL with an ImportError set. Defined by the interop module.
PyObject* wrpPye_mlit_FFFFFFFF_common_wrappers(PyObject* parent) noexcept;

}  // namespace orvane

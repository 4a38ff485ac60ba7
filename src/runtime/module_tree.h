// Creation of the module objects of the tree.
#pragma once

#include <Python.h>

namespace orvane {

// The root module "orvane.email" with its descriptor types; new reference or NULL with an ImportError set.
PyObject* create_root_module() noexcept;
// "orvane.email._lumvic" with "_interop" and "_generic", added to root; 0, or -1 with an ImportError set.
int add_lumvic_package(PyObject* root) noexcept;

}  // namespace orvane

// The module objects of the tree; bound types join them as their modules are registered.
#include "startup/module_tree.h"

#include "startup/startup.h"

namespace orvane {

// The start-up of every bound module, generated from the binding description.
#define ORVANE_MODULE(tag, name) PyObject* wrpPy_mlit_##tag##_##name() noexcept;
#include "modules.inc"
#undef ORVANE_MODULE

PyObject* create_root_module() noexcept { return wrpPy_mlit_B48B5666_email(); }

}  // namespace orvane

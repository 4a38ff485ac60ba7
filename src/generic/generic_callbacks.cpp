// The generic callback table that start-up hands to .NET: 53 groups in the order of the generated
// catalogue tables, which the interop assembly indexes by position.
#include "interop/callback_tables.h"
#include "generic/pygn_engine.h"

namespace orvane {

const void* get_all_pygn_generic_callbacks() noexcept { return m_all_py_generic_callbacks; }

}  // namespace orvane

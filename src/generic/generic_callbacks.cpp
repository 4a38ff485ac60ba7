// The generic callback table: one group a position, in the order the interop assembly indexes.
#include "../runtime/callback_tables.h"

namespace orvane {

namespace {

constexpr int kGenericGroups = 53;

// A group stays null until the generic wrappers of its element type are bound.
const void* const m_all_py_generic_callbacks[kGenericGroups] = {};

}  // namespace

const void* get_all_pygn_generic_callbacks() noexcept { return m_all_py_generic_callbacks; }

}  // namespace orvane

// The tables of callbacks that .NET indexes by position.
#pragma once

namespace orvane {

// Nine sub-tables: read, write, buffer, type, iterator, ucol, olist, oseq, raw I/O.
const void* get_all_py_wrapper_callbacks() noexcept;
// None, add a reference, release a reference.
const void* get_py_obj_api_callbacks() noexcept;
// The generic callback groups.
const void* get_all_pygn_generic_callbacks() noexcept;

}  // namespace orvane

// The static callback table and the object interface. Positions are a contract with the interop
// assembly; an entry that is still null is a callback whose value kind is not bound yet.
#include "callback_tables.h"

#include "result_wrapping.h"
#include "value_records.h"

namespace orvane {

namespace {

using entry = const void*;

const entry m_py_read_callbacks[11] = {};
const entry m_py_write_callbacks[14] = {
    reinterpret_cast<entry>(&fn_write_py_tpo),
};
const entry m_py_buffer_callbacks[4] = {};
const entry m_py_tpo_api_callbacks[1] = {
    reinterpret_cast<entry>(&fn_try_write_py_tpo),
};
const entry m_py_iter_callbacks[1] = {};
const entry m_py_ucol_callbacks[11] = {};
const entry m_py_olist_callbacks[11] = {};
const entry m_py_oseq_callbacks[3] = {};
const entry m_py_rawio_callbacks[12] = {};

const entry m_all_py_wrapper_callbacks[9] = {
    m_py_read_callbacks, m_py_write_callbacks, m_py_buffer_callbacks,
    m_py_tpo_api_callbacks, m_py_iter_callbacks, m_py_ucol_callbacks,
    m_py_olist_callbacks, m_py_oseq_callbacks, m_py_rawio_callbacks,
};

const entry m_py_obj_api_callbacks[3] = {
    reinterpret_cast<entry>(&fn_get_py_none),
    reinterpret_cast<entry>(&fn_xinc_ref),
    reinterpret_cast<entry>(&fn_xdec_ref),
};

}  // namespace

const void* get_all_py_wrapper_callbacks() noexcept { return m_all_py_wrapper_callbacks; }

const void* get_py_obj_api_callbacks() noexcept { return m_py_obj_api_callbacks; }

}  // namespace orvane

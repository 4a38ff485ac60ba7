// The static callback table and the object interface. Positions are a contract with the interop
// assembly; an entry that is still null is a callback whose value kind is not bound yet.
#include "interop/callback_tables.h"

#include "runtime/callback_guard.h"
#include "runtime/collection_callbacks.h"

#include "runtime/datetime_conv.h"
#include "runtime/decimal_conv.h"
#include "runtime/error_bridge.h"
#include "runtime/rawio_callbacks.h"
#include "interop/interop_wrappers.h"
#include "runtime/result_wrapping.h"
#include "runtime/scalar_conv.h"
#include "runtime/value_records.h"
#include "startup/interop_services.h"

namespace orvane {

namespace {

using entry = const void*;

// The entry of callback F as .NET sees it: through the guard that parks an ended thread.
template <auto F>
entry fn() {
    return reinterpret_cast<entry>(&Parked<F>::call);
}

// In the order of the variant kinds 3 and 5 to 14; bytes-like values go through the buffer table.
const entry m_py_read_callbacks[11] = {
    fn<&fn_read_py_string>(),        fn<&fn_read_py_bool>(),         fn<&fn_read_py_vers_long>(),
    fn<&fn_read_py_double>(),        fn<&fn_read_py_decimal>(),      fn<&fn_read_py_decimal_tuple>(),
    fn<&fn_read_py_vers_datetime>(), fn<&fn_read_py_vers_date>(),    fn<&fn_read_py_vers_time>(),
    fn<&fn_read_py_datetimedelta>(), fn<&fn_read_py_guid>(),
};
// Entry 0 wraps a handle as its run-time wrapper type.
const entry m_py_write_callbacks[14] = {
    fn<&fn_write_py_tpo>(),
    fn<&fn_write_py_bool>(),
    fn<&fn_write_py_long>(),
    fn<&fn_write_py_ulong>(),
    fn<&fn_write_py_longlong>(),
    fn<&fn_write_py_ulonglong>(),
    fn<&fn_write_py_double>(),
    fn<&fn_write_py_decimal>(),
    fn<&fn_write_py_date_time>(),
    fn<&fn_write_py_date_time_offset>(),
    fn<&fn_write_py_datetimedelta>(),
    fn<&fn_write_py_timezone>(),
    fn<&fn_write_py_guid>(),
    fn<&fn_write_py_char>(),
};
const entry m_py_buffer_callbacks[4] = {
    fn<&fn_get_sizeof_py_byffer>(),
    fn<&fn_create_py_byffer>(),
    fn<&fn_read_py_buffer_view>(),
    fn<&fn_release_py_buffer>(),
};
const entry m_py_tpo_api_callbacks[1] = {
    fn<&fn_try_write_py_tpo>(),
};
const entry m_py_iter_callbacks[1] = {
    fn<&fn_clbk_iter_next>(),
};
const entry m_py_ucol_callbacks[11] = {
    fn<&fn_clbk_ucol_list_length>(),      fn<&fn_clbk_ucol_list_longlength>(),     fn<&fn_clbk_ucol_remove_at>(),
    fn<&fn_clbk_ucol_clear>(),            fn<&fn_clbk_ucol_sequence_length>(),     fn<&fn_clbk_ucol_sequence_longlength>(),
    fn<&fn_clbk_ucol_get_enumerator>(),   fn<&fn_clbk_ucol_object_length>(),       fn<&fn_clbk_ucol_create_fast_list>(),
    fn<&fn_clbk_ucol_create_fast_longlist>(), fn<&fn_clbk_ucol_get_unicode_bytes>(),
};
// Entries 8 to 10 wrap a .NET handle as the interop list, array-list and array wrappers.
const entry m_py_olist_callbacks[11] = {
    fn<&fn_clbk_olist_get_item>(), fn<&fn_clbk_olist_set_item>(), fn<&fn_clbk_olist_add>(),
    fn<&fn_clbk_olist_insert>(),   fn<&fn_clbk_olist_remove>(),   fn<&fn_clbk_olist_contains>(),
    fn<&fn_clbk_olist_index_of>(), fn<&fn_clbk_olist_set_fast_item>(),
    fn<&fn_clbk_olist_write_clr_ilist>(), fn<&fn_clbk_olist_write_clr_arrlist>(), fn<&fn_clbk_olist_write_clr_array>(),
};
const entry m_py_oseq_callbacks[3] = {
    fn<&fn_clbk_oseq_get_item>(),
    fn<&fn_clbk_oseq_contains>(),
    fn<&fn_clbk_oseq_index_of>(),
};
const entry m_py_rawio_callbacks[13] = {
    fn<&fn_clbk_rawio_write>(),    fn<&fn_clbk_rawio_write_byte>(), fn<&fn_clbk_rawio_read>(),
    fn<&fn_clbk_rawio_readbyte>(), fn<&fn_clbk_rawio_seek>(),       fn<&fn_clbk_rawio_flush>(),
    fn<&fn_clbk_rawio_close>(),    fn<&fn_clbk_rawio_readable>(),   fn<&fn_clbk_rawio_writable>(),
    fn<&fn_clbk_rawio_seekable>(), fn<&fn_clbk_rawio_tell>(),       fn<&fn_clbk_rawio_length>(),
    fn<&fn_clbk_rawio_refuse_write>(),
};

const entry m_all_py_wrapper_callbacks[9] = {
    m_py_read_callbacks, m_py_write_callbacks, m_py_buffer_callbacks,
    m_py_tpo_api_callbacks, m_py_iter_callbacks, m_py_ucol_callbacks,
    m_py_olist_callbacks, m_py_oseq_callbacks, m_py_rawio_callbacks,
};

const entry m_py_obj_api_callbacks[3] = {
    fn<&fn_get_py_none>(),
    fn<&fn_xinc_ref>(),
    fn<&fn_xdec_ref>(),
};

}  // namespace

const void* get_all_py_wrapper_callbacks() noexcept { return m_all_py_wrapper_callbacks; }

const void* get_py_obj_api_callbacks() noexcept { return m_py_obj_api_callbacks; }

// ---- hand-over -------------------------------------------------------------------------------

namespace {

// A callback as handed to .NET: behind the guard that parks an ended thread.
template <auto F>
void* parked() {
    return reinterpret_cast<void*>(&Parked<F>::call);
}

}  // namespace

void hand_over_callbacks(const ExchangeHost& exchange) noexcept {
    exchange.set_exception_callback(parked<&on_clr_exception>());
    exchange.set_catch_and_clear_error_callback(parked<&fn_catch_and_clear_py_error>());
    exchange.set_u16_bytes_builder_callback(parked<&fn_create_u16_buffer>());
    exchange.set_py_str_builder_callback(parked<&fn_conv_clr_string_to_py_string>());
    exchange.set_py_unraisable_str_builder(parked<&fn_conv_clr_string_to_py_unraisable>());
    exchange.set_py_obj_api_callbacks(get_py_obj_api_callbacks());
    exchange.set_py_static_callbacks(get_all_py_wrapper_callbacks());
    exchange.set_py_generic_callbacks(get_all_pygn_generic_callbacks());
    exchange.set_py_bytes_builder_callback(parked<&fn_conv_clr_bytes_to_py_bytes>());
}

}  // namespace orvane

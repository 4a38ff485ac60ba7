// What every interop wrapper type shares: its validity record over its host and the hosts it
// relies on, the built-in operations, and the fields of its type object.
#include <initializer_list>

#include "startup/startup.h"
#include "interop/interop_hosts.h"
#include "interop/interop_wrappers.h"
#include "runtime/result_wrapping.h"
#include "interop/stream_wrapper.h"

namespace orvane {

// ---- validity ----------------------------------------------------------------------------------

namespace {

bool host_is_not_valid(const HostClass& host, std::string& message) {
    if (host.is_not_valid()) message = host.error_msg();
    return host.is_not_valid();
}

PyHostState aggregate(const HostClass& own, std::initializer_list<is_not_valid_fn> refs) {
    PyHostState state;
    build_host_state(state, own, refs.begin(), static_cast<int>(refs.size()));
    return state;
}

}  // namespace

bool wrpPye_bltp_idisposable_is_not_valid(std::string& message) {
    return host_is_not_valid(PyHost_ph_Disposable::get_instance(), message);
}
bool wrpPye_bltp_iter_is_not_valid(std::string& message) {
    return host_is_not_valid(PyHost_ph_Iter::get_instance(), message);
}
bool wrpPye_bltp_iterable_is_not_valid(std::string& message) {
    return host_is_not_valid(PyHost_ph_Iterable::get_instance(), message);
}
bool wrpPye_bltp_icollection_is_not_valid(std::string& message) {
    return host_is_not_valid(PyHost_ph_ICol::get_instance(), message);
}
bool wrpPye_bltp_ilist_is_not_valid(std::string& message) {
    return host_is_not_valid(PyHost_ph_IList::get_instance(), message);
}
bool wrpPye_bltp_array_is_not_valid(std::string& message) {
    return state_is_not_valid(wrpPye_aufn_array_get_aggregate_host_state(), message);
}
bool wrpPye_bltp_arrlist_is_not_valid(std::string& message) {
    return state_is_not_valid(wrpPye_uafn_arrlist_get_aggregate_host_state(), message);
}
bool wrpPye_bltp_colbase_is_not_valid(std::string& message) {
    return state_is_not_valid(wrpPye_uafn_colbase_get_aggregate_host_state(), message);
}
bool wrpPye_bltp_rocolbase_is_not_valid(std::string& message) {
    return state_is_not_valid(wrpPye_uafn_rocolbase_get_aggregate_host_state(), message);
}
bool wrpPye_bltp_stream_is_not_valid(std::string& message) {
    return state_is_not_valid(wrpPye_uafn_stream_get_aggregate_host_state(), message);
}

// Each record is computed on its first use, from the hosts' states at that moment.
#define ORVANE_AGGREGATE(fn, Host, ...)                                                  \
    const PyHostState& fn() {                                                            \
        static const PyHostState state = aggregate(Host::get_instance(), {__VA_ARGS__}); \
        return state;                                                                    \
    }

ORVANE_AGGREGATE(wrpPye_uafn_idisposable_get_aggregate_host_state, PyHost_ph_Disposable)
ORVANE_AGGREGATE(wrpPye_uafn_iter_get_aggregate_host_state, PyHost_ph_Iter)
ORVANE_AGGREGATE(wrpPye_uafn_iterable_get_aggregate_host_state, PyHost_ph_Iterable)
ORVANE_AGGREGATE(wrpPye_uafn_icol_get_aggregate_host_state, PyHost_ph_ICol, wrpPye_bltp_iterable_is_not_valid)
ORVANE_AGGREGATE(wrpPye_uafn_ilist_get_aggregate_host_state, PyHost_ph_IList, wrpPye_bltp_icollection_is_not_valid,
                 wrpPye_bltp_iterable_is_not_valid)
ORVANE_AGGREGATE(wrpPye_aufn_array_get_aggregate_host_state, PyHost_ph_Array, wrpPye_bltp_iterable_is_not_valid)
ORVANE_AGGREGATE(wrpPye_uafn_arrlist_get_aggregate_host_state, PyHost_ph_ArrList, wrpPye_bltp_iterable_is_not_valid)
ORVANE_AGGREGATE(wrpPye_uafn_colbase_get_aggregate_host_state, PyHost_ph_ColBase, wrpPye_bltp_ilist_is_not_valid,
                 wrpPye_bltp_icollection_is_not_valid, wrpPye_bltp_iterable_is_not_valid)
ORVANE_AGGREGATE(wrpPye_uafn_rocolbase_get_aggregate_host_state, PyHost_ph_RoColBase,
                 wrpPye_bltp_icollection_is_not_valid, wrpPye_bltp_iterable_is_not_valid)
// The stream host alone: __exit__ disposes through the object service, not the disposable host.
ORVANE_AGGREGATE(wrpPye_uafn_stream_get_aggregate_host_state, PyHost_ph_Stream)

#undef ORVANE_AGGREGATE

int wrpPye_uafn_idisposable_invalidate() noexcept {
    return raise_if_not_valid(wrpPye_uafn_idisposable_get_aggregate_host_state);
}
int wrpPye_uafn_iter_invalidate() noexcept { return raise_if_not_valid(wrpPye_uafn_iter_get_aggregate_host_state); }
int wrpPye_uafn_iterable_invalidate() noexcept {
    return raise_if_not_valid(wrpPye_uafn_iterable_get_aggregate_host_state);
}
int wrpPye_uafn_icol_invalidate() noexcept { return raise_if_not_valid(wrpPye_uafn_icol_get_aggregate_host_state); }
int wrpPye_uafn_ilist_invalidate() noexcept { return raise_if_not_valid(wrpPye_uafn_ilist_get_aggregate_host_state); }
int wrpPye_uafn_array_invalidate() noexcept { return raise_if_not_valid(wrpPye_aufn_array_get_aggregate_host_state); }
int wrpPye_uafn_arrlist_invalidate() noexcept {
    return raise_if_not_valid(wrpPye_uafn_arrlist_get_aggregate_host_state);
}
int wrpPye_uafn_colbase_invalidate() noexcept {
    return raise_if_not_valid(wrpPye_uafn_colbase_get_aggregate_host_state);
}
int wrpPye_uafn_rocolbase_invalidate() noexcept {
    return raise_if_not_valid(wrpPye_uafn_rocolbase_get_aggregate_host_state);
}
int wrpPye_uafn_stream_invalidate() noexcept { return raise_if_not_valid(wrpPye_uafn_stream_get_aggregate_host_state); }

// ---- built-ins ---------------------------------------------------------------------------------

namespace {

// A handle .NET handed over with a failure is released, not leaked.
PyObject* fail_releasing(void* handle) noexcept {
    if (handle) ExchangeHost::get_instance().free_instance(handle);
    return nullptr;
}

}  // namespace

PyObject* interop_builtin_type_of(const InteropBuiltins& b) noexcept {
    if (b.invalidate()) return nullptr;
    void* type = nullptr;
    if (!b.type_of(&type) && PyErr_Occurred()) return fail_releasing(type);
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

PyObject* interop_builtin_cast(const InteropBuiltins& b, PyObject* value, bool as) noexcept {
    if (b.invalidate()) return nullptr;
    VariantArg arg = {};
    if (!fn_conv_py_obj_to_clr_gen_handle(value, &arg)) return PyShCastOpResult_New(0, nullptr);
    void* out = nullptr;
    int32_t code = (as ? b.cast_as : b.cast_to)(&arg, &out);
    if (PyErr_Occurred()) return fail_releasing(out);
    if (code == 0) return PyShCastOpResult_New(0, nullptr);
    PyObject* wrapper = fn_conv_clr_clsobj_to_py_clsobj(out, b.type);
    if (!wrapper) return PyErr_Occurred() ? nullptr : PyShCastOpResult_New(code, nullptr);
    PyObject* result = PyShCastOpResult_New(code, wrapper);  // takes its own reference
    Py_DECREF(wrapper);
    return result;
}

PyObject* interop_builtin_cast_from(PyObject*, PyObject*) noexcept { return PyShCastOpResult_New(0, nullptr); }

PyObject* interop_builtin_is_assignable(const InteropBuiltins& b, PyObject* value) noexcept {
    if (b.invalidate()) return nullptr;
    VariantArg arg = {};
    if (!fn_conv_py_obj_to_clr_gen_not_null_handle(value, &arg)) Py_RETURN_FALSE;
    int32_t r = b.is_assignable_handle ? b.is_assignable_handle(arg.value) : b.is_assignable_value(&arg);
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(r != 0);
}

PyObject* interop_builtin_reinterpret_obj(const InteropBuiltins& b, PyObject* object) noexcept {
    if (!b.reinterpret_obj)
        return PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'", Py_TYPE(object)->tp_name,
                            b.type->tp_name);
    if (b.invalidate()) return nullptr;
    void* handle = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_359C4ED8_Object(object, &handle))
        return PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                            Py_TYPE(object)->tp_name);
    void* out = nullptr;
    b.reinterpret_obj(handle, &out);
    if (PyErr_Occurred()) return fail_releasing(out);
    return fn_conv_clr_clsobj_to_py_clsobj(out, b.type);
}

// ---- type objects --------------------------------------------------------------------------------

PyTypeObject interop_wrapper_type(const char* name, newfunc tp_new) noexcept {
    PyTypeObject t = {PyVarObject_HEAD_INIT(nullptr, 0)};
    t.tp_name = name;
    t.tp_basicsize = sizeof(PyClrObject);
    t.tp_dealloc = wrapClrObject_tp_dealloc;
    t.tp_hash = wrapClrObject_hash;
    t.tp_richcompare = wrapClrObject_tp_richcompare;
    t.tp_flags = Py_TPFLAGS_DEFAULT;
    t.tp_init = wrapClrObject_tp_init_fault;
    t.tp_new = tp_new;
    return t;
}

}  // namespace orvane

// The one getter of every catalogue row (rows.h).
#include "engine/rows.h"

#include "engine/call_frame.h"

namespace orvane {
namespace engine {

using namespace detail;

PyObject* row_get(PyObject*, void* closure) noexcept {
    const RowSpec& row = *static_cast<const RowSpec*>(closure);
    const RowTable& table = *row.table;
    if (raise_if_unusable(*table.owner)) return nullptr;
    const HostClass& host = host_of(*table.owner);
    const uint16_t index = static_cast<uint16_t>(table.first + row.index);
    const RowResult& result = table.results[row.result];
    union {
        int64_t i64;
        void* handle;
        uint8_t bytes[16];
    } out;
    std::fill(std::begin(out.bytes), std::end(out.bytes), uint8_t{0});
    int32_t status = host.fn<int32_t (*)(void*)>(index)(&out);
    if (PyErr_Occurred()) {
        // A handle written before .NET failed is not handed on.
        if (result.kind == RowKind::Class && out.handle) ExchangeHost::get_instance().free_instance(out.handle);
        return nullptr;
    }
    if (delegate_failed(host, index, status)) return nullptr;
    switch (result.kind) {
        case RowKind::Int64:
            return PyLong_FromLongLong(out.i64);
        case RowKind::Guid:
            return fn_conv_clr_guid_to_py_uuid(out.bytes);
        case RowKind::Class:
            return conv_clr_to_py_class(*result.target, out.handle);
    }
    PyErr_SetString(PyExc_SystemError, "unknown row kind");
    return nullptr;
}

}  // namespace engine
}  // namespace orvane

// The classes of Python's standard modules that the converters test values against and make
// them from, each imported once.
#include "runtime/std_types.h"

#include <cstddef>

#include "startup/startup.h"

namespace orvane {

PyObject* fn_get_py_std_type(PyStdType type) noexcept {
    struct Entry {
        const char* module;
        PyObject* const* name;
    };
    static const Entry kEntries[] = {  // in the order of PyStdType
        {"uuid", &PyWrpIdTypeName_Uuid},           {"decimal", &PyWrpIdTypeName_Decimal},
        {"decimal", &PyWrpIdTypeName_DecimalTuple}, {"pathlib", &PyWrpIdTypeName_PurePath},
        {"datetime", &PyWrpIdTypeName_DateTime},   {"datetime", &PyWrpIdTypeName_TimeZone},
    };
    constexpr size_t kCount = sizeof(kEntries) / sizeof(kEntries[0]);
    static_assert(kCount == static_cast<size_t>(PyStdType::timezone) + 1, "one entry per type");
    // Kept from the first successful look-up: an import per conversion would cost allocations.
    static PyObject* cache[kCount] = {};
    size_t i = static_cast<size_t>(type);
    if (!cache[i]) cache[i] = PyShImport_ImportType(kEntries[i].module, *kEntries[i].name);
    return cache[i];
}

int fn_is_py_std_instance(PyObject* o, PyStdType type) noexcept {
    PyObject* cls = fn_get_py_std_type(type);
    return cls ? PyObject_IsInstance(o, cls) : -1;
}

}  // namespace orvane

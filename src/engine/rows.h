// The compact row form of catalogue classes: many read-only constants of one type, each a row
// index into one table, all read by one getter (rows.cpp). The generator writes the tables.
#pragma once

#include <Python.h>

#include <cstdint>

#include "engine/tables.h"

namespace orvane {
namespace engine {

// How a row's value comes back: the delegate reports a status and writes one out slot.
enum class RowKind : uint8_t {
    Int64,  // 64-bit signed integer -> int
    Guid,   // 16 bytes in .NET order -> uuid.UUID
    Class,  // a handle -> a new wrapper of the target class (None for a null handle)
};

struct RowResult {
    RowKind kind;
    const TypeSpec* target;  // the class of a Class row, else null
};

// One type's rows: they sit in its host's delegate table from `first` on, in row order.
struct RowTable {
    const TypeSpec* owner;      // the type whose host binds the row delegates
    uint16_t first;             // delegate index of row 0
    const RowResult* results;   // the distinct result kinds
};

// One row: the closure of its PyGetSetDef.
struct RowSpec {
    const RowTable* table;
    uint16_t index;   // the row's number, from 0
    uint8_t result;   // index into table->results
};

// The getter of every row: the type's validity check, the row's delegate (status, out slot), the
// pending-error test, then the conversion of the result kind. A status of 0 without an error is
// SystemError, never a value read from an empty slot.
PyObject* row_get(PyObject* self, void* closure) noexcept;

}  // namespace engine
}  // namespace orvane

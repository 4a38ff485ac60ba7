// The contract between the binding generator and the engine: the records the generator writes
// about every bound type, enumeration and module (as constant tables, with named fields), and
// nothing else. The functions that serve them are declared in binding.h and module_start.h.
#pragma once

#include <Python.h>

#include <cstdint>

#include "runtime/host_class.h"
#include "runtime/value_records.h"

namespace orvane {
namespace engine {

struct TypeSpec;
struct EnumSpec;

// How a parameter is parsed, kept for the call and handed to the delegate.
enum class Arg : uint8_t {
    String,          // PyStringArg*
    Path,            // PyEphStrArg* (str, bytes or a path)
    Bytes,           // PyBytesArg*
    Bool,            // uint8
    Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64,
    Float32, Float64,
    Char,            // uint16
    Guid,            // pointer to 16 bytes
    Version,         // PySysVersionArg*
    Decimal,         // pointer to four 32-bit words
    DateTime,        // 64-bit ticks and kind
    DateTimeOffset,  // pointer to two 64-bit words
    TimeSpan,        // 64-bit ticks
    Object,          // VariantArg*
    Class,           // handle (target: TypeSpec)
    Interface,       // VariantArg* (target: TypeSpec)
    Enum,            // the value at the enumeration's width (target: EnumSpec)
    Converter,       // VariantArg* through an "O&" converter of another unit (target: converter)
    ByRef,           // a list carrying the value in and out: the input, then where .NET writes the out value
                     // (target: ByRefSpec)
    AnyEnum,         // handle of a value of any .NET enumeration, made by the reflection sibling's Enum
                     // converter into a PyInterimArgBuilder whose temporary lives until the call returns
};

// How a delegate's result comes back and becomes a Python value.
enum class Ret : uint8_t {
    Void,
    Bool, Int8, UInt8, Int16, UInt16, Int32, UInt32, Int64, UInt64, Float32, Float64,
    Char,
    Object,          // a new Python reference built by .NET
    DateTime,        // out: two 64-bit words
    DateTimeOffset,  // out: two 64-bit words
    TimeSpan,        // 64-bit ticks
    Guid,            // out: 16 bytes
    Decimal,         // out: four 32-bit words
    Version,         // out: PySysVersionArg
    Class,           // handle (target: TypeSpec)
    Interface,       // out: PyObjectOutArg (target: TypeSpec)
    Enum,            // the value at the enumeration's width (target: EnumSpec)
    Collection,      // handle wrapped as the generic wrapper type (target: PyTypeObject)
    Abstract,        // out: PyCollectionArg, wrapped as its run-time or declared type (target: PyTypeObject)
    GenericInterface,  // out: PyCollectionArg of a generic interface result (target: its wrapper type)
    BaseTyped,       // out: PyCollectionArg of a base-typed result (target: the declared wrapper type)
};

// The native value of one argument or result, as a call shim reads or writes it.
union NativeValue {
    void* p;
    uint8_t u8;
    int8_t i8;
    int16_t i16;
    uint16_t u16;
    int32_t i32;
    uint32_t u32;
    int64_t i64;
    uint64_t u64;
    float f32;
    double f64;
};

// Calls fn with args and stores its result; one shim per native signature shape (gen/shims.h).
using CallShim = void (*)(void* fn, const NativeValue* args, NativeValue* result);

constexpr uint16_t kNone = 0xffff;  // no delegate

// One parameter of an overload or the value of an accessor's setter.
struct ParamSpec {
    Arg kind;            // how the value converts and crosses
    const void* target;  // TypeSpec (Class, Interface), EnumSpec (Enum) or the converter (Converter); else null
    bool nullable = false;  // a value kind that may be absent: None crosses as has-value 0 before a zero value
};

// A by-reference parameter: how the list's first item converts, and how the out value comes back.
struct ByRefSpec {
    ParamSpec element;       // the input value's kind (String, Bool, integers, DateTime, Class)
    Ret out;                 // the out value's kind (Object, Bool, integers, DateTime, Class)
    const void* out_target;  // as OverloadSpec::result_target
    bool pinned = false;     // a class value: the address of a one-handle pin slot follows the out room;
                             // .NET leaves there the handle the binding frees when the call fails
};

// How the classes of an overload's arguments rule it out, made from the kinds table once, on the
// first call of its group: bit 8 * position + value class (positions below 8).
struct OverloadSignature {
    uint64_t misfit = 0;  // the class is refused there
    uint64_t stop = 0;    // only converting tells: later positions are not judged
    uint8_t state = 0;    // 0 not made yet, 1 made, 2 not expressible (the kinds' own tests judge)
};

// Where an overload group's search starts for the argument classes it saw last (the engine's, made
// on use): the overloads before that one are passed over by their count, availability and signature,
// which the classes alone decide.
struct GroupMemo {
    uint64_t bits[4] = {};  // the arguments' class bits; 0 is no entry
    uint8_t first[4] = {};  // the overload the search starts at
};

// One overload of a method or constructor.
struct OverloadSpec {
    uint16_t delegate;            // index in the host's delegate table
    CallShim shim;                // calls the delegate with the native values; null when unavailable
    const char* format;           // "O&" per parameter, for the argument parser
    const char* const* keywords;  // the parameters' Python names, null-terminated
    const ParamSpec* params;      // count entries
    uint8_t count;                // number of parameters (at most 16)
    Ret result;                   // how the result becomes a Python value
    const void* result_target;    // TypeSpec, EnumSpec or PyTypeObject, by result kind
    bool is_static;               // no object handle goes first
    const char* unavailable;      // why this overload cannot be called yet; null when it can
    bool nullable_result = false;  // a 32-bit has-value out flag goes before the result's out pointer; 0 gives None
    mutable OverloadSignature signature{};  // the engine's, made on first use
};

// One overload attempt of a base class's group, shared with derived classes (wrpPy_htgn_*): the
// result; NULL with *error holding the parse error's value when the arguments do not fit; NULL with
// the error pending when the call failed or parsing failed for another reason.
using SharedAttempt = PyObject* (*)(PyObject* self, PyObject* args, PyObject* kwargs, PyObject** error) noexcept;

// A method: one overload, an overload group, or one half (static or instance) of a mixed method.
struct MethodSpec {
    const char* name;                          // Python name, for messages
    const OverloadSpec* overloads;             // tried in order
    uint8_t count;                             // number of overloads
    const SharedAttempt* inherited = nullptr;  // a derived group's base attempts, tried after its own
    uint8_t inherited_count = 0;               // number of inherited attempts
    mutable GroupMemo memo{};
};

// A property (read on an instance) or a static property or constant (read through a field
// descriptor, written by "set_<name>"). The PyGetSetDef's closure points at it.
struct AccessorSpec {
    const TypeSpec* owner;      // the type whose host binds the delegates
    const char* name;           // Python name, for messages
    bool is_static;             // no object handle goes first
    uint16_t getter;            // delegate index of get_/getsa_
    uint16_t setter;            // delegate index of set_/setsa_, kNone for read-only
    CallShim get_shim;          // (handle?, out?) -> value
    CallShim set_shim;          // (handle?, value) -> void; null for read-only
    ParamSpec value;            // how a value is set
    Ret result;                 // how a value is read
    const void* result_target;  // as OverloadSpec::result_target
    const char* unavailable;    // why it cannot be used yet (NotImplementedError); null when it can
    bool nullable_result = false;  // as OverloadSpec::nullable_result
};

// The indexer: "btp_SqGetItem" (handle, index, out item) -> status and, when writable,
// "btp_SqSetItem". With slices, subscription takes index-like keys and slices, and a slice reads its
// items through "btp_SqGetItemNoCheck" (handle, index) -> item.
struct IndexerSpec {
    uint16_t getter;       // delegate index
    uint16_t setter;       // delegate index, kNone for read-only
    bool wide;             // a 64-bit index
    const TypeSpec* item;  // the item class; null: the item is a Python object that .NET builds
    uint16_t nocheck = kNone;  // delegate index of "btp_SqGetItemNoCheck"; kNone without slices
};

enum class Kind : uint8_t { Class, Interface, Static };

// Indices of the built-in delegates in the host's table (kNone where the kind has none).
struct BuiltinSlots {
    uint16_t type_of, cast_to, cast_from, reinterpret_obj, cast_as, is_assignable;
};

// A bound class, interface or static class.
struct TypeSpec {
    const char* name;                  // Python name
    const char16_t* dotnet;            // registry key: the .NET full name
    Kind kind;                         // class, interface or static class
    PyTypeObject* type;                // its type object
    const HostClassSpec* host;         // interop type and delegate names
    void** slots;                      // host's delegate slots (filled when the host binds)
    HostClass* (*host_instance)();     // the singleton, bound on first use
    PyHostState* (*state)();           // the validity record, built on first use
    const TypeSpec* base;              // the bound base class, or null (the type object names it too)
    const OverloadSpec* constructors;  // the constructors as one overload group
    uint8_t constructor_count;         // number of constructors
    BuiltinSlots builtins;             // where the built-in delegates sit
    mutable GroupMemo constructor_memo{};
};

// The width at which an enumeration's values cross to and from .NET.
enum class EnumWidth : uint8_t { UInt8, Int32, Int64 };

// A bound enumeration.
struct EnumSpec {
    const char* name;                 // Python class name, also in messages
    const char* tp_name;              // module and class name
    bool flag;                        // IntFlag, else IntEnum
    EnumWidth width;                  // the width of every value that crosses
    const char* const* member_names;  // in .NET order
    const int64_t* member_values;     // in .NET order, each within the width
    uint16_t count;                   // number of members
    PyObject** type;                  // the class, once built
    PyObject** value_map;             // its value-to-member dictionary, for results
    HostClass* (*host_instance)();    // the singleton, bound on first use
    PyHostState* (*state)();          // the validity record, built on first use
};

// The delegates of an enumeration's host, in binding order.
enum EnumDelegate : uint16_t { kEnumTypeOf, kEnumCastTo, kEnumReInterpretObj, kEnumAsUniEnum, kEnumCastAs,
                               kEnumIsAssignable, kEnumGetType };

// A mixed method: the descriptor's static and instance records under one name.
struct MixedSpec {
    PyMethodDef* static_def;    // read through the class
    PyMethodDef* instance_def;  // bound to an instance
};

// ---- modules --------------------------------------------------------------------------------

struct ModuleEnum {
    const char* name;     // the module attribute
    PyObject* (*build)();  // wrpPy_eypi_<TAG>_<Enum>
};

struct ModuleType {
    const TypeSpec* desc;              // the type
    const char* name;                  // the attribute of the module (or of the outer type)
    PyTypeObject* outer;               // a nested type is an attribute of its outer type; else null
    PyTypeObject* const* interfaces;   // "_additional_interfaces" and "_implicit_interfaces"
    int interface_count;               // number of interfaces; no marks when 0
    int (*populate)();                 // static members and mixed methods, or null
};

struct ModuleChild {
    const char* name;      // the attribute: the last segment of its name
    PyObject* (*start)();  // wrpPy_mlit_<TAG>_<module>
};

struct ModuleSpec {
    PyModuleDef* def;               // the module's definition
    bool root;                      // the root also carries the two descriptor types
    const ModuleChild* children;    // created in this order, each building its own subtree
    int child_count;                // number of children
    const ModuleEnum* enums;        // built and added in this order
    int enum_count;                 // number of enumerations
    const ModuleType* types;        // readied, registered and added in this order
    int type_count;                 // number of types
};

}  // namespace engine
}  // namespace orvane

// The binding engine: what the generator writes about each bound type (as constant tables) and
// the one set of functions that serves every type from those tables.
#pragma once

#include <Python.h>

#include <cstdint>

#include "../runtime/host_class.h"
#include "../runtime/value_records.h"

// Methods take the vector call form where CPython has it (3.7 and later): no tuple per call.
#if PY_VERSION_HEX >= 0x03070000
#define ORVANE_VECTORCALL 1
#define ORVANE_METHOD_PARAMS PyObject *const *args, Py_ssize_t nargs, PyObject *kwnames
#define ORVANE_METHOD_ARGS args, nargs, kwnames
#define ORVANE_METH_CALL (METH_FASTCALL | METH_KEYWORDS)
#else
#define ORVANE_VECTORCALL 0
#define ORVANE_METHOD_PARAMS PyObject *args, PyObject *kwargs
#define ORVANE_METHOD_ARGS args, kwargs
#define ORVANE_METH_CALL (METH_VARARGS | METH_KEYWORDS)
#endif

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
    Enum,            // int32 (target: EnumSpec)
    Converter,       // VariantArg* through an "O&" converter of another unit (target: converter)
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
    Enum,            // int32 (target: EnumSpec)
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

// Calls fn with args and stores its result; one shim per native signature shape.
using CallShim = void (*)(void* fn, const NativeValue* args, NativeValue* result);

struct ParamSpec {
    Arg kind;
    const void* target;  // TypeSpec, EnumSpec or converter, by kind
};

struct OverloadSpec {
    uint16_t delegate;        // index in the host's delegate table
    CallShim shim;
    const char* format;       // "O&" per parameter
    const char* const* keywords;
    const ParamSpec* params;
    uint8_t count;
    Ret result;
    const void* result_target;
    bool is_static;
    const char* unavailable;  // why this overload cannot be called yet; null when it can
};

// One overload attempt of a base class's group, shared with derived classes (wrpPy_htgn_*): the
// result; NULL with *error holding the parse error's value when the arguments do not fit; NULL with
// the error pending when the call failed or parsing failed for another reason.
using SharedAttempt = PyObject* (*)(PyObject* self, PyObject* args, PyObject* kwargs, PyObject** error) noexcept;

struct MethodSpec {
    const char* name;
    const OverloadSpec* overloads;
    uint8_t count;
    const SharedAttempt* inherited = nullptr;  // a derived group's base attempts, tried after its own
    uint8_t inherited_count = 0;
};

struct PropertySpec {
    const char* name;
    uint16_t getter;          // delegate index
    uint16_t setter;          // delegate index, kNone for read-only
    CallShim get_shim;
    CallShim set_shim;
    ParamSpec value;          // how a value is set
    Ret result;               // how a value is read
    const void* result_target;
};

// A static property or constant: read through a field descriptor, written by "set_<name>".
struct StaticSpec {
    const char* name;
    uint16_t getter;
    uint16_t setter;
    CallShim get_shim;
    CallShim set_shim;
    ParamSpec value;
    Ret result;
    const void* result_target;
};

// The indexer: "btp_SqGetItem" (handle, index, out handle) and, when writable, "btp_SqSetItem".
struct IndexerSpec {
    uint16_t getter;
    uint16_t setter;
    bool wide;                  // a 64-bit index
    const TypeSpec* item;
};

constexpr uint16_t kNone = 0xffff;

enum class Kind : uint8_t { Class, Interface, Static };

// Indices of the built-in delegates in the host's table (kNone where the kind has none).
struct BuiltinSlots {
    uint16_t type_of, cast_to, cast_from, reinterpret_obj, cast_as, is_assignable;
};

struct TypeSpec {
    const char* name;               // Python name
    const char16_t* dotnet;         // registry key
    Kind kind;
    PyTypeObject* type;
    const HostClassSpec* host;
    void** slots;                   // host's delegate slots (filled when the host binds)
    HostClass* (*host_instance)();  // the singleton, bound on first use
    PyHostState* (*state)();        // the validity record, built on first use
    const TypeSpec* base;
    const OverloadSpec* constructors;
    uint8_t constructor_count;
    BuiltinSlots builtins;
};

struct EnumSpec {
    const char* name;
    const char* tp_name;
    bool flag;                       // IntFlag, else IntEnum
    const char* const* member_names;
    const int32_t* member_values;
    uint16_t count;
    PyObject** type;                 // the class, once built
    PyObject** value_map;            // its value-to-member dictionary, for results
    HostClass* (*host_instance)();
    PyHostState* (*state)();
};

// The delegates of an enumeration's host, in binding order.
enum EnumDelegate : uint16_t { kEnumTypeOf, kEnumCastTo, kEnumReInterpretObj, kEnumAsUniEnum, kEnumCastAs,
                               kEnumIsAssignable, kEnumGetType };

// ---- the functions every bound type shares --------------------------------------------------

// Creation slot: the validity check, then an empty wrapper.
PyObject* tp_new(const TypeSpec& desc, PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept;
// Initialisation slot: the constructors as one overload group.
int tp_init(const TypeSpec& desc, PyObject* self, PyObject* args, PyObject* kwargs) noexcept;
// A method: a single overload raises its parse error, a group the list of all.
PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* args,
                      PyObject* kwargs) noexcept;
#if ORVANE_VECTORCALL
PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) noexcept;
#endif
// The body of an exported shared attempt: one overload of owner's group on self.
PyObject* shared_attempt(const TypeSpec& owner, const OverloadSpec& overload, PyObject* self, PyObject* args,
                         PyObject* kwargs, PyObject** error) noexcept;
PyObject* get_property(const TypeSpec& desc, const PropertySpec& property, PyObject* self) noexcept;
int set_property(const TypeSpec& desc, const PropertySpec& property, PyObject* self, PyObject* value) noexcept;
PyObject* get_static(const TypeSpec& desc, const StaticSpec& field) noexcept;
PyObject* set_static(const TypeSpec& desc, const StaticSpec& field, PyObject* value) noexcept;
PyObject* sq_item(const TypeSpec& desc, const IndexerSpec& indexer, PyObject* self, Py_ssize_t index) noexcept;
int sq_ass_item(const TypeSpec& desc, const IndexerSpec& indexer, PyObject* self, Py_ssize_t index,
                PyObject* value) noexcept;

// Raises (TypeError, -1) when the type is not usable, else 0; and the query of a type, which
// passes on what building the record throws (its caller's boundary raises it).
int raise_if_unusable(const TypeSpec& desc) noexcept;
bool is_not_valid(const TypeSpec& desc, std::string& message);

// Built-ins of classes, interfaces and static classes.
PyObject* builtin_type_of(const TypeSpec& desc) noexcept;
PyObject* builtin_cast_to(const TypeSpec& desc, PyObject* value) noexcept;
PyObject* builtin_cast_as(const TypeSpec& desc, PyObject* value) noexcept;
PyObject* builtin_is_assignable(const TypeSpec& desc, PyObject* value) noexcept;
PyObject* builtin_reinterpret_obj(const TypeSpec& desc, PyObject* value) noexcept;
PyObject* builtin_cast_from_stub() noexcept;
// The real _cast_from of classes with .NET conversion operators (an instance method).
PyObject* builtin_cast_from(const TypeSpec& desc, PyObject* self, PyObject* type) noexcept;

// Class and interface converters.
int conv_py_to_clr_class(const TypeSpec& desc, PyObject* object, void** handle) noexcept;
PyObject* conv_clr_to_py_class(const TypeSpec& desc, void* handle) noexcept;
int conv_py_to_clr_interface(const TypeSpec& desc, PyObject* object, VariantArg* out) noexcept;
PyObject* conv_clr_to_py_interface(const TypeSpec& desc, const PyObjectOutArg* out) noexcept;

// Enumerations: the builder (which also stores the eight built-ins), and the two converters.
PyObject* build_enum(const EnumSpec& desc, PyMethodDef* builtins) noexcept;
PyObject* enum_type_of(const EnumSpec& desc) noexcept;
PyObject* enum_cast_to(const EnumSpec& desc, PyObject* value) noexcept;
PyObject* enum_cast_as(const EnumSpec& desc, PyObject* value) noexcept;
PyObject* enum_reinterpret_obj(const EnumSpec& desc, PyObject* value) noexcept;
PyObject* enum_is_assignable(const EnumSpec& desc, PyObject* value) noexcept;
PyObject* enum_as_uni_enum(const EnumSpec& desc, PyObject* member) noexcept;
PyObject* enum_get_type(const EnumSpec& desc, PyObject* member) noexcept;

// Stores the static-field descriptors and mixed methods of a type in its dictionary; 0 or -1.
struct MixedSpec {
    PyMethodDef* static_def;
    PyMethodDef* instance_def;
};
int populate(PyTypeObject* type, PyGetSetDef* fields, int field_count, const MixedSpec* mixed,
             int mixed_count) noexcept;
int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, int32_t* out) noexcept;
PyObject* conv_clr_to_py_enum(const EnumSpec& desc, int32_t value) noexcept;

}  // namespace engine
}  // namespace orvane

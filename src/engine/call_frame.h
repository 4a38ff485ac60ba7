// Inside the engine: one call attempt's argument view and converter frame, the room for results
// that .NET writes through a pointer, and the helpers that every part of the engine shares.
#pragma once

#include <algorithm>
#include <climits>
#include <cstring>
#include <limits>
#include <new>

#include "engine/binding.h"
#include "startup/startup.h"
#include "runtime/clr_object.h"
#include "runtime/datetime_conv.h"
#include "runtime/decimal_conv.h"
#include "runtime/descriptors.h"
#include "runtime/result_wrapping.h"
#include "runtime/scalar_conv.h"
#include "runtime/scalar_limits.h"
#if PY_VERSION_HEX < 0x030B0000
#include <longintrepr.h>  // an int's digits (Python.h has them from 3.11 on)
#endif

namespace orvane {
namespace engine {
namespace detail {

constexpr int kMaxParams = 16;
// At most three native values per parameter (a pinned by-reference one), the object's handle, a
// has-value flag and an out pointer.
constexpr int kMaxNative = 3 * kMaxParams + 3;

// Outputs that need their target type beside the value.
struct ClassOut {
    const TypeSpec* desc;
    void* handle;
};
struct InterfaceOut {
    const TypeSpec* desc;
    VariantArg value;
};
struct EnumOut {
    const EnumSpec* desc;
    NativeValue value;  // at the enumeration's width
};

inline int conv_class_param(PyObject* o, ClassOut* out) noexcept { return conv_py_to_clr_class(*out->desc, o, &out->handle); }
inline int conv_interface_param(PyObject* o, InterfaceOut* out) noexcept {
    return conv_py_to_clr_interface(*out->desc, o, &out->value);
}
inline int conv_enum_param(PyObject* o, EnumOut* out) noexcept { return conv_py_to_clr_enum(*out->desc, o, &out->value); }

// A by-reference parameter for one call attempt: the caller's list and its first item, held (new
// references) for the whole call, which can run Python code that changes or drops them; the input
// value the first item converted to; the room where .NET writes the out value.
struct ByRefSlot {
    const ByRefSpec* form;
    PyObject* list;
    PyObject* first;
    union {
        PyStringArg str;
        NativeValue scalar;
        ClassOut cls;
    } in;
    alignas(8) int64_t out[2];  // a handle, a Python object, a scalar or a date-time's two words
    void* pin;                  // a pinned form's guarded handle: freed when the call fails, else handed on
};

// One parameter's converter output, alive for one call attempt.
union Slot {
    Slot() {}
    ~Slot() {}
    PyStringArg str;
    NativeValue scalar;  // numbers, bool and char: the converter writes the value's own width here
    uint8_t guid[16];
    uint32_t decimal[4];
    int64_t words[2];
    PySysVersionArg version;
    VariantArg variant;
    ClassOut cls;
    InterfaceOut ifc;
    EnumOut enm;
    ByRefSlot byref;
    alignas(16) unsigned char raw[std::max({sizeof(PyBytesArgBuilder), sizeof(PyEphStrArgBuilder),
                                            sizeof(PyInterimArgBuilder)})];
};

using converter = int (*)(PyObject*, void*);

template <typename Fn>
struct converter_output;
template <typename T>
struct converter_output<int (*)(PyObject*, T*) noexcept> {
    using type = T;
};

// A typed converter in the parser's form, with the output pointer's own type restored.
template <auto Fn>
int as_parser_converter(PyObject* o, void* out) noexcept {
    return Fn(o, static_cast<typename converter_output<decltype(Fn)>::type*>(out));
}

// The arguments of one call: a tuple and keywords, or a vector of positional arguments (the tuple
// is then made only if the parser needs it).
class ArgView {
public:
    ArgView(PyObject* tuple, PyObject* kwargs)
        : items_(tuple ? &PyTuple_GET_ITEM(tuple, 0) : nullptr),
          n_(tuple ? PyTuple_GET_SIZE(tuple) : 0),
          tuple_(tuple),
          kwargs_(kwargs && PyDict_GET_SIZE(kwargs) ? kwargs : nullptr) {}
    ArgView(PyObject* const* items, Py_ssize_t n) : items_(items), n_(n) {}
    ~ArgView() {
        if (owned_) Py_DECREF(tuple_);
    }
    ArgView(const ArgView&) = delete;
    ArgView& operator=(const ArgView&) = delete;

    Py_ssize_t given() const { return n_ + (kwargs_ ? PyDict_GET_SIZE(kwargs_) : 0); }
    // Only positional arguments, exactly count of them.
    bool positional(Py_ssize_t count) const { return !kwargs_ && n_ == count; }
    PyObject* item(Py_ssize_t i) const { return items_[i]; }
    PyObject* const* items() const { return items_; }
    PyObject* kwargs() const { return kwargs_; }
    // The positional arguments as a tuple (borrowed); null with the error set.
    PyObject* tuple() {
        if (tuple_) return tuple_;
        tuple_ = PyTuple_New(n_);
        if (!tuple_) return nullptr;
        owned_ = true;
        for (Py_ssize_t i = 0; i < n_; ++i) {
            Py_INCREF(items_[i]);
            PyTuple_SET_ITEM(tuple_, i, items_[i]);
        }
        return tuple_;
    }

private:
    PyObject* const* items_;
    Py_ssize_t n_;
    PyObject* tuple_ = nullptr;
    PyObject* kwargs_ = nullptr;
    bool owned_ = false;
};

// ---- parameter kinds ------------------------------------------------------------------------
//
// Each kind is one row: how its slot starts, the converter that fills it (as the parser runs it,
// with the slot as output), the native value handed to the delegate, what is released after the
// call, and what the converter's type test would say of a value without running it.

// What a kind's converter would do with a value, told from its type alone.
enum class Fit : uint8_t {
    Passes,   // its type test passes; converting fails at most with a misfit (overflow, range)
    Misfit,   // its type test fails: a TypeError without side effects
    Unknown,  // only converting tells (it may run Python or .NET code, or fail otherwise)
    Ask,      // (in a row's answers for the common types) the row's fit function tells
};

// The types of most arguments, told apart once per call by their exact type.
enum ValueClass : uint8_t { kIsNone, kIsStr, kIsInt, kIsBool, kIsFloat, kIsBytes, kIsOther, kValueClasses };

inline ValueClass value_class(PyObject* o) {
    PyTypeObject* t = Py_TYPE(o);
    if (o == Py_None) return kIsNone;
    if (t == &PyUnicode_Type) return kIsStr;
    if (t == &PyLong_Type) return kIsInt;
    if (t == &PyBool_Type) return kIsBool;
    if (t == &PyFloat_Type) return kIsFloat;
    if (t == &PyBytes_Type) return kIsBytes;
    return kIsOther;
}

// How a slot becomes its native value: the common two without a call.
enum class Native : uint8_t {
    Address,  // the slot's address (the converter's record)
    Scalar,   // the value the converter wrote
    Read,     // the row's value function
    Pair,     // a by-reference parameter: its input value, then the address of its out room
};

// A kind's fast form: converts a value that it takes at once (the exact types, in range) straight to
// its native value, a string into room; false, with nothing raised or kept, for any other value, which
// the kind's converter then judges with every message of its own.
using FastForm = bool (*)(const ParamSpec&, PyObject*, NativeValue*, PyStringArg* room);

struct KindRow {
    void (*init)(Slot&, const ParamSpec&);   // null: the converter writes before anything reads
    converter convert;                       // null: the parameter's own (its target)
    Native native;
    NativeValue (*value)(Slot&);             // for Native::Read
    void (*release)(Slot&);                  // null: nothing to release
    Fit (*fit)(const ParamSpec&, PyObject*);
    // The fit function's answer for None, str, int, bool, float and bytes themselves (Ask where it
    // depends on the parameter), so that most misfits cost one look-up.
    Fit common[kIsOther];
    FastForm fast;                           // null: every value goes through the converter
};

namespace kinds {

inline PyEphStrArgBuilder* path(Slot& s) { return reinterpret_cast<PyEphStrArgBuilder*>(s.raw); }
inline PyBytesArgBuilder* bytes(Slot& s) { return reinterpret_cast<PyBytesArgBuilder*>(s.raw); }
inline PyInterimArgBuilder* interim(Slot& s) { return reinterpret_cast<PyInterimArgBuilder*>(s.raw); }

inline NativeValue pointer(const void* p) {
    NativeValue v;
    v.u64 = 0;
    v.p = const_cast<void*>(p);
    return v;
}

inline void init_str(Slot& s, const ParamSpec&) { s.str = {-1, 0, nullptr}; }
inline void init_path(Slot& s, const ParamSpec&) { new (s.raw) PyEphStrArgBuilder(); }
inline void init_bytes(Slot& s, const ParamSpec&) { new (s.raw) PyBytesArgBuilder(); }
inline void init_guid(Slot& s, const ParamSpec&) { std::fill(s.guid, s.guid + 16, 0); }
inline void init_decimal(Slot& s, const ParamSpec&) { std::fill(s.decimal, s.decimal + 4, 0); }
inline void init_words(Slot& s, const ParamSpec&) { s.words[0] = s.words[1] = 0; }
inline void init_version(Slot& s, const ParamSpec&) { s.version = PySysVersionArg{-1, {0, 0, 0, 0}}; }
inline void init_variant(Slot& s, const ParamSpec&) { s.variant = {0, nullptr}; }
inline void init_class(Slot& s, const ParamSpec& p) { s.cls = {static_cast<const TypeSpec*>(p.target), nullptr}; }
inline void init_interface(Slot& s, const ParamSpec& p) {
    s.ifc = {static_cast<const TypeSpec*>(p.target), {0, nullptr}};
}
inline void init_enum(Slot& s, const ParamSpec& p) { s.enm = {static_cast<const EnumSpec*>(p.target), {}}; }
inline void init_interim(Slot& s, const ParamSpec&) { new (s.raw) PyInterimArgBuilder(); }

inline int conv_path(PyObject* o, Slot* s) noexcept { return fn_conv_py_strorpath_to_clr_string(o, path(*s)->get_info()); }
// The sibling's converter is taken from its capsule at start-up, so it is reached through its pointer.
inline int conv_any_enum(PyObject* o, Slot* s) noexcept { return wrpPyl_convcaps_py_to_clr_738AFABA_Enum(o, interim(*s)); }

inline NativeValue value_path(Slot& s) { return pointer(path(s)->get_info()); }
inline NativeValue value_bytes(Slot& s) { return pointer(bytes(s)->get_info()); }
inline NativeValue value_class(Slot& s) { return pointer(s.cls.handle); }
inline NativeValue value_interface(Slot& s) { return pointer(&s.ifc.value); }
inline NativeValue value_enum(Slot& s) { return s.enm.value; }
inline NativeValue value_interim(Slot& s) { return pointer(interim(s)->value); }

inline void release_path(Slot& s) { path(s)->~PyEphStrArgBuilder(); }
inline void release_bytes(Slot& s) { bytes(s)->~PyBytesArgBuilder(); }
inline void release_interim(Slot& s) { interim(s)->~PyInterimArgBuilder(); }

inline void init_byref(Slot& s, const ParamSpec& p) {
    ByRefSlot& b = s.byref;
    b.form = static_cast<const ByRefSpec*>(p.target);
    b.list = b.first = nullptr;
    b.out[0] = b.out[1] = 0;
    b.pin = nullptr;
    b.in.scalar.u64 = 0;
    if (b.form->element.kind == Arg::String) b.in.str = {-1, 0, nullptr};  // a null string
    if (b.form->element.kind == Arg::Class) b.in.cls = {static_cast<const TypeSpec*>(b.form->element.target), nullptr};
}
inline void release_byref(Slot& s) {
    Py_XDECREF(s.byref.first);
    Py_XDECREF(s.byref.list);
}
int conv_byref(PyObject* o, Slot* s) noexcept;

inline Fit fit_if(bool passes) { return passes ? Fit::Passes : Fit::Misfit; }
inline Fit fit_unknown(const ParamSpec&, PyObject*) { return Fit::Unknown; }
// str or None: the other failures of the string converter are an unknown encoding and a length
// beyond 32 bits, both misfits.
inline Fit fit_str(const ParamSpec&, PyObject* o) { return fit_if(o == Py_None || PyUnicode_Check(o)); }
inline Fit fit_path(const ParamSpec&, PyObject* o) {
    return o == Py_None || PyUnicode_Check(o) ? Fit::Passes : Fit::Unknown;  // bytes decode, paths are asked
}
inline Fit fit_bytes(const ParamSpec&, PyObject* o) {
    if (o == Py_None) return Fit::Passes;
    PyBufferProcs* procs = Py_TYPE(o)->tp_as_buffer;
    return procs && procs->bf_getbuffer ? Fit::Unknown : Fit::Misfit;  // a buffer may refuse (BufferError)
}
inline Fit fit_bool(const ParamSpec&, PyObject* o) { return fit_if(PyBool_Check(o)); }
// Any int but bool, IntEnum and IntFlag members among them.
inline Fit fit_integer(const ParamSpec&, PyObject* o) { return fit_if(PyShLong_Check(o) != 0); }
inline Fit fit_float(const ParamSpec&, PyObject* o) { return fit_if(PyFloat_Check(o)); }
inline Fit fit_char(const ParamSpec&, PyObject* o) { return PyUnicode_Check(o) ? Fit::Unknown : Fit::Misfit; }
inline Fit fit_version(const ParamSpec&, PyObject* o) {
    return o == Py_None || PyTuple_Check(o) ? Fit::Unknown : Fit::Misfit;
}
// None, an instance of the class, or another .NET object that only .NET can judge.
inline Fit fit_class(const ParamSpec& p, PyObject* o) {
    PyTypeObject* type = static_cast<const TypeSpec*>(p.target)->type;
    if (o == Py_None || Py_TYPE(o) == type || PyType_IsSubtype(Py_TYPE(o), type)) return Fit::Passes;
    return fn_is_refobj_has_host_markattr(o) ? Fit::Unknown : Fit::Misfit;
}
inline Fit fit_interface(const ParamSpec& p, PyObject* o) {
    PyTypeObject* type = static_cast<const TypeSpec*>(p.target)->type;
    int32_t kind;
    if (o == Py_None || Py_TYPE(o) == type ||
        (fn_is_this_module_clr_instance(o, &kind) && fn_contains_additional_ifc_markattr(o, type)))
        return Fit::Passes;
    return fn_is_instance_has_host_markattr(o, &kind) ? Fit::Unknown : Fit::Misfit;
}
inline Fit fit_byref(const ParamSpec&, PyObject* o) { return PyList_CheckExact(o) ? Fit::Unknown : Fit::Misfit; }
inline Fit fit_enum(const ParamSpec& p, PyObject* o) {
    PyTypeObject* cls = reinterpret_cast<PyTypeObject*>(*static_cast<const EnumSpec*>(p.target)->type);
    return fit_if(cls && (Py_TYPE(o) == cls || PyType_IsSubtype(Py_TYPE(o), cls)));
}

inline bool fast_str(const ParamSpec&, PyObject* o, NativeValue* v, PyStringArg* room) {
    if (o == Py_None) {
        *room = {-1, 0, nullptr};
    } else {
        if (!PyUnicode_CheckExact(o)) return false;
#if PY_VERSION_HEX < 0x030C0000
        if (!PyUnicode_IS_READY(o)) return false;
#endif
        if (!fits_clr_length(PyUnicode_GET_LENGTH(o))) return false;
        *room = {static_cast<int32_t>(PyUnicode_GET_LENGTH(o)), static_cast<int32_t>(PyUnicode_KIND(o)),
                 PyUnicode_DATA(o)};
    }
    *v = pointer(room);
    return true;
}
inline bool fast_bool(const ParamSpec&, PyObject* o, NativeValue* v, PyStringArg*) {
    if (o != Py_True && o != Py_False) return false;
    v->u64 = 0;
    v->u8 = o == Py_True ? 1 : 0;
    return true;
}
// The value of an int (an exact one, or an instance of a subclass with the int's layout) as
// PyLong_AsLongLongAndOverflow gives it; one of a single digit (most arguments) is read in place.
inline long long int_value(PyObject* o, int* overflow) {
    PyLongObject* n = reinterpret_cast<PyLongObject*>(o);
#if PY_VERSION_HEX >= 0x030C0000
    if (PyUnstable_Long_IsCompact(n)) return static_cast<long long>(PyUnstable_Long_CompactValue(n));
#else
    const Py_ssize_t size = Py_SIZE(o);  // the digits' count, negative for a negative value
    if (size == 0) return 0;  // a zero may hold no digit
    if (size >= -1 && size <= 1) return size * static_cast<long long>(n->ob_digit[0]);
#endif
    return PyLong_AsLongLongAndOverflow(o, overflow);
}
// An exact int within T's range, at T's width (always inlined: it is the hot form of every int).
template <typename T>
[[gnu::always_inline]] inline bool fast_integer(const ParamSpec&, PyObject* o, NativeValue* v, PyStringArg*) {
    if (!PyLong_CheckExact(o)) return false;
    int overflow = 0;
    long long x = int_value(o, &overflow);
    if (overflow || x < static_cast<long long>(std::numeric_limits<T>::min()) ||
        (std::numeric_limits<T>::max() < static_cast<unsigned long long>(LLONG_MAX) &&
         x > static_cast<long long>(std::numeric_limits<T>::max())))
        return false;
    v->u64 = 0;
    T t = static_cast<T>(x);
    std::memcpy(v, &t, sizeof t);
    return true;
}
// An exact float, at the parameter's width as its converter narrows it.
template <typename T>
inline bool fast_float(const ParamSpec&, PyObject* o, NativeValue* v, PyStringArg*) {
    if (!PyFloat_CheckExact(o)) return false;
    v->u64 = 0;
    if constexpr (sizeof(T) == sizeof(float))
        v->f32 = to_clr_single(PyFloat_AS_DOUBLE(o));
    else
        v->f64 = PyFloat_AS_DOUBLE(o);
    return true;
}
// The ticks of an exact datetime or date (DateTime) or timedelta (TimeSpan) in range, as its
// converter gives them.
template <bool (*Take)(PyObject*, int64_t*) noexcept>
inline bool fast_ticks(const ParamSpec&, PyObject* o, NativeValue* v, PyStringArg*) {
    int64_t ticks;
    if (!Take(o, &ticks)) return false;
    v->i64 = ticks;
    return true;
}
// A member of the enumeration's own class, within its width.
inline bool fast_enum(const ParamSpec& p, PyObject* o, NativeValue* v, PyStringArg*) {
    return enum_fast_value(*static_cast<const EnumSpec*>(p.target), o, v);
}
// None, or an instance of exactly the class that holds a handle.
inline bool fast_class(const ParamSpec& p, PyObject* o, NativeValue* v, PyStringArg*) {
    if (o != Py_None && (Py_TYPE(o) != static_cast<const TypeSpec*>(p.target)->type || !clr_handle(o))) return false;
    *v = pointer(o == Py_None ? nullptr : clr_handle(o));
    return true;
}

// In the order of Arg.
template <auto Fn>
constexpr converter cv = as_parser_converter<Fn>;
constexpr Fit P = Fit::Passes, M = Fit::Misfit, U = Fit::Unknown;
constexpr KindRow kKinds[] = {
    {init_str, cv<&fn_conv_py_string_to_clr_string>, Native::Address, nullptr, nullptr, fit_str, {P, P, M, M, M, M}, fast_str},  // String
    {init_path, cv<&conv_path>, Native::Read, value_path, release_path, fit_path, {P, P, U, U, U, U}, nullptr},  // Path
    {init_bytes, cv<&fn_conv_py_bytes_to_clr_bytes>, Native::Read, value_bytes, release_bytes, fit_bytes, {P, M, M, M, M, U}, nullptr},  // Bytes
    {nullptr, cv<&fn_conv_py_bool_to_clr_bool>, Native::Scalar, nullptr, nullptr, fit_bool, {M, M, M, P, M, M}, fast_bool},  // Bool
    {nullptr, cv<&fn_conv_py_long_to_clr_int8>, Native::Scalar, nullptr, nullptr, fit_integer, {M, M, P, M, M, M}, fast_integer<int8_t>},  // Int8
    {nullptr, cv<&fn_conv_py_ulong_to_clr_uint8>, Native::Scalar, nullptr, nullptr, fit_integer, {M, M, P, M, M, M}, fast_integer<uint8_t>},  // UInt8
    {nullptr, cv<&fn_conv_py_long_to_clr_int16>, Native::Scalar, nullptr, nullptr, fit_integer, {M, M, P, M, M, M}, fast_integer<int16_t>},  // Int16
    {nullptr, cv<&fn_conv_py_ulong_to_clr_uint16>, Native::Scalar, nullptr, nullptr, fit_integer, {M, M, P, M, M, M}, fast_integer<uint16_t>},  // UInt16
    {nullptr, cv<&fn_conv_py_long_to_clr_int32>, Native::Scalar, nullptr, nullptr, fit_integer, {M, M, P, M, M, M}, fast_integer<int32_t>},  // Int32
    {nullptr, cv<&fn_conv_py_ulong_to_clr_uint32>, Native::Scalar, nullptr, nullptr, fit_integer, {M, M, P, M, M, M}, fast_integer<uint32_t>},  // UInt32
    {nullptr, cv<&fn_conv_py_long_to_clr_int64>, Native::Scalar, nullptr, nullptr, fit_integer, {M, M, P, M, M, M}, fast_integer<int64_t>},  // Int64
    {nullptr, cv<&fn_conv_py_ulong_to_clr_uint64>, Native::Scalar, nullptr, nullptr, fit_integer, {M, M, P, M, M, M}, fast_integer<uint64_t>},  // UInt64
    {nullptr, cv<&fn_conv_py_float_to_clr_float>, Native::Scalar, nullptr, nullptr, fit_float, {M, M, M, M, P, M}, fast_float<float>},  // Float32
    {nullptr, cv<&fn_conv_py_float_to_clr_double>, Native::Scalar, nullptr, nullptr, fit_float, {M, M, M, M, P, M}, fast_float<double>},  // Float64
    {nullptr, cv<&fn_conv_py_string_to_clr_char>, Native::Scalar, nullptr, nullptr, fit_char, {M, U, M, M, M, M}, nullptr},  // Char
    {init_guid, cv<&fn_conv_py_uuid_to_clr_guid>, Native::Address, nullptr, nullptr, fit_unknown, {U, U, U, U, U, U}, nullptr},  // Guid
    {init_version, cv<&fn_conv_py_tuple_to_clr_version>, Native::Address, nullptr, nullptr, fit_version, {P, M, M, M, M, M}, nullptr},  // Version
    {init_decimal, cv<&fn_conv_py_decimal_to_clr_decimal>, Native::Address, nullptr, nullptr, fit_unknown, {U, U, U, U, U, U}, nullptr},  // Decimal
    {nullptr, cv<&fn_conv_py_datetime_to_clr_datetime>, Native::Scalar, nullptr, nullptr, fit_unknown, {U, U, U, U, U, U},
     fast_ticks<fn_take_py_datetime_at_once>},  // DateTime
    {init_words, cv<&fn_conv_py_datetime_to_clr_datetimeoffset>, Native::Address, nullptr, nullptr, fit_unknown,
     {U, U, U, U, U, U}, nullptr},  // DateTimeOffset
    {nullptr, cv<&fn_conv_py_datetimedelta_to_clr_timespan>, Native::Scalar, nullptr, nullptr, fit_unknown, {U, U, U, U, U, U},
     fast_ticks<fn_take_py_datetimedelta_at_once>},  // TimeSpan
    {init_variant, cv<&fn_conv_py_variant_to_clr_variant>, Native::Address, nullptr, nullptr, fit_unknown, {U, U, U, U, U, U}, nullptr},  // Object
    // The builtin types have no host mark and derive from no bound class or enumeration.
    {init_class, cv<&conv_class_param>, Native::Read, value_class, nullptr, fit_class, {P, M, M, M, M, M}, fast_class},  // Class
    {init_interface, cv<&conv_interface_param>, Native::Read, value_interface, nullptr, fit_interface, {P, M, M, M, M, M}, nullptr},  // Interface
    {init_enum, cv<&conv_enum_param>, Native::Read, value_enum, nullptr, fit_enum, {M, M, M, M, M, M}, fast_enum},  // Enum
    {init_variant, nullptr, Native::Address, nullptr, nullptr, fit_unknown, {U, U, U, U, U, U}, nullptr},  // Converter
    // Exactly a list; its first item only converting can judge.
    {init_byref, cv<&conv_byref>, Native::Pair, nullptr, release_byref, fit_byref, {M, M, M, M, M, M}, nullptr},  // ByRef
    // Which values stand for an enumeration value is the sibling's business: only converting tells.
    {init_interim, cv<&conv_any_enum>, Native::Read, value_interim, release_interim, fit_unknown, {U, U, U, U, U, U}, nullptr},  // AnyEnum
};

}  // namespace kinds

static_assert(sizeof(kinds::kKinds) / sizeof(kinds::kKinds[0]) == static_cast<size_t>(Arg::AnyEnum) + 1, "one row per kind");

constexpr const KindRow& row(Arg kind) { return kinds::kKinds[static_cast<uint8_t>(kind)]; }
constexpr bool has_fast_form(Arg kind) { return row(kind).fast != nullptr; }

// The kind's own converter, inside a nullable parameter too.
inline converter inner_converter_of(const ParamSpec& p) {
    converter c = row(p.kind).convert;
    return c ? c : reinterpret_cast<converter>(const_cast<void*>(p.target));
}

// What the parser runs: a nullable parameter goes through its PyNullableArg first.
inline converter converter_of(const ParamSpec& p) {
    return p.nullable ? as_parser_converter<&fn_conv_py_nullable_to_clr_nullable> : inner_converter_of(p);
}

// True when some positional argument is, by its type alone, refused by its parameter's converter:
// the overload cannot parse, and nothing is raised. The arguments are judged in order, up to the
// first that only converting can judge, so no conversion that would have run first is skipped.
inline bool rules_out(const OverloadSpec& o, const ArgView& a, const ValueClass* classes) {
    for (int i = 0; i < o.count; ++i) {
        const KindRow& r = row(o.params[i].kind);
        Fit f = classes[i] == kIsOther ? Fit::Ask : r.common[classes[i]];
        if (o.params[i].nullable && classes[i] == kIsNone) f = Fit::Passes;
        if (f == Fit::Ask) f = r.fit(o.params[i], a.item(i));
        switch (f) {
            case Fit::Ask:
            case Fit::Passes: break;
            case Fit::Misfit: return true;
            case Fit::Unknown: return false;
        }
    }
    return false;
}

constexpr int kSignatureParams = 8;

// The overload's signature from its kinds' answers for the common value classes.
inline const OverloadSignature& signature_of(const OverloadSpec& o) {
    OverloadSignature& sig = o.signature;
    if (sig.state) return sig;
    sig.state = o.count <= kSignatureParams ? 1 : 2;
    for (int i = 0; i < o.count && sig.state == 1; ++i) {
        const KindRow& r = row(o.params[i].kind);
        for (int c = 0; c < kIsOther; ++c) {
            Fit f = o.params[i].nullable && c == kIsNone ? Fit::Passes : r.common[c];
            uint64_t bit = uint64_t{1} << (8 * i + c);
            if (f == Fit::Misfit) sig.misfit |= bit;
            if (f == Fit::Unknown) sig.stop |= bit;
            if (f == Fit::Ask) sig.state = 2;
        }
    }
    return sig;
}

// The arguments' classes as signature bits; 0 when one is of no common class or lies beyond the
// signature's positions (the kinds' own tests judge then).
inline uint64_t class_bits(const ValueClass* classes, Py_ssize_t given) {
    if (given > kSignatureParams) return 0;
    uint64_t bits = 0;
    for (Py_ssize_t j = 0; j < given; ++j) {
        if (classes[j] == kIsOther) return 0;
        bits |= uint64_t{1} << (8 * j + classes[j]);
    }
    return bits;
}

// The signature's answer: the first position that does not pass is a misfit.
inline bool signature_rules_out(const OverloadSignature& sig, uint64_t bits) {
    uint64_t m = bits & sig.misfit, s = bits & sig.stop;
    return m && (!s || (m & (~m + 1)) < (s & (~s + 1)));
}

// The first overload of a group that arguments of these class bits (nonzero) are not passed over at
// by count, availability or signature alone; the group's count when there is none.
inline int first_left(GroupMemo& memo, const OverloadSpec* overloads, int count, Py_ssize_t given, uint64_t bits) {
    const unsigned slot = static_cast<unsigned>((bits * 0x9E3779B97F4A7C15ull) >> 62);
    if (memo.bits[slot] == bits) return memo.first[slot];
    int i = 0;
    for (; i < count; ++i) {
        const OverloadSpec& o = overloads[i];
        if (o.count != given || o.unavailable) continue;
        if (signature_of(o).state != 1 || !signature_rules_out(o.signature, bits)) break;
    }
    memo.bits[slot] = bits;
    memo.first[slot] = static_cast<uint8_t>(i);
    return i;
}

// rules_out on the first call of a group, or where the signature cannot tell.
[[gnu::noinline]] inline bool rules_out_by_kinds(const OverloadSpec& o, const ArgView& a, const ValueClass* classes,
                                                 uint64_t bits) {
    if (bits && signature_of(o).state == 1) return signature_rules_out(o.signature, bits);
    return rules_out(o, a, classes);
}

// rules_out in one comparison where the signature tells (bits are the arguments' class_bits).
inline bool rules_out(const OverloadSpec& o, const ArgView& a, const ValueClass* classes, uint64_t bits) {
    if (bits && o.signature.state == 1) return signature_rules_out(o.signature, bits);
    return rules_out_by_kinds(o, a, classes, bits);
}

// The converter outputs of one overload attempt; releases what the conversions acquired.
class Frame {
public:
    explicit Frame(const OverloadSpec& o) : o_(o) {
        for (int i = 0; i < o.count; ++i) {
            const KindRow& r = row(o.params[i].kind);
            if (o.params[i].nullable) {
                // An absent value crosses as zero: the inner converter may never write it.
                std::fill(slots_[i].words, slots_[i].words + 2, 0);
                nullable_[i] = PyNullableArg{0, inner_converter_of(o.params[i]), &slots_[i]};
            }
            if (r.init) r.init(slots_[i], o.params[i]);
            if (r.release) releases_ = true;
            if (o.params[i].kind == Arg::ByRef) byref_ = true;
        }
    }
    ~Frame() {
        if (!releases_) return;
        for (int i = 0; i < o_.count; ++i) {
            const KindRow& r = row(o_.params[i].kind);
            if (r.release) r.release(slots_[i]);
        }
    }
    Frame(const Frame&) = delete;
    Frame& operator=(const Frame&) = delete;

    // 1 when the arguments parse; 0 with the parse error set.
    int parse(ArgView& a) {
        if (o_.unavailable) {
            PyErr_SetString(PyExc_NotImplementedError, o_.unavailable);
            return 0;
        }
        // Positional arguments alone, as many as the parameters: each converter runs directly, as
        // the parser would run it (its own error stands), without the parser's format walk.
        if (a.positional(o_.count)) {
            for (int i = 0; i < o_.count; ++i) {
                if (!convert(i, a.item(i))) {
                    if (!PyErr_Occurred()) PyErr_Format(PyExc_TypeError, "argument %d does not fit", i + 1);
                    return 0;
                }
            }
            return 1;
        }
        converter c[kMaxParams] = {};
        void* out[kMaxParams] = {};
        for (int i = 0; i < o_.count; ++i) {
            c[i] = converter_of(o_.params[i]);
            out[i] = output_of(i);
        }
        PyObject* args = a.tuple();
        if (!args) return 0;
        // Unused pairs stay null: the format names exactly count of them.
        return PyArg_ParseTupleAndKeywords(
            args, a.kwargs(), o_.format, const_cast<char**>(o_.keywords), c[0], out[0], c[1], out[1], c[2], out[2],
            c[3], out[3], c[4], out[4], c[5], out[5], c[6], out[6], c[7], out[7], c[8], out[8], c[9], out[9], c[10],
            out[10], c[11], out[11], c[12], out[12], c[13], out[13], c[14], out[14], c[15], out[15]);
    }

    // Converts one value for parameter i, as the parser would; 1, or 0 with the error set.
    int convert(int i, PyObject* value) { return converter_of(o_.params[i])(value, output_of(i)); }

    // The native values in parameter order, after the object's handle for an instance member: a
    // nullable parameter gives two, its 32-bit has-value flag and then its value, and so does a
    // by-reference one, its input and then the room for its out value (a pinned one three, the
    // address of its pin slot last). Their number.
    int native(NativeValue* values) {
        int n = 0;
        for (int i = 0; i < o_.count; ++i) {
            const KindRow& r = row(o_.params[i].kind);
            if (o_.params[i].nullable) {
                values[n].u64 = 0;
                values[n++].i32 = nullable_[i].has_value;
            }
            switch (r.native) {
                case Native::Address: values[n++] = kinds::pointer(&slots_[i]); break;
                case Native::Scalar: values[n++] = slots_[i].scalar; break;
                case Native::Read: values[n++] = r.value(slots_[i]); break;
                case Native::Pair: {
                    ByRefSlot& b = slots_[i].byref;
                    switch (b.form->element.kind) {
                        case Arg::String: values[n++] = kinds::pointer(&b.in.str); break;
                        case Arg::Class: values[n++] = kinds::pointer(b.in.cls.handle); break;
                        default: values[n++] = b.in.scalar; break;
                    }
                    values[n++] = kinds::pointer(b.out);
                    if (b.form->pinned) values[n++] = kinds::pointer(&b.pin);
                    break;
                }
            }
        }
        return n;
    }

    // After the delegate: each by-reference parameter's out value stored as its list's first item,
    // or, when the call failed (result null), released with the list untouched. Consumes result on
    // failure; the result, or NULL with the error.
    PyObject* write_back(PyObject* result) noexcept;
    bool has_byref() const { return byref_; }

private:
    void* output_of(int i) { return o_.params[i].nullable ? static_cast<void*>(&nullable_[i]) : &slots_[i]; }

    const OverloadSpec& o_;
    bool releases_ = false;
    bool byref_ = false;
    Slot slots_[kMaxParams];
    PyNullableArg nullable_[kMaxParams];
};


// Room for a result that .NET writes through an out pointer.
union ResultOut {
    int64_t words[2];
    uint8_t guid[16];
    uint32_t decimal[4];
    PySysVersionArg version;
    PyObjectOutArg object;
    PyCollectionArg collection;
};

constexpr bool has_out_result(Ret r) {
    switch (r) {
        case Ret::DateTime: case Ret::DateTimeOffset: case Ret::Guid: case Ret::Decimal: case Ret::Version:
        case Ret::Interface: case Ret::Abstract: case Ret::GenericInterface: case Ret::BaseTyped: return true;
        default: return false;
    }
}

inline HostClass& host_of(const TypeSpec& desc) { return *desc.host_instance(); }

// A delegate for a call that only runs once the type's validity check has passed, on an instance
// (made by a creation slot that checked) or after the static check: the host is bound by then, so
// its slots are read directly.
inline void* bound_delegate(const TypeSpec& desc, uint16_t index) { return desc.slots[index]; }

// The Python value of a result of the given kind: to_python's body, inlined where the kind is known
// at the call (the direct entries), so that no switch runs there.
[[gnu::always_inline]] inline PyObject* result_of(Ret kind, const void* target, const NativeValue& r,
                                                  const ResultOut& out) noexcept {
    switch (kind) {
        case Ret::Void: Py_RETURN_NONE;
        case Ret::Bool: return PyBool_FromLong(r.u8 != 0);
        case Ret::Int8: return PyLong_FromLong(r.i8);
        case Ret::UInt8: return PyLong_FromLong(r.u8);
        case Ret::Int16: return PyLong_FromLong(r.i16);
        case Ret::UInt16: return PyLong_FromLong(r.u16);
        case Ret::Int32: return PyLong_FromLong(r.i32);
        case Ret::UInt32: return PyLong_FromUnsignedLong(r.u32);
        case Ret::Int64: return PyLong_FromLongLong(r.i64);
        case Ret::UInt64: return PyLong_FromUnsignedLongLong(r.u64);
        case Ret::Float32: return PyFloat_FromDouble(r.f32);
        case Ret::Float64: return PyFloat_FromDouble(r.f64);
        case Ret::Char: return fn_conv_clr_char_to_py_string(r.u16);
        case Ret::Object:
            if (!r.p) PyErr_SetString(PyExc_SystemError, ".NET returned no object and raised nothing");
            return static_cast<PyObject*>(r.p);
        case Ret::DateTime: return fn_conv_clr_datetime_to_py_datetime(out.words);
        case Ret::DateTimeOffset: return fn_conv_clr_datetimeoffset_to_py_datetime(out.words);
        case Ret::TimeSpan: return fn_conv_clr_timespan_to_py_datetimedelta(r.i64);
        case Ret::Guid: return fn_conv_clr_guid_to_py_uuid(out.guid);
        case Ret::Decimal: return fn_conv_clr_decimal_to_py_decimal(out.decimal);
        case Ret::Version: return fn_conv_clr_version_to_py_tuple(&out.version);
        case Ret::Class: return conv_clr_to_py_class(*static_cast<const TypeSpec*>(target), r.p);
        case Ret::Interface: return conv_clr_to_py_interface(*static_cast<const TypeSpec*>(target), &out.object);
        case Ret::Enum: return conv_clr_to_py_enum(*static_cast<const EnumSpec*>(target), r);
        case Ret::Collection:
            return fn_conv_clr_clsobj_to_py_clsobj(r.p, static_cast<PyTypeObject*>(const_cast<void*>(target)));
        case Ret::Abstract:
            return fn_conv_clr_absobj_to_py_absobj(&out.collection, static_cast<PyTypeObject*>(const_cast<void*>(target)));
        case Ret::GenericInterface:
            return fn_conv_clr_ifcimpl_to_py_ifcimpl_wps(&out.collection,
                                                         static_cast<PyTypeObject*>(const_cast<void*>(target)));
        case Ret::BaseTyped:
            return fn_conv_clr_btpobj_to_py_btpobj(&out.collection, static_cast<PyTypeObject*>(const_cast<void*>(target)));
    }
    PyErr_SetString(PyExc_SystemError, "unknown result kind");
    return nullptr;
}

// The Python value of a delegate's result.
PyObject* to_python(Ret kind, const void* target, const NativeValue& r, const ResultOut& out) noexcept;
// The Python value of what delegate (of desc's host) returned: with an error pending, NULL and what
// it handed over is released; an object result that is null with no error is SystemError naming
// the delegate.
PyObject* delegate_result(const TypeSpec& desc, uint16_t delegate, Ret kind, const void* target, const NativeValue& r,
                          const ResultOut& out) noexcept;
// delegate_result's body, inlined as result_of is.
[[gnu::always_inline]] inline PyObject* result_of_delegate(const TypeSpec& desc, uint16_t delegate, Ret kind,
                                                           const void* target, const NativeValue& r,
                                                           const ResultOut& out) noexcept {
    if (PyErr_Occurred()) {
        if (kind == Ret::Object) Py_XDECREF(static_cast<PyObject*>(r.p));
        if (kind == Ret::Class && r.p) ExchangeHost::get_instance().free_instance(r.p);
        return nullptr;
    }
    if (kind == Ret::Object && !r.p) {
        PyErr_Format(PyExc_SystemError, "%s::%s returned no object and raised no error", desc.host->interop_type,
                     delegate_name(*desc.host, delegate));
        return nullptr;
    }
    return result_of(kind, target, r, out);
}

// Calls the overload's delegate with the parsed frame; the result, or NULL with the error.
PyObject* invoke(const TypeSpec& desc, const OverloadSpec& o, Frame& frame, PyObject* self) noexcept;
// Calls the overload's delegate with the native values of the handle and the parameters (n of them),
// the room for its result appended; the result, or NULL with the error.
PyObject* call_native(const TypeSpec& desc, const OverloadSpec& o, NativeValue* args, int n) noexcept;
// A factory's result type that cannot be used raises (1) before .NET makes anything; else 0.
int raise_if_result_unusable(const OverloadSpec& o) noexcept;

// The most parameters a direct call converts in place.
constexpr int kMaxDirect = 8;
// One argument by its kind's fast form: false (nothing raised) for a kind without one, a nullable
// parameter, or a value the form does not take at once. Where fast is a constant the form is inlined.
[[gnu::always_inline]] inline bool take_at_once(FastForm fast, const ParamSpec& p, PyObject* value,
                                                NativeValue* out, PyStringArg* room) noexcept {
    return fast && !p.nullable && fast(p, value, out, room);
}
// The native values of a direct call: the object's handle (for an instance member), then every
// argument by its kind's fast form, strings into strings; their number, or -1 (nothing raised) when
// a parameter has no fast form or an argument is not one it takes at once.
inline int direct_arguments(const OverloadSpec& o, PyObject* self, PyObject* const* items, NativeValue* values,
                            PyStringArg* strings) noexcept {
    int n = 0;
    if (self && !o.is_static) values[n++] = kinds::pointer(clr_handle(self));
    for (int i = 0; i < o.count; ++i)
        if (!take_at_once(row(o.params[i].kind).fast, o.params[i], items[i], &values[n++], &strings[i])) return -1;
    return n;
}
// A cast built-in's (code, object) pair; consumes obj.
PyObject* cast_result(int32_t code, PyObject* obj) noexcept;

}  // namespace detail
}  // namespace engine
}  // namespace orvane

// Inside the engine: one call attempt's argument view and converter frame, the room for results
// that .NET writes through a pointer, and the helpers that every part of the engine shares.
#pragma once

#include <algorithm>
#include <new>

#include "binding.h"
#include "../host/startup.h"
#include "../runtime/clr_object.h"
#include "../runtime/datetime_conv.h"
#include "../runtime/decimal_conv.h"
#include "../runtime/descriptors.h"
#include "../runtime/result_wrapping.h"
#include "../runtime/scalar_conv.h"

namespace orvane {
namespace engine {
namespace detail {

constexpr int kMaxParams = 16;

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
    alignas(16) unsigned char raw[sizeof(PyBytesArgBuilder) > sizeof(PyEphStrArgBuilder) ? sizeof(PyBytesArgBuilder)
                                                                                          : sizeof(PyEphStrArgBuilder)];
};

using converter = int (*)(PyObject*, void*);

template <typename Fn>
converter as_converter(Fn* fn) {
    return reinterpret_cast<converter>(fn);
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

// The converter outputs of one overload attempt; releases what the conversions acquired.
class Frame {
public:
    explicit Frame(const OverloadSpec& o) : o_(o) {
        for (int i = 0; i < o.count; ++i) init(i);
    }
    ~Frame() {
        for (int i = 0; i < o_.count; ++i) {
            switch (o_.params[i].kind) {
                case Arg::Bytes: reinterpret_cast<PyBytesArgBuilder*>(slots_[i].raw)->~PyBytesArgBuilder(); break;
                case Arg::Path: reinterpret_cast<PyEphStrArgBuilder*>(slots_[i].raw)->~PyEphStrArgBuilder(); break;
                default: break;
            }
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
        for (int i = 0; i < o_.count; ++i) bind(i, c[i], out[i]);
        PyObject* args = a.tuple();
        if (!args) return 0;
        // Unused pairs stay null: the format names exactly count of them.
        return PyArg_ParseTupleAndKeywords(
            args, a.kwargs(), o_.format, const_cast<char**>(o_.keywords), c[0], out[0], c[1], out[1], c[2], out[2],
            c[3], out[3], c[4], out[4], c[5], out[5], c[6], out[6], c[7], out[7], c[8], out[8], c[9], out[9], c[10],
            out[10], c[11], out[11], c[12], out[12], c[13], out[13], c[14], out[14], c[15], out[15]);
    }

    // Converts one value for parameter i, as the parser would; 1, or 0 with the error set.
    int convert(int i, PyObject* value) {
        converter c = nullptr;
        void* out = nullptr;
        bind(i, c, out);
        return c(value, out);
    }

    // The native values in parameter order, after the object's handle for an instance member.
    int native(NativeValue* values) {
        int n = 0;
        for (int i = 0; i < o_.count; ++i) values[n++] = value(i);
        return n;
    }

private:
    void init(int i) {
        Slot& s = slots_[i];
        const ParamSpec& p = o_.params[i];
        switch (p.kind) {
            case Arg::String: s.str = {-1, 0, nullptr}; break;
            case Arg::Path: new (s.raw) PyEphStrArgBuilder(); break;
            case Arg::Bytes: new (s.raw) PyBytesArgBuilder(); break;
            case Arg::Guid: std::fill(s.guid, s.guid + 16, 0); break;
            case Arg::Decimal: std::fill(s.decimal, s.decimal + 4, 0); break;
            case Arg::DateTimeOffset: s.words[0] = s.words[1] = 0; break;
            case Arg::Version: s.version = PySysVersionArg{-1, {0, 0, 0, 0}}; break;
            case Arg::Object: case Arg::Converter: s.variant = {0, nullptr}; break;
            case Arg::Class: s.cls = {static_cast<const TypeSpec*>(p.target), nullptr}; break;
            case Arg::Interface: s.ifc = {static_cast<const TypeSpec*>(p.target), {0, nullptr}}; break;
            case Arg::Enum: s.enm = {static_cast<const EnumSpec*>(p.target), {}}; break;
            default: break;  // scalars are written by their converter before they are read
        }
    }

    void bind(int i, converter& c, void*& out) {
        Slot& s = slots_[i];
        out = &s;
        switch (o_.params[i].kind) {
            case Arg::String: c = as_converter(&fn_conv_py_string_to_clr_string); break;
            case Arg::Path: c = as_converter(&fn_conv_py_strorpath_to_clr_string);
                out = reinterpret_cast<PyEphStrArgBuilder*>(s.raw)->get_info(); break;
            case Arg::Bytes: c = as_converter(&fn_conv_py_bytes_to_clr_bytes); out = s.raw; break;
            case Arg::Bool: c = as_converter(&fn_conv_py_bool_to_clr_bool); break;
            case Arg::Int8: c = as_converter(&fn_conv_py_long_to_clr_int8); break;
            case Arg::UInt8: c = as_converter(&fn_conv_py_ulong_to_clr_uint8); break;
            case Arg::Int16: c = as_converter(&fn_conv_py_long_to_clr_int16); break;
            case Arg::UInt16: c = as_converter(&fn_conv_py_ulong_to_clr_uint16); break;
            case Arg::Int32: c = as_converter(&fn_conv_py_long_to_clr_int32); break;
            case Arg::UInt32: c = as_converter(&fn_conv_py_ulong_to_clr_uint32); break;
            case Arg::Int64: c = as_converter(&fn_conv_py_long_to_clr_int64); break;
            case Arg::UInt64: c = as_converter(&fn_conv_py_ulong_to_clr_uint64); break;
            case Arg::Float32: c = as_converter(&fn_conv_py_float_to_clr_float); break;
            case Arg::Float64: c = as_converter(&fn_conv_py_float_to_clr_double); break;
            case Arg::Char: c = as_converter(&fn_conv_py_string_to_clr_char); break;
            case Arg::Guid: c = as_converter(&fn_conv_py_uuid_to_clr_guid); break;
            case Arg::Version: c = as_converter(&fn_conv_py_tuple_to_clr_version); break;
            case Arg::Decimal: c = as_converter(&fn_conv_py_decimal_to_clr_decimal); break;
            case Arg::DateTime: c = as_converter(&fn_conv_py_datetime_to_clr_datetime); break;
            case Arg::DateTimeOffset: c = as_converter(&fn_conv_py_datetime_to_clr_datetimeoffset); break;
            case Arg::TimeSpan: c = as_converter(&fn_conv_py_datetimedelta_to_clr_timespan); break;
            case Arg::Object: c = as_converter(&fn_conv_py_variant_to_clr_variant); break;
            case Arg::Class: c = as_converter(&conv_class_param); break;
            case Arg::Interface: c = as_converter(&conv_interface_param); break;
            case Arg::Enum: c = as_converter(&conv_enum_param); break;
            case Arg::Converter: c = reinterpret_cast<converter>(const_cast<void*>(o_.params[i].target)); break;
        }
    }

    NativeValue value(int i) {
        Slot& s = slots_[i];
        NativeValue v;
        v.u64 = 0;
        switch (o_.params[i].kind) {
            case Arg::String: v.p = &s.str; break;
            case Arg::Path: v.p = reinterpret_cast<PyEphStrArgBuilder*>(s.raw)->get_info(); break;
            case Arg::Bytes: v.p = reinterpret_cast<PyBytesArgBuilder*>(s.raw)->get_info(); break;
            case Arg::Bool: case Arg::UInt8: case Arg::Int8: case Arg::Int16: case Arg::UInt16: case Arg::Char:
            case Arg::Int32: case Arg::UInt32: case Arg::Int64: case Arg::DateTime: case Arg::TimeSpan:
            case Arg::UInt64: case Arg::Float32: case Arg::Float64: v = s.scalar; break;
            case Arg::Guid: v.p = s.guid; break;
            case Arg::Decimal: v.p = s.decimal; break;
            case Arg::DateTimeOffset: v.p = s.words; break;
            case Arg::Version: v.p = &s.version; break;
            case Arg::Object: case Arg::Converter: v.p = &s.variant; break;
            case Arg::Class: v.p = s.cls.handle; break;
            case Arg::Interface: v.p = &s.ifc.value; break;
            case Arg::Enum: v = s.enm.value; break;
        }
        return v;
    }

    const OverloadSpec& o_;
    Slot slots_[kMaxParams];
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

inline bool has_out_result(Ret r) {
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

// The Python value of a delegate's result.
PyObject* to_python(Ret kind, const void* target, const NativeValue& r, const ResultOut& out) noexcept;
// Calls the overload's delegate with the parsed frame; the result, or NULL with the error.
PyObject* invoke(const TypeSpec& desc, const OverloadSpec& o, Frame& frame, PyObject* self) noexcept;
// A cast built-in's (code, object) pair; consumes obj.
PyObject* cast_result(int32_t code, PyObject* obj) noexcept;

}  // namespace detail
}  // namespace engine
}  // namespace orvane

// The one implementation behind every bound class, interface and enumeration: argument frames,
// overload groups, properties, validity, built-ins and converters, all driven by the tables.
#include "binding.h"

#include <algorithm>
#include <climits>
#include <cstring>
#include <memory>
#include <new>

#include "../host/startup.h"
#include "../runtime/clr_object.h"
#include "../runtime/datetime_conv.h"
#include "../runtime/decimal_conv.h"
#include "../runtime/descriptors.h"
#include "../runtime/result_wrapping.h"
#include "../runtime/scalar_conv.h"

namespace orvane {
namespace engine {

namespace {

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
    int32_t value;
};

int conv_class_param(PyObject* o, ClassOut* out) noexcept { return conv_py_to_clr_class(*out->desc, o, &out->handle); }
int conv_interface_param(PyObject* o, InterfaceOut* out) noexcept {
    return conv_py_to_clr_interface(*out->desc, o, &out->value);
}
int conv_enum_param(PyObject* o, EnumOut* out) noexcept { return conv_py_to_clr_enum(*out->desc, o, &out->value); }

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
            case Arg::Enum: s.enm = {static_cast<const EnumSpec*>(p.target), 0}; break;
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
            case Arg::Enum: v.i32 = s.enm.value; break;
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

bool has_out_result(Ret r) {
    switch (r) {
        case Ret::DateTime: case Ret::DateTimeOffset: case Ret::Guid: case Ret::Decimal: case Ret::Version:
        case Ret::Interface: case Ret::Abstract: case Ret::GenericInterface: case Ret::BaseTyped: return true;
        default: return false;
    }
}

PyObject* to_python(Ret kind, const void* target, const NativeValue& r, const ResultOut& out) noexcept {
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
        case Ret::Enum: return conv_clr_to_py_enum(*static_cast<const EnumSpec*>(target), r.i32);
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

HostClass& host_of(const TypeSpec& desc) { return *desc.host_instance(); }

// A delegate for a call that only runs once the type's validity check has passed, on an instance
// (made by a creation slot that checked) or after the static check: the host is bound by then, so
// its slots are read directly.
void* bound_delegate(const TypeSpec& desc, uint16_t index) { return desc.slots[index]; }

// Calls the overload's delegate with the parsed frame; the result, or NULL with the error.
PyObject* invoke(const TypeSpec& desc, const OverloadSpec& o, Frame& frame, PyObject* self) noexcept {
    NativeValue args[kMaxParams + 2];
    int n = 0;
    if (self && !o.is_static) args[n++].p = clr_handle(self);
    n += frame.native(args + n);
    ResultOut out{};
    if (has_out_result(o.result)) args[n++].p = &out;
    NativeValue r;
    r.u64 = 0;
    o.shim(bound_delegate(desc, o.delegate), args, &r);
    if (PyErr_Occurred()) {
        if (o.result == Ret::Object) Py_XDECREF(static_cast<PyObject*>(r.p));
        if (o.result == Ret::Class && r.p) ExchangeHost::get_instance().free_instance(r.p);
        return nullptr;
    }
    return to_python(o.result, o.result_target, r, out);
}

// Fetches the pending parse error; its value (a new reference) is the overload's message.
PyObject* take_parse_error() noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    Py_XDECREF(type);
    Py_XDECREF(tb);
    return value;
}

// Whether the pending parse error says that the arguments do not fit an overload.
bool does_not_fit() noexcept {
    return PyErr_ExceptionMatches(PyExc_TypeError) || PyErr_ExceptionMatches(PyExc_OverflowError) ||
           PyErr_ExceptionMatches(PyExc_ValueError);
}

enum class Outcome { Called, Failed, NoFit };

// Tries each overload in order; the first that parses is called and its outcome is final.
//
// Every overload takes exactly its parameters (none is optional), so one whose count differs from
// the arguments given cannot parse and is passed over without running the parser; the messages
// of the failed attempts are only made when nothing parses, by parsing each once more.
template <typename Call>
Outcome try_overloads(const OverloadSpec* overloads, int count, ArgView& args, Call&& call) noexcept {
    const Py_ssize_t given = args.given();
    for (int i = 0; i < count; ++i) {
        if (overloads[i].count != given || overloads[i].unavailable) continue;
        Frame frame(overloads[i]);
        if (frame.parse(args)) {
            call(overloads[i], frame);
            return Outcome::Called;
        }
        if (!does_not_fit()) return Outcome::Failed;  // any other error (a .NET failure, MemoryError) stops the group
        PyErr_Clear();
    }
    return Outcome::NoFit;
}

// Appends each overload's parse message, in overload order; false with the error set.
bool add_misfit_messages(PyObject* list, const OverloadSpec* overloads, int count, ArgView& args) noexcept {
    for (int i = 0; i < count; ++i) {
        Frame frame(overloads[i]);
        PyObject* text = nullptr;
        if (overloads[i].unavailable) {
            text = PyUnicode_FromString(overloads[i].unavailable);
        } else if (!frame.parse(args)) {
            if (!does_not_fit()) return false;
            PyObject* value = take_parse_error();
            text = value ? PyObject_Str(value) : nullptr;
            Py_XDECREF(value);
        }
        if (!text) {
            PyErr_Clear();
            text = PyUnicode_FromString("");
        }
        if (!text) return false;
        int rc = PyList_Append(list, text);
        Py_DECREF(text);
        if (rc < 0) return false;
    }
    return true;
}

// Raises the group's TypeError, whose single argument is the list of messages (consumed).
void raise_misfits(PyObject* list) noexcept {
    PyObject* targs = PyTuple_Pack(1, list);
    Py_DECREF(list);
    if (targs) {
        PyErr_SetObject(PyExc_TypeError, targs);
        Py_DECREF(targs);
    }
}

// An overload group, or a single overload, which raises its own parse error.
template <typename Call>
bool run_group(const OverloadSpec* overloads, int count, ArgView& args, Call&& call) noexcept {
    if (count == 1) {
        Frame frame(overloads[0]);
        if (!frame.parse(args)) return false;
        call(overloads[0], frame);
        return true;
    }
    switch (try_overloads(overloads, count, args, call)) {
        case Outcome::Called: return true;
        case Outcome::Failed: return false;
        case Outcome::NoFit: break;
    }
    PyObject* list = PyList_New(0);
    if (!list) return false;
    if (!add_misfit_messages(list, overloads, count, args)) {
        Py_DECREF(list);
        return false;
    }
    raise_misfits(list);
    return false;
}

// A derived group whose own overloads did not fit: the base's shared attempts in their order. The
// list of messages holds the own overloads' first, then the attempts'.
PyObject* run_inherited(const MethodSpec& method, PyObject* self, ArgView& args) noexcept {
    PyObject* tuple = args.tuple();  // the attempts take the call's tuple and keywords
    if (!tuple) return nullptr;
    PyObject* messages[256];
    int n = 0;
    auto release = [&] {
        for (int i = 0; i < n; ++i) Py_DECREF(messages[i]);
    };
    for (int i = 0; i < method.inherited_count; ++i) {
        PyObject* error = nullptr;
        PyObject* result = method.inherited[i](self, tuple, args.kwargs(), &error);
        if (!error) {  // it parsed (or failed for good): its outcome is the group's
            release();
            return result;
        }
        messages[n++] = error;
    }
    PyObject* list = PyList_New(0);
    bool ok = list && add_misfit_messages(list, method.overloads, method.count, args);
    for (int i = 0; ok && i < n; ++i) {
        PyObject* text = PyObject_Str(messages[i]);
        ok = text && PyList_Append(list, text) == 0;
        Py_XDECREF(text);
    }
    release();
    if (!ok) {
        Py_XDECREF(list);
        return nullptr;
    }
    raise_misfits(list);
    return nullptr;
}

}  // namespace

// ---- validity -------------------------------------------------------------------------------

int invalidate(const TypeSpec& desc) noexcept { return raise_if_not_valid(*desc.state()); }

bool is_not_valid(const TypeSpec& desc, std::string& message) noexcept {
    if (desc.kind == Kind::Interface) {  // an interface reports its own host alone
        const HostClass& h = host_of(desc);
        if (h.is_not_valid()) message = h.error_msg();
        return h.is_not_valid();
    }
    return state_is_not_valid(*desc.state(), message);
}

// ---- creation and members -------------------------------------------------------------------

PyObject* tp_new(const TypeSpec& desc, PyTypeObject* type, PyObject* args, PyObject* kwargs) noexcept {
    if (invalidate(desc)) return nullptr;
    PyObject* self = PyType_GenericNew(type, args, kwargs);
    if (self) reinterpret_cast<PyClrObject*>(self)->handle = nullptr;
    return self;
}

int tp_init(const TypeSpec& desc, PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    ArgView view(args, kwargs);
    bool called = run_group(desc.constructors, desc.constructor_count, view,
                            [&](const OverloadSpec& o, Frame& frame) {
                                NativeValue values[kMaxParams];
                                frame.native(values);
                                NativeValue r;
                                r.p = nullptr;
                                o.shim(bound_delegate(desc, o.delegate), values, &r);
                                PyClrObject* w = reinterpret_cast<PyClrObject*>(self);
                                // A second __init__ replaces the object: the old handle is released.
                                if (w->handle) ExchangeHost::get_instance().free_instance(w->handle);
                                w->handle = r.p;
                                if (!r.p && !PyErr_Occurred())
                                    PyErr_SetString(PyExc_SystemError, "the constructor gave no .NET object");
                            });
    return called && !PyErr_Occurred() ? 0 : -1;
}

namespace {

PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, ArgView& args) noexcept {
    const bool is_static = method.overloads[0].is_static;
    if (is_static && invalidate(desc)) return nullptr;
    if (!is_static && fn_lacks_clr_handle(self)) return nullptr;
    PyObject* result = nullptr;
    auto call = [&](const OverloadSpec& o, Frame& frame) { result = invoke(desc, o, frame, self); };
    if (!method.inherited_count) {
        run_group(method.overloads, method.count, args, call);
        return result;
    }
    if (try_overloads(method.overloads, method.count, args, call) != Outcome::NoFit) return result;
    return run_inherited(method, self, args);
}

}  // namespace

PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* args,
                      PyObject* kwargs) noexcept {
    ArgView view(args, kwargs);
    return call_method(desc, method, self, view);
}

#if ORVANE_VECTORCALL
PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) noexcept {
    ArgView positional(args, nargs);
    if (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) return call_method(desc, method, self, positional);
    // Keywords: the parser's own form, a tuple and a dictionary.
    PyObject* tuple = positional.tuple();
    PyObject* kwargs = tuple ? PyDict_New() : nullptr;
    if (!kwargs) return nullptr;
    PyObject* result = nullptr;
    bool ok = true;
    for (Py_ssize_t i = 0; ok && i < PyTuple_GET_SIZE(kwnames); ++i)
        ok = PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), args[nargs + i]) == 0;
    if (ok) result = call_method(desc, method, self, tuple, kwargs);
    Py_DECREF(kwargs);
    return result;
}
#endif

PyObject* shared_attempt(const TypeSpec& owner, const OverloadSpec& o, PyObject* self, PyObject* args,
                         PyObject* kwargs, PyObject** error) noexcept {
    *error = nullptr;
    if (fn_lacks_clr_handle(self)) return nullptr;
    if (o.unavailable) {
        *error = PyUnicode_FromString(o.unavailable);
        return nullptr;
    }
    Frame frame(o);
    ArgView view(args, kwargs);
    if (!frame.parse(view)) {
        if (does_not_fit()) *error = take_parse_error();
        return nullptr;
    }
    return invoke(owner, o, frame, self);
}

PyObject* get_property(const TypeSpec& desc, const PropertySpec& p, PyObject* self) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    NativeValue args[2];
    args[0].p = clr_handle(self);
    ResultOut out{};
    int n = 1;
    if (has_out_result(p.result)) args[n++].p = &out;
    NativeValue r;
    r.u64 = 0;
    p.get_shim(bound_delegate(desc, p.getter), args, &r);
    if (PyErr_Occurred()) {
        if (p.result == Ret::Object) Py_XDECREF(static_cast<PyObject*>(r.p));
        if (p.result == Ret::Class && r.p) ExchangeHost::get_instance().free_instance(r.p);
        return nullptr;
    }
    return to_python(p.result, p.result_target, r, out);
}

int set_property(const TypeSpec& desc, const PropertySpec& p, PyObject* self, PyObject* value) noexcept {
    if (!value) {
        PyErr_Format(PyExc_TypeError, "cannot delete the property '%s'", p.name);
        return -1;
    }
    if (fn_lacks_clr_handle(self)) return -1;
    // The value converts as the one parameter of the setter.
    OverloadSpec o{p.setter, p.set_shim, "O&", nullptr, &p.value, 1, Ret::Void, nullptr, false, nullptr};
    Frame frame(o);
    if (!frame.convert(0, value)) return -1;
    NativeValue values[2];
    values[0].p = clr_handle(self);
    frame.native(values + 1);
    NativeValue r;
    r.u64 = 0;
    p.set_shim(bound_delegate(desc, p.setter), values, &r);
    return PyErr_Occurred() ? -1 : 0;
}

PyObject* get_static(const TypeSpec& desc, const StaticSpec& f) noexcept {
    if (invalidate(desc)) return nullptr;
    NativeValue args[1];
    ResultOut out{};
    int n = 0;
    if (has_out_result(f.result)) args[n++].p = &out;
    NativeValue r;
    r.u64 = 0;
    f.get_shim(host_of(desc).fn<void*>(f.getter), args, &r);
    if (PyErr_Occurred()) {
        if (f.result == Ret::Object) Py_XDECREF(static_cast<PyObject*>(r.p));
        if (f.result == Ret::Class && r.p) ExchangeHost::get_instance().free_instance(r.p);
        return nullptr;
    }
    return to_python(f.result, f.result_target, r, out);
}

PyObject* set_static(const TypeSpec& desc, const StaticSpec& f, PyObject* value) noexcept {
    if (invalidate(desc)) return nullptr;
    OverloadSpec o{f.setter, f.set_shim, "O&", nullptr, &f.value, 1, Ret::Void, nullptr, true, nullptr};
    Frame frame(o);
    if (!frame.convert(0, value)) return nullptr;
    NativeValue values[1];
    frame.native(values);
    NativeValue r;
    r.u64 = 0;
    f.set_shim(host_of(desc).fn<void*>(f.setter), values, &r);
    if (PyErr_Occurred()) return nullptr;
    Py_RETURN_NONE;
}

PyObject* sq_item(const TypeSpec& desc, const IndexerSpec& ix, PyObject* self, Py_ssize_t index) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    void* item = nullptr;
    int32_t status;
    if (ix.wide) {
        status = host_of(desc).fn<int32_t (*)(void*, int64_t, void**)>(ix.getter)(clr_handle(self), index, &item);
    } else {
        if (index < INT32_MIN || index > INT32_MAX) {  // never narrowed: out of every .NET range
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return nullptr;
        }
        status = host_of(desc).fn<int32_t (*)(void*, int32_t, void**)>(ix.getter)(clr_handle(self),
                                                                                  static_cast<int32_t>(index), &item);
    }
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return nullptr;
    }
    if (status != 0) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "indexer failed with status %d", status);
        return nullptr;
    }
    return conv_clr_to_py_class(*ix.item, item);
}

int sq_ass_item(const TypeSpec& desc, const IndexerSpec& ix, PyObject* self, Py_ssize_t index,
                PyObject* value) noexcept {
    if (!value) {
        PyErr_SetString(PyExc_ValueError, "elements removing not supported");
        return -1;
    }
    if (fn_lacks_clr_handle(self)) return -1;
    void* handle = nullptr;
    if (!conv_py_to_clr_class(*ix.item, value, &handle)) return -1;
    int32_t status;
    if (ix.wide) {
        status = host_of(desc).fn<int32_t (*)(void*, int64_t, void*)>(ix.setter)(clr_handle(self), index, handle);
    } else {
        if (index < INT32_MIN || index > INT32_MAX) {
            PyErr_SetString(PyExc_IndexError, "list index out of range");
            return -1;
        }
        status = host_of(desc).fn<int32_t (*)(void*, int32_t, void*)>(ix.setter)(clr_handle(self),
                                                                                 static_cast<int32_t>(index), handle);
    }
    if (status == 2) {
        PyErr_SetString(PyExc_IndexError, "list index out of range");
        return -1;
    }
    if (status != 0) {
        if (!PyErr_Occurred()) PyErr_Format(PyExc_SystemError, "indexer failed with status %d", status);
        return -1;
    }
    return 0;
}

int populate(PyTypeObject* type, PyGetSetDef* fields, int field_count, const MixedSpec* mixed,
             int mixed_count) noexcept {
    auto store = [&](const char* name, PyObject* descr) {
        if (!descr || PyDict_SetItemString(type->tp_dict, name, descr) < 0) {
            Py_XDECREF(descr);
            PyShlErr_TypeInitializationInternalError(-1020, type->tp_name, name);
            return false;
        }
        Py_DECREF(descr);
        return true;
    };
    for (int i = 0; i < field_count; ++i)
        if (!store(fields[i].name, PyShDescr_NewStaticField(type, &fields[i]))) return -1;
    for (int i = 0; i < mixed_count; ++i)
        if (!store(mixed[i].static_def->ml_name,
                   PyShDescr_NewMixedMethod(type, mixed[i].static_def, mixed[i].instance_def)))
            return -1;
    PyType_Modified(type);
    return 0;
}

// ---- built-ins ------------------------------------------------------------------------------

namespace {

PyObject* cast_result(int32_t code, PyObject* obj) noexcept {
    PyObject* r = PyShCastOpResult_New(code, obj);
    Py_XDECREF(obj);
    return r;
}

PyObject* wrap_cast(const TypeSpec& desc, int32_t code, void* handle) noexcept {
    if (code == -1 && PyErr_Occurred()) return nullptr;
    if (code == 0) return cast_result(0, nullptr);
    PyObject* obj = desc.kind == Kind::Interface ? fn_conv_clr_clsobj_to_py_clsobj(handle, desc.type)
                                                 : conv_clr_to_py_class(desc, handle);
    if (!obj) return PyErr_Occurred() ? nullptr : cast_result(code, nullptr);
    return cast_result(code, obj);
}

}  // namespace

PyObject* builtin_cast_from_stub() noexcept { return cast_result(0, nullptr); }

PyObject* builtin_cast_from(const TypeSpec& desc, PyObject* self, PyObject* type) noexcept {
    if (fn_lacks_clr_handle(self)) return nullptr;
    void* type_handle = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_C08ECFAB_Type(type, &type_handle)) {
        PyErr_Format(PyExc_TypeError, "_cast_from() expects a .Net Type argument, got a %.100s object",
                     Py_TYPE(type)->tp_name);
        return nullptr;
    }
    void* out = nullptr;
    int32_t code = host_of(desc).fn<int32_t (*)(void*, void*, void**)>(desc.builtins.cast_from)(clr_handle(self),
                                                                                                type_handle, &out);
    if (code == -1 && PyErr_Occurred()) return nullptr;
    if (code == 0) return cast_result(0, nullptr);
    PyObject* obj = wrpPyl_convcaps_clr_to_py_359C4ED8_Object(out);
    if (!obj) return nullptr;
    return cast_result(code, obj);
}

PyObject* builtin_type_of(const TypeSpec& desc) noexcept {
    if (invalidate(desc)) return nullptr;
    void* type = nullptr;
    int32_t status = host_of(desc).fn<int32_t (*)(void**)>(desc.builtins.type_of)(&type);
    if (status == 0 && PyErr_Occurred()) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

PyObject* builtin_cast_to(const TypeSpec& desc, PyObject* value) noexcept {
    if (desc.kind == Kind::Static) return cast_result(0, nullptr);
    if (invalidate(desc)) return nullptr;
    VariantArg v{0, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_handle(value, &v)) return cast_result(0, nullptr);
    void* out = nullptr;
    int32_t code = host_of(desc).fn<int32_t (*)(const VariantArg*, void**)>(desc.builtins.cast_to)(&v, &out);
    return wrap_cast(desc, code, out);
}

PyObject* builtin_cast_as(const TypeSpec& desc, PyObject* value) noexcept {
    if (desc.kind == Kind::Static) return cast_result(0, nullptr);
    if (invalidate(desc)) return nullptr;
    void* out = nullptr;
    int32_t code;
    if (desc.kind == Kind::Interface) {
        VariantArg v{0, nullptr};
        if (!fn_conv_py_obj_to_clr_gen_not_null_handle(value, &v)) return cast_result(0, nullptr);
        code = host_of(desc).fn<int32_t (*)(const VariantArg*, void**)>(desc.builtins.cast_as)(&v, &out);
    } else {
        void* h = nullptr;
        if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(value, &h)) return cast_result(0, nullptr);
        code = host_of(desc).fn<int32_t (*)(void*, void**)>(desc.builtins.cast_as)(h, &out);
    }
    return wrap_cast(desc, code, out);
}

PyObject* builtin_is_assignable(const TypeSpec& desc, PyObject* value) noexcept {
    if (desc.kind == Kind::Static) Py_RETURN_FALSE;
    if (invalidate(desc)) return nullptr;
    int32_t r;
    if (desc.kind == Kind::Interface) {
        VariantArg v{0, nullptr};
        if (!fn_conv_py_obj_to_clr_gen_not_null_handle(value, &v)) Py_RETURN_FALSE;
        r = host_of(desc).fn<int32_t (*)(const VariantArg*)>(desc.builtins.is_assignable)(&v);
    } else {
        void* h = nullptr;
        if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(value, &h)) Py_RETURN_FALSE;
        r = host_of(desc).fn<int32_t (*)(void*)>(desc.builtins.is_assignable)(h);
    }
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(r != 0);
}

PyObject* builtin_reinterpret_obj(const TypeSpec& desc, PyObject* value) noexcept {
    if (desc.kind != Kind::Class) {
        PyErr_Format(PyExc_TypeError, "cannot convert from  '%.100s' to '%.100s'", Py_TYPE(value)->tp_name,
                     desc.type->tp_name);
        return nullptr;
    }
    if (invalidate(desc)) return nullptr;
    void* h = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_359C4ED8_Object(value, &h)) {
        PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                     Py_TYPE(value)->tp_name);
        return nullptr;
    }
    void* out = nullptr;
    int32_t status = host_of(desc).fn<int32_t (*)(void*, void**)>(desc.builtins.reinterpret_obj)(h, &out);
    if (status == 0 && PyErr_Occurred()) return nullptr;
    return conv_clr_to_py_class(desc, out);
}

// ---- converters -----------------------------------------------------------------------------

int conv_py_to_clr_class(const TypeSpec& desc, PyObject* object, void** handle) noexcept {
    if (object == Py_None) {
        *handle = nullptr;
        return 1;
    }
    if (Py_TYPE(object) == desc.type || PyType_IsSubtype(Py_TYPE(object), desc.type)) {
        *handle = clr_handle(object);
        return 1;
    }
    void* h = nullptr;
    if (fn_conv_py_obj_to_clr_refobj_not_null_handle(object, &h)) {
        if (invalidate(desc)) return 0;
        int32_t ok = host_of(desc).fn<int32_t (*)(void*)>(desc.builtins.is_assignable)(h);
        if (PyErr_Occurred()) return 0;
        if (ok) {
            *handle = h;
            return 1;
        }
    }
    PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", desc.name, Py_TYPE(object)->tp_name);
    return 0;
}

PyObject* conv_clr_to_py_class(const TypeSpec& desc, void* handle) noexcept {
    return fn_conv_clr_clsobj_to_py_clsobj(handle, desc.type);
}

int conv_py_to_clr_interface(const TypeSpec& desc, PyObject* object, VariantArg* out) noexcept {
    if (object == Py_None) {
        *out = {kHandleReference, nullptr};
        return 1;
    }
    int32_t kind;
    if (Py_TYPE(object) == desc.type ||
        (fn_is_this_module_clr_instance(object, &kind) && fn_contains_additional_ifc_markattr(object, desc.type))) {
        *out = {kHandleReference, clr_handle(object)};
        return 1;
    }
    VariantArg v{0, nullptr};
    if (fn_conv_py_obj_to_clr_gen_not_null_handle(object, &v)) {
        if (invalidate(desc)) return 0;
        int32_t ok = host_of(desc).fn<int32_t (*)(const VariantArg*)>(desc.builtins.is_assignable)(&v);
        if (PyErr_Occurred()) return 0;
        if (ok) {
            *out = v;
            return 1;
        }
    }
    PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", desc.name, Py_TYPE(object)->tp_name);
    return 0;
}

PyObject* conv_clr_to_py_interface(const TypeSpec& desc, const PyObjectOutArg* out) noexcept {
    return fn_conv_clr_ifcimpl_to_py_ifcimpl(out, desc.type);
}

// ---- enumerations ---------------------------------------------------------------------------

PyObject* build_enum(const EnumSpec& desc, PyMethodDef* builtins) noexcept {
#if PY_VERSION_HEX < 0x03060000
    // enum.IntFlag came with 3.6: before it, flag enumerations are plain integer enumerations.
    PyObject* base = PyShImport_ImportType("enum", PyWrpIdTypeName_IntEnum);
#else
    PyObject* base = PyShImport_ImportType("enum", desc.flag ? PyWrpIdTypeName_IntFlag : PyWrpIdTypeName_IntEnum);
#endif
    if (!base) return nullptr;
    PyObject* members = PyTuple_New(desc.count);
    if (!members) {
        Py_DECREF(base);
        return nullptr;
    }
    for (uint16_t i = 0; i < desc.count; ++i) {
        PyObject* pair = Py_BuildValue("(NN)", PyUnicode_FromString(desc.member_names[i]),
                                       PyLong_FromLong(desc.member_values[i]));
        if (!pair) {
            Py_DECREF(members);
            Py_DECREF(base);
            return nullptr;
        }
        PyTuple_SET_ITEM(members, i, pair);
    }
    PyObject* cls = PyObject_CallFunction(base, "sO", desc.name, members);
    Py_DECREF(members);
    Py_DECREF(base);
    if (!cls) return nullptr;
    PyTypeObject* type = reinterpret_cast<PyTypeObject*>(cls);
    // The functional form cannot tell which module it was called for: the class names it here.
    const char* dot = std::strrchr(desc.tp_name, '.');
    PyObject* module_name = dot ? PyUnicode_FromStringAndSize(desc.tp_name, dot - desc.tp_name) : nullptr;
    int named = module_name ? PyObject_SetAttrString(cls, "__module__", module_name) : -1;
    Py_XDECREF(module_name);
    if (named < 0) {
        Py_DECREF(cls);
        return nullptr;
    }
    if (!fn_set_castable_type_markattr(type, Py_Ellipsis)) {
        PyShlErr_TypeInitializationInternalError(-1021, desc.tp_name);
        Py_DECREF(cls);
        return nullptr;
    }
    // The built-ins live in the class dictionary: static ones answer on the class, the others on
    // a member.
    for (PyMethodDef* def = builtins; def && def->ml_name; ++def) {
        PyObject* descr = (def->ml_flags & METH_STATIC) ? PyShDescr_NewStaticMethod(type, def)
                                                         : PyShDescr_NewInstanceMethod(type, def);
        if (!descr) {
            Py_DECREF(cls);
            return nullptr;
        }
        // The enumeration machinery forbids setting attributes through the class: the dictionary
        // takes them directly.
        int r = PyDict_SetItemString(type->tp_dict, def->ml_name, descr);
        Py_DECREF(descr);
        if (r < 0) {
            PyShlErr_TypeInitializationInternalError(-1020, desc.tp_name, def->ml_name);
            Py_DECREF(cls);
            return nullptr;
        }
    }
    PyType_Modified(type);
    // The converters keep the class alive themselves: the module attribute may go away.
    Py_INCREF(cls);
    *desc.type = cls;
    // Results look their member up here before asking the class (whose call is slow).
    PyObject* map = PyObject_GetAttrString(cls, "_value2member_map_");
    if (map && PyDict_Check(map))
        *desc.value_map = map;
    else
        Py_XDECREF(map);
    PyErr_Clear();
    return cls;
}

namespace {

HostClass& enum_host(const EnumSpec& desc) { return *desc.host_instance(); }

int enum_invalidate(const EnumSpec& desc) noexcept { return raise_if_not_valid(*desc.state()); }

// (code, member) from a cast delegate's code and 32-bit value.
PyObject* enum_cast_result(const EnumSpec& desc, int32_t code, int32_t value) noexcept {
    if (code == -1 && PyErr_Occurred()) return nullptr;
    if (code == 0) return cast_result(0, nullptr);
    PyObject* member = conv_clr_to_py_enum(desc, value);
    if (!member) return PyErr_Occurred() ? nullptr : cast_result(code, nullptr);
    return cast_result(code, member);
}

// The member's 32-bit value; false with the error set.
bool member_value(PyObject* member, int32_t* out) noexcept {
    long v = PyLong_AsLong(member);
    if (v == -1 && PyErr_Occurred()) return false;
    if (v < INT32_MIN || v > INT32_MAX) {
        PyErr_SetString(PyExc_OverflowError, "value does not fit a 32-bit enumeration");
        return false;
    }
    *out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

PyObject* enum_type_of(const EnumSpec& desc) noexcept {
    if (enum_invalidate(desc)) return nullptr;
    void* type = nullptr;
    int32_t status = enum_host(desc).fn<int32_t (*)(void**)>(kEnumTypeOf)(&type);
    if (status == 0 && PyErr_Occurred()) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(type);
}

PyObject* enum_cast_to(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_invalidate(desc)) return nullptr;
    VariantArg v{0, nullptr};
    if (!fn_conv_py_obj_to_clr_gen_handle(value, &v)) return cast_result(0, nullptr);
    int32_t out = 0;
    int32_t code = enum_host(desc).fn<int32_t (*)(const VariantArg*, int32_t*)>(kEnumCastTo)(&v, &out);
    return enum_cast_result(desc, code, out);
}

PyObject* enum_cast_as(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_invalidate(desc)) return nullptr;
    void* h = nullptr;
    if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(value, &h)) return cast_result(0, nullptr);
    int32_t out = 0;
    int32_t code = enum_host(desc).fn<int32_t (*)(void*, int32_t*)>(kEnumCastAs)(h, &out);
    return enum_cast_result(desc, code, out);
}

PyObject* enum_reinterpret_obj(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_invalidate(desc)) return nullptr;
    void* h = nullptr;
    if (!wrpPyl_trancaps_py_to_clr_359C4ED8_Object(value, &h)) {
        PyErr_Format(PyExc_TypeError, "_reinterpret_obj() expects a .Net Object argument, got a %.100s object",
                     Py_TYPE(value)->tp_name);
        return nullptr;
    }
    int32_t out = 0;
    int32_t status = enum_host(desc).fn<int32_t (*)(void*, int32_t*)>(kEnumReInterpretObj)(h, &out);
    if (status == 0 && PyErr_Occurred()) return nullptr;
    return conv_clr_to_py_enum(desc, out);
}

PyObject* enum_is_assignable(const EnumSpec& desc, PyObject* value) noexcept {
    if (enum_invalidate(desc)) return nullptr;
    void* h = nullptr;
    if (!fn_conv_py_obj_to_clr_refobj_not_null_handle(value, &h)) Py_RETURN_FALSE;
    int32_t r = enum_host(desc).fn<int32_t (*)(void*)>(kEnumIsAssignable)(h);
    if (PyErr_Occurred()) return nullptr;
    return PyBool_FromLong(r != 0);
}

PyObject* enum_as_uni_enum(const EnumSpec& desc, PyObject* member) noexcept {
    if (enum_invalidate(desc)) return nullptr;
    int32_t value;
    if (!member_value(member, &value)) return nullptr;
    void* h = nullptr;
    int32_t status = enum_host(desc).fn<int32_t (*)(int32_t, void**)>(kEnumAsUniEnum)(value, &h);
    if (status == 0 && PyErr_Occurred()) return nullptr;
    return wrpPyl_convcaps_clr_to_py_738AFABA_Enum(h);
}

PyObject* enum_get_type(const EnumSpec& desc, PyObject* member) noexcept {
    if (enum_invalidate(desc)) return nullptr;
    int32_t value;
    if (!member_value(member, &value)) return nullptr;
    void* h = nullptr;
    int32_t status = enum_host(desc).fn<int32_t (*)(int32_t, void**)>(kEnumGetType)(value, &h);
    if (status == 0 && PyErr_Occurred()) return nullptr;
    return wrpPyl_convcaps_clr_to_py_C08ECFAB_Type(h);
}

int conv_py_to_clr_enum(const EnumSpec& desc, PyObject* object, int32_t* out) noexcept {
    PyTypeObject* cls = reinterpret_cast<PyTypeObject*>(*desc.type);
    if (!cls || (Py_TYPE(object) != cls && !PyType_IsSubtype(Py_TYPE(object), cls))) {
        PyErr_Format(PyExc_TypeError, "can't build %s value from '%s'", desc.name, Py_TYPE(object)->tp_name);
        return 0;
    }
    long v = PyLong_AsLong(object);
    if (v == -1 && PyErr_Occurred()) return 0;
    if (v < INT32_MIN || v > INT32_MAX) {  // never narrowed
        PyErr_Format(PyExc_OverflowError, v < 0 ? "%s too small to convert to '%s'" : "%s too big to convert to '%s'",
                     "value", desc.name);
        return 0;
    }
    *out = static_cast<int32_t>(v);
    return 1;
}

PyObject* conv_clr_to_py_enum(const EnumSpec& desc, int32_t value) noexcept {
    PyObject* v = PyLong_FromLong(value);
    if (!v) return nullptr;
    if (*desc.value_map) {
        PyObject* found = PyDict_GetItemWithError(*desc.value_map, v);
        if (found) {
            Py_DECREF(v);
            Py_INCREF(found);
            return found;
        }
        if (PyErr_Occurred()) {
            Py_DECREF(v);
            return nullptr;
        }
    }
    PyObject* member = PyObject_CallFunctionObjArgs(*desc.type, v, nullptr);
    Py_DECREF(v);
    return member;
}

}  // namespace engine
}  // namespace orvane

// Calls: the results of delegates, overload groups with their list of misfits, constructors,
// methods and the shared attempts of base groups.
#include "engine/call_frame.h"

#include <cassert>
#include <cstring>
#include <limits>

namespace orvane {
namespace engine {

using namespace detail;

namespace detail {

PyObject* to_python(Ret kind, const void* target, const NativeValue& r, const ResultOut& out) noexcept {
    return result_of(kind, target, r, out);
}

namespace kinds {

int conv_byref(PyObject* o, Slot* s) noexcept {
    if (!PyList_CheckExact(o)) {
        PyErr_Format(PyExc_TypeError, "argument should be empty list or list contains default value, not '%.200s'",
                     Py_TYPE(o)->tp_name);
        return 0;
    }
    ByRefSlot& b = s->byref;
    Py_INCREF(o);
    Py_XDECREF(b.list);
    b.list = o;
    if (PyList_GET_SIZE(o) == 0 || PyList_GET_ITEM(o, 0) == Py_None) return 1;  // the input keeps its default
    PyObject* first = PyList_GET_ITEM(o, 0);
    Py_INCREF(first);
    Py_XDECREF(b.first);
    b.first = first;
    return converter_of(b.form->element)(first, &b.in);
}

}  // namespace kinds

namespace {

// The Python value of a by-reference parameter's out room; an empty object or handle is None.
PyObject* out_value(const ByRefSlot& b) noexcept {
    NativeValue v;
    v.u64 = static_cast<uint64_t>(b.out[0]);
    if ((b.form->out == Ret::Object || b.form->out == Ret::Class) && !v.p) Py_RETURN_NONE;
    ResultOut out{};
    out.words[0] = b.out[0];
    out.words[1] = b.out[1];
    return to_python(b.form->out, b.form->out_target, v, out);
}

// What .NET left in an out room (and a pin slot) that nobody takes; a handle in both is freed once.
void release_out(ByRefSlot& b) noexcept {
    void* p = reinterpret_cast<void*>(static_cast<uintptr_t>(b.out[0]));
    if (b.pin) ExchangeHost::get_instance().free_instance(b.pin);
    if (p && p != b.pin) {
        if (b.form->out == Ret::Object) Py_DECREF(static_cast<PyObject*>(p));
        if (b.form->out == Ret::Class) ExchangeHost::get_instance().free_instance(p);
    }
    b.out[0] = 0;
    b.pin = nullptr;
}

}  // namespace

PyObject* Frame::write_back(PyObject* result) noexcept {
    for (int i = 0; i < o_.count; ++i) {
        if (o_.params[i].kind != Arg::ByRef) continue;
        ByRefSlot& b = slots_[i].byref;
        if (!result) {
            release_out(b);
            continue;
        }
        b.pin = nullptr;                 // handed on: the out handle's wrapper takes it over
        PyObject* value = out_value(b);  // from here the wrapper owns a handle
        b.out[0] = 0;
        if (!value || fn_push_parbyref_outvalue(b.list, value) < 0) {
            Py_CLEAR(result);
            continue;  // the later rooms are released
        }
    }
    return result;
}

// Calls the overload's delegate with the parsed frame; the result, or NULL with the error.
//
// A factory (a static overload) whose result is a bound class or interface asks that type's validity
// first: an unusable result type would only free what .NET made, after .NET had made it.
int raise_if_result_unusable(const OverloadSpec& o) noexcept {
    return o.is_static && (o.result == Ret::Class || o.result == Ret::Interface) && o.result_target &&
           raise_if_unusable(*static_cast<const TypeSpec*>(o.result_target));
}

PyObject* invoke(const TypeSpec& desc, const OverloadSpec& o, Frame& frame, PyObject* self) noexcept {
    if (raise_if_result_unusable(o)) return nullptr;
    NativeValue args[kMaxNative];
    int n = 0;
    if (self && !o.is_static) args[n++].p = clr_handle(self);
    n += frame.native(args + n);
    PyObject* result = call_native(desc, o, args, n);
    return frame.has_byref() ? frame.write_back(result) : result;
}

PyObject* call_native(const TypeSpec& desc, const OverloadSpec& o, NativeValue* args, int n) noexcept {
    ResultOut out;  // only an out result reads it: cleared for those alone
    if (has_out_result(o.result)) out = ResultOut{};
    int32_t has_value = 0;
    if (o.nullable_result) args[n++].p = &has_value;
    if (has_out_result(o.result)) args[n++].p = &out;
    NativeValue r;
    r.u64 = 0;
    o.shim(bound_delegate(desc, o.delegate), args, &r);
    return o.nullable_result && !has_value && !PyErr_Occurred()
               ? (Py_INCREF(Py_None), Py_None)  // a value kind: nothing to release
               : delegate_result(desc, o.delegate, o.result, o.result_target, r, out);
}

PyObject* delegate_result(const TypeSpec& desc, uint16_t delegate, Ret kind, const void* target, const NativeValue& r,
                          const ResultOut& out) noexcept {
    return result_of_delegate(desc, delegate, kind, target, r, out);
}

}  // namespace detail

namespace {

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

// Whether two parameters take the same kind of value through the same converter.
bool same_param(const ParamSpec& a, const ParamSpec& b) noexcept { return a.kind == b.kind && a.target == b.target; }

// A positional iterable goes to the first overload whose converter takes it, and its items are only
// read by .NET during the call; when one of them cannot be built, the TypeError names the keyword of
// the overload that differs from the called one only in that parameter's item type, which takes the
// same iterable by name ("uids=" where "sequence_numbers" was taken).
void hint_other_keyword(const OverloadSpec* overloads, int count, int called, ArgView& args) noexcept {
    if (!PyErr_ExceptionMatches(PyExc_TypeError)) return;
    const OverloadSpec& o = overloads[called];
    const Py_ssize_t positional = args.given() - (args.kwargs() ? PyDict_GET_SIZE(args.kwargs()) : 0);
    for (Py_ssize_t j = 0; j < positional && j < o.count; ++j) {
        if (o.params[j].kind != Arg::Converter || PyUnicode_Check(args.item(j))) continue;
        for (int k = 0; k < count; ++k) {
            const OverloadSpec& other = overloads[k];
            if (k == called || other.count != o.count || other.unavailable) continue;
            bool differs_only_here = other.params[j].kind == Arg::Converter && other.params[j].target != o.params[j].target;
            for (int m = 0; m < o.count && differs_only_here; ++m)
                if (m != j && !same_param(o.params[m], other.params[m])) differs_only_here = false;
            if (!differs_only_here) continue;
            PyObject *type, *value, *tb;
            PyErr_Fetch(&type, &value, &tb);
            PyErr_NormalizeException(&type, &value, &tb);
            PyObject* text = value ? PyObject_Str(value) : nullptr;
            const char* utf8 = text ? PyUnicode_AsUTF8(text) : nullptr;
            if (!utf8 || std::strncmp(utf8, "can't build ", 12) != 0) {
                Py_XDECREF(text);
                PyErr_Clear();
                PyErr_Restore(type, value, tb);
                return;
            }
            PyObject* hinted = PyUnicode_FromFormat("%U (a positional iterable is taken as '%s'; give its items as %s=... "
                                                    "for the other form)", text, o.keywords[j], other.keywords[j]);
            Py_DECREF(text);
            if (!hinted) {
                PyErr_Clear();
                PyErr_Restore(type, value, tb);
                return;
            }
            Py_XDECREF(value);
            Py_XDECREF(tb);
            PyErr_SetObject(type, hinted);
            Py_DECREF(type);
            Py_DECREF(hinted);
            return;
        }
    }
}

// Tries each overload in order; the first that parses is called and its outcome is final.
//
// Every overload takes exactly its parameters (none is optional), so one whose count differs from
// the arguments given cannot parse and is passed over without running the parser, as is one that
// an argument's type rules out; the messages of the failed attempts are only made when nothing
// parses, by parsing each once more.
//
// direct(o) calls an overload whose arguments its kinds' fast forms take at once (true), as parsing
// would have taken them; false leaves the overload to the parser. The memo keeps where the search
// starts for the argument classes seen last.
template <typename Call, typename Direct>
Outcome try_overloads(const OverloadSpec* overloads, int count, GroupMemo& memo, ArgView& args, Call&& call,
                      Direct&& direct) noexcept {
    const Py_ssize_t given = args.given();
    // Positional arguments are classed once for every overload's type test.
    const bool positional = args.positional(given) && given <= kMaxParams;
    ValueClass classes[kMaxParams];
    if (positional)
        for (Py_ssize_t j = 0; j < given; ++j) classes[j] = value_class(args.item(j));
    const uint64_t bits = positional ? class_bits(classes, given) : 0;
    for (int i = bits ? first_left(memo, overloads, count, given, bits) : 0; i < count; ++i) {
        if (overloads[i].count != given || overloads[i].unavailable) continue;
        if (positional && rules_out(overloads[i], args, classes, bits)) continue;
        if (positional && direct(overloads[i])) return Outcome::Called;
        Frame frame(overloads[i]);
        if (frame.parse(args)) {
            call(overloads[i], frame);
            if (PyErr_Occurred()) hint_other_keyword(overloads, count, i, args);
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
template <typename Call, typename Direct>
bool run_group(const OverloadSpec* overloads, int count, GroupMemo& memo, ArgView& args, Call&& call,
               Direct&& direct) noexcept {
    if (count == 1) {
        if (direct(overloads[0])) return true;
        Frame frame(overloads[0]);
        if (!frame.parse(args)) return false;
        call(overloads[0], frame);
        return true;
    }
    switch (try_overloads(overloads, count, memo, args, call, direct)) {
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
    // One slot per inherited attempt: the count's type cannot name more.
    static_assert(std::numeric_limits<decltype(method.inherited_count)>::max() < sizeof messages / sizeof *messages,
                  "an inherited attempt would have no slot for its message");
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

namespace {

// The constructor's new handle replaces the wrapper's: a second __init__ releases the old object.
void take_constructed(PyObject* self, void* handle) noexcept {
    PyClrObject* w = reinterpret_cast<PyClrObject*>(self);
    if (w->handle) ExchangeHost::get_instance().free_instance(w->handle);
    w->handle = handle;
    if (!handle && !PyErr_Occurred()) PyErr_SetString(PyExc_SystemError, "the constructor gave no .NET object");
}

// A constructor called directly, as call_direct calls a method; false when its arguments need the parser.
bool construct_direct(const TypeSpec& desc, const OverloadSpec& o, PyObject* self, const ArgView& args) noexcept {
    if (o.unavailable || o.count > kMaxDirect || !args.positional(o.count)) return false;
    NativeValue values[kMaxDirect];
    PyStringArg strings[kMaxDirect];
    if (direct_arguments(o, nullptr, args.items(), values, strings) < 0) return false;
    NativeValue r;
    r.p = nullptr;
    o.shim(bound_delegate(desc, o.delegate), values, &r);
    take_constructed(self, r.p);
    return true;
}

}  // namespace

namespace {

// The constructors as one overload group over self; 0, or -1 with the error set.
int construct(const TypeSpec& desc, PyObject* self, ArgView& view) noexcept {
    bool called = run_group(
        desc.constructors, desc.constructor_count, desc.constructor_memo, view,
        [&](const OverloadSpec& o, Frame& frame) {
            NativeValue values[kMaxNative];
            frame.native(values);
            NativeValue r;
            r.p = nullptr;
            o.shim(bound_delegate(desc, o.delegate), values, &r);
            take_constructed(self, r.p);
        },
        [&](const OverloadSpec& o) { return construct_direct(desc, o, self, view); });
    return called && !PyErr_Occurred() ? 0 : -1;
}

// Keywords given to a vector call as the parser's own form: a dictionary over the names and values.
PyObject* keywords_of(PyObject* const* values, PyObject* kwnames) noexcept {
    PyObject* kwargs = PyDict_New();
    for (Py_ssize_t i = 0; kwargs && i < PyTuple_GET_SIZE(kwnames); ++i) {
        if (PyDict_SetItem(kwargs, PyTuple_GET_ITEM(kwnames, i), values[i]) < 0) Py_CLEAR(kwargs);
    }
    return kwargs;
}

}  // namespace

int tp_init(const TypeSpec& desc, PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    ArgView view(args, kwargs);
    return construct(desc, self, view);
}

PyObject* type_call(const TypeSpec& desc, PyObject* type, PyObject* const* args, size_t nargsf,
                    PyObject* kwnames) noexcept {
    // What type.__call__ does for a type that cannot be subclassed: its tp_new, then its tp_init.
    PyObject* self = tp_new(desc, reinterpret_cast<PyTypeObject*>(type), nullptr, nullptr);
    if (!self) return nullptr;
    const Py_ssize_t nargs = static_cast<Py_ssize_t>(nargsf & ~kVectorcallOffset);
    ArgView positional(args, nargs);
    int r;
    if (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) {
        r = construct(desc, self, positional);
    } else {
        PyObject* tuple = positional.tuple();
        PyObject* kwargs = tuple ? keywords_of(args + nargs, kwnames) : nullptr;
        r = kwargs ? tp_init(desc, self, tuple, kwargs) : -1;
        Py_XDECREF(kwargs);
    }
    if (r < 0) Py_CLEAR(self);
    return self;
}

namespace {

// A single overload called directly when every argument is positional and taken at once by its kind's
// fast form: no frame, no parser. False, with nothing raised, when it is not; the general path then
// runs with every rule and message of its own.
bool call_direct(const TypeSpec& desc, const OverloadSpec& o, PyObject* self, const ArgView& args,
                 PyObject** result) noexcept {
    if (o.unavailable || o.count > kMaxDirect || !args.positional(o.count)) return false;
    NativeValue values[kMaxDirect + 3];  // the handle, the parameters, a has-value flag and an out room
    PyStringArg strings[kMaxDirect];
    int n = direct_arguments(o, self, args.items(), values, strings);
    if (n < 0) return false;
    *result = raise_if_result_unusable(o) ? nullptr : call_native(desc, o, values, n);
    return true;
}

PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, ArgView& args) noexcept {
    const bool is_static = method.overloads[0].is_static;
    if (is_static && raise_if_unusable(desc)) return nullptr;
    if (!is_static && fn_lacks_clr_handle(self)) return nullptr;
    PyObject* result = nullptr;
    if (method.count == 1 && !method.inherited_count && call_direct(desc, method.overloads[0], self, args, &result))
        return result;
    auto call = [&](const OverloadSpec& o, Frame& frame) { result = invoke(desc, o, frame, self); };
    auto direct = [&](const OverloadSpec& o) { return call_direct(desc, o, self, args, &result); };
    if (!method.inherited_count) {
        run_group(method.overloads, method.count, method.memo, args, call, direct);
        return result;
    }
    if (try_overloads(method.overloads, method.count, method.memo, args, call, direct) != Outcome::NoFit) return result;
    return run_inherited(method, self, args);
}

}  // namespace

PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* args,
                      PyObject* kwargs) noexcept {
    ArgView view(args, kwargs);
    return call_method(desc, method, self, view);
}

PyObject* call_without_arguments(const TypeSpec& desc, const MethodSpec& method, PyObject* self) noexcept {
    ArgView none(static_cast<PyObject* const*>(nullptr), 0);
    return call_method(desc, method, self, none);
}

#if ORVANE_VECTORCALL
PyObject* call_method(const TypeSpec& desc, const MethodSpec& method, PyObject* self, PyObject* const* args,
                      Py_ssize_t nargs, PyObject* kwnames) noexcept {
    ArgView positional(args, nargs);
    if (!kwnames || PyTuple_GET_SIZE(kwnames) == 0) return call_method(desc, method, self, positional);
    // Keywords: the parser's own form, a tuple and a dictionary.
    PyObject* tuple = positional.tuple();
    PyObject* kwargs = tuple ? keywords_of(args + nargs, kwnames) : nullptr;
    if (!kwargs) return nullptr;
    PyObject* result = call_method(desc, method, self, tuple, kwargs);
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

}  // namespace engine
}  // namespace orvane

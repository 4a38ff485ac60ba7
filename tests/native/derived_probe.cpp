// ProbeMessage: a class derived from this copy's MailMessage the way later modules derive theirs,
// written as the tables the generator emits for such a type. Its save group tries its own
// (stream, options) form and then MailMessage's shared attempts; the .NET side is in the probes'
// assembly.
#include <Python.h>

#include <string>

#include "engine/binding.h"
#include "probe_support.h"
#include "engine/module_start.h"
#include "interop/stream_wrapper.h"
#include "shims.h"

namespace orvane {
extern const engine::TypeSpec spec_B8FFA213_MailMessage;
extern const engine::TypeSpec spec_BBDD5BAC_SaveOptions;
extern PyTypeObject wrpPy_tyds_B8FFA213_MailMessage;
bool wrpPy_bltp_B8FFA213_MailMessage_is_not_valid(std::string& message);
PyObject* wrpPy_htgn_B8FFA213_MailMessage_000_save(PyObject*, PyObject*, PyObject*, PyObject**) noexcept;
PyObject* wrpPy_htgn_B8FFA213_MailMessage_001_save(PyObject*, PyObject*, PyObject*, PyObject**) noexcept;
PyObject* wrpPy_htgn_B8FFA213_MailMessage_002_save(PyObject*, PyObject*, PyObject*, PyObject**) noexcept;
}  // namespace orvane

using namespace orvane;
using namespace orvane::engine;

namespace {

extern const TypeSpec probe_desc;

const char delegates[] = "ctor_000_ProbeMessage\0" "call_000_Save\0" "get_OwnSaves\0";
const HostClassSpec host_table = {"Orvane.TestProbes.ProbeMessageHost", delegates, 3};

const is_not_valid_fn refs[] = {wrpPy_bltp_B8FFA213_MailMessage_is_not_valid};
using Host = ProbeHost<host_table, 3, refs, 1>;
void** const slots = Host::slots;
constexpr auto host = &Host::host;
constexpr auto state = &Host::state;

const char* const no_keywords[] = {nullptr};
const OverloadSpec constructors[] = {{.delegate = 0, .shim = shim_p_n, .format = "", .keywords = no_keywords,
                                      .params = nullptr, .count = 0, .result = Ret::Class,
                                      .result_target = &probe_desc, .is_static = false, .unavailable = nullptr}};

const ParamSpec save_params[] = {
    {.kind = Arg::Converter, .target = reinterpret_cast<const void*>(&wrpPye_conv_py_to_clr_stream)},
    {.kind = Arg::Class, .target = &spec_BBDD5BAC_SaveOptions}};
const char* const save_keywords[] = {"stream", "options", nullptr};
const OverloadSpec save_own[] = {{.delegate = 1, .shim = shim_v_ppp, .format = "O&O&", .keywords = save_keywords,
                                  .params = save_params, .count = 2, .result = Ret::Void, .result_target = nullptr,
                                  .is_static = false, .unavailable = nullptr}};
const SharedAttempt save_inherited[] = {wrpPy_htgn_B8FFA213_MailMessage_000_save,
                                        wrpPy_htgn_B8FFA213_MailMessage_001_save,
                                        wrpPy_htgn_B8FFA213_MailMessage_002_save};
const MethodSpec save = {.name = "save", .overloads = save_own, .count = 1, .inherited = save_inherited,
                         .inherited_count = 3};

const AccessorSpec own_saves = {.owner = &probe_desc, .name = "own_saves", .is_static = false, .getter = 2,
                                .setter = kNone, .get_shim = shim_i_p, .set_shim = nullptr,
                                .value = {.kind = Arg::Object, .target = nullptr}, .result = Ret::Int32,
                                .result_target = nullptr, .unavailable = nullptr};

PyObject* save_fn(PyObject* self, PyObject* args, PyObject* kwargs) noexcept {
    return call_method(probe_desc, save, self, args, kwargs);
}
PyObject* new_fn(PyTypeObject* type, PyObject* a, PyObject* k) noexcept { return tp_new(probe_desc, type, a, k); }
int init_fn(PyObject* self, PyObject* a, PyObject* k) noexcept { return tp_init(probe_desc, self, a, k); }

PyMethodDef methods[] = {{"save", reinterpret_cast<PyCFunction>(save_fn), METH_VARARGS | METH_KEYWORDS, nullptr},
                         {nullptr, nullptr, 0, nullptr}};
PyGetSetDef getset[] = {{"own_saves", accessor_get, nullptr, nullptr, const_cast<AccessorSpec*>(&own_saves)},
                        {nullptr, nullptr, nullptr, nullptr, nullptr}};

PyTypeObject probe_type = wrapper_type({.name = "orvane_test_types.ProbeMessage",
                                        .create = new_fn,
                                        .init = init_fn,
                                        .repr = wrapClrObject_str,
                                        .methods = methods,
                                        .getset = getset,
                                        .base = &wrpPy_tyds_B8FFA213_MailMessage});

const TypeSpec probe_desc = {.name = "ProbeMessage", .dotnet = u"Orvane.TestProbes.ProbeMessage", .kind = Kind::Class,
                             .type = &probe_type, .host = &host_table, .slots = slots, .host_instance = host,
                             .state = state, .base = &spec_B8FFA213_MailMessage, .constructors = constructors,
                             .constructor_count = 1, .builtins = {kNone, kNone, kNone, kNone, kNone, kNone}};

}  // namespace

// Readies ProbeMessage (and with it this copy's MailMessage) and adds it to module; 0 or -1.
int add_derived_probe(PyObject* module) noexcept {
    return add_probe_type(module, "ProbeMessage", &probe_type);
}

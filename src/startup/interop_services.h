// The two .NET interop services (exchange and object), the validity record of bound types,
// the host start and the .NET exception as a Python error.
#pragma once

#include <Python.h>

#include <cstdint>
#include <exception>
#include <string>
#include <thread>

namespace orvane {

struct VariantArg;

// "While initializing the host for the '<type> (Assembly=<assembly>)' type, ..." of every host class.
std::string missing_method_error_message(const char* assembly, const char* type, const char* method, int32_t status);

// Binds fields of a host class one delegate at a time, in order, stopping at the first failure.
struct DelegateBinder {
    const char* assembly;
    const char* type;
    std::string* error;  // receives the binding message
    bool ok = true;
    void bind(const char* method, void** slot);
};

// The interop exchange service: callback hand-over, handle release, run-time type names.
class ExchangeHost {
public:
    static ExchangeHost& get_instance();
    // Binds every method (again on each call); false with error_msg set when one is missing.
    bool initialize(const char* assembly);
    const char* get_assembly_name() const { return assembly_; }
    const std::string& error_msg() const { return error_; }

    // The run-time type's full name as a native UTF-16 string object that the caller deletes.
    std::u16string* get_type_name(void* handle) const { return get_type_name_(handle); }
    void free_instance(void* handle) const { free_instance_(handle); }
    void free_struct(void* handle) const { free_struct_(handle); }
    void* box_stc_target(void* handle) const { return box_stc_target_(handle); }
    void init_services() const { init_services_(); }
    void prepare(const volatile uint8_t* wanted) const { prepare_(wanted); }
    void prepare_ahead() const { prepare_ahead_(); }

    void set_exception_callback(void* fn) const { set_exception_callback_(fn); }
    void set_catch_and_clear_error_callback(void* fn) const { set_catch_and_clear_error_callback_(fn); }
    void set_u16_bytes_builder_callback(void* fn) const { set_u16_bytes_builder_callback_(fn); }
    void set_py_str_builder_callback(void* fn) const { set_py_str_builder_callback_(fn); }
    void set_py_unraisable_str_builder(void* fn) const { set_py_unraisable_str_builder_(fn); }
    void set_py_bytes_builder_callback(void* fn) const { set_py_bytes_builder_callback_(fn); }
    void set_py_obj_api_callbacks(const void* table) const { set_py_obj_api_callbacks_(table); }
    void set_py_static_callbacks(const void* table) const { set_py_static_callbacks_(table); }
    void set_py_generic_callbacks(const void* table) const { set_py_generic_callbacks_(table); }

private:
    ExchangeHost() = default;
    using setter_fn = void (*)(const void*);
    std::u16string* (*get_type_name_)(void*) = nullptr;
    setter_fn set_exception_callback_ = nullptr;
    setter_fn set_catch_and_clear_error_callback_ = nullptr;
    setter_fn set_u16_bytes_builder_callback_ = nullptr;
    setter_fn set_py_str_builder_callback_ = nullptr;
    setter_fn set_py_unraisable_str_builder_ = nullptr;
    setter_fn set_py_bytes_builder_callback_ = nullptr;
    setter_fn set_py_obj_api_callbacks_ = nullptr;
    setter_fn set_py_static_callbacks_ = nullptr;
    setter_fn set_py_generic_callbacks_ = nullptr;
    void (*free_pending_args_)() = nullptr;
    void (*free_instance_)(void*) = nullptr;
    void (*free_struct_)(void*) = nullptr;
    void (*init_services_)() = nullptr;
    void (*prepare_)(const volatile uint8_t*) = nullptr;
    void (*prepare_ahead_)() = nullptr;
    void* (*box_stc_target_)(void*) = nullptr;
    const char* assembly_ = nullptr;
    std::string error_;
};

// The System.Object services over handles; bound once per process on first use.
class ObjectHost {
public:
    static ObjectHost& get_instance();
    bool is_not_valid() const { return not_valid_; }
    const std::string& error_msg() const { return error_; }

    // 1 when a new str reference was stored in out.
    int32_t to_string_of_obj(void* handle, PyObject** out) const { return to_string_of_obj_(handle, out); }
    int32_t to_string_of_stc(void* handle, PyObject** out) const { return to_string_of_stc_(handle, out); }
    // A failure shows as a pending Python error.
    int32_t get_hash_code_of_obj(void* handle) const { return get_hash_of_obj_(handle); }
    int32_t get_hash_code_of_stc(void* handle) const { return get_hash_of_stc_(handle); }
    bool equals_of_obj(void* handle, const VariantArg* other) const { return is_equals_of_obj_(handle, other) != 0; }
    bool equals_of_stc(void* handle, const VariantArg* other) const { return is_equals_of_stc_(handle, other) != 0; }
    // Non-zero when the handle of the object's System.Type was stored in out.
    int32_t get_obj_type(void* handle, void** out) const { return get_obj_type_(handle, out); }
    int32_t get_stc_type(void* handle, void** out) const { return get_stc_type_(handle, out); }
    void dispose(void* handle) const { dispose_(handle); }

private:
    ObjectHost();
    int32_t (*to_string_of_obj_)(void*, PyObject**) = nullptr;
    int32_t (*to_string_of_stc_)(void*, PyObject**) = nullptr;
    int32_t (*get_hash_of_obj_)(void*) = nullptr;
    int32_t (*get_hash_of_stc_)(void*) = nullptr;
    uint8_t (*is_equals_of_obj_)(void*, const VariantArg*) = nullptr;
    uint8_t (*is_equals_of_stc_)(void*, const VariantArg*) = nullptr;
    uint8_t (*is_type_of_)(void*, void*) = nullptr;
    std::u16string* (*get_type_name_)(void*) = nullptr;
    int32_t (*get_obj_type_)(void*, void**) = nullptr;
    int32_t (*get_stc_type_)(void*, void**) = nullptr;
    void (*dispose_)(void*) = nullptr;
    const char* assembly_ = nullptr;
    bool not_valid_ = false;
    std::string error_;
};

// Validity of one bound .NET type, kept in a function-local static of that type's code.
struct PyHostState {
    bool not_valid = false;
    bool referenced_not_valid = false;
    std::string message;
};

// The start of the runtime (its folders, the wrapper library, the default domain) and the binding of
// the interop services of assembly, begun on a thread of its own: none of it touches Python, so the
// module tree is built meanwhile. Its outcome is taken by initialize_clr_host, in the start-up step
// where the start always stood. Once started, the same thread prepares a script's first load and
// save (ExchangeHost.Prepare, an ordinary message read and written in memory) while the import ends
// and the script goes on. A script's first call of any class has it stop after the step under way and
// goes on beside it; only the members it prepares (a message's load and save) wait for that step, in
// .NET. A later import's service binding and the interpreter's exit wait for the whole thread.
class HostStart {
public:
    HostStart(const char* version, bool debug, const char* product, const char* module, const char* assembly) noexcept;
    ~HostStart();
    HostStart(const HostStart&) = delete;
    HostStart& operator=(const HostStart&) = delete;
    // Waits for the start; throws its hosting error. Without a thread, starts here.
    void wait();

private:
    const char* version_;
    bool debug_;
    const char* product_;
    const char* module_;
    const char* assembly_;
    std::thread thread_;
    std::exception_ptr failure_;
};

// Returns once no preparation runs (at once, but while the start thread prepares).
void wait_for_preparation() noexcept;
// Has a preparation under way stop after its step, without waiting for it.
void ask_preparation_to_end() noexcept;

// Takes the host's start and the services' binding; 0, or -1 with a Python error set.
int initialize_clr_host(HostStart& start) noexcept;
// Gives the exchange service every callback .NET calls back into. The callbacks live in the
// layers above, so the hand-over is defined there (interop/callback_tables.cpp).
void hand_over_callbacks(const ExchangeHost& exchange) noexcept;

extern "C" {
// Raises RuntimeError "Proxy error(first): second"; consumes both texts.
void on_clr_exception(PyObject* first, PyObject* second) noexcept;
}

}  // namespace orvane

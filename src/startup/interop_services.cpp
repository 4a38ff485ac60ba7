#include "startup/interop_services.h"

#include <atomic>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <string>

#include "host/host_environment.h"
#include "host/pal.h"
#include "startup/startup.h"

namespace orvane {

namespace {
const char* const kExchangeType = "Orvane.Lumvic.Interop.ExchangeHost";
const char* const kObjectType = "Orvane.Lumvic.Interop.ObjectHost";
}  // namespace

std::string missing_method_error_message(const char* assembly, const char* type, const char* method, int32_t status) {
    return std::string("While initializing the host for the '") + type + " (Assembly=" + assembly +
           ")' type, an error occurred - Method '" + method + "' not found (error=" + std::to_string(status) + ")";
}

void DelegateBinder::bind(const char* method, void** slot) {
    if (!ok) return;
    int32_t status = HostEnvironment::instance().try_create_delegate(assembly, type, method, slot);
    if (status != 0) {
        *error = missing_method_error_message(assembly, type, method, status);
        ok = false;
    }
}

template <typename Fn>
void** slot_of(Fn& field) {
    return reinterpret_cast<void**>(&field);
}

// ---- exchange service ------------------------------------------------------------------------

ExchangeHost& ExchangeHost::get_instance() {
    static ExchangeHost host;
    return host;
}

bool ExchangeHost::initialize(const char* assembly) {
    wait_for_preparation();  // a later import's binding hands over callbacks: none while one prepares
    assembly_ = assembly;
    error_.clear();
    DelegateBinder b{assembly, kExchangeType, &error_};
    b.bind("GetTypeName", slot_of(get_type_name_));
    b.bind("SetExceptionCallback", slot_of(set_exception_callback_));
    b.bind("SetCatchAndClearErrorCallback", slot_of(set_catch_and_clear_error_callback_));
    b.bind("SetU16StrBuilderCallback", slot_of(set_u16_bytes_builder_callback_));
    b.bind("SetPyUnraisableStrBuilderCallback", slot_of(set_py_unraisable_str_builder_));
    b.bind("SetPyStrBuilderCallback", slot_of(set_py_str_builder_callback_));
    b.bind("SetPyBytesBuilderCallback", slot_of(set_py_bytes_builder_callback_));
    b.bind("SetPyObjApiCallbacks", slot_of(set_py_obj_api_callbacks_));
    b.bind("SetPyStaticCallbacks", slot_of(set_py_static_callbacks_));
    b.bind("SetPyGenericCallbacks", slot_of(set_py_generic_callbacks_));
    b.bind("FreePendingArgs", slot_of(free_pending_args_));
    b.bind("FreeInstance", slot_of(free_instance_));
    b.bind("FreeInstance", slot_of(free_struct_));  // struct handles are freed by the same method
    b.bind("InitServices", slot_of(init_services_));
    b.bind("BoxStcTarget", slot_of(box_stc_target_));
    b.bind("Prepare", slot_of(prepare_));
    b.bind("PrepareAhead", slot_of(prepare_ahead_));
    return b.ok;
}

// ---- object service --------------------------------------------------------------------------

ObjectHost& ObjectHost::get_instance() {
    static ObjectHost host;
    return host;
}

ObjectHost::ObjectHost() : assembly_(ExchangeHost::get_instance().get_assembly_name()) {
    DelegateBinder b{assembly_, kObjectType, &error_};
    b.bind("ToStringOfObj", slot_of(to_string_of_obj_));
    b.bind("ToStringOfStc", slot_of(to_string_of_stc_));
    b.bind("GetHashOfObj", slot_of(get_hash_of_obj_));
    b.bind("GetHashOfStc", slot_of(get_hash_of_stc_));
    b.bind("IsEqualsOfObj", slot_of(is_equals_of_obj_));
    b.bind("IsEqualsOfStc", slot_of(is_equals_of_stc_));
    b.bind("IsTypeOf", slot_of(is_type_of_));
    b.bind("GetTypeName", slot_of(get_type_name_));
    b.bind("GetObjType", slot_of(get_obj_type_));
    b.bind("GetStcType", slot_of(get_stc_type_));
    b.bind("Dispose", slot_of(dispose_));
    not_valid_ = !b.ok;
}

// ---- host start ------------------------------------------------------------------------------

namespace {

// The services bound and given their callbacks once the runtime is up; a binding that fails keeps
// its message in its service for start_host.
void bind_services(const char* assembly) {
    ExchangeHost& exchange = ExchangeHost::get_instance();
    if (!exchange.initialize(assembly)) return;
    hand_over_callbacks(exchange);
    exchange.init_services();
    ObjectHost::get_instance();
}

int start_host(HostStart& start) {
    start.wait();
    const ExchangeHost& exchange = ExchangeHost::get_instance();
    if (!exchange.error_msg().empty()) {
        PyErr_SetString(PyExc_TypeError, exchange.error_msg().c_str());
        return -1;
    }
    const ObjectHost& object = ObjectHost::get_instance();
    if (object.is_not_valid()) {
        PyErr_SetString(PyExc_TypeError, object.error_msg().c_str());
        return -1;
    }
    return 0;
}

}  // namespace

// The start thread's state outlives the HostStart that began it: the thread goes on preparing
// after the import has returned.
std::mutex start_lock;
std::condition_variable start_change;
bool started = false;                 // the start thread has handed over its outcome
std::atomic<bool> preparing{false};  // and is preparing; no other thread binds meanwhile
std::atomic<bool> settled{true};     // no preparing thread is left, not even its end
bool prepared_once = false;           // a later import (after a failed one) prepares nothing
std::thread* preparer = nullptr;      // the start thread once its HostStart is gone (never freed)
volatile uint8_t preparation_wanted = 0;  // a host is being bound: the preparation ends after its step

void ask_preparation_to_end() noexcept {
    if (!settled.load(std::memory_order_acquire)) preparation_wanted = 1;
}

// The first waiter also joins the thread, so that its end (the runtime's own work at a thread's
// exit) is over too when a binding goes on.
void wait_for_preparation() noexcept {
    if (settled.load(std::memory_order_acquire)) return;
    preparation_wanted = 1;
    std::unique_lock<std::mutex> lock(start_lock);
    start_change.wait(lock, [] { return !preparing.load(std::memory_order_relaxed); });
    if (!preparer) return;  // still its HostStart's, which joins it
    if (preparer->joinable()) preparer->join();
    settled.store(true, std::memory_order_release);
}

namespace {

void prepare(const ExchangeHost& exchange) noexcept {
    exchange.prepare(&preparation_wanted);  // catches whatever it meets: a failure costs only the time it saves
    std::lock_guard<std::mutex> lock(start_lock);
    preparing.store(false, std::memory_order_release);
    start_change.notify_all();
}

}  // namespace

HostStart::HostStart(const char* version, bool debug, const char* product, const char* module,
                     const char* assembly) noexcept
    : version_(version), debug_(debug), product_(product), module_(module), assembly_(assembly) {
    pal::register_memory_barrier();  // while this may still be the process's only thread
    {
        std::lock_guard<std::mutex> lock(start_lock);
        started = false;
    }
    // The runtime must not be shut down under a preparation: the exit waits for it first.
    static const bool waits_at_exit = Py_AtExit([] { wait_for_preparation(); }) == 0;
    try {
        thread_ = std::thread([this] {
            bool prepares = false;
            try {
                HostEnvironment::instance(version_, debug_, product_, module_, nullptr, nullptr);
                bind_services(assembly_);
                const ExchangeHost& exchange = ExchangeHost::get_instance();
                prepares = waits_at_exit && !prepared_once && exchange.error_msg().empty() &&
                           !ObjectHost::get_instance().is_not_valid();
                if (prepares) exchange.prepare_ahead();  // before any call of the script's can come
            } catch (...) {
                failure_ = std::current_exception();
            }
            {
                // Nothing of this object is touched after the hand-over: its owner may be gone.
                std::lock_guard<std::mutex> lock(start_lock);
                prepared_once = prepared_once || prepares;
                if (prepares) settled.store(false, std::memory_order_relaxed);
                preparing.store(prepares, std::memory_order_release);
                started = true;
                start_change.notify_all();
            }
            if (prepares) prepare(ExchangeHost::get_instance());
        });
    } catch (...) {  // no thread: wait() starts the host itself
    }
}

HostStart::~HostStart() {
    if (!thread_.joinable()) return;
    std::unique_lock<std::mutex> lock(start_lock);
    start_change.wait(lock, [] { return started; });
    if (preparing.load(std::memory_order_relaxed) && !preparer) {
        try {
            preparer = new std::thread(std::move(thread_));
            return;
        } catch (...) {  // without room for it the thread is waited for here
        }
    }
    lock.unlock();
    thread_.join();
    settled.store(true, std::memory_order_release);
}

void HostStart::wait() {
    if (!thread_.joinable()) {
        HostEnvironment::instance(version_, debug_, product_, module_, nullptr, nullptr);
        bind_services(assembly_);
        return;
    }
    {
        std::unique_lock<std::mutex> lock(start_lock);
        start_change.wait(lock, [] { return started; });
    }
    if (failure_) std::rethrow_exception(failure_);
}

int initialize_clr_host(HostStart& start) noexcept {
    // The hosting layer throws; its errors end here as a Python error with their text.
    try {
        return start_host(start);
    } catch (const std::exception& e) {
        PyErr_SetString(PyExc_RuntimeError, e.what());
    } catch (...) {
        PyErr_SetString(PyExc_RuntimeError, "unknown error of the .NET host");
    }
    return -1;
}

// ---- exception bridge ------------------------------------------------------------------------

namespace {

#if PY_VERSION_HEX < 0x030B0000
// The end of an exception's chain of contexts, bounded against a cycle (borrowed).
PyObject* last_context(PyObject* exc) noexcept {
    for (int i = 0; i < 100; ++i) {
        PyObject* next = PyException_GetContext(exc);
        if (!next) break;
        Py_DECREF(next);  // the chain holds it while exc lives
        exc = next;
    }
    return exc;
}
#endif

// .NET wrapped the Python error that a call back into Python raised and that is still pending: the
// caller gets that error as the call raised it, with the .NET exception's words beside it, as a
// note where Python has notes and as the end of its context chain before.
void keep_pending_error(PyObject* kind, PyObject* message) noexcept {
    PyObject *type, *value, *tb;
    PyErr_Fetch(&type, &value, &tb);
    PyErr_NormalizeException(&type, &value, &tb);
    PyObject* words = PyUnicode_FromFormat("Proxy error(%U): %U", kind, message);
#if PY_VERSION_HEX >= 0x030B0000
    PyObject* kept = words ? PyObject_CallMethod(value, "add_note", "O", words) : nullptr;
    Py_XDECREF(kept);
#else
    PyObject* kept = words ? PyObject_CallFunctionObjArgs(PyExc_RuntimeError, words, nullptr) : nullptr;
    if (kept) PyException_SetContext(last_context(value), kept);  // steals kept
#endif
    Py_XDECREF(words);
    if (!kept) PyErr_Clear();  // the words are lost rather than the error
    PyErr_Restore(type, value, tb);
}

}  // namespace

extern "C" void on_clr_exception(PyObject* first, PyObject* second) noexcept {
    // Anything but a str would crash "%U"; it reads as unknown.
    PyObject* a = first && PyUnicode_Check(first) ? first : PyWrpIdTraceBack_Unknown;
    PyObject* b = second && PyUnicode_Check(second) ? second : PyWrpIdTraceBack_Unknown;
    if (PyErr_Occurred())
        keep_pending_error(a, b);
    else
        PyErr_Format(PyExc_RuntimeError, "Proxy error(%U): %U", a, b);
    Py_XDECREF(first);
    Py_XDECREF(second);
}

}  // namespace orvane

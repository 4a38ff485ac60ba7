/*
 * Owns one handle to a shared library and settles whether the process already had it. try_load
 * looks for a loaded module by its bare name before it loads from the path, and first_load_
 * records which of the two happened; HostEnvironment reads it to decide whether to start and shut
 * down the runtime itself. load turns a failed try_load into an exception, and get_symbol needs a
 * held handle.
 */
#include "host/dynamic_library.h"

#include <stdexcept>

#include "host/pal.h"

namespace orvane {

DynamicLibrary& DynamicLibrary::operator=(DynamicLibrary&& other) noexcept {
    if (this != &other) {
        free();
        handle_ = other.handle_;
        first_load_ = other.first_load_;
        // Nulling the source keeps its destructor from releasing the handle that now belongs here.
        other.handle_ = nullptr;
    }
    return *this;
}

void DynamicLibrary::free() noexcept {
    if (handle_ && can_free_) pal::free_library(handle_);
    handle_ = nullptr;
}

bool DynamicLibrary::try_load(const std::string& path, const std::string& name, DynamicLibrary& library) {
    library.free();
    trace::info("Try get module...");
    void* handle = nullptr;
    if (pal::get_module(name, handle)) {
        trace::info("Using existed module...");
        library.handle_ = handle;
        library.first_load_ = false;
        return true;
    }
    trace::info("No existed module...");
    handle = pal::load_library(path);
    if (!handle) {
        trace::info("No module...");
        trace::verbose("No: '%s'", path.c_str());
        return false;
    }
    library.handle_ = handle;
    library.first_load_ = true;
    return true;
}

DynamicLibrary DynamicLibrary::load(const std::string& path, const std::string& name) {
    DynamicLibrary library;
    if (!try_load(path, name, library)) throw std::runtime_error("DynamicLibrary::load");
    return library;
}

void* DynamicLibrary::get_symbol(const char* name) const {
    if (!handle_) throw std::logic_error("Library was not opened!");
    void* symbol = pal::get_symbol(handle_, name);
    if (!symbol) throw std::runtime_error(std::string("No such symbol: ") + name);
    return symbol;
}

}  // namespace orvane

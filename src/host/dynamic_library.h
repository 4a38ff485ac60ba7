// A handle to a loaded shared library.
#pragma once

#include <string>

namespace orvane {

class DynamicLibrary {
public:
    DynamicLibrary() = default;
    DynamicLibrary(const DynamicLibrary&) = delete;
    DynamicLibrary& operator=(const DynamicLibrary&) = delete;
    DynamicLibrary(DynamicLibrary&& other) noexcept : handle_(other.handle_), first_load_(other.first_load_) {
        other.handle_ = nullptr;
    }
    DynamicLibrary& operator=(DynamicLibrary&& other) noexcept;
    ~DynamicLibrary() { free(); }

    // Loads path, or joins the library of that bare name already in the process; throws on failure.
    static DynamicLibrary load(const std::string& path, const std::string& name);
    static bool try_load(const std::string& path, const std::string& name, DynamicLibrary& library);

    // Throws std::logic_error without a handle, std::runtime_error for a missing symbol.
    void* get_symbol(const char* name) const;

    void free() noexcept;
    void set_can_free(bool value) { can_free_ = value; }
    bool is_first_load() const { return first_load_; }
    bool is_loaded() const { return handle_ != nullptr; }

private:
    bool can_free_ = true;
    void* handle_ = nullptr;
    bool first_load_ = false;
};

}  // namespace orvane

// The started .NET host: runtime and assembly folders, the wrapper library, delegate creation.
#pragma once

#include <cstdint>
#include <string>

#include "host/dynamic_library.h"

namespace orvane {

const char* get_libcoreclr_wrap_name();

class HostEnvironment {
public:
    // The singleton; the first call that finds no wrapper library loaded starts the host.
    // Throws the hosting errors; after a failure that left the wrapper loaded, every later call
    // throws that failure again instead of handing out a half-started host.
    static HostEnvironment& instance(const char* version = nullptr, bool debug = false, const char* product = nullptr,
                                     const char* module = nullptr, const char* netcore_dir = nullptr,
                                     const char* assembly_dir = nullptr);

    // 0 when slot was filled; otherwise the wrapper's status.
    int32_t try_create_delegate(const char* assembly, const char* type, const char* method, void** slot) const;
    // 0 when the domain was already up, 1 after creating it; throws HostException.
    int create_default_app_domain();
    // 0 when this call shut the runtime down, -1 otherwise.
    int try_shutdown_default_app_domain();

    const std::string& runtime_directory() const { return runtime_directory_; }
    const std::string& app_paths() const { return app_paths_; }
    bool is_domain_ready() const { return domain_ready_; }

    HostEnvironment(const HostEnvironment&) = delete;
    HostEnvironment& operator=(const HostEnvironment&) = delete;

private:
    HostEnvironment() = default;
    ~HostEnvironment();
    void initialize(const char* product, bool debug, const char* netcore_dir, const char* assembly_dir);
    void start(const char* product, bool debug, const char* netcore_dir, const char* assembly_dir);

    using initialize_fn = int (*)(const char*, const char*, int, const char**, const char**);
    using create_delegate_fn = int (*)(const char*, const char*, const char*, void**);
    using shutdown_fn = int (*)();
    using is_domain_initialized_fn = int (*)();
    using load_fn = int (*)(const char*);

    std::string entry_executable_;
    std::string runtime_directory_;
    std::string app_paths_;
    DynamicLibrary library_;
    initialize_fn initialize_ = nullptr;
    create_delegate_fn create_delegate_ = nullptr;
    shutdown_fn shutdown_ = nullptr;
    is_domain_initialized_fn is_domain_initialized_ = nullptr;
    bool domain_ready_ = false;
    std::string failure_;  // why the start failed after the wrapper was loaded
};

}  // namespace orvane

#include "host/host_environment.h"

#include <stdexcept>
#include <vector>

#include "host/host_exceptions.h"
#include "host/pal.h"

namespace orvane {

namespace {

constexpr int32_t kNotStarted = static_cast<int32_t>(0x8007139Fu);  // HRESULT of ERROR_INVALID_STATE

template <typename Fn>
Fn resolve(const DynamicLibrary& library, const char* name) {
    return reinterpret_cast<Fn>(library.get_symbol(name));
}

std::string env_name(const char* base, const char* product) {
    return std::string(base) + "_" + (product ? product : "");
}

// The runtime folder is an application path too; it is added once.
void complete_app_folders(std::vector<std::string>& folders, const std::string& runtime_directory) {
    for (const auto& f : folders)
        if (f == runtime_directory) return;
    folders.push_back(runtime_directory);
}

}  // namespace

const char* get_libcoreclr_wrap_name() { return "liborvane.embed.coreclrwrap.so"; }

HostEnvironment& HostEnvironment::instance(const char* /*version*/, bool debug, const char* product,
                                           const char* /*module*/, const char* netcore_dir,
                                           const char* assembly_dir) {
    static HostEnvironment env;
    if (!env.failure_.empty()) throw std::runtime_error(".NET host start failed earlier: " + env.failure_);
    if (!env.library_.is_loaded()) env.start(product, debug, netcore_dir, assembly_dir);
    return env;
}

void HostEnvironment::start(const char* product, bool debug, const char* netcore_dir, const char* assembly_dir) {
    try {
        initialize(product, debug, netcore_dir, assembly_dir);
        if (library_.is_first_load())
            create_default_app_domain();
        else
            domain_ready_ = is_domain_initialized_() != 0;
    } catch (const std::exception& e) {
        // Without a wrapper a later import may start afresh; with one loaded, the failure sticks.
        if (library_.is_loaded()) failure_ = e.what();
        throw;
    }
}

void HostEnvironment::initialize(const char* product, bool debug, const char* netcore_dir,
                                 const char* assembly_dir) {
    trace::initialize();
    trace::info("Initializing .NET Core host...");

    entry_executable_ = pal::get_entry_point_exe();
    const std::string exe_directory = pal::path_get_directory(entry_executable_);
    const std::string wrapper = get_libcoreclr_wrap_name();

    std::string root;
    if (netcore_dir && *netcore_dir)
        root = netcore_dir;
    else
        pal::getenv(env_name("NETCORE_WRAPPER_NETCORE_DIR", product).c_str(), root);
    std::string found;
    runtime_directory_ = !root.empty() && pal::get_major_netcore_path(root, wrapper, found) ? found : exe_directory;
    trace::info("NETCORE_DIR: '%s'", runtime_directory_.c_str());

    std::vector<std::string> folders;
    std::string assembly_root;
    if (assembly_dir && *assembly_dir)
        assembly_root = assembly_dir;
    else
        pal::getenv(env_name("NETCORE_WRAPPER_ASSEMBLY_DIR", product).c_str(), assembly_root);
    if (!assembly_root.empty())
        pal::get_app_folders(assembly_root, debug, folders);
    else
        folders.push_back(exe_directory);
    complete_app_folders(folders, runtime_directory_);
    app_paths_ = pal::join(folders, ":");
    trace::info("PRODUCT_ASSEMBLY_DIR: '%s'", app_paths_.c_str());

    const std::string wrapper_path = pal::build_path(runtime_directory_, wrapper);
    trace::verbose("Loading: '%s'", wrapper_path.c_str());
    library_ = DynamicLibrary::load(wrapper_path, wrapper);
    trace::info("wrap dll loaded");
    library_.set_can_free(false);  // the runtime can never be unloaded

    initialize_ = resolve<initialize_fn>(library_, "coreclr_wrap_initialize");
    create_delegate_ = resolve<create_delegate_fn>(library_, "coreclr_wrap_create_delegate");
    shutdown_ = resolve<shutdown_fn>(library_, "coreclr_wrap_shutdown");
    is_domain_initialized_ = resolve<is_domain_initialized_fn>(library_, "coreclr_wrap_is_domain_initialized");

    if (library_.is_first_load()) {
        auto load = resolve<load_fn>(library_, "coreclr_wrap_load");
        const std::string coreclr = pal::build_path(runtime_directory_, "libcoreclr.so");
        trace::verbose("Loading2: '%s'", coreclr.c_str());
        if (load(coreclr.c_str()) == 0) throw std::runtime_error("init coreclr wap");
    }
    trace::info(".NET Core host ready.");
}

int32_t HostEnvironment::try_create_delegate(const char* assembly, const char* type, const char* method,
                                             void** slot) const {
    if (!create_delegate_) return kNotStarted;
    return create_delegate_(assembly, type, method, slot);
}

int HostEnvironment::create_default_app_domain() {
    if (domain_ready_) return 0;
    trace::info("Creating default AppDomain...");
    trace::verbose("APP_PATH: '%s'", app_paths_.c_str());
    trace::verbose("APP_NI_PATHS: '%s'", app_paths_.c_str());
    trace::verbose("NATIVE_DLL_SEARCH_DIRECTORIES: '%s'", app_paths_.c_str());
    // The runtime is a library in the Python process: its young generation is held to 4 MiB, so that
    // what it has not collected yet counts little in the process's resident memory (left to itself
    // the runtime lets it grow to 16 MiB and more, sized for an application of its own, and what it
    // grew to stays committed however little is alive). 1 MiB held the process a few MiB smaller but
    // made four times the young collections, which slowed a script's warm work on many small messages.
    // And the code is compiled without profile-guided tiering: its instrumented pass made the first
    // tens of thousands of calls of a script several times slower than they are once compiled
    // (reading an mbox of 50,000 messages took 2.5 s of processor time with it, 1.6 s without), for a
    // gain that a script seldom lives to see. The environment's DOTNET_GCGen0MaxBudget (hexadecimal)
    // and DOTNET_TieredPGO still take precedence.
    const char* keys[] = {"TRUSTED_PLATFORM_ASSEMBLIES", "APP_PATHS", "APP_NI_PATHS",
                          "NATIVE_DLL_SEARCH_DIRECTORIES", "AppDomainCompatSwitch", "System.GC.Gen0MaxBudget",
                          "System.Runtime.TieredPGO"};
    const char* values[] = {"", app_paths_.c_str(), app_paths_.c_str(), app_paths_.c_str(),
                            "UseLatestBehaviorWhenTFMNotSpecified", "4194304", "false"};
    int status = initialize_(entry_executable_.c_str(), "OrvaneCLRHostDomain",
                             static_cast<int>(sizeof keys / sizeof keys[0]), keys, values);
    if (status != 0)
        throw HostException(static_cast<uint32_t>(status),
                            pal::to_error_string_with_status_code("coreclr_initialize failed - status:", status, ""));
    domain_ready_ = true;
    trace::info("Default AppDomain ready.");
    return 1;
}

int HostEnvironment::try_shutdown_default_app_domain() {
    if (!shutdown_ || !domain_ready_) return -1;
    domain_ready_ = false;
    if (library_.is_loaded() && library_.is_first_load()) {
        trace::info("Shutdowning .NET Core host...");
        int32_t status = shutdown_();
        trace::info(".NET Core host is down: %d", status);
        return 0;
    }
    return -1;  // a module that joined a running runtime never shuts it down
}

HostEnvironment::~HostEnvironment() { try_shutdown_default_app_domain(); }

}  // namespace orvane

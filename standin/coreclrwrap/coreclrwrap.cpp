// liborvane.embed.coreclrwrap.so: a thin wrapper over libcoreclr's public hosting entry points.
//
// One runtime per process. Besides the five wrapper entry points it exports a few diagnostic
// functions that the tests reach with ctypes, and it can be told to fail a named delegate look-up
// (ORVANE_STANDIN_FAIL_BIND) so that binding-failure paths are reachable.
#include <dirent.h>
#include <dlfcn.h>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#define WRAP_EXPORT extern "C" __attribute__((visibility("default")))

namespace {

using coreclr_initialize_fn = int (*)(const char*, const char*, int, const char**, const char**, void**,
                                      unsigned int*);
using coreclr_create_delegate_fn = int (*)(void*, unsigned int, const char*, const char*, const char*, void**);
using coreclr_shutdown_2_fn = int (*)(void*, unsigned int, int*);

constexpr int kInvalidState = static_cast<int>(0x8007139Fu);   // HRESULT of ERROR_INVALID_STATE
constexpr int kMissingMethod = static_cast<int>(0x80131513u);  // COR_E_MISSINGMETHOD

struct Runtime {
    void* library = nullptr;
    std::string directory;  // folder of libcoreclr.so, source of the framework assemblies
    coreclr_initialize_fn initialize = nullptr;
    coreclr_create_delegate_fn create_delegate = nullptr;
    coreclr_shutdown_2_fn shutdown = nullptr;
    void* host_handle = nullptr;
    unsigned int domain_id = 0;
    bool shut_down = false;

    std::mutex diag_mutex;
    int lookups = 0;
    int bound = 0;
    std::string lookup_log;
};

Runtime& runtime() {
    static Runtime* r = new Runtime();  // never destroyed: the runtime must outlive every static destructor
    return *r;
}

std::string directory_of(const std::string& path) {
    auto pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

// With an empty trusted-platform list the framework's assemblies come from the runtime folder.
std::string framework_assemblies(const std::string& dir) {
    std::string list;
    DIR* d = opendir(dir.c_str());
    if (!d) return list;
    while (dirent* e = readdir(d)) {
        std::string name = e->d_name;
        if (name.size() > 4 && name.compare(name.size() - 4, 4, ".dll") == 0) {
            if (!list.empty()) list += ':';
            list += dir + "/" + name;
        }
    }
    closedir(d);
    return list;
}

bool bind_fails_by_request(const char* type, const char* method) {
    const char* wanted = std::getenv("ORVANE_STANDIN_FAIL_BIND");
    if (!wanted || !*wanted) return false;
    std::string want = std::string(type) + "::" + method;
    std::string any = std::string("*::") + method;
    std::string all = wanted;
    size_t start = 0;
    while (start <= all.size()) {
        size_t end = all.find(',', start);
        if (end == std::string::npos) end = all.size();
        std::string item = all.substr(start, end - start);
        if (item == want || item == any) return true;
        start = end + 1;
    }
    return false;
}

}  // namespace

WRAP_EXPORT int coreclr_wrap_load(const char* coreclr_path) {
    Runtime& r = runtime();
    if (r.library) return 1;
    if (!coreclr_path) return 0;
    void* lib = dlopen(coreclr_path, RTLD_NOW | RTLD_LOCAL);
    if (!lib) return 0;
    auto init = reinterpret_cast<coreclr_initialize_fn>(dlsym(lib, "coreclr_initialize"));
    auto create = reinterpret_cast<coreclr_create_delegate_fn>(dlsym(lib, "coreclr_create_delegate"));
    auto shutdown = reinterpret_cast<coreclr_shutdown_2_fn>(dlsym(lib, "coreclr_shutdown_2"));
    if (!init || !create || !shutdown) {
        dlclose(lib);
        return 0;
    }
    r.library = lib;
    r.directory = directory_of(coreclr_path);
    r.initialize = init;
    r.create_delegate = create;
    r.shutdown = shutdown;
    return 1;
}

WRAP_EXPORT int coreclr_wrap_initialize(const char* exe_path, const char* domain_name, int count,
                                        const char** keys, const char** values) {
    Runtime& r = runtime();
    if (!r.initialize) return kInvalidState;
    if (r.host_handle || r.shut_down) return kInvalidState;  // one runtime per process, never restarted
    if (count < 0 || (count > 0 && (!keys || !values))) return kInvalidState;

    std::vector<const char*> k(keys, keys + count);
    std::vector<const char*> v(values, values + count);
    std::string tpa;
    for (int i = 0; i < count; ++i) {
        if (k[i] && std::strcmp(k[i], "TRUSTED_PLATFORM_ASSEMBLIES") == 0 && v[i] && !*v[i]) {
            tpa = framework_assemblies(r.directory);
            v[i] = tpa.c_str();
        }
    }
    void* handle = nullptr;
    unsigned int domain = 0;
    int status = r.initialize(exe_path ? exe_path : "", domain_name ? domain_name : "", count, k.data(),
                              v.data(), &handle, &domain);
    if (status < 0) return status;
    r.host_handle = handle;
    r.domain_id = domain;
    return 0;
}

WRAP_EXPORT int coreclr_wrap_create_delegate(const char* assembly, const char* type, const char* method,
                                             void** out) {
    Runtime& r = runtime();
    if (!assembly || !type || !method || !out) return kInvalidState;
    int status;
    if (!r.host_handle || r.shut_down) {
        status = kInvalidState;
    } else if (bind_fails_by_request(type, method)) {
        status = kMissingMethod;
    } else {
        status = r.create_delegate(r.host_handle, r.domain_id, assembly, type, method, out);
        if (status > 0) status = 0;  // S_FALSE and friends are successes
    }
    std::lock_guard<std::mutex> lock(r.diag_mutex);
    ++r.lookups;
    if (status == 0) ++r.bound;
    r.lookup_log += std::string(type) + "::" + method + "=" + std::to_string(status) + "\n";
    return status;
}

WRAP_EXPORT int coreclr_wrap_shutdown() {
    Runtime& r = runtime();
    if (!r.host_handle || r.shut_down) return kInvalidState;
    int exit_code = 0;
    int status = r.shutdown(r.host_handle, r.domain_id, &exit_code);
    r.shut_down = true;
    return status;
}

WRAP_EXPORT int coreclr_wrap_is_domain_initialized() {
    Runtime& r = runtime();
    return r.host_handle && !r.shut_down ? 1 : 0;
}

// Diagnostics for the tests.

WRAP_EXPORT int coreclr_wrap_diag_lookup_count() {
    Runtime& r = runtime();
    std::lock_guard<std::mutex> lock(r.diag_mutex);
    return r.lookups;
}

WRAP_EXPORT int coreclr_wrap_diag_bound_count() {
    Runtime& r = runtime();
    std::lock_guard<std::mutex> lock(r.diag_mutex);
    return r.bound;
}

// Copies the look-up log ("Type::Method=status" lines) into buf; returns the full length.
WRAP_EXPORT int64_t coreclr_wrap_diag_lookup_log(char* buf, int64_t size) {
    Runtime& r = runtime();
    std::lock_guard<std::mutex> lock(r.diag_mutex);
    int64_t n = static_cast<int64_t>(r.lookup_log.size());
    if (buf && size > 0) {
        int64_t m = n < size - 1 ? n : size - 1;
        std::memcpy(buf, r.lookup_log.data(), static_cast<size_t>(m));
        buf[m] = '\0';
    }
    return n;
}

// The Linux forms of the platform layer.
#include <dirent.h>
#include <dlfcn.h>
#include <linux/membarrier.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <cstdarg>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <utility>

#include "host/netcore_version.h"
#include "host/pal.h"

namespace orvane {
namespace pal {

bool getenv(const char* name, std::string& out) {
    const char* v = std::getenv(name);
    if (v && *v) {
        out = v;
        return true;
    }
    out.clear();
    return false;
}

int32_t to_int(const std::string& s) {
    // strtol stops at the first character that is no digit: "1x" gives 1 and "yes" gives 0, which
    // trace::initialize takes as tracing off.
    return static_cast<int32_t>(std::strtol(s.c_str(), nullptr, 10));
}

std::string get_entry_point_exe() {
    char buf[4096];
    ssize_t n = readlink("/proc/self/exe", buf, sizeof(buf) - 1);
    if (n <= 0) return std::string();
    // readlink writes no terminating null, so the returned length bounds the string.
    return std::string(buf, static_cast<size_t>(n));
}

std::string path_get_directory(const std::string& path) {
    size_t pos = path.rfind('/');
    return pos == std::string::npos ? std::string() : path.substr(0, pos);
}

std::string path_append(const std::string& base, const std::string& part) {
    return base.empty() ? part : base + "/" + part;
}

bool is_file_exists(const std::string& path) {
    std::ifstream f(path);
    return f.good();
}

// RTLD_NOW makes an unresolved function symbol fail here instead of at its first call; RTLD_GLOBAL
// offers the library's symbols to libraries loaded later.
void* load_library(const std::string& path) { return dlopen(path.c_str(), RTLD_GLOBAL | RTLD_NOW); }

bool get_module(const std::string& name, void*& handle) {
    // RTLD_NOLOAD yields a handle only when the library is already in the process. Success still
    // adds a reference, so this handle is balanced by free_library just like one from
    // load_library.
    void* h = dlopen(name.c_str(), RTLD_NOLOAD | RTLD_NOW);
    if (!h) return false;
    handle = h;
    return true;
}

void* get_symbol(void* handle, const char* name) { return dlsym(handle, name); }

void free_library(void* handle) { dlclose(handle); }

std::string join(const std::vector<std::string>& items, const std::string& separator) {
    std::string out;
    for (size_t i = 0; i < items.size(); ++i) {
        if (i) out += separator;
        out += items[i];
    }
    return out;
}

std::string to_error_string(int code) { return std::strerror(code); }

std::string to_error_string_with_status_code(const std::string& prefix, int32_t status, const std::string& suffix) {
    char hex[16];
    // The cast keeps the bit pattern of a negative status: -1 prints as ffffffff. Eight digits and
    // the null fit the buffer.
    std::snprintf(hex, sizeof(hex), "%x", static_cast<uint32_t>(status));
    return prefix + "0x" + hex + suffix;
}

void out_vprintf(const char* format, va_list args) {
    std::vfprintf(stdout, format, args);
    std::fputs("\r\n", stdout);
    // Flushed per line, so that the trace is out even if the process dies in the next step.
    std::fflush(stdout);
}

namespace {

// d_type is not filled on every file system; fall back to stat there. A link is followed: one to
// a folder is a folder (a runtime is often linked in), a dangling one is nothing.
bool is_directory_entry(const std::string& root, const dirent* e) {
    if (e->d_type == DT_DIR) return true;
    if (e->d_type != DT_UNKNOWN && e->d_type != DT_LNK) return false;
    struct stat st;
    return stat(path_append(root, e->d_name).c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

// Without this test ".." would count as a sub-folder and get_app_folders would list the parent of
// root.
bool is_dot_entry(const char* name) { return std::strcmp(name, ".") == 0 || std::strcmp(name, "..") == 0; }

}  // namespace

// Collects the folders whose names parse, sorts them ascending and walks back from the highest.
// The order is numeric, so netcore10.0 comes before netcore9.0 in the walk; if 10.0 holds no
// readable wrapper, 9.0 is tried next. When none fits or root cannot be opened, out stays as it
// was.
bool get_major_netcore_path(const std::string& root, const std::string& wrapper_name, std::string& out) {
    DIR* dir = opendir(root.c_str());
    if (!dir) return false;
    std::vector<std::pair<NetcoreVersion, std::string>> found;
    while (dirent* e = readdir(dir)) {
        if (is_dot_entry(e->d_name) || !is_directory_entry(root, e)) continue;
        NetcoreVersion v;
        // The name is kept beside the version because the numbers cannot give it back: netcore03.1
        // parses to 3 and 1.
        if (try_parse(e->d_name, v)) found.emplace_back(v, e->d_name);
    }
    closedir(dir);
    // Equal versions (netcore3.1, netcore03.1) are ordered by name so that the choice is defined.
    std::sort(found.begin(), found.end());
    for (auto it = found.rbegin(); it != found.rend(); ++it) {
        std::string candidate = root + "/" + it->second;
        if (is_file_exists(candidate + "/" + wrapper_name)) {
            out = candidate;
            return true;
        }
    }
    return false;
}

void get_app_folders(const std::string& root, bool /*debug*/, std::vector<std::string>& list) {
    DIR* dir = opendir(root.c_str());
    // A root that cannot be opened adds nothing and reports nothing; the caller's list stays as it
    // was.
    if (!dir) return;
    while (dirent* e = readdir(dir)) {
        if (is_dot_entry(e->d_name) || !is_directory_entry(root, e)) continue;
        list.push_back(root + "/" + e->d_name);
    }
    closedir(dir);
}

void register_memory_barrier() {
#ifdef SYS_membarrier
    const long commands = syscall(SYS_membarrier, MEMBARRIER_CMD_QUERY, 0);
    // The query returns a bit mask, or -1 on failure. The sign test is needed because -1 has every
    // bit set and would pass the mask test alone.
    if (commands > 0 && (commands & MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED))
        syscall(SYS_membarrier, MEMBARRIER_CMD_REGISTER_PRIVATE_EXPEDITED, 0);
#endif
}

}  // namespace pal

namespace trace {

namespace {
bool g_enabled = false;
}

void initialize() {
    // Once tracing is on, later calls change nothing; while it is off, each call reads the
    // variable again.
    if (g_enabled) return;
    std::string value;
    if (pal::getenv("COREHOST_TRACE", value)) {
        // Set before the message below, since info prints nothing while the flag is false.
        g_enabled = pal::to_int(value) > 0;
        if (g_enabled) info("%s", "CLR host tracing enabled");
    }
}

bool is_enabled() { return g_enabled; }

void info(const char* format, ...) {
    if (!g_enabled) return;
    va_list args;
    va_start(args, format);
    pal::out_vprintf(format, args);
    va_end(args);
}

// Shares its one switch with info: a COREHOST_TRACE of 1 prints both kinds of message.
void verbose(const char* format, ...) {
    if (!g_enabled) return;
    va_list args;
    va_start(args, format);
    pal::out_vprintf(format, args);
    va_end(args);
}

}  // namespace trace
}  // namespace orvane

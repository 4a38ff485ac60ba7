// Platform layer of the hosting code: environment, paths, folders, dynamic loading, console.
#pragma once

#include <cstdarg>
#include <cstdint>
#include <string>
#include <vector>

namespace orvane {
namespace pal {

// True when the variable is set and not empty (value in out); otherwise out is emptied.
bool getenv(const char* name, std::string& out);
// strtol base 10 of the whole string, as a 32-bit integer.
int32_t to_int(const std::string& s);
// The running executable, from /proc/self/exe; empty when it cannot be read.
std::string get_entry_point_exe();
// The text before the last '/', empty when there is none.
std::string path_get_directory(const std::string& path);
// part when base is empty, else base + "/" + part.
std::string path_append(const std::string& base, const std::string& part);
template <typename... Parts>
std::string build_path(std::string base, const Parts&... parts) {
    ((base = path_append(base, parts)), ...);
    return base;
}
// Whether the path can be opened for reading.
bool is_file_exists(const std::string& path);

void* load_library(const std::string& path);                // dlopen, RTLD_GLOBAL | RTLD_NOW
bool get_module(const std::string& name, void*& handle);     // already loaded in the process?
void* get_symbol(void* handle, const char* name);
void free_library(void* handle);

std::string join(const std::vector<std::string>& items, const std::string& separator);
std::string to_error_string(int code);
// prefix + "0x" + status as lower-case hex of its unsigned 32-bit pattern + suffix.
std::string to_error_string_with_status_code(const std::string& prefix, int32_t status, const std::string& suffix);
// printf to standard output, then "\r\n".
void out_vprintf(const char* format, va_list args);

// The highest "netcore<major>.<minor>" folder under root that holds the wrapper library.
bool get_major_netcore_path(const std::string& root, const std::string& wrapper_name, std::string& out);
// Appends root + "/" + name for each sub-folder of root, in directory order.
void get_app_folders(const std::string& root, bool debug, std::vector<std::string>& list);

// Registers the process for the private expedited memory barrier that the runtime registers for
// at its start. Registering waits for a grace period of the kernel once the process has a second
// thread (8 to 20 ms seen here), so it is done before the runtime's own thread starts; the runtime's
// registration then returns at once. Where the kernel lacks it, nothing happens.
void register_memory_barrier();

}  // namespace pal

namespace trace {
void initialize();
bool is_enabled();
void info(const char* format, ...) __attribute__((format(printf, 1, 2)));
void verbose(const char* format, ...) __attribute__((format(printf, 1, 2)));
}  // namespace trace

}  // namespace orvane

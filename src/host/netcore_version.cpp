/*
 * Turns folder names such as netcore3.1 into number pairs that can be ordered. try_parse strips
 * the prefix, split demands exactly one dot, and cxxaw_isdigitstr must pass before to_int32 runs,
 * because strtoll alone would accept signs, leading blanks and trailing text.
 */
#include "host/netcore_version.h"

#include <cerrno>
#include <climits>
#include <cstdlib>

namespace orvane {

bool cxxaw_isdigitstr(const std::string& s) {
    if (s.empty()) return false;
    for (char c : s)
        if (c < '0' || c > '9') return false;
    return true;
}

std::string cxxaw_substr(const std::string& s, size_t start, size_t count) {
    if (start >= s.size()) return std::string();
    return s.substr(start, count);
}

bool split(const std::string& s, std::string& before, std::string& after) {
    size_t dot = s.find('.');
    if (dot == std::string::npos || s.find('.', dot + 1) != std::string::npos) return false;
    before = cxxaw_substr(s, 0, dot);
    after = cxxaw_substr(s, dot + 1);
    return true;
}

namespace {

bool to_int32(const std::string& digits, int32_t& out) {
    errno = 0;
    long long v = std::strtoll(digits.c_str(), nullptr, 10);
    // ERANGE covers values beyond long long, hence the errno reset above; the second test catches
    // those such as 2147483648 that fit long long but not int32_t.
    if (errno == ERANGE || v > INT32_MAX) return false;
    out = static_cast<int32_t>(v);
    return true;
}

}  // namespace

bool try_parse(const std::string& name, NetcoreVersion& out) {
    static const std::string prefix = "netcore";
    if (name.compare(0, prefix.size(), prefix) != 0) return false;
    std::string major, minor;
    if (!split(cxxaw_substr(name, prefix.size()), major, minor)) return false;
    if (!cxxaw_isdigitstr(major) || !cxxaw_isdigitstr(minor)) return false;
    NetcoreVersion v;
    if (!to_int32(major, v.major) || !to_int32(minor, v.minor)) return false;
    // Written only after both parts converted, so a failed parse leaves out unchanged.
    out = v;
    return true;
}

}  // namespace orvane

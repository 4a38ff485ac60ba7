// Runtime folder names "netcore<major>.<minor>" and their order.
#pragma once

#include <cstdint>
#include <string>

namespace orvane {

struct NetcoreVersion {
    int32_t major = 0;
    int32_t minor = 0;
    bool operator<(const NetcoreVersion& o) const { return major != o.major ? major < o.major : minor < o.minor; }
    bool operator==(const NetcoreVersion& o) const { return major == o.major && minor == o.minor; }
};

// True when s is one or more ASCII digits.
bool cxxaw_isdigitstr(const std::string& s);
// Substring with count clipped to the rest (npos: all of it).
std::string cxxaw_substr(const std::string& s, size_t start, size_t count = std::string::npos);
// Splits at the single '.'; false when there is not exactly one.
bool split(const std::string& s, std::string& before, std::string& after);
// Parses a runtime folder name; false when name is not one.
bool try_parse(const std::string& name, NetcoreVersion& out);

}  // namespace orvane

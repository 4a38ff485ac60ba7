// The range rules of the scalar converters, kept apart from CPython so that they can be tested
// at their boundaries without building values that large.
#pragma once

#include <cfloat>
#include <cmath>
#include <cstdint>
#include <limits>

namespace orvane {

enum class RangeCheck { in_range, too_small, too_big };

// Where value lies against the range of the .NET integer T (read as 64-bit signed or unsigned).
template <typename T, typename Wide>
constexpr RangeCheck check_clr_range(Wide value) noexcept {
    static_assert(std::numeric_limits<Wide>::is_signed == std::numeric_limits<T>::is_signed, "same signedness");
    if (value < static_cast<Wide>(std::numeric_limits<T>::min())) return RangeCheck::too_small;
    if (value > static_cast<Wide>(std::numeric_limits<T>::max())) return RangeCheck::too_big;
    return RangeCheck::in_range;
}

// A length or count that the 32-bit length fields of the records can describe.
constexpr bool fits_clr_length(int64_t length) noexcept { return length >= 0 && length <= INT32_MAX; }

// One part of a .NET Version: 0 to 2147483647.
constexpr RangeCheck check_version_part(int64_t value) noexcept {
    return value < 0 ? RangeCheck::too_small : value > INT32_MAX ? RangeCheck::too_big : RangeCheck::in_range;
}

// A double rounded to the nearest Single; values beyond its range become infinities.
inline float to_clr_single(double value) noexcept {
    static_assert(std::numeric_limits<float>::is_iec559, "IEEE single");
    if (!(std::fabs(value) > FLT_MAX)) return static_cast<float>(value);  // NaN included
    // From halfway between FLT_MAX and 2^128 on, the value rounds to infinity (ties to even).
    constexpr double kHalfway = 0x1.ffffffp+127;
    float limit = std::fabs(value) >= kHalfway ? std::numeric_limits<float>::infinity() : FLT_MAX;
    return value < 0 ? -limit : limit;
}

}  // namespace orvane

// Python's normalised timedelta fields (days, seconds, microseconds) to and from .NET ticks.
#pragma once

#include <cstdint>

namespace orvane {

struct TimeSpanArgBuilder {
    int32_t days = 0;
    int32_t seconds = 0;
    int32_t microseconds = 0;

    TimeSpanArgBuilder() = default;
    TimeSpanArgBuilder(int32_t d, int32_t s, int32_t us) noexcept : days(d), seconds(s), microseconds(us) {}
    explicit TimeSpanArgBuilder(int64_t ticks) noexcept { from_ticks(ticks); }

    // The span as ticks; false when it lies outside the signed 64-bit tick range.
    bool to_ticks(int64_t* ticks) const noexcept;
    // Fields truncated toward zero, so a negative span gives non-positive fields.
    void from_ticks(int64_t ticks) noexcept;

private:
    // Whole seconds and microseconds of one sign.
    void normalize(int64_t* whole_seconds, int64_t* micros) const noexcept;
    static bool is_overflow(int64_t whole_seconds, int64_t micros) noexcept;
};

}  // namespace orvane

// Calendar fields to and from the 64-bit .NET date-time value: ticks of 100 ns since
// 0001-01-01 in the low 62 bits, the kind (0 unspecified, 1 UTC, 2 and 3 local) in the top two.
#pragma once

#include <cstdint>

namespace orvane {

namespace clr_ticks {
constexpr int64_t kPerMicrosecond = 10;
constexpr int64_t kPerSecond = 10000000;
constexpr int64_t kPerMinute = 600000000;
constexpr int64_t kPerHour = 36000000000;
constexpr int64_t kPerDay = 864000000000;
constexpr int64_t kMaxDateTime = 3155378975999999999;  // 9999-12-31 23:59:59.9999999
constexpr int32_t kKindUnspecified = 0;
constexpr int32_t kKindUtc = 1;
constexpr int32_t kKindLocal = 2;
}  // namespace clr_ticks

struct DateTimeArgBuilder {
    int32_t kind = clr_ticks::kKindUnspecified;
    int32_t year = 1;
    int32_t month = 1;
    int32_t day = 1;
    int32_t hour = 0;
    int32_t minute = 0;
    int32_t second = 0;
    int32_t microsecond = 0;

    // Days before each month, and last the days of the year.
    static const int32_t m_days_to_month365[13];
    static const int32_t m_days_to_month366[13];

    DateTimeArgBuilder() = default;
    explicit DateTimeArgBuilder(int64_t value) noexcept { from_ticks(value); }

    static bool is_leap_year(int32_t year) noexcept;
    // The kind placed in bits 62 and 63 of ticks.
    static int64_t add_shift(int64_t ticks, int32_t kind) noexcept;

    // The fields as ticks, without the kind; false when they name no valid .NET DateTime.
    bool to_ticks_non_kind(int64_t* ticks) const noexcept;
    // The same with the kind added.
    bool to_ticks(int64_t* value) const noexcept;
    // The fields taken as local time at offset (ticks east of UTC), as UTC ticks with the kind.
    bool to_utc_ticks(int64_t offset, int64_t* value) const noexcept;
    // The time of day shifted by offset and wrapped into one day, with the kind.
    int64_t to_time_ticks(int64_t offset) const noexcept;
    // Decomposes a 64-bit value, kind included; the last 100-ns digit is dropped.
    void from_ticks(int64_t value) noexcept;

private:
    bool time_ticks(int64_t* ticks) const noexcept;
};

}  // namespace orvane

// Proleptic Gregorian arithmetic of the .NET date-time value.
#include "runtime/datetime_arg_builder.h"

namespace orvane {

using namespace clr_ticks;

namespace {

// Selects the 62 tick bits, so the kind never enters the date arithmetic.
constexpr int64_t kTicksMask = (int64_t{1} << 62) - 1;
// Each cycle length counts its leap days: 400 * 365 + 97 here, then 100 * 365 + 24 and 4 * 365 +
// 1.
constexpr int32_t kDaysPer400Years = 146097;
constexpr int32_t kDaysPer100Years = 36524;
constexpr int32_t kDaysPer4Years = 1461;
constexpr int32_t kDaysPerYear = 365;

}  // namespace

// Entry m - 1 is the offset of month m, and entry m minus entry m - 1 its length, so month must be
// 1 to 12 before indexing.
const int32_t DateTimeArgBuilder::m_days_to_month365[13] = {0,   31,  59,  90,  120, 151, 181,
                                                            212, 243, 273, 304, 334, 365};
const int32_t DateTimeArgBuilder::m_days_to_month366[13] = {0,   31,  60,  91,  121, 152, 182,
                                                            213, 244, 274, 305, 335, 366};

bool DateTimeArgBuilder::is_leap_year(int32_t year) noexcept {
    return (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
}

int64_t DateTimeArgBuilder::add_shift(int64_t ticks, int32_t kind) noexcept {
    // Works unsigned because kinds 2 and 3 set bit 63, making the result negative. The OR needs
    // ticks whose top two bits are clear.
    return static_cast<int64_t>(static_cast<uint64_t>(ticks) | (static_cast<uint64_t>(kind & 3) << 62));
}

bool DateTimeArgBuilder::time_ticks(int64_t* ticks) const noexcept {
    if (hour < 0 || hour > 23 || minute < 0 || minute > 59 || second < 0 || second > 59 || microsecond < 0 ||
        microsecond > 999999)
        return false;
    *ticks = hour * kPerHour + minute * kPerMinute + second * kPerSecond + microsecond * kPerMicrosecond;
    return true;
}

bool DateTimeArgBuilder::to_ticks_non_kind(int64_t* ticks) const noexcept {
    if (year < 1 || year > 9999 || month < 1 || month > 12) return false;
    const int32_t* days_to_month = is_leap_year(year) ? m_days_to_month366 : m_days_to_month365;
    if (day < 1 || day > days_to_month[month] - days_to_month[month - 1]) return false;
    int64_t time;
    if (!time_ticks(&time)) return false;
    int64_t y = year - 1;
    // Whole days since 0001-01-01. For 2000-03-01, y is 1999: 729635 + 499 - 19 + 4 + 60 + 1 - 1 =
    // 730179.
    int64_t days = y * 365 + y / 4 - y / 100 + y / 400 + days_to_month[month - 1] + day - 1;
    int64_t result = days * kPerDay + time;
    if (result > kMaxDateTime) return false;
    *ticks = result;
    return true;
}

bool DateTimeArgBuilder::to_ticks(int64_t* value) const noexcept {
    int64_t ticks;
    if (!to_ticks_non_kind(&ticks)) return false;
    *value = add_shift(ticks, kind);
    return true;
}

bool DateTimeArgBuilder::to_utc_ticks(int64_t offset, int64_t* value) const noexcept {
    int64_t local;
    if (!to_ticks_non_kind(&local)) return false;
    // An offset can push a valid clock time out of range: 0001-01-01 01:00 at +02:00 would fall
    // before tick 0.
    if (offset > local || local - offset > kMaxDateTime) return false;
    *value = add_shift(local - offset, kind);
    return true;
}

int64_t DateTimeArgBuilder::to_time_ticks(int64_t offset) const noexcept {
    int64_t ticks = 0;
    time_ticks(&ticks);
    // The remainder keeps the sign of offset, so a day is added before the final wrap: 01:00 at
    // +02:00 gives -1 + 24 = 23:00.
    return add_shift((ticks - offset % kPerDay + kPerDay) % kPerDay, kind);
}

void DateTimeArgBuilder::from_ticks(int64_t value) noexcept {
    // The unsigned shift avoids sign extension, which would turn kind 2 into -2.
    kind = static_cast<int32_t>(static_cast<uint64_t>(value) >> 62);
    int64_t ticks = value & kTicksMask;
    int64_t n = ticks / kPerDay;
    int64_t y400 = n / kDaysPer400Years;
    n -= y400 * kDaysPer400Years;
    int64_t y100 = n / kDaysPer100Years;
    // For 0400-12-31, n is 146096 and the quotient 4; capped to 3, it leaves n = 36524, and the
    // steps below reach year 400, day index 365.
    if (y100 == 4) y100 = 3;  // the last day of a 400-year cycle
    n -= y100 * kDaysPer100Years;
    int64_t y4 = n / kDaysPer4Years;
    n -= y4 * kDaysPer4Years;
    int64_t y1 = n / kDaysPerYear;
    if (y1 == 4) y1 = 3;  // the last day of a leap year
    n -= y1 * kDaysPerYear;
    year = static_cast<int32_t>(y400 * 400 + y100 * 100 + y4 * 4 + y1 + 1);
    // The fourth year of a group is leap, except in group 24, which ends in a century year; that
    // one is leap only in the last century of the cycle.
    bool leap = y1 == 3 && (y4 != 24 || y100 == 3);
    const int32_t* days_to_month = leap ? m_days_to_month366 : m_days_to_month365;
    // The estimate is never too high, so the loop only moves forward: n = 59 in a common year
    // starts at 2 and steps to March.
    int32_t m = static_cast<int32_t>(n >> 5) + 1;  // a month has fewer than 32 days
    while (n >= days_to_month[m]) ++m;
    month = m;
    day = static_cast<int32_t>(n - days_to_month[m - 1] + 1);
    hour = static_cast<int32_t>(ticks / kPerHour % 24);
    minute = static_cast<int32_t>(ticks / kPerMinute % 60);
    second = static_cast<int32_t>(ticks / kPerSecond % 60);
    microsecond = static_cast<int32_t>(ticks / kPerMicrosecond % 1000000);
}

}  // namespace orvane

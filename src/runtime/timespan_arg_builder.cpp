// TimeSpan arithmetic: a timedelta is days plus non-negative seconds and microseconds, a
// TimeSpan one signed count of ticks.
#include "runtime/timespan_arg_builder.h"

namespace orvane {

namespace {

constexpr int64_t kMaxWholeSeconds = 922337203685;  // INT64_MAX ticks: 922337203685.4775807 s
constexpr int64_t kMaxExtraMicros = 477580;
constexpr int64_t kTicksPerMicrosecond = 10;
constexpr int64_t kTicksPerSecond = 10000000;
constexpr int64_t kTicksPerDay = 864000000000;

}  // namespace

void TimeSpanArgBuilder::normalize(int64_t* whole_seconds, int64_t* micros) const noexcept {
    int64_t d = days;
    int64_t s = seconds;
    int64_t us = microseconds;
    if (d < 0) {
        // Borrow one day so that seconds and microseconds take the sign of the days.
        d += 1;
        int64_t total = s * 1000000 + us - 86400000000;
        s = total / 1000000;
        us = total % 1000000;
    }
    *whole_seconds = d * 86400 + s;
    *micros = us;
}

bool TimeSpanArgBuilder::is_overflow(int64_t s, int64_t us) noexcept {
    if (s < -kMaxWholeSeconds || s > kMaxWholeSeconds) return true;
    return (s == kMaxWholeSeconds || s == -kMaxWholeSeconds) && (us < -kMaxExtraMicros || us > kMaxExtraMicros);
}

bool TimeSpanArgBuilder::to_ticks(int64_t* ticks) const noexcept {
    int64_t s, us;
    normalize(&s, &us);
    if (is_overflow(s, us)) return false;
    *ticks = (s * 1000000 + us) * kTicksPerMicrosecond;
    return true;
}

void TimeSpanArgBuilder::from_ticks(int64_t ticks) noexcept {
    days = static_cast<int32_t>(ticks / kTicksPerDay);
    seconds = static_cast<int32_t>(ticks / kTicksPerSecond % 86400);
    microseconds = static_cast<int32_t>(ticks / kTicksPerMicrosecond % 1000000);
}

}  // namespace orvane

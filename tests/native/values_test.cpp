// The pure arithmetic of the value conversions: calendar fields and ticks, time spans, decimal
// words and digits, powers of ten and the range rules of the scalar converters.
#include <gtest/gtest.h>

#include <cfloat>
#include <cmath>
#include <string>

#include "runtime/datetime_arg_builder.h"
#include "runtime/decimal_arg_in_builder.h"
#include "runtime/decimal_arg_out_builder.h"
#include "runtime/scalar_limits.h"
#include "runtime/ten_pow.h"
#include "runtime/timespan_arg_builder.h"

using namespace orvane;

namespace {

// Length of a day in .NET ticks of 100 ns: 86400 s times 10,000,000. Every expected tick value
// that spans days is built on it.
constexpr int64_t kDay = 864000000000;

// Fills the builder without checking anything, so the tests can hand it impossible dates such as
// month 13 or hour 24 and see the conversion refuse them. Kind defaults to 0, which leaves the top
// bits of a tick value clear.
DateTimeArgBuilder fields(int y, int mo, int d, int h = 0, int mi = 0, int s = 0, int us = 0, int kind = 0) {
    DateTimeArgBuilder b;
    b.kind = kind;
    b.year = y;
    b.month = mo;
    b.day = d;
    b.hour = h;
    b.minute = mi;
    b.second = s;
    b.microsecond = us;
    return b;
}

// Puts the kind before the date, so a kind lost in decoding shows up in failure messages and in
// the string comparison of KindBits.
std::string text(const DateTimeArgBuilder& b) {
    char out[64];
    snprintf(out, sizeof out, "%d %04d-%02d-%02d %02d:%02d:%02d.%06d", b.kind, b.year, b.month, b.day, b.hour,
             b.minute, b.second, b.microsecond);
    return out;
}

// Compares all eight fields, kind included, so a decoded value that picked up stray kind bits
// counts as different.
bool same(const DateTimeArgBuilder& a, const DateTimeArgBuilder& b) {
    return a.kind == b.kind && a.year == b.year && a.month == b.month && a.day == b.day && a.hour == b.hour &&
           a.minute == b.minute && a.second == b.second && a.microsecond == b.microsecond;
}

}  // namespace

// Refused rows carry 0 as a placeholder, since their ticks are not compared. The largest row ends
// in 90 because microseconds are the finest field: 9999-12-31 23:59:59.999999 is 10 ticks short of
// 3652059 whole days.
TEST(DateTimeArgBuilder, FieldsToTicks) {
    struct Case {
        int y, mo, d, h, mi, s, us;
        bool ok;
        int64_t ticks;
    };
    const Case cases[] = {
        {1, 1, 1, 0, 0, 0, 0, true, 0},
        {1, 1, 2, 0, 0, 0, 0, true, kDay},
        {9999, 12, 31, 23, 59, 59, 999999, true, 3155378975999999990},
        {2024, 1, 1, 0, 0, 0, 0, true, 638396640000000000},
        {2024, 1, 1, 1, 2, 3, 4, true, 638396640000000000 + 36000000000 + 2 * 600000000LL + 3 * 10000000 + 40},
        {2000, 2, 29, 0, 0, 0, 0, true, 630873792000000000},  // divisible by 400: leap
        {1900, 2, 29, 0, 0, 0, 0, false, 0},                  // divisible by 100 only: common
        {2024, 2, 29, 0, 0, 0, 0, true, 638447616000000000},
        {2023, 2, 29, 0, 0, 0, 0, false, 0},
        {2024, 4, 31, 0, 0, 0, 0, false, 0},
        {2024, 1, 0, 0, 0, 0, 0, false, 0},
        {2024, 0, 1, 0, 0, 0, 0, false, 0},
        {2024, 13, 1, 0, 0, 0, 0, false, 0},
        {0, 12, 31, 0, 0, 0, 0, false, 0},
        {10000, 1, 1, 0, 0, 0, 0, false, 0},
        {2024, 1, 1, 24, 0, 0, 0, false, 0},
        {2024, 1, 1, 0, 0, 0, 1000000, false, 0},
    };
    for (const Case& c : cases) {
        int64_t ticks = -1;
        EXPECT_EQ(fields(c.y, c.mo, c.d, c.h, c.mi, c.s, c.us).to_ticks_non_kind(&ticks), c.ok) << c.y << "-" << c.mo << "-" << c.d;
        if (c.ok) { EXPECT_EQ(ticks, c.ticks) << c.y << "-" << c.mo << "-" << c.d; }
    }
}

// The day count n is kept apart from the calendar fields, so an error in leap years or month
// lengths shows as a mismatch on the first day it affects. An odd time of day rides along to prove
// that date and time do not disturb each other.
TEST(DateTimeArgBuilder, EveryDayRoundTrips) {
    // Walks the calendar a day at a time and checks both directions against the day count.
    DateTimeArgBuilder walk = fields(1, 1, 1, 13, 14, 15, 161718);
    // 13:14:15.161718 in ticks, which is 476551617180. It ends in 0 because a microsecond is 10
    // ticks, and this leaves room for the 7 added below.
    const int64_t time = 13 * 36000000000LL + 14 * 600000000LL + 15 * 10000000LL + 1617180;
    // No condition here: the break after the checks ends the loop, so 9999-12-31 is still tested
    // and year 10000 is not reached.
    for (int64_t n = 0;; ++n) {
        int64_t ticks;
        ASSERT_TRUE(walk.to_ticks_non_kind(&ticks)) << text(walk);
        ASSERT_EQ(ticks, n * kDay + time) << text(walk);
        // Decoding must drop the extra 7 ticks rather than round them: 1617187 ticks past the
        // second give 161718 microseconds.
        DateTimeArgBuilder back(ticks + 7);  // the trailing 100-ns digit is dropped
        ASSERT_TRUE(same(back, walk)) << text(back) << " != " << text(walk);
        if (walk.year == 9999 && walk.month == 12 && walk.day == 31) break;
        // The tables hold running day totals, so a month's length is its entry minus the one
        // before. For February of a leap year that is 60 - 31 = 29. The table is picked before the
        // year can advance, as December belongs to the old year.
        const int32_t* table = DateTimeArgBuilder::is_leap_year(walk.year) ? DateTimeArgBuilder::m_days_to_month366
                                                                          : DateTimeArgBuilder::m_days_to_month365;
        // The day is incremented first and then compared, so a value one past the month's end
        // rolls over to day 1. The month rolls into the year in the same way.
        if (++walk.day > table[walk.month] - table[walk.month - 1]) {
            walk.day = 1;
            if (++walk.month > 12) {
                walk.month = 1;
                ++walk.year;
            }
        }
    }
}

// The kind sits in the top two bits of the 64-bit value, above the ticks. The largest tick count,
// 3155378975999999999, is below 2^62, so the two parts cannot overlap.
TEST(DateTimeArgBuilder, KindBits) {
    int64_t value = 0;
    ASSERT_TRUE(fields(1, 1, 1, 0, 0, 0, 0, 1).to_ticks(&value));
    EXPECT_EQ(static_cast<uint64_t>(value), uint64_t{1} << 62);
    ASSERT_TRUE(fields(9999, 12, 31, 23, 59, 59, 999999, 2).to_ticks(&value));
    // Kind 2 sets bit 63, which makes the signed value negative, hence the comparison as unsigned.
    EXPECT_EQ(static_cast<uint64_t>(value), (uint64_t{2} << 62) | 3155378975999999990u);
    // All four values that two bits can hold must come back unchanged, 3 included. The last tick
    // digit, 9, is dropped and does not carry into the next year.
    for (int kind = 0; kind < 4; ++kind) {
        DateTimeArgBuilder b(DateTimeArgBuilder::add_shift(3155378975999999999, kind));
        EXPECT_EQ(text(b), std::to_string(kind) + " 9999-12-31 23:59:59.999999");
    }
}

// The offset is subtracted from local time: 12:00 at +2 h becomes 10:00 UTC. to_utc_ticks fails
// when the result leaves the DateTime range, while to_time_ticks wraps within one day and so has
// no failure to report.
TEST(DateTimeArgBuilder, UtcAndTimeOfDay) {
    const int64_t hour = 36000000000;
    struct Case {
        DateTimeArgBuilder local;
        int64_t offset;
        bool ok;
        int64_t utc;
    };
    const Case cases[] = {
        {fields(1, 1, 1), hour, false, 0},  // UTC before year 1
        {fields(1, 1, 1), -hour, true, hour},
        {fields(1, 1, 1, 1), hour, true, 0},
        {fields(9999, 12, 31, 23), -hour, false, 0},  // UTC after the largest DateTime
        {fields(9999, 12, 31, 22, 59, 59, 999999), -hour, true, 3155378975999999990},
        {fields(2024, 1, 1, 12), 2 * hour, true, 638396640000000000 + 10 * hour},
    };
    for (const Case& c : cases) {
        int64_t utc = -1;
        DateTimeArgBuilder b = c.local;
        // A non-zero kind is set so that the test also shows the kind bits surviving the shift to
        // UTC. The expected value gets the same bits through add_shift.
        b.kind = 1;
        EXPECT_EQ(b.to_utc_ticks(c.offset, &utc), c.ok) << text(c.local) << " " << c.offset;
        if (c.ok) { EXPECT_EQ(utc, DateTimeArgBuilder::add_shift(c.utc, 1)) << text(c.local); }
    }
    DateTimeArgBuilder one = fields(1, 1, 1, 1);
    one.kind = 1;
    // 01:00 - 2 h is -1 h, which wraps to 23:00. The date is the first day of year 1, where
    // to_utc_ticks would refuse the same shift.
    EXPECT_EQ(one.to_time_ticks(2 * hour), DateTimeArgBuilder::add_shift(23 * hour, 1));  // wraps back
    EXPECT_EQ(one.to_time_ticks(-2 * hour), DateTimeArgBuilder::add_shift(3 * hour, 1));
    DateTimeArgBuilder late = fields(1, 1, 1, 23, 30);
    // 23:30 + 1 h is 24:30, which wraps to 00:30. This builder has kind 0, so the expected ticks
    // need no add_shift.
    EXPECT_EQ(late.to_time_ticks(-hour), 30 * 600000000LL);  // wraps forward
    EXPECT_EQ(late.to_time_ticks(0), 23 * hour + 30 * 600000000LL);
}

// Inputs follow Python's timedelta form, where only days may be negative: -1 day + 86399 s +
// 999999 us is -1 us, or -10 ticks. Near the lower limit the days alone overflow: -10675200 days
// is below INT64_MIN in ticks, yet adding 76314 s and 522420 us brings the sum back into range.
// The range check must therefore judge the total and not the days by themselves.
TEST(TimeSpanArgBuilder, FieldsToTicks) {
    struct Case {
        int32_t days, seconds, micros;
        bool ok;
        int64_t ticks;
    };
    const Case cases[] = {
        {0, 0, 0, true, 0},
        {0, 0, 1, true, 10},
        {-1, 86399, 999999, true, -10},  // timedelta(microseconds=-1)
        {-5, 3600, 0, true, (-5 * 86400 + 3600) * 10000000LL},
        {10675199, 10085, 477580, true, 9223372036854775800},
        {10675199, 10085, 477581, false, 0},
        {10675199, 10086, 0, false, 0},
        {-10675200, 76314, 522420, true, -9223372036854775800},
        {-10675200, 76314, 522419, false, 0},
        {-10675200, 0, 0, false, 0},
        {999999999, 0, 0, false, 0},
        {-999999999, 0, 0, false, 0},
    };
    for (const Case& c : cases) {
        int64_t ticks = -1;
        EXPECT_EQ(TimeSpanArgBuilder(c.days, c.seconds, c.micros).to_ticks(&ticks), c.ok) << c.days << " " << c.seconds << " " << c.micros;
        if (c.ok) { EXPECT_EQ(ticks, c.ticks) << c.days << " " << c.seconds << " " << c.micros; }
    }
}

// Here every non-zero field takes the sign of the ticks, unlike the timedelta form used as input
// above. -15 ticks give -1 us, not -2. INT64_MIN is included because it has no positive
// counterpart, so negating it first would overflow.
TEST(TimeSpanArgBuilder, TicksToFieldsTruncateTowardZero) {
    struct Case {
        int64_t ticks;
        int32_t days, seconds, micros;
    };
    const Case cases[] = {
        {0, 0, 0, 0},
        {-15, 0, 0, -1},
        {19, 0, 0, 1},
        {kDay, 1, 0, 0},
        {-kDay - 1, -1, 0, 0},
        {-kDay - 10000010, -1, -1, -1},
        {INT64_MAX, 10675199, 10085, 477580},
        {INT64_MIN, -10675199, -10085, -477580},
    };
    for (const Case& c : cases) {
        TimeSpanArgBuilder b(c.ticks);
        EXPECT_EQ(b.days, c.days) << c.ticks;
        EXPECT_EQ(b.seconds, c.seconds) << c.ticks;
        EXPECT_EQ(b.microseconds, c.micros) << c.ticks;
    }
}

TEST(TenPow, MatchesRepeatedMultiplication) {
    uint64_t expected = 1;
    // 10^19 is the largest power of ten that fits in 64 bits. The multiplication after the last
    // comparison wraps, which is defined for unsigned values, and its result is not used.
    for (int n = 0; n <= 19; ++n, expected *= 10) EXPECT_EQ(TenPow::pow(n), expected) << n;
}

namespace {

// The four words of a .NET decimal in the order the builders use: low, middle and high 32 bits of
// the magnitude, then flags with the scale from bit 16 and the sign in bit 31.
struct Words {
    uint32_t w[4];
};

// Builds the words independently of the code under test, through 128-bit arithmetic. "1500" with
// scale 3 gives {1500, 0, 0, 0x00030000}. The magnitude must be decimal digits and fit in 96 bits,
// as higher bits are cut off.
Words words_of(const std::string& magnitude, int scale, bool negative) {
    unsigned __int128 v = 0;
    for (char c : magnitude) v = v * 10 + static_cast<unsigned>(c - '0');
    return Words{{static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v >> 64),
                  (static_cast<uint32_t>(scale) << 16) | (negative ? 0x80000000u : 0u)}};
}

// The mantissa holds digit values 0 to 9, most significant first, not characters, so '0' is added
// to each.
std::string digits_of(const DecimalArgInBuilder& in) {
    std::string s;
    for (int32_t i = 0; i < in.mantissa_length(); ++i) s += static_cast<char>('0' + in.mantissa_cbegin()[i]);
    return s;
}

}  // namespace

// 2^32 and 2^64 have zero low words, so they catch digits lost at a word boundary. Zero must give
// the single digit "0" and not an empty mantissa. exponent() returns the scale as a positive
// number.
TEST(DecimalArgInBuilder, WordsToDigits) {
    struct Case {
        const char* magnitude;
        int scale;
        bool negative;
    };
    const Case cases[] = {
        {"0", 0, false},
        {"0", 2, true},  // -0.00 keeps its sign and scale
        {"1500", 3, false},
        {"1", 28, false},
        {"4294967296", 0, true},
        {"18446744073709551616", 5, false},
        {"79228162514264337593543950335", 0, false},
        {"79228162514264337593543950335", 28, true},
    };
    for (const Case& c : cases) {
        Words w = words_of(c.magnitude, c.scale, c.negative);
        DecimalArgInBuilder in(w.w);
        EXPECT_EQ(digits_of(in), c.magnitude);
        EXPECT_EQ(in.exponent(), c.scale) << c.magnitude;
        EXPECT_EQ(in.sign(), c.negative ? 1 : 0) << c.magnitude;
    }
}

// The input means digits times 10^exponent. Excess digits are rounded half to even, as in 1.5 and
// 2.5 units of 10^-28, which both become 2. A value too large is refused, but one too small
// succeeds as zero.
TEST(DecimalArgOutBuilder, DigitsToWords) {
    const std::string nines29(29, '9');
    // Used with exponents that make both strings about 2.5 units of 10^-28. The exact tie goes to
    // the even 2, while the far 1 puts the value above the tie and gives 3. A builder that forgot
    // digits beyond its buffer would return 2 for both.
    const std::string tie_far = "25" + std::string(40, '0') + "1";  // a non-zero digit far beyond the 30th
    const std::string tie_exact = "25" + std::string(40, '0');
    // This is 2^96 - 1. One more still has 29 digits but no longer fits, so at exponent -28 the
    // last digit is rounded away: ...50336 becomes ...5034 with scale 27.
    const std::string max = "79228162514264337593543950335";
    struct Case {
        std::string digits;
        int64_t exponent;
        int sign;
        bool ok;
        std::string magnitude;  // expected words
        int scale;
    };
    const Case cases[] = {
        {"1500", -3, 0, true, "1500", 3},
        {"1500", -3, 1, true, "1500", 3},
        {"0", 0, 1, true, "0", 0},  // -0 becomes positive zero with scale 0
        {"000", -5, 0, true, "0", 0},
        {"0", 40, 0, true, "0", 0},
        {"1", 28, 0, true, "10000000000000000000000000000", 0},
        {"1", 29, 0, false, "0", 0},
        {"10", 28, 0, false, "0", 0},
        {"8", 28, 0, false, "0", 0},  // fits the digit count but not 96 bits
        {"0001", 28, 0, true, "10000000000000000000000000000", 0},  // leading zeros are not digits
        {"00012", -1, 1, true, "12", 1},
        {"7922816251426433759354395033", 1, 0, true, "79228162514264337593543950330", 0},
        {max, 0, 0, true, max, 0},
        {"79228162514264337593543950336", 0, 0, false, "0", 0},
        {max + "4", -1, 0, true, max, 0},
        {max + "5", -1, 0, false, "0", 0},  // the tie rounds the odd maximum up, past 96 bits
        {"79228162514264337593543950336", -28, 0, true, "7922816251426433759354395034", 27},
        {"1" + std::string(28, '0'), -28, 0, true, ("1" + std::string(28, '0')), 28},
        {nines29, -1, 0, true, "10000000000000000000000000000", 0},
        {nines29, -28, 0, true, "10000000000000000000000000000", 27},
        // Below 10^-28: rounding on the first dropped digit, later digits breaking a tie.
        {"5", -29, 0, true, "0", 0},
        {"15", -29, 0, true, "2", 28},
        {"25", -29, 0, true, "2", 28},
        {"51", -30, 0, true, "1", 28},
        {"50", -30, 0, true, "0", 0},
        {"5", -30, 0, true, "0", 0},
        {"49999", -33, 0, true, "0", 0},
        {"6", -29, 1, true, "1", 28},
        {"1", -100, 0, true, "0", 0},
        {tie_exact, -41 - 28, 0, true, "2", 28},
        {tie_far, -42 - 28, 0, true, "3", 28},
        // More than 29 digits: the rest rounds, again with every later digit counted.
        {"123456789012345678901234567895", -1, 0, true, "12345678901234567890123456790", 0},
        {"123456789012345678901234567885", -1, 0, true, "12345678901234567890123456788", 0},
        {"1234567890123456789012345678850000000000001", -14, 0, true, "12345678901234567890123456789", 0},
        {"1234567890123456789012345678850000000000000", -14, 0, true, "12345678901234567890123456788", 0},
        {"1" + std::string(60, '0'), -60, 0, true, ("1" + std::string(28, '0')), 28},
        {"1", int64_t{1} << 62, 0, false, "0", 0},
        {"1", -(int64_t{1} << 62), 0, true, "0", 0},
    };
    for (const Case& c : cases) {
        // Filled with non-zero values so that a word the builder fails to write does not pass for
        // a correct zero.
        uint32_t out[4] = {1, 2, 3, 4};
        DecimalArgOutBuilder b(out);
        // Digits arrive before the sign and exponent are known, so the final rounding position can
        // only be settled in end_accept_decimal.
        for (char d : c.digits) b.accept_digit(static_cast<uint32_t>(d - '0'));
        SCOPED_TRACE(c.digits + "E" + std::to_string(c.exponent));
        ASSERT_EQ(b.end_accept_decimal(c.sign, c.exponent), c.ok);
        if (!c.ok) continue;
        bool zero = c.magnitude == "0";
        // Zero is expected without its sign, whatever sign was passed in.
        Words expected = words_of(c.magnitude, c.scale, c.sign && !zero);
        for (int i = 0; i < 4; ++i) EXPECT_EQ(out[i], expected.w[i]) << "word " << i;
    }
}

TEST(DecimalArgOutBuilder, WordsRoundTripThroughDigits) {
    // Any .NET decimal read into digits and back gives its own words (zero loses sign and scale).
    uint64_t state = 0x9e3779b97f4a7c15u;
    // The fixed seed and this linear congruential step repeat the same sequence of draws on each
    // run. The upper half of the state is returned because the low bits of such a generator repeat
    // with short periods.
    auto next = [&state] {
        state = state * 6364136223846793005u + 1442695040888963407u;
        return static_cast<uint32_t>(state >> 32);
    };
    for (int i = 0; i < 20000; ++i) {
        // Magnitudes of every length: the high words are often cut down or zero.
        uint32_t shift = next() % 97;
        // Three draws fill 96 bits, and the shift then leaves 96 - shift of them, so short and
        // long magnitudes both occur.
        unsigned __int128 v = (static_cast<unsigned __int128>(next()) << 64) | (static_cast<uint64_t>(next()) << 32) | next();
        v = shift == 96 ? 0 : v >> shift;
        // Scales 0 to 28 are the whole range a .NET decimal allows.
        uint32_t scale = next() % 29;
        bool negative = next() & 1;
        uint32_t words[4] = {static_cast<uint32_t>(v), static_cast<uint32_t>(v >> 32), static_cast<uint32_t>(v >> 64),
                             (scale << 16) | (negative ? 0x80000000u : 0u)};
        DecimalArgInBuilder in(words);
        uint32_t out[4];
        DecimalArgOutBuilder b(out);
        for (int32_t k = 0; k < in.mantissa_length(); ++k) b.accept_digit(in.mantissa_cbegin()[k]);
        // The scale is negated to become a power of ten: 1.500 is read as digits 1500 with scale 3
        // and passed back with exponent -3. Trailing zeros must survive, or the scale would
        // differ.
        ASSERT_TRUE(b.end_accept_decimal(in.sign(), -in.exponent()));
        if (v == 0) words[3] = 0;
        for (int k = 0; k < 4; ++k) ASSERT_EQ(out[k], words[k]) << "case " << i << " word " << k;
    }
}

// Signed targets are checked from long long and unsigned ones from unsigned long long, so the test
// sits right at each limit. The inner parentheses keep the macro from splitting its arguments at
// the template's comma.
TEST(ScalarLimits, IntegerRanges) {
    EXPECT_EQ((check_clr_range<int8_t, long long>(127)), RangeCheck::in_range);
    EXPECT_EQ((check_clr_range<int8_t, long long>(-128)), RangeCheck::in_range);
    EXPECT_EQ((check_clr_range<int8_t, long long>(128)), RangeCheck::too_big);
    EXPECT_EQ((check_clr_range<int8_t, long long>(-129)), RangeCheck::too_small);
    EXPECT_EQ((check_clr_range<uint8_t, unsigned long long>(255)), RangeCheck::in_range);
    EXPECT_EQ((check_clr_range<uint8_t, unsigned long long>(256)), RangeCheck::too_big);
    EXPECT_EQ((check_clr_range<uint8_t, unsigned long long>(~0ull)), RangeCheck::too_big);  // -1 read unsigned
    EXPECT_EQ((check_clr_range<int16_t, long long>(-32768)), RangeCheck::in_range);
    EXPECT_EQ((check_clr_range<int16_t, long long>(32768)), RangeCheck::too_big);
    EXPECT_EQ((check_clr_range<uint16_t, unsigned long long>(65536)), RangeCheck::too_big);
    EXPECT_EQ((check_clr_range<int32_t, long long>(2147483647)), RangeCheck::in_range);
    EXPECT_EQ((check_clr_range<int32_t, long long>(2147483648)), RangeCheck::too_big);
    EXPECT_EQ((check_clr_range<int32_t, long long>(-2147483649)), RangeCheck::too_small);
    EXPECT_EQ((check_clr_range<uint32_t, unsigned long long>(4294967295u)), RangeCheck::in_range);
    EXPECT_EQ((check_clr_range<uint32_t, unsigned long long>(4294967296u)), RangeCheck::too_big);
    EXPECT_EQ((check_clr_range<int64_t, long long>(INT64_MIN)), RangeCheck::in_range);
    EXPECT_EQ((check_clr_range<uint64_t, unsigned long long>(~0ull)), RangeCheck::in_range);
}

// Lengths and version parts must be checked at full width, before narrowing to 32 bits. After
// narrowing, 4294967297 would look like the valid part 1.
TEST(ScalarLimits, LengthsAndVersionParts) {
    // A str of 2^31 code points would need gigabytes; its length check is this one.
    EXPECT_TRUE(fits_clr_length(0));
    EXPECT_TRUE(fits_clr_length(2147483647));
    EXPECT_FALSE(fits_clr_length(2147483648));
    EXPECT_FALSE(fits_clr_length(4294967296 + 5));  // would wrap to 5
    EXPECT_FALSE(fits_clr_length(-1));
    EXPECT_EQ(check_version_part(0), RangeCheck::in_range);
    EXPECT_EQ(check_version_part(2147483647), RangeCheck::in_range);
    EXPECT_EQ(check_version_part(2147483648), RangeCheck::too_big);
    EXPECT_EQ(check_version_part(4294967297), RangeCheck::too_big);  // would wrap to 1
    EXPECT_EQ(check_version_part(-1), RangeCheck::too_small);
}

TEST(ScalarLimits, SingleRounding) {
    // The midpoint between FLT_MAX and 2^128. The tie rounds to even, which is upward and gives
    // infinity, while the next double below it still rounds to FLT_MAX.
    const double halfway = 0x1.ffffffp+127;
    struct Case {
        double in;
        float out;
    };
    const Case cases[] = {
        {0.0, 0.0f},
        {1.5, 1.5f},
        {0.1, 0.1f},
        {FLT_MAX, FLT_MAX},
        {std::nextafter(halfway, 0.0), FLT_MAX},
        {-std::nextafter(halfway, 0.0), -FLT_MAX},
        {halfway, INFINITY},
        {-halfway, -INFINITY},
        {1e39, INFINITY},
        {-1e300, -INFINITY},
        {INFINITY, INFINITY},
        {1e-50, 0.0f},
    };
    for (const Case& c : cases) EXPECT_EQ(to_clr_single(c.in), c.out) << c.in;
    // NaN is unequal to itself and -0.0 equals 0.0, so neither can be tested by the equality check
    // above.
    EXPECT_TRUE(std::isnan(to_clr_single(NAN)));
    EXPECT_TRUE(std::signbit(to_clr_single(-0.0)));
}

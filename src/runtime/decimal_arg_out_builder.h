// Decimal digits, sign and exponent into a .NET decimal (lo, mid, hi, flags): the nearest value
// with a 96-bit magnitude and at most 28 digits after the point, ties to even.
#pragma once

#include <cstdint>

namespace orvane {

class DecimalArgOutBuilder {
public:
    // Zeroes the four output words.
    explicit DecimalArgOutBuilder(uint32_t words[4]) noexcept;

    // One digit (0 to 9) of the coefficient, most significant first; leading zeros are skipped.
    void accept_digit(uint32_t digit) noexcept;
    // Rounds and scales the digits accepted into the words; false when the value is too large.
    // A zero result is positive with scale 0.
    bool end_accept_decimal(int32_t sign, int64_t exponent) noexcept;

private:
    static constexpr int kMaxDigits = 29;  // 2^96 - 1 has 29 digits

    // The first keep digits into the magnitude, rounded on the digits after them; false when
    // the result needs more than 96 bits.
    bool accept_decimal_mantissa(int32_t keep) noexcept;
    // acc = acc * mul + add on three words; false on a carry out of the top word.
    static bool imul_and_add(uint32_t* acc, uint32_t mul, uint32_t add) noexcept;
    // The value of count digits.
    static uint32_t get_mantissa_group(const uint8_t* digits, int32_t count) noexcept;
    void set_zero() noexcept;

    uint32_t* m_words;                 // lo, mid, hi serve as the accumulator
    uint8_t m_digits[kMaxDigits + 1];  // the first significant digits, one more to round on
    int64_t m_count = 0;               // significant digits accepted
    bool m_tail_nonzero = false;       // a non-zero digit beyond m_digits
};

}  // namespace orvane

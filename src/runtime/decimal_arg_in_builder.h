// A .NET decimal (lo, mid, hi, flags) into its decimal digits, scale and sign.
#pragma once

#include <cstdint>

namespace orvane {

class DecimalArgInBuilder {
public:
    // words: lo, mid, hi (the 96-bit magnitude) and flags (scale in bits 16-23, sign in bit 31).
    explicit DecimalArgInBuilder(const uint32_t words[4]) noexcept;

    // The digits (values 0 to 9), most significant first; a zero magnitude gives one 0.
    const uint8_t* mantissa_cbegin() const noexcept { return m_digits; }
    int32_t mantissa_length() const noexcept { return m_length; }
    int32_t exponent() const noexcept { return m_scale; }  // digits after the point
    int32_t sign() const noexcept { return m_sign; }

private:
    uint8_t m_digits[32];  // 2^96 has 29 decimal digits
    int32_t m_length = 0;
    int32_t m_scale = 0;
    int32_t m_sign = 0;
};

}  // namespace orvane

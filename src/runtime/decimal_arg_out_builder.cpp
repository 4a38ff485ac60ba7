// Rounding a decimal coefficient into 96 bits. Rounding happens once, on the digits as given:
// the first dropped digit decides unless it is a 5, when any later non-zero digit rounds up
// and only an exact tie goes to the even neighbour.
#include "runtime/decimal_arg_out_builder.h"

#include <algorithm>

#include "runtime/ten_pow.h"

namespace orvane {

namespace {

constexpr int kMaxScale = 28;
constexpr int kGroup = 9;  // digits that one 32-bit word always holds

}  // namespace

DecimalArgOutBuilder::DecimalArgOutBuilder(uint32_t words[4]) noexcept : m_words(words) { set_zero(); }

void DecimalArgOutBuilder::set_zero() noexcept { m_words[0] = m_words[1] = m_words[2] = m_words[3] = 0; }

void DecimalArgOutBuilder::accept_digit(uint32_t digit) noexcept {
    if (m_count == 0 && digit == 0) return;
    if (m_count <= kMaxDigits)
        m_digits[m_count] = static_cast<uint8_t>(digit);
    else if (digit != 0)
        m_tail_nonzero = true;
    ++m_count;
}

uint32_t DecimalArgOutBuilder::get_mantissa_group(const uint8_t* digits, int32_t count) noexcept {
    uint32_t v = 0;
    for (int32_t i = 0; i < count; ++i) v = v * 10 + digits[i];
    return v;
}

bool DecimalArgOutBuilder::imul_and_add(uint32_t* acc, uint32_t mul, uint32_t add) noexcept {
    uint64_t carry = add;
    for (int i = 0; i < 3; ++i) {
        uint64_t t = static_cast<uint64_t>(acc[i]) * mul + carry;
        acc[i] = static_cast<uint32_t>(t);
        carry = t >> 32;
    }
    return carry == 0;
}

bool DecimalArgOutBuilder::accept_decimal_mantissa(int32_t keep) noexcept {
    set_zero();
    for (int32_t i = 0; i < keep; i += kGroup) {
        int32_t k = std::min(kGroup, keep - i);
        if (!imul_and_add(m_words, static_cast<uint32_t>(TenPow::pow(k)), get_mantissa_group(m_digits + i, k)))
            return false;
    }
    int32_t stored = static_cast<int32_t>(std::min<int64_t>(m_count, kMaxDigits + 1));
    if (keep >= stored) return true;
    uint32_t first = m_digits[keep];
    bool later = m_tail_nonzero || std::any_of(m_digits + keep + 1, m_digits + stored, [](uint8_t d) { return d != 0; });
    bool up = first > 5 || (first == 5 && (later || (m_words[0] & 1)));
    return !up || imul_and_add(m_words, 1, 1);
}

bool DecimalArgOutBuilder::end_accept_decimal(int32_t sign, int64_t exponent) noexcept {
    set_zero();
    if (m_count == 0) return true;
    if (m_count + exponent > kMaxDigits) return false;  // at least 10^29
    int64_t keep = m_count;
    int64_t e = exponent;
    if (e < -kMaxScale) {  // digits below 10^-28 go
        keep -= -kMaxScale - e;
        e = -kMaxScale;
    }
    if (keep > kMaxDigits) {
        e += keep - kMaxDigits;
        keep = kMaxDigits;
    }
    if (keep < 0) return true;  // below half the smallest step
    // Twenty-nine digits may exceed 96 bits; then one digit less is kept when the scale allows.
    while (!accept_decimal_mantissa(static_cast<int32_t>(keep))) {
        if (e >= 0) {
            set_zero();
            return false;
        }
        --keep;
        ++e;
    }
    if ((m_words[0] | m_words[1] | m_words[2]) == 0) return true;
    for (; e > 0; e -= std::min<int64_t>(e, kGroup)) {
        if (!imul_and_add(m_words, static_cast<uint32_t>(TenPow::pow(static_cast<int>(std::min<int64_t>(e, kGroup)))), 0)) {
            set_zero();
            return false;
        }
    }
    m_words[3] = (static_cast<uint32_t>(e < 0 ? -e : 0) << 16) | (sign ? 0x80000000u : 0u);
    return true;
}

}  // namespace orvane

// Decimal digits of a 96-bit magnitude by repeated division by ten.
#include "runtime/decimal_arg_in_builder.h"

namespace orvane {

DecimalArgInBuilder::DecimalArgInBuilder(const uint32_t words[4]) noexcept {
    uint32_t magnitude[3] = {words[2], words[1], words[0]};  // most significant first
    uint8_t reversed[32];
    do {
        uint64_t remainder = 0;
        for (uint32_t& w : magnitude) {
            uint64_t part = (remainder << 32) | w;
            w = static_cast<uint32_t>(part / 10);
            remainder = part % 10;
        }
        reversed[m_length++] = static_cast<uint8_t>(remainder);
    } while (magnitude[0] | magnitude[1] | magnitude[2]);
    for (int32_t i = 0; i < m_length; ++i) m_digits[i] = reversed[m_length - 1 - i];
    m_scale = static_cast<int32_t>((words[3] >> 16) & 0xFF);
    m_sign = static_cast<int32_t>(words[3] >> 31);
}

}  // namespace orvane

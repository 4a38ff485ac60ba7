// Powers of ten for the decimal conversions.
#pragma once

#include <cstdint>

namespace orvane {

struct TenPow {
    // 10 to the power n by repeated squaring; n from 0 to 19 fits 64 bits.
    static constexpr uint64_t pow(int n) noexcept {
        uint64_t result = 1;
        uint64_t base = 10;
        for (; n > 0; n >>= 1) {
            if (n & 1) result *= base;
            base *= base;
        }
        return result;
    }
};

}  // namespace orvane

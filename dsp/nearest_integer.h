// Rounding to an integer without a library call.
#pragma once

#include <cmath>

namespace qel {

// nearbyint(x) in the default rounding mode (ties to even), sign of a zero
// included, for |x| < 2^51: adding 1.5 × 2^52 leaves no fraction bits, and
// subtracting it again is exact.
inline double NearestInteger(double x) {
  constexpr double kShift = 0x1.8p52;
  return std::copysign((x + kShift) - kShift, x);
}

}  // namespace qel

#pragma once

// Decimal rounding of the figures shown to the user (costs, percentages, scores).

#include <cmath>

namespace zept::numbers {

// Rounds to `places` decimals: the value is scaled by 10^places, rounded to a whole number with
// halves away from zero and scaled back, so 0.12345 at 3 places is 0.123 and 0.9996 is 1.0.
// Non-finite values pass through unchanged.
inline double round_to_places(double value, int places) {
  const double scale = std::pow(10.0, places);
  return std::round(value * scale) / scale;
}

}  // namespace zept::numbers

#include "models/profiles.hpp"

#include <cmath>

#include "base/numbers.hpp"

namespace zept::models {

double round_cost_usd(double cost) {
  return numbers::round_to_places(cost, 4);
}

double utilization_percent(std::uint64_t total_tokens, std::uint64_t context_window) {
  if (context_window == 0)
    return 0.0;
  // Scaled by 1000 in one step and divided by 10, so halfway cases round as the figures were
  // always computed.
  const double ratio = static_cast<double>(total_tokens) / static_cast<double>(context_window);
  return std::round(ratio * 1000.0) / 10.0;
}

}  // namespace zept::models

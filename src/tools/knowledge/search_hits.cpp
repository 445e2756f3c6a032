/*
 * Converts the hits one by one into a new JSON array, which is empty when there are no hits.
 */
#include "tools/knowledge/search_hits.hpp"

#include <cmath>

#include "base/numbers.hpp"

namespace zept::tools::knowledge {

json::Value search_hits_json(const std::vector<models::MemorySearchHit>& hits) {
  json::Value results = json::Value::array();
  for (const auto& hit : hits) {
    // Rounding is done in double: 0.1F is about 0.10000000149 and comes out as 0.1.
    const double score = static_cast<double>(hit.score);
    json::Value rounded;  // null unless finite
    if (std::isfinite(score))
      rounded = numbers::round_to_places(score, 3);
    results.push_back({{"key", hit.key}, {"score", std::move(rounded)}, {"value", hit.value}});
  }
  return results;
}

}  // namespace zept::tools::knowledge

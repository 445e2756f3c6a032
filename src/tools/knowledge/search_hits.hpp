#pragma once

#include <vector>

#include "base/json.hpp"
#include "models/projects.hpp"

namespace zept::tools::knowledge {

// The hits of a memory search as [{"key":…,"score":…,"value":…}, …] in hit order; the score is
// rounded to three decimals (halves away from zero) and written as null when it is not finite.
json::Value search_hits_json(const std::vector<models::MemorySearchHit>& hits);

}  // namespace zept::tools::knowledge

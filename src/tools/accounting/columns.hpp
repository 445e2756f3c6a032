#pragma once

#include <string>
#include <vector>

#include "base/json.hpp"

namespace zept::tools::accounting {

// Describes the columns of a loaded table as [{"name":…,"type":…}, …] in column order, pairing
// names and SQL type texts position by position as far as the shorter list reaches.
json::Value columns_json(const std::vector<std::string>& names,
                         const std::vector<std::string>& types);

}  // namespace zept::tools::accounting

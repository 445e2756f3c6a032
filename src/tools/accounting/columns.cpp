/*
 * Turns two parallel lists into a JSON array of column objects, stopping at the shorter length so
 * that neither list is indexed past its end.
 */
#include "tools/accounting/columns.hpp"

#include <algorithm>

namespace zept::tools::accounting {

json::Value columns_json(const std::vector<std::string>& names,
                         const std::vector<std::string>& types) {
  json::Value columns = json::Value::array();
  const std::size_t count = std::min(names.size(), types.size());
  for (std::size_t i = 0; i < count; ++i) {
    columns.push_back({{"name", names[i]}, {"type", types[i]}});
  }
  return columns;
}

}  // namespace zept::tools::accounting

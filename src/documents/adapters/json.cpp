#include "documents/adapters/json.hpp"

#include "base/json.hpp"
#include "documents/adapters/plain_text.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::documents::adapters::json {

namespace {
// 128 nested arrays and objects are read; the parser refuses the level it reaches at this count.
constexpr int k_depth_refused_at = zept::json::k_max_depth + 1;
}  // namespace

bool JsonAdapter::can_handle(const std::filesystem::path& path) const {
  return is_existing_regular_file(path) && family_for(path) == DocumentFamily::Json;
}

Result<ContextItems> JsonAdapter::extract(const std::filesystem::path& path) const {
  ResolvedText read = ZEPT_TRY(read_resolved_text(path));
  // A member written twice keeps its last value, as JSON readers commonly do.
  const auto value = ZEPT_TRY(zept::json::parse_text(
      read.text,
      zept::json::ParseOptions{.max_depth = k_depth_refused_at, .refuse_duplicates = false}));
  ContextItems items;
  items.push_back(make_context_item(std::move(read.source), "application/json",
                                    limit_text_content(zept::json::dump_pretty(value)), "json"));
  return items;
}

}  // namespace zept::documents::adapters::json

#pragma once

// The search service and key that the registry's `web_search` tool works with. One configuration
// is made per registration of the web tools and never changes afterwards; a new key makes a new
// configuration and new tools.

#include <string>

namespace zept::tools::web {

enum class SearchProvider { Brave, Tavily };

struct WebSearchConfig {
  SearchProvider provider = SearchProvider::Tavily;
  std::string api_key;
};

}  // namespace zept::tools::web

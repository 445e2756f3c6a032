#pragma once

// `web_search`: the agent's query sent to the configured search service (Brave Search or
// Tavily), the hits returned as one uniform list of title, URL, snippet and score.

#include <memory>
#include <string>
#include <vector>

#include "net/client.hpp"
#include "tools/registry.hpp"
#include "tools/web/search_config.hpp"

namespace zept::tools::web {

class WebSearchTool : public Tool {
 public:
  explicit WebSearchTool(std::shared_ptr<const WebSearchConfig> config)
      : m_config(std::move(config)) {}

  std::string name() const override { return "web_search"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;

  const WebSearchConfig& config() const { return *m_config; }

  // Sends the configured service's request for the trimmed query and reads its answer into
  // result entries; every failure is a `Provider` error.
  static Result<std::vector<json::Value>> search(const WebSearchConfig& config,
                                                 const std::string& query,
                                                 std::uint64_t max_results,
                                                 const providers::http::Cancel& cancel);

 private:
  std::shared_ptr<const WebSearchConfig> m_config;
};

}  // namespace zept::tools::web

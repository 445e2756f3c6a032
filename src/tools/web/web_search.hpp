#pragma once

// `web_search`: a query sent to the configured search service. Until the service clients land
// the tool answers "not available yet: web_search"; its name, description, schema and
// configuration are final.

#include <memory>
#include <string>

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

 private:
  std::shared_ptr<const WebSearchConfig> m_config;
};

}  // namespace zept::tools::web

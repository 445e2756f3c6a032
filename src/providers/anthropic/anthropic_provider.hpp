#pragma once

// The client of the Anthropic messages protocol: one POST to "{base}/v1/messages" per call,
// the whole answer or its server-sent events.

#include <memory>
#include <optional>
#include <string>

#include "net/client.hpp"
#include "providers/provider.hpp"
#include "providers/tool_names.hpp"

namespace zept::providers::anthropic {

inline constexpr std::string_view k_api_version = "2023-06-01";
inline constexpr std::uint32_t k_default_max_tokens = 4096;

json::Value build_request_body(const ChatRequest& request, const ToolNames& names);
json::Value build_request_body(const ChatRequest& request);

// A whole answer; the calls get their offered names back.
models::ModelResponse parse_response(const json::Value& answer, const ToolNames& names = {});

class AnthropicProvider final : public LlmProvider {
 public:
  // No base address: the service's root. A given one is kept exactly, an empty one too.
  AnthropicProvider(std::string api_key, std::optional<std::string> base_url,
                    http::Limits limits = {});

  const std::string& base_url() const { return m_base_url; }

  ProviderInfo info() const override;
  Result<ModelResponse> complete(const ChatRequest& request,
                                 CancelHandle cancel = {}) const override;
  Result<std::unique_ptr<EventStream>> stream(const ChatRequest& request,
                                              CancelHandle cancel = {}) const override;

 private:
  http::Request request_of(const json::Value& body) const;

  std::string m_api_key;
  std::string m_base_url;
  http::Limits m_limits;
  // The connections of this client, kept between its calls.
  std::shared_ptr<http::ConnectionPool> m_connections = std::make_shared<http::ConnectionPool>();
};

}  // namespace zept::providers::anthropic

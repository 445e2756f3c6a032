#pragma once

// The client of the OpenAI chat-completions protocol. It also serves Ollama and every other
// compatible server through their base address; it does not know which server it talks to.

#include <memory>
#include <optional>
#include <string>

#include "net/client.hpp"
#include "providers/provider.hpp"

namespace zept::providers::openai {

class OpenAiProvider final : public LlmProvider {
 public:
  // No base address: the public service's root followed by "/v1". A given one is kept exactly,
  // an empty one too (calls then fail in the HTTP client).
  OpenAiProvider(std::string api_key, std::optional<std::string> base_url,
                 http::Limits limits = {});

  static std::string default_base_url();
  const std::string& base_url() const { return m_base_url; }

  ProviderInfo info() const override;
  Result<ModelResponse> complete(const ChatRequest& request,
                                 CancelHandle cancel = {}) const override;
  Result<std::unique_ptr<EventStream>> stream(const ChatRequest& request,
                                              CancelHandle cancel = {}) const override;

 private:
  http::Request request_of(std::string body) const;

  std::string m_api_key;
  std::string m_base_url;
  http::Limits m_limits;
  // The connections of this client, kept between its calls.
  std::shared_ptr<http::ConnectionPool> m_connections = std::make_shared<http::ConnectionPool>();
};

}  // namespace zept::providers::openai

#pragma once

// The client of the OpenAI chat-completions protocol. It also serves Ollama and every other
// compatible server through their base address; it knows the server only by the name its
// failures give it (`set_service_name`), so that a local server's refusal does not read as
// OpenAI's.

#include <memory>
#include <optional>
#include <string>

#include "net/client.hpp"
#include "providers/openai/convert.hpp"
#include "providers/provider.hpp"

namespace zept::providers::openai {

class OpenAiProvider final : public LlmProvider {
 public:
  // No base address: the public service's root followed by "/v1". A given one is kept exactly,
  // an empty one too (calls then fail in the HTTP client).
  OpenAiProvider(std::string api_key, std::optional<std::string> base_url, net::Limits limits = {});

  static std::string default_base_url();
  const std::string& base_url() const { return m_base_url; }
  // The name that begins the text of a failed answer ("OpenAI 401 Unauthorized: ...").
  void set_service_name(std::string name) { m_service = std::move(name); }
  // A server that is sent no key of the user's (a local one, sent a placeholder): its refusal
  // says that the server itself turned the request away, not that a key is wrong.
  void set_keyless(bool keyless) { m_keyless = keyless; }

  ProviderInfo info() const override;
  Result<ModelResponse> complete(const ChatRequest& request,
                                 CancelHandle cancel = {}) const override;
  Result<std::unique_ptr<EventStream>> stream(const ChatRequest& request,
                                              CancelHandle cancel = {}) const override;

 private:
  net::Request request_of(std::string body) const;
  AppError status_failure(std::string_view what, long status, const std::string& body) const;

  std::string m_api_key;
  std::string m_base_url;
  net::Limits m_limits;
  std::string m_service = "OpenAI";
  bool m_keyless = false;
  // The connections of this client, kept between its calls.
  std::shared_ptr<net::ConnectionPool> m_connections = std::make_shared<net::ConnectionPool>();
  // The texts of the messages of its last request, so that a run's next call writes only the
  // new ones.
  std::shared_ptr<MessageTexts> m_kept = std::make_shared<MessageTexts>();
};

}  // namespace zept::providers::openai

#pragma once

// The client of the Gemini generateContent protocol. The key travels in the "x-goog-api-key"
// header, never in an address, so it reaches no proxy log and no error text.

#include <memory>
#include <optional>
#include <string>

#include "net/client.hpp"
#include "providers/provider.hpp"
#include "providers/tool_names.hpp"

namespace zept::providers::google {

json::Value build_request_body(const ChatRequest& request, const ToolNames& names);
json::Value build_request_body(const ChatRequest& request);

// A whole answer: every call gets a new id and its offered name back.
models::ModelResponse parse_response(const json::Value& answer, const ToolNames& names = {});

// The call of a part that has a "functionCall", with a new id and its offered name back.
std::optional<models::ToolCall> tool_call_of(const json::Value& part, const ToolNames& names);

// "Google stream error: {code} {status}: {message}", a missing member left out with its
// separator; an error without a message gives its compact JSON text.
std::string stream_error_text(const json::Value& error);

// The model id as one path segment: every byte but the unreserved ones percent-encoded.
std::string encode_path_segment(std::string_view segment);

class GoogleProvider final : public LlmProvider {
 public:
  // No base address: the service's root. A given one is kept exactly, an empty one too.
  GoogleProvider(std::string api_key, std::optional<std::string> base_url,
                 http::Limits limits = {});

  const std::string& base_url() const { return m_base_url; }

  ProviderInfo info() const override;
  Result<ModelResponse> complete(const ChatRequest& request,
                                 CancelHandle cancel = {}) const override;
  Result<std::unique_ptr<EventStream>> stream(const ChatRequest& request,
                                              CancelHandle cancel = {}) const override;

 private:
  http::Request request_of(std::string_view model, std::string_view action,
                           const json::Value& body) const;

  std::string m_api_key;
  std::string m_base_url;
  http::Limits m_limits;
  // The connections of this client, kept between its calls.
  std::shared_ptr<http::ConnectionPool> m_connections = std::make_shared<http::ConnectionPool>();
};

}  // namespace zept::providers::google

/*
 * Turns a chat request into one HTTP POST and the reply into a finished response or a stream of
 * events. Both ways build the tool name map first, convert the request through it, and use the
 * same map to give the calls in the reply their offered names. The HTTP status is tested before
 * the body is taken as an answer, and transport, status and parse failures come back as errors.
 * Requests of one provider share its connection pool.
 */
#include "providers/anthropic/anthropic_provider.hpp"

#include "providers/anthropic/convert.hpp"
#include "providers/anthropic/stream_parser.hpp"
#include "providers/api_roots.hpp"
#include "net/status.hpp"
#include "providers/openai/convert.hpp"
#include "providers/parsed_event_stream.hpp"

namespace zept::providers::anthropic {

namespace {

using json::find_member;
using json::find_string_member;

std::string text_of(const json::Value* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

json::Value build_request_body(const ChatRequest& request) {
  return build_request_body(request, tool_names_for(request));
}

json::Value build_request_body(const ChatRequest& request, const ToolNames& names) {
  // The protocol requires "max_tokens", so it is sent even when the request sets none (4096 then).
  // The members below are added only when present, which leaves the service's own defaults in
  // force.
  json::Value body{{"model", request.model},
                   {"messages", to_anthropic_messages(request.messages, names)},
                   {"max_tokens", request.max_tokens.value_or(k_default_max_tokens)}};
  if (request.system_prompt) body["system"] = *request.system_prompt;
  if (request.temperature) body["temperature"] = *request.temperature;
  if (!request.tools.empty()) body["tools"] = to_anthropic_tools(request.tools, names);
  return body;
}

// Reads leniently: a block without a string type, or of a type other than the two handled, is
// passed over. Text blocks are joined with no separator, so "Hel" and "lo" give "Hello", while
// calls keep the order of their blocks.
models::ModelResponse parse_response(const json::Value& answer, const ToolNames& names) {
  models::ModelResponse response;
  if (const json::Value* blocks = find_member(answer, "content"); blocks && blocks->is_array()) {
    for (const auto& block : *blocks) {
      const json::Value* type = find_string_member(block, "type");
      if (type == nullptr) continue;
      if (type->get_ref<const std::string&>() == "text") {
        if (const json::Value* text = find_string_member(block, "text")) {
          response.content += text->get_ref<const std::string&>();
        }
      } else if (type->get_ref<const std::string&>() == "tool_use") {
        // A call without "input" gets an empty object, so its arguments are still a JSON object.
        const json::Value* input = find_member(block, "input");
        response.tool_calls.push_back(
            models::ToolCall{text_of(find_member(block, "id")),
                             names.to_offered(text_of(find_member(block, "name"))),
                             input ? *input : json::Value::object()});
      }
    }
  }
  if (const json::Value* usage = find_member(answer, "usage")) {
    response.usage.input_tokens = openai::token_count(find_member(*usage, "input_tokens"));
    response.usage.output_tokens = openai::token_count(find_member(*usage, "output_tokens"));
  }
  if (const json::Value* reason = find_string_member(answer, "stop_reason")) {
    response.finish_reason = reason->get<std::string>();
  }
  return response;
}

AnthropicProvider::AnthropicProvider(std::string api_key, std::optional<std::string> base_url,
                                     http::Limits limits)
    : m_api_key(std::move(api_key)),
      m_base_url(base_url ? std::move(*base_url) : anthropic_api_root()),
      m_limits(limits) {}

ProviderInfo AnthropicProvider::info() const { return {"anthropic", "Anthropic", "anthropic"}; }

http::Request AnthropicProvider::request_of(const json::Value& body) const {
  return http::Request{
      .url = std::string(without_trailing_slashes(m_base_url)) + "/v1/messages",
      .headers = {"x-api-key: " + m_api_key, "anthropic-version: " + std::string(k_api_version),
                  "Content-Type: application/json"},
      .body = json::dump(body),
      .connections = m_connections,
  };
}

Result<ModelResponse> AnthropicProvider::complete(const ChatRequest& request,
                                                  CancelHandle cancel) const {
  // One map serves both directions: names shortened or altered for the wire can only be turned
  // back by the map that produced them.
  ToolNames names = tool_names_for(request);
  auto answer = ZEPT_TRY(http::post(request_of(build_request_body(request, names)), m_limits, cancel));
  // Comes before parsing because an error body need not be JSON; its raw text goes into the error.
  if (!http::is_success(answer.status)) {
    return fail(http::status_error("Anthropic", answer.status, answer.body));
  }
  auto value = ZEPT_TRY(http::parse_body(answer.body));
  return parse_response(value, names);
}

Result<std::unique_ptr<EventStream>> AnthropicProvider::stream(const ChatRequest& request,
                                                               CancelHandle cancel) const {
  ToolNames names = tool_names_for(request);
  json::Value body = build_request_body(request, names);
  body["stream"] = true;
  auto response = ZEPT_TRY(http::post_streamed(request_of(body), m_limits, cancel));
  if (!http::is_success(response->status())) {
    long status = response->status();
    // The remaining body is read here for the error text, so the event parser is not given a
    // failed reply.
    return fail(http::status_error("Anthropic stream", status, response->read_rest()));
  }
  // The parser takes over the map because it has to outlive this call; the body was already built
  // from it, so moving it is fine here.
  return std::unique_ptr<EventStream>(std::make_unique<ParsedEventStream<StreamParser>>(
      std::move(response), StreamParser(std::move(names))));
}

}  // namespace zept::providers::anthropic

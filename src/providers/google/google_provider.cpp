/*
 * Speaks the Gemini protocol for whole and streamed answers. Each call builds one ToolNames table
 * from the request, writes the body with it, and reads the answer with the same table so that wire
 * names turn back into the offered ones. The HTTP status is checked before the body is read as an
 * answer. Streamed and whole answers share tool_call_of, so a function call reads alike in both.
 */
#include "providers/google/google_provider.hpp"

#include <fmt/format.h>

#include "providers/api_roots.hpp"
#include "providers/google/convert.hpp"
#include "providers/google/stream_parser.hpp"
#include "net/status.hpp"
#include "providers/openai/convert.hpp"
#include "providers/parsed_event_stream.hpp"

namespace zept::providers::google {

namespace {

using json::find_member;
using json::find_string_member;

// A missing value and one that is not a string both give the empty text, so callers need no check
// of their own.
std::string text_of(const json::Value* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

// Accepts two forms: a "type" of "json_object", or a "responseMimeType" member, whose presence is
// enough as its value is not read.
bool asks_for_json(const std::optional<json::Value>& format) {
  if (!format || !format->is_object()) return false;
  const json::Value* type = find_string_member(*format, "type");
  return (type != nullptr && type->get_ref<const std::string&>() == "json_object") ||
         find_member(*format, "responseMimeType") != nullptr;
}

}  // namespace

std::string encode_path_segment(std::string_view segment) {
  std::string out;
  // The byte is unsigned so that one above 0x7F formats as two hex digits and not as a negative
  // number. "a/b" becomes "a%2Fb", which keeps the id from adding a path segment, and a two-byte
  // UTF-8 letter becomes two escapes.
  for (unsigned char c : segment) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' ||
        c == '.' || c == '_' || c == '~') {
      out += static_cast<char>(c);
    } else {
      out += fmt::format("%{:02X}", c);
    }
  }
  return out;
}

std::string stream_error_text(const json::Value& error) {
  std::string text = "Google stream error: ";
  const json::Value* message = find_string_member(error, "message");
  if (message == nullptr) return text + json::dump(error);
  std::string head;
  // The code may be a number or a string. Code 429, status "BUSY" and message "wait" give "429
  // BUSY: wait" after the prefix; without the code it is "BUSY: wait", and without both just
  // "wait".
  if (const json::Value* code = find_member(error, "code"); code && code->is_number()) {
    head = json::dump(*code);
  } else if (code && code->is_string()) {
    head = code->get<std::string>();
  }
  if (const json::Value* status = find_string_member(error, "status")) {
    head += (head.empty() ? "" : " ") + status->get<std::string>();
  }
  if (!head.empty()) text += head + ": ";
  return text + message->get<std::string>();
}

std::optional<models::ToolCall> tool_call_of(const json::Value& part, const ToolNames& names) {
  const json::Value* call = find_member(part, "functionCall");
  if (call == nullptr) return std::nullopt;
  // A call without "args" gets an empty object, so a tool without parameters still receives an
  // object as its arguments.
  const json::Value* args = find_member(*call, "args");
  // The service's ids are not relied on: results are paired by the ids given here.
  return models::ToolCall{openai::generated_call_id(),
                          names.to_offered(text_of(find_member(*call, "name"))),
                          args ? *args : json::Value::object()};
}

// For callers that need the body alone: the names table is not handed back, so an answer to this
// body needs one built again from the same request.
json::Value build_request_body(const ChatRequest& request) {
  return build_request_body(request, tool_names_for(request));
}

json::Value build_request_body(const ChatRequest& request, const ToolNames& names) {
  json::Value body{{"contents", to_gemini_contents(request.messages, names)}};
  // The service refuses an empty text part, so an empty system prompt is left out.
  if (request.system_prompt && !request.system_prompt->empty()) {
    body["systemInstruction"] = {{"parts", json::Value::array({{{"text", *request.system_prompt}}})}};
  }
  // Settings are gathered first and added only when there is one, so a request that sets none
  // sends no "generationConfig" and leaves the service's defaults in place.
  json::Value config = json::Value::object();
  if (request.temperature) config["temperature"] = *request.temperature;
  if (request.max_tokens) config["maxOutputTokens"] = *request.max_tokens;
  if (asks_for_json(request.response_format)) config["responseMimeType"] = "application/json";
  if (!config.empty()) body["generationConfig"] = std::move(config);
  if (!request.tools.empty()) {
    // All declarations go into one tool object; three tools make an array of one element that
    // holds three declarations.
    body["tools"] = json::Value::array(
        {{{"functionDeclarations", to_function_declarations(request.tools, names)}}});
  }
  return body;
}

// Reads the first candidate and ignores others. A missing or misshapen member leaves its field at
// the default and is not a failure, so an answer without candidates gives an empty text with
// whatever usage it reports.
models::ModelResponse parse_response(const json::Value& answer, const ToolNames& names) {
  models::ModelResponse response;
  const json::Value* candidates = find_member(answer, "candidates");
  const json::Value* candidate =
      candidates && candidates->is_array() && !candidates->empty() ? &(*candidates)[0] : nullptr;
  const json::Value* content = candidate ? find_member(*candidate, "content") : nullptr;
  const json::Value* parts = content ? find_member(*content, "parts") : nullptr;
  if (parts != nullptr && parts->is_array()) {
    for (const auto& part : *parts) {
      // Text parts are joined without a separator. Text and call are tested apart, so a part that
      // holds both gives both.
      if (const json::Value* text = find_string_member(part, "text")) {
        response.content += text->get_ref<const std::string&>();
      }
      if (auto call = tool_call_of(part, names)) response.tool_calls.push_back(std::move(*call));
    }
  }
  if (const json::Value* usage = find_member(answer, "usageMetadata")) {
    response.usage.input_tokens = openai::token_count(find_member(*usage, "promptTokenCount"));
    response.usage.output_tokens = openai::token_count(find_member(*usage, "candidatesTokenCount"));
  }
  if (candidate != nullptr) {
    if (const json::Value* reason = find_string_member(*candidate, "finishReason")) {
      response.finish_reason = reason->get<std::string>();
    }
  }
  return response;
}

GoogleProvider::GoogleProvider(std::string api_key, std::optional<std::string> base_url,
                               http::Limits limits)
    : m_api_key(std::move(api_key)),
      m_base_url(base_url ? std::move(*base_url) : google_api_root()),
      m_limits(limits) {}

ProviderInfo GoogleProvider::info() const { return {"google", "Google", "google"}; }

http::Request GoogleProvider::request_of(std::string_view model, std::string_view action,
                                         const json::Value& body) const {
  // The action is put in unencoded because the streaming one brings its own query, "?alt=sse"; it
  // must therefore be a fixed text, while the model id, which comes from the request, is encoded.
  return http::Request{
      .url = fmt::format("{}/v1beta/models/{}:{}", without_trailing_slashes(m_base_url),
                         encode_path_segment(model), action),
      .headers = {"x-goog-api-key: " + m_api_key, "Content-Type: application/json"},
      .body = json::dump(body),
      .connections = m_connections,
  };
}

Result<ModelResponse> GoogleProvider::complete(const ChatRequest& request,
                                               CancelHandle cancel) const {
  ToolNames names = tool_names_for(request);
  auto answer = ZEPT_TRY(http::post(
      request_of(request.model, "generateContent", build_request_body(request, names)), m_limits,
      cancel));
  // Checked before parsing, so an error page that is not JSON is still reported with its status.
  if (!http::is_success(answer.status)) {
    return fail(http::status_error("Google", answer.status, answer.body));
  }
  auto value = ZEPT_TRY(http::parse_body(answer.body));
  return parse_response(value, names);
}

Result<std::unique_ptr<EventStream>> GoogleProvider::stream(const ChatRequest& request,
                                                            CancelHandle cancel) const {
  ToolNames names = tool_names_for(request);
  auto response = ZEPT_TRY(http::post_streamed(
      request_of(request.model, "streamGenerateContent?alt=sse", build_request_body(request, names)),
      m_limits, cancel));
  if (!http::is_success(response->status())) {
    long status = response->status();
    // The body of a refused stream is an error text and no event stream, so it is read to its end
    // here for the message.
    return fail(http::status_error("Google stream", status, response->read_rest()));
  }
  // The response and the names move into the returned stream, which outlives this call. The names
  // may be moved only now, since the request body above was written with them.
  return std::unique_ptr<EventStream>(std::make_unique<ParsedEventStream<StreamParser>>(
      std::move(response), StreamParser(std::move(names))));
}

}  // namespace zept::providers::google

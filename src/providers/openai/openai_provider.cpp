/*
 * Carries out whole and streamed chat calls over HTTP. Both paths build the tool-name map, write
 * the body with the message texts kept from the client's last call, post it and check the status
 * before using the answer. A refused temperature leads to one more request without it; any other
 * bad status becomes an error through status_failure. The name map lives on after the request is
 * sent, because the answer's tool calls are translated back with it.
 */
#include "providers/openai/openai_provider.hpp"

#include "base/log.hpp"
#include "net/status.hpp"
#include "providers/api_roots.hpp"
#include "providers/openai/convert.hpp"
#include "providers/openai/stream_parser.hpp"
#include "providers/parsed_event_stream.hpp"

namespace zept::providers::openai {

namespace {

constexpr std::string_view k_log_target = "zept_lib::providers::openai";

// A 400 that names the temperature, for a request that sent one, is retried once without it:
// some models take only their default.
bool rejects_temperature(long status, const std::string& answer, const ChatRequest& request) {
  // The search is case-sensitive and covers the whole answer text. Asking sends_temperature keeps
  // the retry from repeating the same body: a request that carried no temperature has nothing to
  // leave out.
  return status == 400 && answer.find("temperature") != std::string::npos &&
         sends_temperature(request);
}

}  // namespace

// Only an absent base address gets the default; an empty string counts as given and is kept.
OpenAiProvider::OpenAiProvider(std::string api_key, std::optional<std::string> base_url,
                               net::Limits limits)
    : m_api_key(std::move(api_key)),
      m_base_url(base_url ? std::move(*base_url) : default_base_url()),
      m_limits(limits) {}

std::string OpenAiProvider::default_base_url() {
  return openai_api_root() + "/v1";
}

ProviderInfo OpenAiProvider::info() const {
  return {"openai", "OpenAI", "openai"};
}

// Trailing slashes are dropped first, so a base ending in "/v1" and one ending in "/v1/" both lead
// to "/v1/chat/completions".
net::Request OpenAiProvider::request_of(std::string body) const {
  return net::Request{
      .url = std::string(without_trailing_slashes(m_base_url)) + "/chat/completions",
      .headers = {"Authorization: Bearer " + m_api_key, "Content-Type: application/json"},
      .body = std::move(body),
      .connections = m_connections,
  };
}

// For a keyless client a 401 or 403 gets a text of its own, without the server's answer in it.
// Other statuses, and all those of a client with a key, go to net::status_error together with the
// body.
AppError OpenAiProvider::status_failure(std::string_view what, long status,
                                        const std::string& body) const {
  if (m_keyless && (status == 401 || status == 403)) {
    // The server's own words (often about a key) go to the log; the user is told what happened.
    log::warn(k_log_target, "{} refused a request status={} answer={}", what, status,
              net::server_message(body));
    return AppError::provider(
        fmt::format("{} {}: the local model server refused the request. It asks for an access "
                    "setting of its own: check the server's configuration.",
                    what, net::status_text(status)));
  }
  return net::status_error(what, status, body);
}

// A transport failure returns at once from either post; only an answered 400 can lead to the
// second one. Both posts take the same cancel handle.
Result<ModelResponse> OpenAiProvider::complete(const ChatRequest& request,
                                               CancelHandle cancel) const {
  ToolNames names = tool_names_for(request);
  auto answer = ZEPT_TRY(
      net::post(request_of(request_body_text(request, names, {}, m_kept.get())), m_limits, cancel));
  if (!net::is_success(answer.status)) {
    if (!rejects_temperature(answer.status, answer.body, request)) {
      return fail(status_failure(m_service, answer.status, answer.body));
    }
    log::info(k_log_target,
              "OpenAI rejected custom temperature; retrying without temperature parameter "
              "model={}",
              request.model);
    // Only the temperature differs from the first body, so the message texts kept a moment ago can
    // serve again.
    answer = ZEPT_TRY(net::post(
        request_of(request_body_text(request, names, {.temperature = false}, m_kept.get())),
        m_limits, cancel));
    // The retry's own answer is reported, so a 429 or a 401 is classified as what it is.
    if (!net::is_success(answer.status)) {
      return fail(status_failure(m_service, answer.status, answer.body));
    }
  }
  auto value = ZEPT_TRY(net::parse_body(answer.body));
  return parse_response(value, names);
}

// The status is settled before a stream is handed out, so a refused request fails here and not
// while the caller reads events.
Result<std::unique_ptr<EventStream>> OpenAiProvider::stream(const ChatRequest& request,
                                                            CancelHandle cancel) const {
  ToolNames names = tool_names_for(request);
  auto response = ZEPT_TRY(net::post_streamed(
      request_of(request_body_text(request, names, {.stream = true}, m_kept.get())), m_limits,
      cancel));
  if (!net::is_success(response->status())) {
    // Status and text are copied out now, since the decision and the error need them and the
    // response is released before the retry.
    long status = response->status();
    std::string text = response->read_rest();
    if (!rejects_temperature(status, text, request)) {
      return fail(status_failure(m_service + " stream", status, text));
    }
    log::info(k_log_target,
              "OpenAI stream rejected custom temperature; retrying without temperature "
              "parameter model={}",
              request.model);
    // Lets go of the refused response before the second request is opened, rather than holding
    // both until the assignment.
    response.reset();
    response = ZEPT_TRY(net::post_streamed(
        request_of(request_body_text(request, names, {.stream = true, .temperature = false},
                                     m_kept.get())),
        m_limits, cancel));
    if (!net::is_success(response->status())) {
      status = response->status();
      return fail(status_failure(m_service + " stream", status, response->read_rest()));
    }
  }
  // The parser takes over the name map and the stream takes over the response, as both are needed
  // after this call has returned. This must stay the last use of `names`.
  return std::unique_ptr<EventStream>(std::make_unique<ParsedEventStream<StreamParser>>(
      std::move(response), StreamParser(std::move(names))));
}

}  // namespace zept::providers::openai

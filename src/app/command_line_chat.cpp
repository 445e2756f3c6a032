/*
 * Sends one chat request to the provider of a model profile and prints what comes back as lines of
 * JSON. The request text goes through `read_chat_request` twice: first only to refuse bad input
 * before `setup`, then again once the resolved profile can supply the default model. The client
 * built from that profile answers either with one whole response or with a stream whose items are
 * printed one by one. A line that cannot be written ends the chat with exit code 1.
 */
#include "app/command_line_chat.hpp"

#include <cstdio>

#include "app/command_line_call.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/json.hpp"
#include "providers/clients.hpp"
#include "providers/resolution.hpp"

namespace zept::app {

namespace {

using json::field;
using json::Presence;

// One message as the command line spells it, with camelCase keys. It is kept apart from the
// provider's message type, into which `read_chat_request` moves it field by field.
struct MessageArgument {
  std::string role;
  std::string content;
  std::optional<std::string> tool_call_id;
  std::optional<std::vector<models::ToolCall>> tool_calls;

  static constexpr std::string_view k_name = "ChatMessage";
  static constexpr auto k_fields = std::make_tuple(
      field("role", &MessageArgument::role), field("content", &MessageArgument::content),
      field("toolCallId", &MessageArgument::tool_call_id, Presence::Defaulted),
      field("toolCalls", &MessageArgument::tool_calls, Presence::Defaulted));
};

// The keys accepted in the request object. All are optional, so `{}` reads well and gives a
// request with the default model and no messages, unlike a missing text, which sends "hi".
struct RequestArgument {
  std::optional<std::string> model;
  std::optional<std::vector<MessageArgument>> messages;
  std::optional<std::vector<json::Value>> tools;
  std::optional<std::string> system_prompt;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<json::Value> response_format;

  static constexpr std::string_view k_name = "ChatRequest";
  static constexpr auto k_fields = std::make_tuple(
      field("model", &RequestArgument::model), field("messages", &RequestArgument::messages),
      field("tools", &RequestArgument::tools),
      field("systemPrompt", &RequestArgument::system_prompt),
      field("temperature", &RequestArgument::temperature),
      field("maxTokens", &RequestArgument::max_tokens),
      field("responseFormat", &RequestArgument::response_format));
};

// A line of the answer; when it cannot be written nothing more is sent and the chat fails.
bool print_line(const std::string& line) {
  if (write_answer_line(line))
    return true;
  std::fprintf(stderr, "%s\n", std::string(k_unwritten_answer).c_str());
  return false;
}

// Writes the key `type` first and lets the matching branch supply its value and the remaining
// keys: a text delta of "hi" becomes {"type":"text_delta","text":"hi"}. A new kind of event needs
// a branch of its own here, or `type` is left without a value.
std::string event_line(const providers::StreamEvent& event) {
  using providers::StreamEvent;
  json::Writer w;
  w.begin_object();
  w.key("type");
  if (const auto* delta = std::get_if<StreamEvent::TextDelta>(&event.value)) {
    w.string("text_delta");
    w.key("text");
    w.string(delta->text);
  } else if (const auto* call = std::get_if<StreamEvent::ToolCall>(&event.value)) {
    w.string("tool_call");
    w.key("toolCall");
    json::write(w, call->call);
  } else if (const auto* usage = std::get_if<StreamEvent::Usage>(&event.value)) {
    w.string("usage");
    w.key("inputTokens");
    w.unsigned_integer(usage->input_tokens);
    w.key("outputTokens");
    w.unsigned_integer(usage->output_tokens);
  } else if (const auto* done = std::get_if<StreamEvent::Done>(&event.value)) {
    w.string("done");
    w.key("response");
    json::write(w, done->response);
  }
  w.end_object();
  return w.take();
}

// Returns the exit code so that a caller can report and leave in one statement.
int report_failure(const AppError& error) {
  std::fprintf(stderr, "%s\n", error.display().c_str());
  return 1;
}

}  // namespace

Result<providers::ChatRequest> read_chat_request(const std::optional<std::string>& text,
                                                 const std::string& default_model) {
  providers::ChatRequest request;
  request.model = default_model;
  if (!text) {
    request.messages.push_back({.role = "user",
                                .content = "hi",
                                .tool_call_id = std::nullopt,
                                .tool_calls = std::nullopt});
    return request;
  }
  auto value = ZEPT_TRY(json::parse_text(*text));
  // Tested before the typed read so that an array or a number is refused as not being a JSON
  // object.
  if (!value.is_object())
    return fail(AppError::validation(json::invalid_type(value, "a JSON object")));
  auto argument = json::read<RequestArgument>(value);
  if (!argument)
    return fail(AppError::validation(std::move(argument).error()));
  // A model named in the request wins over the default; without one the default set above stays.
  if (argument->model)
    request.model = std::move(*argument->model);
  // `value_or` yields a copy that lives as long as the loop, so its messages can be moved from. An
  // absent list gives an empty one and the loop does not run.
  for (auto& message : argument->messages.value_or(std::vector<MessageArgument>{})) {
    request.messages.push_back({.role = std::move(message.role),
                                .content = std::move(message.content),
                                .tool_call_id = std::move(message.tool_call_id),
                                .tool_calls = std::move(message.tool_calls)});
  }
  request.tools = argument->tools.value_or(std::vector<json::Value>{});
  request.system_prompt = std::move(argument->system_prompt);
  request.temperature = argument->temperature;
  request.max_tokens = argument->max_tokens;
  request.response_format = std::move(argument->response_format);
  return request;
}

int run_command_line_chat(const std::string& profile_id, const std::optional<std::string>& text,
                          bool stream) {
  // A request that does not read is refused before the database is opened or anything is sent.
  if (text) {
    // Only success or failure matters here. The default model is left empty because the profile is
    // not resolved yet, and the request itself is dropped.
    auto checked = read_chat_request(text, {});
    if (!checked) {
      std::fprintf(stderr, "the request must be one JSON object of a chat: %s\n",
                   checked.error().text().c_str());
      return 1;
    }
  }
  auto state = setup();
  if (!state) {
    std::fprintf(stderr, "Failed to setup app: %s\n", state.error().display().c_str());
    return 1;
  }
  auto resolved = providers::resolve_provider(*(*state)->db, (*state)->keychain, profile_id);
  if (!resolved)
    return report_failure(resolved.error());
  auto client = providers::build_client(*resolved);
  if (!client)
    return report_failure(client.error());
  // Needs no check of its own: the same text has already passed this reader, the default model
  // cannot make it fail, and a missing text always gives a request.
  auto request = read_chat_request(text, resolved->profile.model_id);

  if (!stream) {
    auto answer = (*client)->complete(std::move(*request));
    if (!answer)
      return report_failure(answer.error());
    return print_line(json::to_json_text(*answer)) ? 0 : 1;
  }
  auto events = (*client)->stream(std::move(*request));
  if (!events)
    return report_failure(events.error());
  // An empty item is the normal end of the stream and leads to exit code 0; an item holding an
  // error ends it early.
  while (auto item = (*events)->next()) {
    if (!*item) {
      json::Writer w;
      w.begin_object();
      w.key("type");
      w.string("error");
      w.key("error");
      w.string(item->error().display());
      w.end_object();
      // A failure in mid-stream goes to standard output as a last line of type "error", so whoever
      // reads the lines sees it after the items already sent. The result of the write is not
      // needed, since the exit code is 1 either way.
      print_line(w.take());
      return 1;
    }
    // Stops asking the provider for more items once the output no longer takes them.
    if (!print_line(event_line(**item)))
      return 1;
  }
  return 0;
}

}  // namespace zept::app

/*
 * Turns the JSON payloads of a streamed chat-completions answer into stream items. `read` passes
 * text on at once, while tool-call fragments, token counts and the finish reason gather in the
 * members. `close` then builds the closing items from them, moving the text out and emptying the
 * calls, so one parser serves one answer. `ParsedEventStream` calls `close` when `read` returns
 * Finished or the body ends, but not after a failure.
 */
#include "providers/openai/stream_parser.hpp"

#include "providers/openai/convert.hpp"
#include "providers/parsed_event_stream.hpp"

namespace zept::providers::openai {

namespace {

using json::find_member;
using json::find_string_member;

// Prefers the `message` text, then an error that is itself a string, and last the whole value as
// JSON, so an error of an unexpected shape still says something.
std::string stream_error_text(const json::Value& error) {
  if (const json::Value* message = find_string_member(error, "message")) {
    return "OpenAI stream error: " + message->get<std::string>();
  }
  if (error.is_string()) return "OpenAI stream error: " + error.get<std::string>();
  return "OpenAI stream error: " + json::dump(error);
}

}  // namespace

std::uint64_t StreamParser::index_of(const json::Value& fragment) {
  const json::Value* index = find_member(fragment, "index");
  if (index != nullptr && index->is_number_unsigned()) return index->get<std::uint64_t>();
  if (index != nullptr && index->is_number_integer() && index->get<std::int64_t>() >= 0) {
    return static_cast<std::uint64_t>(index->get<std::int64_t>());
  }
  // Without an index, a new id is a new call: servers that send whole calls without an index
  // would otherwise have them merged into one. Fragments without an id continue the last call.
  const json::Value* id = find_string_member(fragment, "id");
  // With no call gathered yet there is no highest index for the step below to count from.
  if (m_calls.empty()) return 0;
  if (id != nullptr && !id->get_ref<const std::string&>().empty() &&
      (!m_last_index || m_calls[*m_last_index].id != id->get_ref<const std::string&>())) {
    // One past the highest index, not the last one used: after calls 0 and 3 a new id gets 4,
    // which keeps it clear of both and releases it after them.
    return m_calls.rbegin()->first + 1;
  }
  return m_last_index.value_or(0);
}

StreamStep StreamParser::read(std::string_view data, std::deque<StreamItem>& out) {
  if (data == "[DONE]") return StreamStep::Finished;
  auto parsed = json::parse_text(data, json::ParseOptions{.refuse_duplicates = false});
  // A payload that does not parse is skipped and the stream goes on.
  if (!parsed) return StreamStep::More;
  const json::Value& event = *parsed;

  const json::Value* error = find_member(event, "error");
  // A null error, or one that stands beside `choices`, does not end the stream.
  if (error != nullptr && !error->is_null() && find_member(event, "choices") == nullptr) {
    out.emplace_back(fail(AppError::provider(stream_error_text(*error))));
    return StreamStep::Failed;
  }
  // Read before the test for choices, because the service sends the usage in a chunk whose
  // `choices` array is empty.
  if (const json::Value* usage = find_member(event, "usage"); usage && usage->is_object()) {
    // Only counts that are present replace the earlier ones.
    auto replace = [&](std::string_view name, std::uint32_t& count) {
      const json::Value* value = find_member(*usage, name);
      if (value == nullptr) return;
      if (value->is_number_unsigned() ||
          (value->is_number_integer() && value->get<std::int64_t>() >= 0)) {
        count = token_count(value);
      }
    };
    replace("prompt_tokens", m_input_tokens);
    replace("completion_tokens", m_output_tokens);
  }
  const json::Value* choices = find_member(event, "choices");
  if (choices == nullptr || !choices->is_array() || choices->empty()) return StreamStep::More;
  const json::Value& choice = (*choices)[0];
  // Taken before the delta is looked at, so a choice without a delta still leaves its reason.
  if (const json::Value* reason = find_string_member(choice, "finish_reason")) {
    m_finish_reason = reason->get<std::string>();
  }
  const json::Value* delta = find_member(choice, "delta");
  if (delta == nullptr) return StreamStep::More;
  if (const json::Value* content = find_string_member(*delta, "content")) {
    const auto& piece = content->get_ref<const std::string&>();
    if (!piece.empty()) {
      m_text += piece;
      out.emplace_back(StreamEvent{StreamEvent::TextDelta{piece}});
    }
  }
  if (const json::Value* fragments = find_member(*delta, "tool_calls"); fragments && fragments->is_array()) {
    for (const auto& fragment : *fragments) {
      std::uint64_t index = index_of(fragment);
      PartialCall& call = m_calls[index];
      // Set only once the entry exists, since `index_of` looks up the id of the last call through
      // it.
      m_last_index = index;
      if (const json::Value* id = find_string_member(fragment, "id")) call.id = id->get<std::string>();
      if (const json::Value* function = find_member(fragment, "function")) {
        if (const json::Value* name = find_string_member(*function, "name")) {
          // Name and arguments are appended because they can arrive in pieces: `{"a":` and then
          // `1}` make `{"a":1}`.
          call.name += name->get_ref<const std::string&>();
        }
        if (const json::Value* arguments = find_string_member(*function, "arguments")) {
          call.arguments += arguments->get_ref<const std::string&>();
        }
      }
    }
  }
  return StreamStep::More;
}

void StreamParser::close(std::deque<StreamItem>& out) {
  models::ModelResponse response;
  for (auto& [index, partial] : m_calls) {
    models::ToolCall call;
    // Parsed only now, because a single fragment need not be valid JSON.
    call.arguments = parse_arguments(partial.arguments);
    call.id = partial.id.empty() ? generated_call_id() : partial.id;
    // The mapping needs the joined name: a mere piece of a wire name would not be found and would
    // pass unchanged.
    call.name = m_names.to_offered(partial.name);
    // The event takes a copy before the call is moved into the response, so both carry the same id
    // even when it was generated.
    out.emplace_back(StreamEvent{StreamEvent::ToolCall{call}});
    response.tool_calls.push_back(std::move(call));
  }
  m_calls.clear();
  response.content = std::move(m_text);
  response.usage = {m_input_tokens, m_output_tokens};
  response.finish_reason = std::move(m_finish_reason);
  close_answer(out, std::move(response));
}

}  // namespace zept::providers::openai

/*
 * Reads a streamed Gemini answer one event at a time. Each call to read yields the new pieces at
 * once and also adds them to the parser's state, from which close builds the whole answer. read
 * gives back More or Failed and does not itself recognise the end of the answer, so the caller
 * decides when to call close.
 */
#include "providers/google/stream_parser.hpp"

#include "providers/google/google_provider.hpp"
#include "providers/openai/convert.hpp"
#include "providers/parsed_event_stream.hpp"

namespace zept::providers::google {

namespace {

using json::find_member;
using json::find_string_member;

// Tells a usable count from a missing, negative or fractional one, so that such a value does not
// overwrite a count already held.
bool is_count(const json::Value* value) {
  return value != nullptr && (value->is_number_unsigned() ||
                              (value->is_number_integer() && value->get<std::int64_t>() >= 0));
}

}  // namespace

StreamStep StreamParser::read(std::string_view data, std::deque<StreamItem>& out) {
  auto parsed = json::parse_text(data, json::ParseOptions{.refuse_duplicates = false});
  // Data that is not JSON is passed over, and the stream goes on with its state unchanged.
  if (!parsed) return StreamStep::More;
  const json::Value& event = *parsed;
  if (const json::Value* error = find_member(event, "error"); error && !error->is_null()) {
    out.emplace_back(fail(AppError::provider(stream_error_text(*error))));
    return StreamStep::Failed;
  }
  // Usage is read before the candidates because an event may carry it alone. A later count
  // replaces the earlier one: 5 and then 12 gives 12, not 17.
  if (const json::Value* usage = find_member(event, "usageMetadata")) {
    const json::Value* input = find_member(*usage, "promptTokenCount");
    if (is_count(input)) m_input_tokens = openai::token_count(input);
    const json::Value* output = find_member(*usage, "candidatesTokenCount");
    if (is_count(output)) m_output_tokens = openai::token_count(output);
  }
  const json::Value* candidates = find_member(event, "candidates");
  if (candidates == nullptr || !candidates->is_array() || candidates->empty()) {
    return StreamStep::More;
  }
  const json::Value& candidate = (*candidates)[0];
  // The last reason given wins.
  if (const json::Value* reason = find_string_member(candidate, "finishReason")) {
    m_finish_reason = reason->get<std::string>();
  }
  const json::Value* content = find_member(candidate, "content");
  const json::Value* parts = content ? find_member(*content, "parts") : nullptr;
  if (parts == nullptr || !parts->is_array()) return StreamStep::More;
  // Each part reads as in a whole answer; a call is whole in the event that carries it.
  for (const auto& part : *parts) {
    // An empty piece of text yields no event.
    if (const json::Value* text = find_string_member(part, "text");
        text && !text->get_ref<const std::string&>().empty()) {
      m_text += text->get_ref<const std::string&>();
      out.emplace_back(StreamEvent{StreamEvent::TextDelta{text->get<std::string>()}});
    }
    if (auto call = tool_call_of(part, m_names)) {
      // The event takes a copy and the state then takes the original, so both carry the same
      // generated id. Moving first would leave the event an emptied call.
      out.emplace_back(StreamEvent{StreamEvent::ToolCall{*call}});
      m_calls.push_back(std::move(*call));
    }
  }
  return StreamStep::More;
}

void StreamParser::close(std::deque<StreamItem>& out) {
  // Text, calls and finish reason are moved out, so the parser is spent after this and must not
  // read on.
  close_answer(out, models::ModelResponse{std::move(m_text), std::move(m_calls),
                                          {m_input_tokens, m_output_tokens},
                                          std::move(m_finish_reason)});
}

}  // namespace zept::providers::google

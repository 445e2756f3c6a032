/*
 * Assembles a streamed answer from JSON events, one per `read`. Text is passed on at once and also
 * collected, while a tool call gathers its argument fragments in an open block, keyed by index,
 * and is emitted when that block stops. Token counts and the stop reason are held until `close`,
 * which hands over the collected answer. Events that cannot be parsed or are not handled are
 * skipped, and an "error" event ends the reading with a failure.
 */
#include "providers/anthropic/stream_parser.hpp"

#include "providers/openai/convert.hpp"
#include "providers/parsed_event_stream.hpp"

namespace zept::providers::anthropic {

namespace {

using json::find_member;
using json::find_string_member;
using openai::token_count;

// Accepts zero and positive integers in signed or unsigned storage. Callers test this before
// storing a count, so a missing, negative or fractional value leaves the earlier count in place.
bool is_count(const json::Value* value) {
  return value != nullptr && (value->is_number_unsigned() ||
                              (value->is_number_integer() && value->get<std::int64_t>() >= 0));
}

// Without a usable index the answer is 0, so start, delta and stop events that all lack one still
// meet at the same block.
std::uint64_t index_of(const json::Value& event) {
  const json::Value* index = find_member(event, "index");
  if (!is_count(index)) return 0;
  return index->is_number_unsigned() ? index->get<std::uint64_t>()
                                     : static_cast<std::uint64_t>(index->get<std::int64_t>());
}

std::string text_of(const json::Value* value) {
  return value != nullptr && value->is_string() ? value->get<std::string>() : std::string();
}

}  // namespace

// With type "overloaded_error" and message "Overloaded" the text is "Anthropic stream error:
// overloaded_error: Overloaded".
std::string stream_error_text(const json::Value& error) {
  std::string text = "Anthropic stream error: ";
  const json::Value* message = find_string_member(error, "message");
  if (message == nullptr) return text + json::dump(error);
  if (const json::Value* type = find_string_member(error, "type")) {
    text += type->get_ref<const std::string&>() + ": ";
  }
  return text + message->get<std::string>();
}

StreamStep StreamParser::read(std::string_view data, std::deque<StreamItem>& out) {
  // A repeated key is tolerated here, so it does not cost the whole event.
  auto parsed = json::parse_text(data, json::ParseOptions{.refuse_duplicates = false});
  if (!parsed) return StreamStep::More;
  const json::Value& event = *parsed;
  const json::Value* type_value = find_string_member(event, "type");
  if (type_value == nullptr) return StreamStep::More;
  const std::string& type = type_value->get_ref<const std::string&>();

  if (type == "message_start") {
    if (const json::Value* message = find_member(event, "message")) {
      if (const json::Value* usage = find_member(*message, "usage")) {
        const json::Value* input = find_member(*usage, "input_tokens");
        if (is_count(input)) m_input_tokens = token_count(input);
      }
    }
  } else if (type == "message_delta") {
    if (const json::Value* usage = find_member(event, "usage")) {
      const json::Value* output = find_member(*usage, "output_tokens");
      // The count replaces the earlier one because the service reports a running total: 10 and
      // then 25 gives 25, not 35.
      if (is_count(output)) m_output_tokens = token_count(output);
    }
    if (const json::Value* delta = find_member(event, "delta")) {
      if (const json::Value* reason = find_string_member(*delta, "stop_reason")) {
        m_stop_reason = reason->get<std::string>();
      }
    }
  } else if (type == "content_block_start") {
    if (const json::Value* block = find_member(event, "content_block")) {
      const json::Value* block_type = find_string_member(*block, "type");
      // A start at an index still open replaces that block and its gathered input. A block without
      // a type counts as text, so its stop yields no call.
      m_blocks[index_of(event)] =
          OpenBlock{block_type ? block_type->get<std::string>() : std::string("text"),
                    text_of(find_member(*block, "id")), text_of(find_member(*block, "name")), {}};
    }
  } else if (type == "content_block_delta") {
    const json::Value* delta = find_member(event, "delta");
    const json::Value* delta_type = delta ? find_string_member(*delta, "type") : nullptr;
    if (delta_type == nullptr) return StreamStep::More;
    if (delta_type->get_ref<const std::string&>() == "input_json_delta") {
      const json::Value* partial = find_string_member(*delta, "partial_json");
      auto open = m_blocks.find(index_of(event));
      if (partial != nullptr && open != m_blocks.end()) {
        // Fragments may break anywhere, as in `{"ci` followed by `ty":"Oslo"}`, so they are only
        // joined here and parsed at the stop.
        open->second.input_json += partial->get_ref<const std::string&>();
      }
    } else if (delta_type->get_ref<const std::string&>() == "text_delta") {
      const json::Value* text = find_string_member(*delta, "text");
      if (text != nullptr && !text->get_ref<const std::string&>().empty()) {
        // Kept for the whole answer as well as sent on. No open block is looked up, so text counts
        // even without a start event.
        m_text += text->get_ref<const std::string&>();
        out.emplace_back(StreamEvent{StreamEvent::TextDelta{text->get<std::string>()}});
      }
    }
  } else if (type == "content_block_stop") {
    auto open = m_blocks.find(index_of(event));
    if (open == m_blocks.end()) return StreamStep::More;
    // Moved out before the erase destroys it. With the entry gone, a second stop for this index
    // finds nothing and the call is not emitted twice.
    OpenBlock block = std::move(open->second);
    m_blocks.erase(open);
    if (block.type != "tool_use") return StreamStep::More;
    models::ToolCall call;
    // A generated id fills in for a missing one before the call is copied to the event and stored,
    // so both carry the same id.
    call.id = block.id.empty() ? openai::generated_call_id() : block.id;
    call.name = m_names.to_offered(block.name);
    call.arguments = openai::parse_arguments(block.input_json);
    out.emplace_back(StreamEvent{StreamEvent::ToolCall{call}});
    m_calls.push_back(std::move(call));
  } else if (type == "error") {
    const json::Value* error = find_member(event, "error");
    out.emplace_back(
        fail(AppError::provider(stream_error_text(error ? *error : json::Value::object()))));
    return StreamStep::Failed;
  }
  return StreamStep::More;
}

// Moves the collected text, calls and stop reason out, so it is meant to be the last use of the
// parser. A block that never stopped adds no call to the answer.
void StreamParser::close(std::deque<StreamItem>& out) {
  close_answer(out, models::ModelResponse{std::move(m_text), std::move(m_calls),
                                          {m_input_tokens, m_output_tokens},
                                          std::move(m_stop_reason)});
}

}  // namespace zept::providers::anthropic

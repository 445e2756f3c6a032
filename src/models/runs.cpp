/*
 * Turns run, conversation, message and plan records into JSON and reads two kinds of command
 * argument back. The `k_fields` table of each record drives both directions, so a change there
 * alters the output here without an edit. The readers share one template that checks the value's
 * kind before any field is read.
 */
#include "models/runs.hpp"

namespace zept::models {

namespace {

// `json::read` takes both the object and the array form, so the kind is checked first; otherwise a
// reader for one form would also accept the other.
template <class T>
json::ReadResult<T> read_of_kind(const json::Value& value, bool kind_matches) {
  if (!kind_matches) {
    // An array given to the object reader of `StartRunRequest` ends here, with an error naming
    // "struct StartRunRequest".
    return std::unexpected(json::invalid_type(value, "struct " + std::string(T::k_name)));
  }
  return json::read<T>(value);
}

}  // namespace

void serialize_run_record(const RunRecord& run, std::string& out) {
  out += json::to_json_text(run);
}

std::string run_record_to_json_text(const RunRecord& run) {
  return json::to_json_text(run);
}

void serialize_run_event(const RunEvent& event, std::string& out) {
  out += json::to_json_text(event);
}

void serialize_conversation_record(const ConversationRecord& conversation, std::string& out) {
  out += json::to_json_text(conversation);
}

void serialize_message_record(const MessageRecord& message, std::string& out) {
  out += json::to_json_text(message);
}

std::string reset_session_result_to_json_text(const ResetSessionResult& result) {
  return json::to_json_text(result);
}

void serialize_conversation_record_pretty(json::Writer& writer,
                                          const ConversationRecord& conversation) {
  json::write(writer, conversation);
}

void serialize_message_record_pretty(json::Writer& writer, const MessageRecord& message) {
  json::write(writer, message);
}

json::Value user_question_answer_to_value(const UserQuestionAnswer& answer) {
  return json::to_value(answer);
}

json::Value plan_to_value(const Plan& plan) {
  return json::to_value(plan);
}

json::Value plan_step_to_value(const PlanStep& step) {
  return json::to_value(step);
}

json::ReadResult<StartRunRequest> deserialize_start_run_request_from_object(
    const json::Value& value) {
  return read_of_kind<StartRunRequest>(value, value.is_object());
}

// Array elements carry no names, so the order of `k_fields` is part of the accepted format.
json::ReadResult<StartRunRequest> deserialize_start_run_request_from_array(
    const json::Value& value) {
  return read_of_kind<StartRunRequest>(value, value.is_array());
}

json::ReadResult<UserQuestionAnswer> deserialize_user_question_answer_from_object(
    const json::Value& value) {
  return read_of_kind<UserQuestionAnswer>(value, value.is_object());
}

json::ReadResult<UserQuestionAnswer> deserialize_user_question_answer_from_array(
    const json::Value& value) {
  return read_of_kind<UserQuestionAnswer>(value, value.is_array());
}

}  // namespace zept::models

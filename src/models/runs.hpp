#pragma once

// Agent runs, their recorded steps, conversations and stored messages, as the front end lists and
// inspects them; the request that starts a run and the user's answer to a question, as the front
// end sends them; and the plan a run reads from the model's answer.
//
// Records are written compact with members in declared order and absent values as null. The
// answer and the plan also exist as JSON values (event payloads), whose members are sorted by
// name.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"
#include "models/enums.hpp"

namespace zept::models {

using json::field;

struct RunRecord {
  std::string id;
  std::string agent_id;
  std::optional<std::string> conversation_id;
  std::optional<std::string> project_id;
  RunStatus status = RunStatus::Pending;
  std::string input;
  std::optional<std::string> output;
  std::optional<std::string> error;
  std::optional<std::string> model_profile_id;
  Timestamp created_at{};
  Timestamp updated_at{};

  bool operator==(const RunRecord&) const = default;

  static constexpr std::string_view k_name = "RunRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &RunRecord::id), field("agentId", &RunRecord::agent_id),
      field("conversationId", &RunRecord::conversation_id),
      field("projectId", &RunRecord::project_id), field("status", &RunRecord::status),
      field("input", &RunRecord::input), field("output", &RunRecord::output),
      field("error", &RunRecord::error), field("modelProfileId", &RunRecord::model_profile_id),
      field("createdAt", &RunRecord::created_at), field("updatedAt", &RunRecord::updated_at));
};

// One recorded step of a run; `sequence` is its place within the run.
struct RunEvent {
  std::string id;
  std::string run_id;
  std::int64_t sequence = 0;
  RunEventType event_type = RunEventType::Error;
  json::Value payload;
  Timestamp created_at{};

  bool operator==(const RunEvent&) const = default;

  static constexpr std::string_view k_name = "RunEvent";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &RunEvent::id), field("runId", &RunEvent::run_id),
      field("sequence", &RunEvent::sequence), field("eventType", &RunEvent::event_type),
      field("payload", &RunEvent::payload), field("createdAt", &RunEvent::created_at));
};

struct ConversationRecord {
  std::string id;
  std::optional<std::string> agent_id;
  std::optional<std::string> project_id;
  std::optional<std::string> title;
  Timestamp created_at{};
  Timestamp updated_at{};

  bool operator==(const ConversationRecord&) const = default;

  static constexpr std::string_view k_name = "ConversationRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &ConversationRecord::id), field("agentId", &ConversationRecord::agent_id),
      field("projectId", &ConversationRecord::project_id),
      field("title", &ConversationRecord::title),
      field("createdAt", &ConversationRecord::created_at),
      field("updatedAt", &ConversationRecord::updated_at));
};

// One stored chat message; `metadata` is null when the message has none.
struct MessageRecord {
  std::string id;
  std::string conversation_id;
  MessageRole role = MessageRole::User;
  std::string content;
  std::optional<std::string> tool_call_id;
  json::Value metadata;
  Timestamp created_at{};

  bool operator==(const MessageRecord&) const = default;

  static constexpr std::string_view k_name = "MessageRecord";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &MessageRecord::id), field("conversationId", &MessageRecord::conversation_id),
      field("role", &MessageRecord::role), field("content", &MessageRecord::content),
      field("toolCallId", &MessageRecord::tool_call_id),
      field("metadata", &MessageRecord::metadata), field("createdAt", &MessageRecord::created_at));
};

// The request that starts a run. Only `agent_id` and `input` are required; the run loop decides
// what an absent (or blank) field means. The array form holds 11 elements, or 10 without the
// mode, the only field with a default of its own.
struct StartRunRequest {
  std::string agent_id;
  std::string input;
  std::optional<std::string> conversation_id;
  std::optional<std::string> project_id;
  std::optional<std::string> model_profile_id;
  std::optional<std::vector<std::string>> context_paths;
  std::optional<std::uint32_t> max_iterations;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;
  std::optional<std::string> system_prompt_override;
  std::optional<AgentMode> agent_mode;

  bool operator==(const StartRunRequest&) const = default;

  static constexpr std::string_view k_name = "StartRunRequest";
  static constexpr auto k_fields = std::make_tuple(
      field("agentId", &StartRunRequest::agent_id), field("input", &StartRunRequest::input),
      field("conversationId", &StartRunRequest::conversation_id),
      field("projectId", &StartRunRequest::project_id),
      field("modelProfileId", &StartRunRequest::model_profile_id),
      field("contextPaths", &StartRunRequest::context_paths),
      field("maxIterations", &StartRunRequest::max_iterations),
      field("temperature", &StartRunRequest::temperature),
      field("maxTokens", &StartRunRequest::max_tokens),
      field("systemPromptOverride", &StartRunRequest::system_prompt_override),
      field("agentMode", &StartRunRequest::agent_mode, json::Presence::Defaulted));
};

// The user's reply to a question a run put. The lists may be empty but must be present.
struct UserQuestionAnswer {
  std::string request_id;
  std::vector<std::string> selected_option_ids;
  std::vector<std::string> selected_labels;
  std::optional<std::string> custom_text;

  bool operator==(const UserQuestionAnswer&) const = default;

  static constexpr std::string_view k_name = "UserQuestionAnswer";
  static constexpr auto k_fields =
      std::make_tuple(field("requestId", &UserQuestionAnswer::request_id),
                      field("selectedOptionIds", &UserQuestionAnswer::selected_option_ids),
                      field("selectedLabels", &UserQuestionAnswer::selected_labels),
                      field("customText", &UserQuestionAnswer::custom_text));
};

struct ResetSessionResult {
  bool cleared_messages = false;
  std::uint64_t cleared_memories_count = 0;

  static constexpr std::string_view k_name = "ResetSessionResult";
  static constexpr auto k_fields =
      std::make_tuple(field("clearedMessages", &ResetSessionResult::cleared_messages),
                      field("clearedMemoriesCount", &ResetSessionResult::cleared_memories_count));
};

struct PlanStep {
  std::uint64_t index = 0;  // counting from 1
  std::string title;
  PlanStepStatus status = PlanStepStatus::Pending;
  std::optional<std::string> thought;

  bool operator==(const PlanStep&) const = default;

  static constexpr std::string_view k_name = "PlanStep";
  static constexpr auto k_fields =
      std::make_tuple(field("index", &PlanStep::index), field("title", &PlanStep::title),
                      field("status", &PlanStep::status), field("thought", &PlanStep::thought));
};

struct Plan {
  std::string goal;
  std::vector<PlanStep> steps;

  bool operator==(const Plan&) const = default;

  static constexpr std::string_view k_name = "Plan";
  static constexpr auto k_fields =
      std::make_tuple(field("goal", &Plan::goal), field("steps", &Plan::steps));
};

// Compact writers append the record's JSON text to `out`.
void serialize_run_record(const RunRecord& run, std::string& out);
std::string run_record_to_json_text(const RunRecord& run);
void serialize_run_event(const RunEvent& event, std::string& out);
void serialize_conversation_record(const ConversationRecord& conversation, std::string& out);
void serialize_message_record(const MessageRecord& message, std::string& out);
std::string reset_session_result_to_json_text(const ResetSessionResult& result);

// Pretty writers write into a pretty-printing writer at its current nesting level, so that the
// conversation export can place the records inside its own object.
void serialize_conversation_record_pretty(json::Writer& writer,
                                          const ConversationRecord& conversation);
void serialize_message_record_pretty(json::Writer& writer, const MessageRecord& message);

// Value forms for run event payloads, members sorted by name.
json::Value user_question_answer_to_value(const UserQuestionAnswer& answer);
json::Value plan_to_value(const Plan& plan);
json::Value plan_step_to_value(const PlanStep& step);

// Readers of the command arguments. Each takes the value of its kind (an object or an array) and
// refuses any other kind with an invalid-type message naming the record.
json::ReadResult<StartRunRequest> deserialize_start_run_request_from_object(
    const json::Value& value);
json::ReadResult<StartRunRequest> deserialize_start_run_request_from_array(
    const json::Value& value);
json::ReadResult<UserQuestionAnswer> deserialize_user_question_answer_from_object(
    const json::Value& value);
json::ReadResult<UserQuestionAnswer> deserialize_user_question_answer_from_array(
    const json::Value& value);

}  // namespace zept::models

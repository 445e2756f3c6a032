#pragma once

// The closed enumerations that cross boundaries, each with one lower snake_case text that is
// used everywhere: in JSON for the front end and the event stream, and in database columns.

#include <array>
#include <string>
#include <string_view>

#include "base/json.hpp"

namespace zept::models {

enum class RunStatus {
  Pending,
  Running,
  AwaitingPermission,
  AwaitingInput,
  Completed,
  Failed,
  Cancelled
};

enum class RunEventType {
  UserInput,
  ContextBuild,
  ModelRequest,
  ModelResponse,
  ToolCall,
  PermissionCheck,
  ToolResult,
  FinalResponse,
  Error,
  StreamDelta,
  PlanUpdate,
  RetryAttempt,
  ModelFallback,
  StagnationDetected,
  QuestionPrompt,
  QuestionAnswered,
};

enum class MessageRole { System, User, Assistant, Tool };
enum class AgentMode { Ask, Study, Plan, Exec };
enum class HarnessScope { ProjectOnly, LocalOs, FullAccess };
enum class McpTransport { Stdio, Sse };
enum class ProjectFileZone { Input, Workings, Output };
enum class ToolSource { Native, LocalMcp, RemoteMcp };
enum class PermissionLevel { Read, Write, Delete, Execute, Network, SensitiveData, ExternalAction };
enum class McpServerStatus { Connected, Disconnected, Error };
enum class PlanStepStatus { Pending, InProgress, Completed, Failed };

// Stored texts read back with a fixed fallback instead of an error.
RunStatus run_status_from_db(std::string_view text);         // unknown: pending
RunEventType run_event_type_from_db(std::string_view text);  // unknown: error
MessageRole message_role_from_db(std::string_view text);     // unknown: user
ToolSource tool_source_from_db(std::string_view text);       // unknown: native
McpTransport mcp_transport_from_db(std::string_view text);   // anything but "sse": stdio
// An unknown stored level reads as the most restrictive class, so a damaged row never makes a
// tool look harmless.
PermissionLevel permission_level_from_db(std::string_view text);

// The two text parsers whose refusal is a Validation error naming the text; row readers replace a
// refusal by a default.
Result<ProjectFileZone> parse_project_file_zone(std::string_view text);
Result<HarnessScope> parse_harness_scope(std::string_view text);

}  // namespace zept::models

namespace zept::json {

template <>
struct EnumTexts<models::RunStatus> {
  static constexpr std::array<std::string_view, 7> k_texts{
      "pending", "running",  "awaiting_permission", "awaiting_input", "completed",
      "failed",  "cancelled"};
};
template <>
struct EnumTexts<models::RunEventType> {
  static constexpr std::array<std::string_view, 16> k_texts{
      "user_input",     "context_build",       "model_request",   "model_response",
      "tool_call",      "permission_check",    "tool_result",     "final_response",
      "error",          "stream_delta",        "plan_update",     "retry_attempt",
      "model_fallback", "stagnation_detected", "question_prompt", "question_answered"};
};
template <>
struct EnumTexts<models::MessageRole> {
  static constexpr std::array<std::string_view, 4> k_texts{"system", "user", "assistant", "tool"};
};
template <>
struct EnumTexts<models::AgentMode> {
  static constexpr std::array<std::string_view, 4> k_texts{"ask", "study", "plan", "exec"};
};
template <>
struct EnumTexts<models::HarnessScope> {
  static constexpr std::array<std::string_view, 3> k_texts{"project_only", "local_os",
                                                           "full_access"};
};
template <>
struct EnumTexts<models::McpTransport> {
  static constexpr std::array<std::string_view, 2> k_texts{"stdio", "sse"};
};
template <>
struct EnumTexts<models::ProjectFileZone> {
  static constexpr std::array<std::string_view, 3> k_texts{"input", "workings", "output"};
};
template <>
struct EnumTexts<models::ToolSource> {
  static constexpr std::array<std::string_view, 3> k_texts{"native", "local_mcp", "remote_mcp"};
};
template <>
struct EnumTexts<models::PermissionLevel> {
  static constexpr std::array<std::string_view, 7> k_texts{
      "read", "write", "delete", "execute", "network", "sensitive_data", "external_action"};
};
template <>
struct EnumTexts<models::McpServerStatus> {
  static constexpr std::array<std::string_view, 3> k_texts{"connected", "disconnected", "error"};
};
template <>
struct EnumTexts<models::PlanStepStatus> {
  static constexpr std::array<std::string_view, 4> k_texts{"pending", "in_progress", "completed",
                                                           "failed"};
};

}  // namespace zept::json

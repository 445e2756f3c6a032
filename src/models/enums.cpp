/*
 * Turns text into enumeration values through the tables of the header. The `_from_db` functions
 * cannot fail, because a text without a match becomes a fixed value. The `parse_` functions pass a
 * refusal to their caller as an error.
 */
#include "models/enums.hpp"

namespace zept::models {

using json::enum_from_text;

RunStatus run_status_from_db(std::string_view text) {
  return enum_from_text<RunStatus>(text).value_or(RunStatus::Pending);
}

RunEventType run_event_type_from_db(std::string_view text) {
  return enum_from_text<RunEventType>(text).value_or(RunEventType::Error);
}

MessageRole message_role_from_db(std::string_view text) {
  return enum_from_text<MessageRole>(text).value_or(MessageRole::User);
}

ToolSource tool_source_from_db(std::string_view text) {
  return enum_from_text<ToolSource>(text).value_or(ToolSource::Native);
}

McpTransport mcp_transport_from_db(std::string_view text) {
  return text == "sse" ? McpTransport::Sse : McpTransport::Stdio;
}

PermissionLevel permission_level_from_db(std::string_view text) {
  return enum_from_text<PermissionLevel>(text).value_or(PermissionLevel::ExternalAction);
}

Result<ProjectFileZone> parse_project_file_zone(std::string_view text) {
  // "temp" is missing from the zone table, so without this line it would be refused. It reads as
  // the same zone as "workings", and the difference is lost.
  if (text == "temp")
    return ProjectFileZone::Workings;
  if (auto zone = enum_from_text<ProjectFileZone>(text))
    return *zone;
  return fail(AppError::validation("unknown file zone: " + std::string(text)));
}

Result<HarnessScope> parse_harness_scope(std::string_view text) {
  if (auto scope = enum_from_text<HarnessScope>(text))
    return *scope;
  return fail(AppError::validation("unknown harness scope: " + std::string(text)));
}

}  // namespace zept::models

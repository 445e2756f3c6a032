/*
 * Checks the mapping between enumerators and their texts in both directions. Text comes in by
 * three ways that treat an unknown word differently: json::read refuses it and lists the known
 * variants, the parse functions refuse it with a validation error that quotes it, and the
 * functions for stored text return a default instead of an error.
 */
#include "models/enums.hpp"

#include <gtest/gtest.h>

namespace zept::models {
namespace {

TEST(EnumTexts, WriteEveryEnumeratorAsItsText) {
  // to_json_text gives a JSON string with its quotes, to_text the bare word.
  EXPECT_EQ(json::to_json_text(RunStatus::AwaitingInput), R"("awaiting_input")");
  EXPECT_EQ(json::to_text(RunEventType::QuestionAnswered), "question_answered");
  EXPECT_EQ(json::to_text(RunEventType::Error), "error");
  EXPECT_EQ(json::to_text(PlanStepStatus::InProgress), "in_progress");
  EXPECT_EQ(json::to_text(PermissionLevel::ExternalAction), "external_action");
  EXPECT_EQ(json::to_text(McpServerStatus::Disconnected), "disconnected");
}

TEST(EnumReaders, AcceptTextOrUnitObjectAndRefuseOthers) {
  // Reading into an optional lets null mean "no mode", while the surrounding result still carries
  // the error for a bad text.
  auto read_mode = [](const char* text) {
    return json::read<std::optional<AgentMode>>(json::parse_text(text).value());
  };
  EXPECT_EQ(read_mode(R"("plan")").value(), AgentMode::Plan);
  EXPECT_EQ(read_mode(R"({"plan":null})").value(), AgentMode::Plan);
  EXPECT_EQ(read_mode("null").value(), std::nullopt);
  EXPECT_EQ(read_mode(R"("PLAN")").error(),
            "unknown variant `PLAN`, expected one of `ask`, `study`, `plan`, `exec`");
  // In the object form the key names the variant and its value has to be null. A bare number is
  // not taken as an enumerator's position.
  EXPECT_FALSE(read_mode(R"({"plan":1})"));
  EXPECT_FALSE(read_mode("2"));

  auto level = json::read<PermissionLevel>(json::Value("sensitive_data"));
  // "sensitive_data" is sixth in the list quoted below, so counted from zero its number is 5.
  // Inserting or moving an enumerator before it would change that.
  EXPECT_EQ(static_cast<int>(level.value()), 5);
  EXPECT_EQ(json::read<PermissionLevel>(json::Value("admin")).error(),
            "unknown variant `admin`, expected one of `read`, `write`, `delete`, `execute`, "
            "`network`, `sensitive_data`, `external_action`");
}

TEST(EnumTextParsers, ReadLegacyZoneAndRefuseWithTheText) {
  // The old word is read but not written back: "temp" goes in and "workings" comes out. Upper case
  // or a trailing blank is enough for a refusal.
  EXPECT_EQ(parse_project_file_zone("temp").value(), ProjectFileZone::Workings);
  EXPECT_EQ(json::to_text(parse_project_file_zone("temp").value()), "workings");
  EXPECT_EQ(parse_project_file_zone("Temp").error(),
            AppError::validation("unknown file zone: Temp"));
  EXPECT_EQ(parse_project_file_zone("input ").error(),
            AppError::validation("unknown file zone: input "));
  EXPECT_EQ(parse_harness_scope("").error(), AppError::validation("unknown harness scope: "));
  EXPECT_EQ(parse_harness_scope("local_os").value(), HarnessScope::LocalOs);
}

TEST(EnumStoredTexts, FallBackToTheirDefaults) {
  // Letter case counts here too, so "SSE" falls back to Stdio while "sse" is found. Each type has
  // its own default; an unknown permission level becomes ExternalAction, not Read.
  EXPECT_EQ(run_status_from_db("bogus"), RunStatus::Pending);
  EXPECT_EQ(run_status_from_db("awaiting_input"), RunStatus::AwaitingInput);
  EXPECT_EQ(run_event_type_from_db("ModelResponse"), RunEventType::Error);
  EXPECT_EQ(message_role_from_db("Assistant"), MessageRole::User);
  EXPECT_EQ(tool_source_from_db("remote_mcp"), ToolSource::RemoteMcp);
  EXPECT_EQ(tool_source_from_db(""), ToolSource::Native);
  EXPECT_EQ(mcp_transport_from_db("SSE"), McpTransport::Stdio);
  EXPECT_EQ(mcp_transport_from_db("sse"), McpTransport::Sse);
  EXPECT_EQ(permission_level_from_db("admin"), PermissionLevel::ExternalAction);
}

}  // namespace
}  // namespace zept::models

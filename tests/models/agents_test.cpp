/*
 * Pins the exact JSON text of agent, skill, tool and permission records. Each test builds a record
 * in memory, runs it through json::to_json_text and compares the whole string, so member order,
 * camelCase names, null handling and timestamp digits are all part of the check. The tests share
 * no state, only the helper that turns RFC 3339 text into a Timestamp.
 */
#include "models/agents.hpp"

#include <gtest/gtest.h>

namespace zept::models {
namespace {

// Unwraps the parse result without checking it, so pass only literals known to be valid RFC 3339.
Timestamp at(std::string_view text) {
  return time::parse_rfc3339(text).value();
}

TEST(AgentRecordJson, WritesEveryMemberWithNullsAndEmptyLists) {
  AgentRecord bare;
  bare.id = "accounting-agent";
  bare.name = "Accounting";
  bare.version = "1.0.0";
  bare.created_at = at("2024-05-01T10:00:00Z");
  // A quarter second comes out as .250 with its trailing zero, while the whole second in
  // created_at comes out with no fraction.
  bare.updated_at = at("2024-05-01T10:00:00.250Z");
  EXPECT_EQ(json::to_json_text(bare),
            R"({"id":"accounting-agent","name":"Accounting","description":null,"version":"1.0.0",)"
            R"("icon":null,"role":null,"systemInstructions":"","skills":[],"tools":[],)"
            R"("knowledgeSources":[],"modelPreferences":[],"permissions":[],"outputFormats":[],)"
            R"("packagePath":null,"createdAt":"2024-05-01T10:00:00Z",)"
            R"("updatedAt":"2024-05-01T10:00:00.250Z"})");

  // The copy carries over id, name, version and created_at, which is why they return unchanged in
  // the second expected text.
  AgentRecord full = bare;
  full.description = "Books";
  full.icon = "mdi:calculator";
  full.role = "assistant";
  // Holds a real newline and real quotes; the raw string below expects them escaped as backslash-n
  // and backslash-quote.
  full.system_instructions = "Line 1\nLine \"2\"";
  full.skills = {"b", "a", "b"};  // stored order and duplicates are kept
  full.tools = {"shell_execute"};
  full.knowledge_sources = {"k"};
  full.model_preferences = {"openai-gpt_4o_mini"};
  full.permissions = {"read"};
  full.output_formats = {"pdf"};
  full.package_path = "/home/u/pkg";
  // One microsecond needs six digits, so the fraction's width follows the value: none, three or
  // six in this test.
  full.updated_at = at("2024-05-01T10:00:00.000001Z");
  EXPECT_EQ(json::to_json_text(full),
            R"({"id":"accounting-agent","name":"Accounting","description":"Books",)"
            R"("version":"1.0.0","icon":"mdi:calculator","role":"assistant",)"
            R"("systemInstructions":"Line 1\nLine \"2\"","skills":["b","a","b"],)"
            R"("tools":["shell_execute"],"knowledgeSources":["k"],)"
            R"("modelPreferences":["openai-gpt_4o_mini"],"permissions":["read"],)"
            R"("outputFormats":["pdf"],"packagePath":"/home/u/pkg",)"
            R"("createdAt":"2024-05-01T10:00:00Z","updatedAt":"2024-05-01T10:00:00.000001Z"})");

  // `get_agent` without a match answers null.
  EXPECT_EQ(json::to_json_text(std::optional<AgentRecord>()), "null");
}

TEST(SkillRecordJson, WritesDeclaredOrder) {
  // The values are positional, so swapping the two timestamps would still compile; their different
  // days make such a swap fail the comparison.
  SkillRecord skill{"document-summary",
                    "Summary",
                    std::nullopt,
                    "2",
                    "",
                    std::nullopt,
                    at("2024-05-01T10:00:00Z"),
                    at("2024-05-02T10:00:00Z")};
  EXPECT_EQ(json::to_json_text(skill),
            R"({"id":"document-summary","name":"Summary","description":null,"version":"2",)"
            R"("instructions":"","packagePath":null,"createdAt":"2024-05-01T10:00:00Z",)"
            R"("updatedAt":"2024-05-02T10:00:00Z"})");
}

TEST(ToolInfoJson, SortsSchemaMembersAndKeepsAnUnreadableSchemaAsNull) {
  // Members go in as type, required, properties and come out as properties, required, type. The
  // nested object is sorted as well, with description before type.
  auto schema =
      json::parse_text(R"({"type":"object","required":["expression"],"properties":{"expression":)"
                       R"({"type":"string","description":"Math expression"}}})");
  // Stops the test here if parsing failed, because the schema is dereferenced just below.
  ASSERT_TRUE(schema);
  std::vector<ToolInfo> tools{
      {"math_calculate", "Calculate", *schema, ToolSource::Native, true},
      {"mcp.files.read", "Read", json::Value(), ToolSource::RemoteMcp, false}};
  EXPECT_EQ(json::to_json_text(tools),
            R"([{"name":"math_calculate","description":"Calculate","inputSchema":)"
            R"({"properties":{"expression":{"description":"Math expression","type":"string"}},)"
            R"("required":["expression"],"type":"object"},"source":"native","enabled":true},)"
            R"({"name":"mcp.files.read","description":"Read","inputSchema":null,)"
            R"("source":"remote_mcp","enabled":false}])");
}

TEST(PermissionRecordJson, WritesTheDecisionAsStored) {
  // The level is an enum written in snake case, while the decision is text that keeps its capital
  // A.
  EXPECT_EQ(json::to_json_text(
                PermissionRecord{"shell_execute", PermissionLevel::SensitiveData, "Allow"}),
            R"({"toolName":"shell_execute","level":"sensitive_data","decision":"Allow"})");
}

}  // namespace
}  // namespace zept::models

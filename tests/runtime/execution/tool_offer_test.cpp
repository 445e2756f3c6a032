/*
 * Checks which tools the model is offered for a given mix of project flags and agent tool list,
 * and in what form. A registry of fake tools is listed afresh for each case,
 * tool_definitions_for_model filters that listing, and the names that survive are joined into one
 * string and compared with the expected one. A last check compares the full JSON of one offered
 * tool.
 */
#include "runtime/execution/tool_offer.hpp"

#include <gtest/gtest.h>

#include "tools/registry.hpp"

namespace zept::runtime::execution {
namespace {

class NamedTool : public tools::Tool {
 public:
  explicit NamedTool(std::string name) : m_name(std::move(name)) {}
  std::string name() const override { return m_name; }
  std::string description() const override { return "does " + m_name; }
  json::Value parameters() const override {
    // Each inner pair starts with a string, so the braces build JSON objects and not arrays: one
    // property x of type string.
    return {{"type", "object"}, {"properties", {{"x", {{"type", "string"}}}}}};
  }
  Result<json::Value> execute(json::Value, const tools::ToolContext&) const override {
    return json::Value();
  }

 private:
  std::string m_name;
};

std::vector<models::ToolInfo> listing() {
  tools::ToolRegistry registry;
  // The names mix dotted and underscored spellings and are registered out of alphabetical order,
  // while the expected strings are sorted.
  for (const char* name :
       {"web_search", "web_fetch", "filesystem_read", "shell_execute", "system_time",
        "math_calculate", "knowledge_store", "ask_user", "pdf_read", "excel_read",
        "accounting_sql_query", "mcp.files.list", "mcp_notes_add", "custom.tool"}) {
    registry.register_tool(std::make_shared<NamedTool>(name));
  }
  return registry.list();
}

// Joins the names in the order they were offered, without sorting, so a change of order fails a
// case just as a missing tool does.
std::string names(const std::vector<json::Value>& offered) {
  std::string out;
  for (const auto& tool : offered) {
    if (!out.empty())
      out += ",";
    out += tool["name"].get<std::string>();
  }
  return out;
}

TEST(ToolDefinitionsForModel, GatesByProjectThenAgentThenFamilies) {
  const ProjectToolFlags closed{};
  const ProjectToolFlags mcp_only{.allow_internet = false, .allow_shell = false, .allow_mcp = true};
  const ProjectToolFlags open{.allow_internet = true, .allow_shell = true, .allow_mcp = true};
  const struct {
    std::string what;
    // No value means outside a project, which differs from closed flags: web and MCP tools then
    // stay.
    std::optional<ProjectToolFlags> project;
    // An empty list narrows nothing: the first case loses the two web and two MCP tools and keeps
    // 10 of 14. Listing custom.tool in the same project also drops the shell, which leaves 9.
    std::vector<std::string> agent;
    std::string expected;
  } cases[] = {
      {"empty list in a closed project: all that pass the gate, the shell too",
       closed,
       {},
       "accounting_sql_query,ask_user,custom.tool,excel_read,filesystem_read,knowledge_store,"
       "math_calculate,pdf_read,shell_execute,system_time"},
      {"only web_search, no internet; the accounting tools always",
       mcp_only,
       {"web_search"},
       "accounting_sql_query,ask_user,excel_read,filesystem_read,knowledge_store,math_calculate,"
       "mcp.files.list,mcp_notes_add,pdf_read,system_time"},
      {"outside a project web and MCP stay; the shell only when listed",
       std::nullopt,
       {"custom_tool"},
       "accounting_sql_query,ask_user,custom.tool,excel_read,filesystem_read,knowledge_store,"
       "math_calculate,mcp.files.list,mcp_notes_add,pdf_read,system_time,web_fetch,web_search"},
      {"listed shell outside a project",
       std::nullopt,
       {"shell_execute"},
       "accounting_sql_query,ask_user,excel_read,filesystem_read,knowledge_store,math_calculate,"
       "mcp.files.list,mcp_notes_add,pdf_read,shell_execute,system_time,web_fetch,web_search"},
      {"a project that allows the shell",
       open,
       {"pdf_read"},
       "accounting_sql_query,ask_user,excel_read,filesystem_read,knowledge_store,math_calculate,"
       "mcp.files.list,mcp_notes_add,pdf_read,shell_execute,system_time,web_fetch,web_search"},
      {"a dotted entry matches the dotted tool",
       closed,
       {"custom.tool"},
       "accounting_sql_query,ask_user,custom.tool,excel_read,filesystem_read,knowledge_store,"
       "math_calculate,pdf_read,system_time"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(names(tool_definitions_for_model(listing(), c.project, c.agent)), c.expected)
        << c.what;
  }
  const auto offered = tool_definitions_for_model(listing(), std::nullopt, {});
  // The dump has its keys in sorted order, so properties precedes type although parameters()
  // writes type first.
  EXPECT_EQ(json::dump(offered.front()),
            R"({"description":"does accounting_sql_query","name":"accounting_sql_query",)"
            R"("parameters":{"properties":{"x":{"type":"string"}},"type":"object"}})");
}

}  // namespace
}  // namespace zept::runtime::execution

// What every built-in tool gets from the parts that judge it, one line per tool: whether a run
// offers it, what the policy decides outside and inside a project, which calls each mode
// refuses, the step title it is given and whether the tools table is seeded with it. A tool's
// answers change only on purpose.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "models/builtin_tools.hpp"
#include "policy/engine.hpp"
#include "policy/path_arguments.hpp"
#include "runtime/execution/tool_offer.hpp"
#include "runtime/execution/tool_stage.hpp"
#include "runtime/mode_guard.hpp"
#include "storage/db/tool_catalog.hpp"
#include "support/temp_home.hpp"
#include "tools/registry.hpp"

namespace zept::runtime::execution {
namespace {

namespace fs = std::filesystem;

class NamedTool : public tools::Tool {
 public:
  explicit NamedTool(std::string name) : m_name(std::move(name)) {}
  std::string name() const override { return m_name; }
  std::string description() const override { return m_name; }
  json::Value parameters() const override { return json::Value::object(); }
  Result<json::Value> execute(json::Value, const tools::ToolContext&) const override {
    return json::Value();
  }

 private:
  std::string m_name;
};

bool offered(const std::string& name, const std::optional<ProjectToolFlags>& project,
             const std::vector<std::string>& agent_tools) {
  tools::ToolRegistry registry;
  registry.register_tool(std::make_shared<NamedTool>(name));
  return !tool_definitions_for_model(registry.list(), project, agent_tools).empty();
}

// "1" where offered: outside a project, in a closed project, in an open one; each first with the
// agent's list empty, then with a list naming another tool.
std::string offer_answers(const std::string& name) {
  const ProjectToolFlags closed{};
  const ProjectToolFlags open{.allow_internet = true, .allow_shell = true, .allow_mcp = true};
  std::string out;
  for (const auto& project :
       {std::optional<ProjectToolFlags>{}, std::optional(closed), std::optional(open)}) {
    for (const auto& agent : {std::vector<std::string>{}, std::vector<std::string>{"other"}}) {
      out += offered(name, project, agent) ? "1" : "0";
    }
  }
  return out;
}

// The call with every path argument of the tool set to `path`.
json::Value call_with(const std::string& name, const std::string& path) {
  json::Value arguments = json::Value::object();
  for (const auto& entry : policy::path_arguments_of(name)) {
    arguments[std::string(entry.key)] = path;
  }
  if (name == "pdf_generate")
    arguments["content"] = "# x";
  return arguments;
}

char letter(policy::PermissionDecision decision) {
  return policy::to_text(decision).front();
}

// Without a project and nothing stored; then a closed project with the paths inside and outside
// the root; then an open project (the web, MCP and the shell allowed) inside and outside.
std::string policy_answers(const std::string& name, const fs::path& root) {
  models::ProjectRecord closed;
  closed.directory_path = root.string();
  models::ProjectRecord open = closed;
  open.allow_internet = open.allow_shell = open.allow_mcp = true;
  const auto judge = [&](const policy::PolicyEngine& engine, const std::string& path) {
    auto arguments = call_with(name, path);
    policy::anchor_path_arguments(name, arguments, root);
    return letter(engine.evaluate(name, arguments));
  };
  const auto outside = (root.parent_path() / "outside" / "x.md").string();
  std::string out;
  out += judge(policy::PolicyEngine::from_permissions({}), "notes/x.md");
  out += ' ';
  for (const auto* project : {&closed, &open}) {
    const auto engine = policy::PolicyEngine::for_project(*project, {});
    out += judge(engine, "notes/x.md");
    out += judge(engine, outside);
  }
  return out;
}

// "1" where the mode refuses a call writing into output/: ask, study, plan, exec.
std::string mode_answers(const std::string& name, const fs::path& root) {
  const json::Value arguments = {{"path", (root / "output" / "x.md").string()}};
  std::string out;
  for (const auto mode : {models::AgentMode::Ask, models::AgentMode::Study, models::AgentMode::Plan,
                          models::AgentMode::Exec}) {
    out += check_tool_mode(mode, name, arguments, root) ? "1" : "0";
  }
  return out;
}

bool seeded(const std::string& name) {
  for (const auto& tool : storage::db::builtin_tool_catalog()) {
    if (tool.name == name)
      return true;
  }
  return false;
}

TEST(BuiltinToolAnswers, StayAsTheyAre) {
  testing_support::TempHome home;
  const fs::path root = fs::canonical(home.path()) / "proj";
  fs::create_directories(root / "notes");
  fs::create_directories(home.path() / "outside");

  const struct {
    std::string name;
    std::string expected;
  } cases[] = {
      {"filesystem_read", "111111 | a adad | 0000 | Read file `` | seeded"},
      {"pdf_read", "111111 | a adad | 0000 | Extract PDF content from `` | seeded"},
      {"filesystem_glob", "111111 | a adad | 0000 | Find files matching `` | seeded"},
      {"filesystem_write", "111111 | c adad | 1110 | Write deliverable to `` | seeded"},
      {"shell_execute", "101011 | d ddaa | 1110 | Execute shell command `` | seeded"},
      {"web_search", "110011 | c ddaa | 0000 | Search internet for '' | seeded"},
      {"web_fetch", "110011 | c ddaa | 0000 | Fetch web page `` | seeded"},
      {"knowledge_store", "111111 | a aaaa | 1010 | Execute tool `knowledge_store` | seeded"},
      {"knowledge_search", "111111 | a aaaa | 0000 | Execute tool `knowledge_search` | seeded"},
      {"ask_user", "111111 | a aaaa | 0000 | Ask user: `Clarification requested` | seeded"},
      {"excel_read", "111111 | a adad | 0000 | Read Excel spreadsheet `` | seeded"},
      {"pdf_generate", "111111 | c adad | 1110 | Compile PDF deliverable at `` | seeded"},
      {"math_calculate", "111111 | a aaaa | 0000 | Calculate arithmetic:  | seeded"},
      {"system_time", "111111 | a aaaa | 0000 | Execute tool `system_time` | seeded"},
      {"system_info", "111111 | a aaaa | 0000 | Execute tool `system_info` | seeded"},
      {"accounting_load_file",
       "111111 | c cdcd | 0000 | Execute tool `accounting_load_file` | not seeded"},
      {"accounting_sql_query",
       "111111 | c cdcd | 0000 | Execute tool `accounting_sql_query` | not seeded"},
      {"accounting_reconcile_sheets",
       "111111 | c cdcd | 0000 | Execute tool `accounting_reconcile_sheets` | not seeded"},
      {"ask_question", "111111 | a aaaa | 0000 | Ask user: `Clarification requested` | not seeded"},
      {"mcp.srv.tool", "110011 | c ddaa | 0000 | Execute tool `mcp.srv.tool` | not seeded"},
  };
  for (const auto& c : cases) {
    const std::string answers = offer_answers(c.name) + " | " + policy_answers(c.name, root) +
                                " | " + mode_answers(c.name, root) + " | " +
                                action_title(c.name, json::Value::object()) + " | " +
                                (seeded(c.name) ? "seeded" : "not seeded");
    EXPECT_EQ(answers, c.expected) << c.name;
  }
}

// A new built-in tool is its row and its tool object: with nothing else it is offered, judged by
// its row's policy, titled, and listed and seeded for the catalog.
TEST(BuiltinToolAnswers, ANewToolNeedsItsRowAlone) {
  testing_support::TempHome home;
  const fs::path root = fs::canonical(home.path()) / "proj";
  fs::create_directories(root / "notes");
  fs::create_directories(home.path() / "outside");
  const models::builtin_tools::ExtraToolForTest row(models::builtin_tools::BuiltinTool{
      .name = "ledger_total",
      .offer = models::builtin_tools::Offer::Always,
      .project_switch = models::builtin_tools::ProjectSwitch::None,
      .in_project = models::builtin_tools::InProject::Always,
      .by_default = models::builtin_tools::ByDefault::Allow,
      .step_title = models::builtin_tools::StepTitle::Calculate,
      .card = "math",
      .seeded = models::builtin_tools::CatalogRow{"Sum a ledger", json::Value::object()},
  });
  EXPECT_EQ(offer_answers("ledger_total"), "111111");
  EXPECT_EQ(policy_answers("ledger_total", root), "a aaaa");
  EXPECT_EQ(action_title("ledger_total", {{"expression", "1+1"}}), "Calculate arithmetic: 1+1");
  EXPECT_TRUE(seeded("ledger_total"));

  tools::ToolRegistry registry = tools::ToolRegistry::with_builtin_tools();
  registry.register_tool(std::make_shared<NamedTool>("ledger_total"));
  const auto listed = registry.list();
  EXPECT_TRUE(std::ranges::any_of(listed, [](const auto& tool) {
    return tool.name == "ledger_total" && tool.source == models::ToolSource::Native;
  }));
}

// The seeded definitions written out whole, in order, as a short fingerprint: a description or
// schema that changes by one byte changes it.
TEST(BuiltinToolAnswers, TheSeededDefinitionsStayAsTheyAre) {
  json::Value catalog = json::Value::array();
  for (const auto& tool : storage::db::builtin_tool_catalog()) {
    catalog.push_back({{"name", tool.name},
                       {"description", tool.description},
                       {"schema", tool.input_schema},
                       {"enabled", tool.enabled}});
  }
  const std::string text = json::dump(catalog);
  std::uint64_t hash = 14695981039346656037ULL;
  for (const unsigned char c : text) {
    hash = (hash ^ c) * 1099511628211ULL;
  }
  EXPECT_EQ(text.size(), 5821U);
  EXPECT_EQ(hash, 17998788520464516441ULL);
}

}  // namespace
}  // namespace zept::runtime::execution

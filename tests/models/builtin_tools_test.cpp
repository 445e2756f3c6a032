// The table of built-in tools: every row holds every fact, a call's name finds its row, and the
// front end's copy of the cards and policies (frontend/src/lib/agent/builtinTools.ts) is this
// table, tool by tool and in order.

#include "models/builtin_tools.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "test_paths.hpp"

namespace zept::models::builtin_tools {
namespace {

// What the front end's table holds for a tool, in its words.
std::string front_end_line(const BuiltinTool& tool) {
  // Unset falls in with Confirm, so a row lacking a default still yields "confirm" here;
  // missing_facts is what reports the gap.
  const auto policy = [&] {
    switch (tool.by_default) {
      case ByDefault::Allow:
        return "allow";
      case ByDefault::Deny:
        return "deny";
      case ByDefault::Confirm:
      case ByDefault::Unset:
        break;
    }
    return "confirm";
  }();
  // The project switch wins over in_project: a row with Shell gives "shell" whatever in_project
  // holds. Only None or Unset lets the second switch decide, and "stored" is what remains.
  const auto in_project = [&] {
    switch (tool.project_switch) {
      case ProjectSwitch::Internet:
        return "web";
      case ProjectSwitch::Mcp:
        return "mcp";
      case ProjectSwitch::Shell:
        return "shell";
      case ProjectSwitch::None:
      case ProjectSwitch::Unset:
        break;
    }
    switch (tool.in_project) {
      case InProject::Files:
        return "files";
      case InProject::Always:
        return "always";
      case InProject::Stored:
      case InProject::Unset:
        break;
    }
    return "stored";
  }();
  return tool.name + " " + std::string(tool.card) + " " + policy + " " + in_project;
}

// The rows of the front end's table, one "name card policy inProject" per tool, in its order.
std::vector<std::string> front_end_table() {
  // Two parent steps lead from the fixtures directory to the root that holds frontend:
  // root/tests/fixtures becomes root/tests, then root. A trailing slash on the macro would use up
  // one of the steps.
  const auto path = std::filesystem::path(ZEPT_TEST_FIXTURES).parent_path().parent_path() /
                    "frontend" / "src" / "lib" / "agent" / "builtinTools.ts";
  std::ifstream in(path);
  // ASSERT_TRUE cannot be used in a function that returns a value, so reading goes on after a
  // failed open and the result is an empty table.
  EXPECT_TRUE(in) << path;
  const std::string text{std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
  // The layout must match exactly: two leading spaces, single quotes, single spaces and a closing
  // comma. A row wrapped over two lines or written with double quotes is skipped silently here and
  // then shows up as a difference in the table comparison.
  const std::regex row(R"(^  (\w+): \{ card: '(\w+)', policy: '(\w+)', inProject: '(\w+)' \},$)");
  std::vector<std::string> out;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);) {
    std::smatch m;
    if (std::regex_match(line, m, row))
      out.push_back(m[1].str() + " " + m[2].str() + " " + m[3].str() + " " + m[4].str());
  }
  return out;
}

// The facts a row leaves out; empty for a whole row.
std::vector<std::string> missing_facts(const BuiltinTool& tool) {
  std::vector<std::string> missing;
  // A dot counts as a missing name because rows are stored with underscores; dotted spellings are
  // only for lookup.
  if (tool.name.empty() || tool.name.find('.') != std::string::npos)
    missing.emplace_back("a name with \"_\"");
  if (tool.offer == Offer::Unset)
    missing.emplace_back("offer");
  if (tool.project_switch == ProjectSwitch::Unset)
    missing.emplace_back("project switch");
  if (tool.in_project == InProject::Unset)
    missing.emplace_back("in project");
  if (tool.by_default == ByDefault::Unset)
    missing.emplace_back("default decision");
  if (tool.step_title == StepTitle::Unset)
    missing.emplace_back("step title");
  if (tool.card.empty())
    missing.emplace_back("card");
  // A row that isn't seeded passes. Once seeded is present, it needs both a non-empty description
  // and a schema that is a JSON object.
  if (tool.seeded && (tool.seeded->description.empty() || !tool.seeded->input_schema.is_object()))
    missing.emplace_back("the seeded row's description and schema");
  return missing;
}

TEST(BuiltinTools, EveryRowHoldsEveryFactOnce) {
  std::set<std::string> names;
  std::size_t seeded = 0;
  for (const auto& tool : all()) {
    EXPECT_EQ(missing_facts(tool), std::vector<std::string>{}) << tool.name;
    // insert reports false in second for a name already in the set, so a duplicate row fails under
    // its own name.
    EXPECT_TRUE(names.insert(tool.name).second) << tool.name;
    seeded += tool.seeded ? 1 : 0;
  }
  EXPECT_EQ(missing_facts(mcp_tools()), std::vector<std::string>{});
  // Adding or removing a seeded tool means changing this count too.
  EXPECT_EQ(seeded, 15U);

  // A row without its facts is caught.
  BuiltinTool half = all().front();
  // Four facts are spoiled, and the expected list names them in the order missing_facts checks
  // them. Offer, in_project and the default decision keep the first row's values, so they are not
  // reported.
  half.name = "half.made";
  half.project_switch = ProjectSwitch::Unset;
  half.step_title = StepTitle::Unset;
  half.card = {};
  EXPECT_EQ(missing_facts(half), (std::vector<std::string>{"a name with \"_\"", "project switch",
                                                           "step title", "card"}));
}

TEST(BuiltinTools, ACallFindsItsRowWrittenEitherWay) {
  // Guards the dereference on the next line; a null result ends the test instead of crashing it.
  ASSERT_NE(find("web.search"), nullptr);
  EXPECT_EQ(find("web.search")->name, "web_search");
  EXPECT_EQ(find("accounting_sql_query")->name, "accounting_sql_query");
  // Compares addresses, not contents: both spellings of an MCP name must lead to the one shared
  // row, whatever tool follows the prefix.
  EXPECT_EQ(find("mcp.files.list"), &mcp_tools());
  EXPECT_EQ(find("mcp_notes_add"), &mcp_tools());
  // Names without a row give null, and so does Web_search, since lookup respects case.
  EXPECT_EQ(find("custom.tool"), nullptr);
  EXPECT_EQ(find("filesystem_delete"), nullptr);
  EXPECT_EQ(find("Web_search"), nullptr);
}

TEST(BuiltinTools, TheFrontEndsTableIsThisOne) {
  std::vector<std::string> expected;
  for (const auto& tool : all())
    expected.push_back(front_end_line(tool));
  // Vector equality covers length and order, so a row added, dropped, edited or moved on one side
  // alone fails. Change both tables together.
  EXPECT_EQ(front_end_table(), expected);
}

TEST(BuiltinTools, AnExtraRowJoinsForItsLifetime) {
  // Taking the size first keeps the test independent of how many tools the table holds.
  const auto before = all().size();
  {
    BuiltinTool row = all().front();
    row.name = "ledger_total";
    // The row is in the table only while this object lives. The inner braces end its life before
    // the last two checks, which confirm that the name and the size are back as they were.
    const ExtraToolForTest extra(std::move(row));
    ASSERT_NE(find("ledger.total"), nullptr);
    EXPECT_EQ(all().size(), before + 1);
  }
  EXPECT_EQ(find("ledger_total"), nullptr);
  EXPECT_EQ(all().size(), before);
}

}  // namespace
}  // namespace zept::models::builtin_tools

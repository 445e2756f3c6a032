/*
 * Checks how the policy engine turns a tool name and its arguments into "allow", "confirm" or
 * "deny", first from stored decisions alone and then for a project. Tables of calls and expected
 * texts drive the tests, and a loop runs each row through one or more engines. PolicyInProject
 * builds a real folder tree with links, because confinement depends on where a path leads on disk.
 * Its decide helper anchors the path arguments at the root before it evaluates them, and a
 * project's relative paths need that order. The last test checks the anchoring alone, by comparing
 * JSON text.
 */
#include "policy/engine.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "policy/path_arguments.hpp"
#include "support/temp_home.hpp"

namespace zept::policy {
namespace {

namespace fs = std::filesystem;
using models::PermissionLevel;
using models::PermissionRecord;

// Keeps the records in the order given, which matters when a tool appears twice: with "x" denied
// and then allowed, the table below expects "allow", so the later record wins. The level is the
// same in each record, so the tests vary the decision text alone.
std::vector<PermissionRecord> stored(
    std::initializer_list<std::pair<const char*, const char*>> decisions) {
  std::vector<PermissionRecord> out;
  for (const auto& [tool, decision] : decisions) {
    out.push_back({.tool_name = tool, .level = PermissionLevel::Read, .decision = decision});
  }
  return out;
}

json::Value args(const std::string& text) {
  return json::parse_text(text).value();
}

// A dotted name is looked up in its underscore form first and then as written: with "web.search"
// allowed and "web_search" denied, "web.search" gives deny. The reverse does not hold, so a stored
// "web.search" leaves "web_search" on its default, confirm. Stored text other than the exact
// lower-case words counts as confirm, and it still replaces the default: an empty decision turns
// pdf_read from allow into confirm.
TEST(PolicyWithoutProject, FollowsStoredDecisionsThenDefaults) {
  const struct {
    std::vector<PermissionRecord> permissions;
    const char* tool;
    const char* expected;
  } cases[] = {
      {{}, "shell_execute", "deny"},
      {{}, "filesystem_write", "confirm"},
      {{}, "web_search", "confirm"},
      {{}, "mcp.srv.tool", "confirm"},
      {{}, "no_such_tool", "confirm"},
      {{}, "filesystem_read", "allow"},
      {{}, "pdf_read", "allow"},
      {{}, "ask_user", "allow"},
      {{}, "system.time", "allow"},
      {stored({{"shell_execute", "allow"}}), "shell_execute", "allow"},
      {stored({{"shell_execute", "Allow"}}), "shell_execute", "confirm"},
      {stored({{"pdf_read", ""}}), "pdf_read", "confirm"},
      {stored({{"ask_user", "deny"}}), "ask_user", "deny"},
      {stored({{"web.search", "allow"}}), "web_search", "confirm"},
      {stored({{"web.search", "allow"}}), "web.search", "allow"},
      {stored({{"web.search", "allow"}, {"web_search", "deny"}}), "web.search", "deny"},
      {stored({{"system.time", "deny"}}), "system.time", "deny"},
      {stored({{"system.time", "deny"}, {"system_time", "allow"}}), "system.time", "allow"},
      {stored({{"x", "deny"}, {"x", "allow"}}), "x", "allow"},
  };
  for (const auto& c : cases) {
    const auto engine = PolicyEngine::from_permissions(c.permissions);
    // With an empty argument object there is no path to judge, so the full evaluation and the
    // lookup by name alone must agree on each row.
    EXPECT_EQ(to_text(engine.evaluate(c.tool, json::Value::object())), c.expected) << c.tool;
    EXPECT_EQ(to_text(engine.decision_for_tool(c.tool)), c.expected) << c.tool;
  }
}

// The spreadsheet reader is a file tool: its paths decide it in a project, as they decide
// filesystem_read.
TEST(PolicyAlwaysAllowed, NamesTheUtilityToolsInBothForms) {
  for (const char* name : {"ask_user", "ask.user", "system.info", "math.calculate",
                           "knowledge.search", "ask_question"}) {
    EXPECT_TRUE(is_always_allowed(name)) << name;
  }
  // The match is on the whole name and its case. "Ask_user" differs by a capital, and
  // "knowledge.search.x" and "system_time_x" only begin with a listed name, so a prefix test would
  // wrongly accept them.
  for (const char* name :
       {"filesystem_read", "excel.read", "Ask_user", "knowledge.search.x", "system_time_x"}) {
    EXPECT_FALSE(is_always_allowed(name)) << name;
  }
}

// Real folders under a home of its own: the project "proj", a sibling "proj2" whose name extends
// the root's, a folder outside, a link out of the root and a link to the home folder through
// which the root can also be named.
class PolicyInProject : public ::testing::Test {
 protected:
  void SetUp() override {
    // Made canonical so that paths built from it carry no links except those created below.
    // Otherwise a temporary folder that is itself reached through a link would blur what the cases
    // test.
    home = fs::canonical(m_home.path());
    root = home / "proj";
    fs::create_directories(root / "input");
    fs::create_directories(home / "proj2");
    fs::create_directories(home / "outside");
    fs::create_directories(home / ".zept");
    // The files stay empty, because the cases judge where a path leads and not what it holds.
    std::ofstream(home / ".zept/zept.db") << "";
    std::ofstream(root / "input/ledger.xlsx") << "";
    // These two links have names inside the root and targets outside it: "escape" leads to an
    // ordinary folder, which a project with disk access may reach, and "appdata" to the
    // application folder, which stays refused even then.
    fs::create_directory_symlink(home / "outside", root / "escape");
    fs::create_directory_symlink(home / ".zept", root / "appdata");
    fs::create_directory_symlink(home, home / "linked-home");
  }

  // An empty stored_root means the fixture's own root; a test passes other text to name the same
  // folder through a link. The shell, internet and MCP flags keep their defaults, so only access
  // to the disk varies here.
  PolicyEngine engine(bool os_filesystem = false, std::string stored_root = {},
                      std::vector<PermissionRecord> permissions = {}) const {
    models::ProjectRecord project;
    project.id = "p1";
    project.directory_path = stored_root.empty() ? root.string() : stored_root;
    project.allow_os_filesystem = os_filesystem;
    return PolicyEngine::for_project(project, permissions);
  }

  // The call as the run loop hands it to the policy: path arguments anchored at the root.
  std::string decide(const PolicyEngine& policy, const char* tool, std::string arguments) const {
    // Anchoring rewrites the value in place, so it must come before evaluate. "notes/new.md"
    // becomes a path below the root and is allowed, and "~/proj2/x" also lands below the root, in
    // a folder named "~", instead of reaching the sibling project.
    auto value = args(arguments);
    anchor_path_arguments(tool, value, root);
    return std::string(to_text(policy.evaluate(tool, value)));
  }

  // Owns the folder on disk for the length of one test; home and root are only paths into it,
  // filled in by SetUp.
  testing_support::TempHome m_home;
  fs::path home;
  fs::path root;
};

// For shell, web and MCP tools the stored decisions contradict the flags, so a row passes only if
// the flag wins: shell_execute is stored as "allow" and the closed project still denies it. "ab"
// belongs to no such family, so its stored "allow" counts in the closed engine, and without a
// record the open engine asks. The stored "deny" for ask_user has no effect in a project.
TEST_F(PolicyInProject, ProjectFlagsDecideTheirFamiliesWhateverIsStored) {
  const auto permissions = stored({{"shell_execute", "allow"},
                                   {"web_fetch", "allow"},
                                   {"ask_user", "deny"},
                                   {"ab", "allow"},
                                   {"mcp.srv.tool", "allow"}});
  models::ProjectRecord closed;
  closed.directory_path = root.string();
  // Copied before the flags are set, so both projects share the root and differ in the three flags
  // alone.
  models::ProjectRecord open = closed;
  open.allow_shell = open.allow_internet = open.allow_mcp = true;
  const auto closed_engine = PolicyEngine::for_project(closed, permissions);
  const auto open_engine = PolicyEngine::for_project(
      open, stored({{"shell_execute", "deny"}, {"web_search", "confirm"}, {"mcp_x", "deny"}}));

  const struct {
    const PolicyEngine* policy;
    const char* tool;
    const char* expected;
  } cases[] = {
      {&closed_engine, "shell_execute", "deny"},
      {&open_engine, "shell_execute", "allow"},
      {&closed_engine, "web_fetch", "deny"},
      {&closed_engine, "web.search", "deny"},
      {&open_engine, "web_fetch", "allow"},
      {&open_engine, "web.search", "allow"},
      {&closed_engine, "mcp.srv.tool", "deny"},
      {&open_engine, "mcp_x", "allow"},
      {&closed_engine, "ask_user", "allow"},
      {&closed_engine, "system.time", "allow"},
      {&closed_engine, "ab", "allow"},
      {&open_engine, "ab", "confirm"},
      {&closed_engine, "filesystem_write", "allow"},
      {&closed_engine, "pdf_generate", "allow"},
      {&closed_engine, "accounting_sql_query", "confirm"},
  };
  for (const auto& c : cases) {
    // The arguments are empty, so filesystem_write is allowed here because no path speaks against
    // it; paths are judged in the next test.
    EXPECT_EQ(to_text(c.policy->evaluate(c.tool, json::Value::object())), c.expected) << c.tool;
  }
}

// Each call has two expected answers, one from an engine held to the root and one from an engine
// with disk access. A ".." segment is refused by both: "../proj2/x" is denied even where the full
// name of a file in proj2 is allowed. So are a zero byte and the application folder, under
// whatever name it is reached. A value that is not text, such as the path 5, is not judged as a
// path.
TEST_F(PolicyInProject, FileToolsReachOnlyTheRootUnlessTheProjectAllowsTheDisk) {
  const auto confined = engine();
  const auto open = engine(true);
  const std::string h = home.string();
  const struct {
    const char* tool;
    std::string arguments;
    const char* confined;
    const char* open;
  } cases[] = {
      {"filesystem_write", R"({"path": ")" + root.string() + R"(/notes/new.md"})", "allow",
       "allow"},
      {"filesystem_write", R"({"path": "notes/new.md"})", "allow", "allow"},
      {"filesystem_write", R"({"path": ")" + h + R"(/proj2/new.md"})", "deny", "allow"},
      {"excel_read", R"({"path": ")" + h + R"(/outside/ledger.xlsx"})", "deny", "allow"},
      {"excel_read", R"({"path": "input/ledger.xlsx"})", "allow", "allow"},
      {"filesystem_read", R"({"path": "escape/secret.txt"})", "deny", "allow"},
      {"filesystem_read", R"({"path": ")" + root.string() + R"(/escape"})", "deny", "allow"},
      {"filesystem_read", R"({"path": "../proj2/x"})", "deny", "deny"},
      {"filesystem_read", R"({"path": ")" + root.string() + R"(/../x"})", "deny", "deny"},
      {"filesystem_glob", R"({"pattern": "*", "directory": "../.."})", "deny", "deny"},
      {"filesystem_glob", R"({"pattern": "*", "directory": "."})", "allow", "allow"},
      {"filesystem_glob", R"({"pattern": "*"})", "allow", "allow"},
      {"filesystem_read", R"({"path": "a\u0000b"})", "deny", "deny"},
      {"filesystem_read", R"({"path": "~/proj2/x"})", "allow", "allow"},
      {"filesystem_read", R"({"path": 5, "directory": "/etc"})", "allow", "allow"},
      {"filesystem_read", "{}", "allow", "allow"},
      {"pdf_read", R"({"path": "/etc/passwd"})", "deny", "allow"},
      // An argument the tool does not read is not its path, whatever its name.
      {"pdf_read", R"({"file_path": "/etc/passwd"})", "allow", "allow"},
      {"filesystem_glob", R"({"pattern": "*", "directory": "/etc", "path": "input"})", "deny",
       "allow"},
      {"filesystem_glob", R"({"pattern": "*", "directory": ")" + h + R"(/.zept", "path": "."})",
       "deny", "deny"},
      {"filesystem_glob", R"({"pattern": "*", "directory": null, "path": "/etc"})", "allow",
       "allow"},
      {"filesystem_read", R"({"path": ")" + h + R"(/.zept/zept.db"})", "deny", "deny"},
      {"filesystem_read", R"({"path": "appdata/zept.db"})", "deny", "deny"},
      {"filesystem.write", R"({"path": ")" + h + R"(/linked-home/.zept/new"})", "deny", "deny"},
      {"filesystem_read", R"({"path": ")" + h + R"(/linked-home/proj/input/ledger.xlsx"})", "allow",
       "allow"},
  };
  for (const auto& c : cases) {
    // The arguments are parsed anew for each engine, so the anchoring done for one cannot affect
    // the other.
    EXPECT_EQ(decide(confined, c.tool, c.arguments), c.confined) << c.tool << " " << c.arguments;
    EXPECT_EQ(decide(open, c.tool, c.arguments), c.open) << c.tool << " " << c.arguments;
  }
}

// Root and path are compared by where they lead, so either may be named through the link. The
// paths are absolute and go to evaluate without anchoring. "new.md" does not exist yet and must
// still be placed in its folder.
TEST_F(PolicyInProject, ARootNamedThroughALinkHoldsItsFiles) {
  const auto through_link = engine(false, (home / "linked-home/proj").string());
  EXPECT_EQ(to_text(through_link.evaluate("filesystem_read", args(R"({"path": ")" + root.string() +
                                                                  R"(/input/ledger.xlsx"})"))),
            "allow");
  EXPECT_EQ(to_text(through_link.evaluate(
                "filesystem_write",
                args(R"({"path": ")" + (home / "linked-home/proj/new.md").string() + R"("})"))),
            "allow");
  // "proj2" begins with the letters of "proj", so a comparison of plain text prefixes would let
  // this path through; the folder names must match as a whole.
  EXPECT_EQ(
      to_text(through_link.evaluate(
          "filesystem_write", args(R"({"path": ")" + (home / "proj2/new.md").string() + R"("})"))),
      "deny");
}

TEST_F(PolicyInProject, TheApplicationFolderIsOutOfReachWithoutAProjectToo) {
  // filesystem_write asks by default, so the stored "allow" is what lets the "~/.zeptx/a" row
  // reach "allow". It also shows that a stored "allow" does not open the application folder.
  const auto engine = PolicyEngine::from_permissions(stored({{"filesystem_write", "allow"}}));
  const std::string h = home.string();
  const struct {
    const char* tool;
    std::string arguments;
    const char* expected;
  } cases[] = {
      {"filesystem_read", R"({"path": "~/.zept/zept.db"})", "deny"},
      {"filesystem_write", R"({"path": ")" + h + R"(/linked-home/.zept/credentials.json"})",
       "deny"},
      {"pdf_read", R"({"path": ")" + root.string() + R"(/appdata/zept.db"})", "deny"},
      {"excel_read", R"({"path": "~/.zept"})", "deny"},
      {"filesystem_write", R"({"path": "~/.zeptx/a"})", "allow"},
      {"filesystem_read", R"({"path": "~/notes.txt"})", "allow"},
      {"shell_execute", R"({"command": "cat", "path": "~/.zept/zept.db"})", "deny"},
      {"math_calculate", R"({"path": "~/.zept/zept.db"})", "allow"},
  };
  for (const auto& c : cases) {
    // Nothing is anchored without a project, so "~" stands for the home folder here.
    // math_calculate reads no path, so the same text under "path" does not count against it.
    EXPECT_EQ(to_text(engine.evaluate(c.tool, args(c.arguments))), c.expected) << c.arguments;
  }
}

// Every confined path argument of the table, pointed outside the project or at the database,
// refuses the call, whichever other arguments point inside: the strictest path decides.
TEST_F(PolicyInProject, EveryPathArgumentOfEveryToolIsChecked) {
  const auto confined = engine();
  const auto open = engine(true);
  // These tools are stored as allowed so that a deny below can come only from the path, and so
  // that a harmless path can be expected to give a plain "allow".
  const auto no_project =
      PolicyEngine::from_permissions(stored({{"accounting_sql_query", "allow"},
                                             {"accounting_load_file", "allow"},
                                             {"accounting_reconcile_sheets", "allow"},
                                             {"filesystem_write", "allow"},
                                             {"pdf_generate", "allow"}}));
  const std::string database = (home / ".zept/zept.db").string();
  // Counts the confined entries the loop really reached, so that an empty or shortened table
  // cannot pass unnoticed.
  std::size_t checked = 0;
  for (const auto& entry : path_arguments()) {
    if (!entry.confined)
      continue;
    const std::string tool(entry.tool);
    // The tool's other path arguments name places inside the project.
    json::Value inside = json::Value::object();
    // The list includes the entry under test as well; its harmless value is overwritten in
    // pointed.
    for (const auto& other : path_arguments_of(tool)) {
      inside[std::string(other.key)] = (root / "input/ledger.xlsx").string();
    }
    // Works on a copy of inside, so exactly one argument differs from a call that passes, and a
    // refusal can be laid to that argument.
    auto pointed = [&](const std::string& place) {
      json::Value value = inside;
      value[std::string(entry.key)] = place;
      return json::dump(value);
    };
    const std::string label = tool + " " + std::string(entry.key);
    // The analytics tools still ask, as they do outside a project, when their paths pass.
    const std::string passed = tool.starts_with("accounting_") ? "confirm" : "allow";
    EXPECT_EQ(decide(confined, tool.c_str(), json::dump(inside)), passed) << label;
    EXPECT_EQ(decide(open, tool.c_str(), json::dump(inside)), passed) << label;
    // Three ways out of the root: an absolute path, a step up with "..", and a link inside the
    // project that leads outside.
    EXPECT_EQ(decide(confined, tool.c_str(), pointed("/etc/passwd")), "deny") << label;
    EXPECT_EQ(decide(confined, tool.c_str(), pointed("../proj2/a")), "deny") << label;
    EXPECT_EQ(decide(confined, tool.c_str(), pointed("escape/a")), "deny") << label;
    // Disk access lifts the limit to the root but not the question: an accounting tool still
    // answers "confirm" for this path, the others "allow".
    EXPECT_EQ(decide(open, tool.c_str(), pointed("/etc/passwd")), passed) << label;
    // In a project "~/.zept/zept.db" is a path below the root (a folder named "~"); the
    // database is reached by its full name or through a link.
    for (const std::string& place : {database, std::string("appdata/zept.db")}) {
      EXPECT_EQ(decide(confined, tool.c_str(), pointed(place)), "deny") << label << " " << place;
      EXPECT_EQ(decide(open, tool.c_str(), pointed(place)), "deny") << label << " " << place;
    }
    // The text goes in as written, without anchoring, so the "~" form names the real database
    // here.
    for (const std::string& place : {database, std::string("~/.zept/zept.db")}) {
      EXPECT_EQ(to_text(no_project.evaluate(tool, args(pointed(place)))), "deny")
          << label << " " << place;
    }
    EXPECT_EQ(to_text(no_project.evaluate(tool, args(pointed((root / "a").string())))), "allow")
        << label;
    ++checked;
  }
  // Adding or removing a confined argument in the table changes this number, and the test fails
  // until it is updated.
  EXPECT_EQ(checked, 10u);

  EXPECT_EQ(decide(confined, "accounting_sql_query", R"({"query": "SELECT 1"})"), "confirm");
  // A database left out lies in the project's workings/ folder.
  EXPECT_EQ(decide(confined, "accounting_sql_query", R"({"query": "SELECT 1", "db_path": 7})"),
            "confirm");
}

// Anchoring joins texts and resolves nothing: "../.." becomes "/p/../..", with the dots left for
// the policy to refuse, and "~" is an ordinary folder name. Absolute paths stay as they are. A
// file path that is missing or not text is left alone, but a glob's directory, a shell's cwd and
// an accounting db_path are filled in when absent. Tools without path arguments and values that
// are not objects come back unchanged.
TEST(AnchorPathArguments, JoinsRelativeTextsToTheRoot) {
  const struct {
    const char* tool;
    const char* arguments;
    // Compared as dumped text, so the keys stand in alphabetical order without spaces, whatever
    // order the input had: "content" comes before "path".
    const char* expected;
  } cases[] = {
      {"filesystem_read", R"({"path": "a.txt"})", R"({"path":"/p/a.txt"})"},
      {"filesystem.read", R"({"path": "~/a.txt"})", R"({"path":"/p/~/a.txt"})"},
      {"filesystem_read", R"({"path": "/abs/a.txt"})", R"({"path":"/abs/a.txt"})"},
      {"filesystem_read", R"({"path": 5})", R"({"path":5})"},
      {"pdf_generate", R"({"path": "output/r.pdf", "content": "x"})",
       R"({"content":"x","path":"/p/output/r.pdf"})"},
      {"excel_read", R"({"path": "in.xlsx"})", R"({"path":"/p/in.xlsx"})"},
      {"shell_execute", R"({"command": "ls", "directory": "sub"})",
       R"({"command":"ls","cwd":"/p","directory":"sub"})"},
      {"shell_execute", R"({"command": "ls", "cwd": "sub"})", R"({"command":"ls","cwd":"/p/sub"})"},
      {"shell_execute", R"({"command": "ls", "cwd": "/tmp"})", R"({"command":"ls","cwd":"/tmp"})"},
      // A folder the tool would not read as text would send it where the program runs.
      {"shell.execute", R"({"command": "ls", "cwd": null})", R"({"command":"ls","cwd":"/p"})"},
      {"filesystem_glob", R"({"pattern": "*"})", R"({"directory":"/p","pattern":"*"})"},
      {"filesystem_glob", R"({"directory": ""})", R"({"directory":"/p"})"},
      {"filesystem_glob", R"({"directory": "./"})", R"({"directory":"/p"})"},
      {"filesystem_glob", R"({"directory": "../.."})", R"({"directory":"/p/../.."})"},
      {"filesystem_glob", R"({"directory": null})", R"({"directory":"/p"})"},
      {"filesystem_glob", R"({"directory": "/etc", "path": "input"})",
       R"({"directory":"/etc","path":"input"})"},
      {"filesystem_write", R"({"path": "a.md", "directory": "b"})",
       R"({"directory":"b","path":"/p/a.md"})"},
      {"math_calculate", R"({"path": "a.txt"})", R"({"path":"a.txt"})"},
      {"accounting_load_file", R"({"file_path": "a.csv"})",
       R"({"db_path":"/p/workings/.analytics.db","file_path":"/p/a.csv"})"},
      {"accounting_load_file", R"({"file_path": 1, "db_path": "w/a.db"})",
       R"({"db_path":"/p/w/a.db","file_path":1})"},
      {"accounting_sql_query", R"({"query": "SELECT 1"})",
       R"({"db_path":"/p/workings/.analytics.db","query":"SELECT 1"})"},
      {"accounting.reconcile_sheets", R"({"db_path": "/abs/a.db"})", R"({"db_path":"/abs/a.db"})"},
      {"filesystem_read", "[1]", "[1]"},
  };
  for (const auto& c : cases) {
    auto value = args(c.arguments);
    anchor_path_arguments(c.tool, value, "/p");
    EXPECT_EQ(json::dump(value), c.expected) << c.tool << " " << c.arguments;
  }
}

}  // namespace
}  // namespace zept::policy

/*
 * Drives the built program from a shell, one new process for each call, and checks its exit code,
 * standard output and standard error. The fixture makes a temporary home folder with project
 * folders in it, and its first call creates the database that tests then change through the
 * sqlite3 program. State passes from one call to the next only through files in that home: the
 * database, the credentials and what the tools write. The tests read the exit code as the stage a
 * call reached: 0 for a finished call, 1 for an error, 2 for a denial by the policy and 3 for a
 * confirmation still wanted. A project has to be inserted before a call names it with --project.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "pdf/compiler/pdf_test_support.hpp"
#include "support/run_shell.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"
#include "tools/pdf/pdf_peers.hpp"

namespace zept::app {
namespace {

namespace fs = std::filesystem;
using testing_support::run_shell;

// `zept tool` and `zept call` as a script runs them, in a home folder of its own whose
// credentials live in the file store.
class ToolCommandLine : public ::testing::Test {
 protected:
  void SetUp() override {
    // Tests compare paths built from home, as text, with paths the program prints. A symbolic link
    // left in the temporary path could make the two differ, so it is resolved here.
    home = fs::canonical(m_home.path());
    fs::create_directories(home / "proj/input");
    // The name proj2 begins with the text of proj, so a check by plain string prefix would take
    // this folder for a part of the project.
    fs::create_directories(home / "proj2");
    // Opening once creates the database that the tests then fill with the sqlite3 program.
    ASSERT_EQ(call("get_runtime_status").rc, 0);
  }

  struct Outcome {
    std::string out;
    std::string err;  // the lines of standard error that are not log lines of level INFO
    // Stays -1, which no shell reports as an exit status, until run() has read the real one.
    int rc = -1;
  };

  // Starts the program in the home folder, so without a project relative paths begin there. The
  // arguments go into the shell line unquoted: callers quote their JSON themselves and may add
  // redirections. Standard error goes to a file that each call overwrites, and the appended echo
  // brings the exit code back on the captured output.
  Outcome run(const std::string& arguments) const {
    const std::string err_file = (home / "stderr.txt").string();
    const std::string output = run_shell(
        "cd '" + home.string() + "' && ZEPT_CREDENTIAL_STORE=file HOME='" + home.string() + "' " +
        ZEPT_BINARY + " " + arguments + " 2>'" + err_file + "'; echo \"rc=$?\"");
    Outcome outcome;
    // The search runs from the end because the answer itself might contain "rc=". For the output
    // "{}\nrc=3\n", out becomes "{}\n" and std::stoi reads 3, stopping at the newline.
    const auto marker = output.rfind("rc=");
    outcome.out = output.substr(0, marker);
    outcome.rc = std::stoi(output.substr(marker + 3));
    // The -a makes grep treat the file as text even if it holds binary bytes. Filtering in a
    // second command keeps the program's own exit code from being replaced by that of grep.
    outcome.err = run_shell("grep -a -v ' INFO ' '" + err_file + "'");
    return outcome;
  }
  Outcome tool(const std::string& arguments) const { return run("tool " + arguments); }
  Outcome call(const std::string& arguments) const { return run("call " + arguments); }

  // An ASSERT inside a helper leaves only the helper. The test goes on after a failed statement,
  // with the failure recorded.
  void sql(const std::string& statement) const {
    auto result = testing_support::run_sqlite3((home / ".zept/zept.db").string(), statement);
    ASSERT_EQ(result.status, 0) << result.output;
  }
  // The flags argument takes one column name, because a single value 1 is added for it:
  // "allow_shell" adds ", allow_shell" to the columns and ", 1" to the values. Projects made here
  // share the folder proj and differ only in id and flag.
  void add_project(const std::string& id, const std::string& flags = "") const {
    sql("INSERT INTO projects (id, name, directory_path, created_at, updated_at" +
        std::string(flags.empty() ? "" : ", ") + flags + ") VALUES ('" + id + "', 'P', '" +
        (home / "proj").string() + "', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00'" +
        (flags.empty() ? "" : ", 1") + ");");
  }
  // Drops the newlines at the end, then keeps what follows the last one left: "a\nb\n" gives "b".
  // With no newline, or with empty text, the search returns npos, and npos + 1 wraps to 0, so the
  // whole text is returned.
  static std::string last_line(const std::string& text) {
    const auto trimmed = text.substr(0, text.find_last_not_of('\n') + 1);
    return trimmed.substr(trimmed.rfind('\n') + 1);
  }
  // Calls whose exit code and last line of standard error are known.
  struct Case {
    std::string arguments;
    int rc;
    // Written without its newline, since last_line() strips it.
    std::string last;
  };
  // Compares only the last line of standard error, so warnings before it do no harm. A call that
  // ends with a code other than 0 must also leave standard output empty, so that a script never
  // mistakes part of an answer for a result.
  void expect_outcomes(const std::vector<Case>& cases) const {
    for (const auto& c : cases) {
      auto outcome = tool(c.arguments);
      EXPECT_EQ(outcome.rc, c.rc) << c.arguments << "\n" << outcome.err;
      EXPECT_EQ(last_line(outcome.err), c.last) << c.arguments;
      if (c.rc != 0) {
        EXPECT_EQ(outcome.out, "") << c.arguments;
      }
    }
  }

  testing_support::TempDir m_home;
  // The canonical form of the path of m_home.
  fs::path home;
};

TEST_F(ToolCommandLine, DecidesThenRunsTheCallWithoutAProject) {
  // The listing knows this tool as system_info, so the call also shows that a dotted name reaches
  // the tool with the underscore name.
  auto info = tool("system.info '{}'");
  EXPECT_EQ(info.rc, 0);
  EXPECT_EQ(info.err, "policy: allow\n");
  EXPECT_EQ(info.out, R"({"arch":"x86_64","family":"unix","gccVersion":"12+","isLocalFirst":true,)"
                      R"("os":"linux","zeptVersion":"0.3.3"})"
                      "\n");

  // The pairs with and without --yes show what the flag does: it turns the 3 of a "confirm" into
  // an attempt to run, but leaves the 2 of a "deny" as it is. An unknown tool is therefore
  // reported as not found only once the call is confirmed. An empty err skips the comparison of
  // the text.
  const struct {
    std::string arguments;
    int rc;
    std::string err;
  } cases[] = {
      {"no_such_tool '{}'", 3, "policy: confirm\n"},
      {"no_such_tool '{}' --yes", 1, "policy: confirm\nnot found: tool no_such_tool\n"},
      {"shell_execute '{\"command\": \"true\"}'", 2, "policy: deny\n"},
      {"shell_execute '{\"command\": \"true\"}' --yes", 2, "policy: deny\n"},
      {"filesystem_write '{\"path\": \"a.txt\", \"content\": \"x\"}'", 3, "policy: confirm\n"},
      {"filesystem_read '{\"path\": \"~/.zept/zept.db\"}'", 2, "policy: deny\n"},
      {"math_calculate '{\"expression\": \"1/(2-2)\"}'", 1,
       "policy: allow\nMath calculation error: Division by zero\n"},
      {"math_calculate '[1]'", 1, "the arguments must be one JSON object\n"},
      {"math_calculate '{'", 1, ""},
      {"math_calculate '{}' --project nope", 1, "not found: project nope\n"},
  };
  for (const auto& c : cases) {
    auto outcome = tool(c.arguments);
    EXPECT_EQ(outcome.rc, c.rc) << c.arguments;
    EXPECT_EQ(outcome.out, "") << c.arguments;
    if (!c.err.empty()) {
      // Warnings of the policy may come first; the decision and the error close the output.
      EXPECT_TRUE(outcome.err.ends_with(c.err)) << c.arguments << "\n" << outcome.err;
    }
  }
  // Here the message goes on with the parser's own words, so only its beginning is checked. It
  // stands first in the output, ahead of any policy line, so the arguments are parsed before a
  // decision is printed.
  EXPECT_TRUE(
      tool("math_calculate '{'").err.starts_with("the arguments must be one JSON object: "));

  // 15 * 4.5 is 67.5 and the root of 144 is 12, which makes 79.5. The answer carries it twice, as
  // text and as a number.
  auto math = tool(R"j(math_calculate '{"expression": "(15 * 4.5) + sqrt(144)"}')j");
  EXPECT_EQ(math.out,
            R"j({"expression":"(15 * 4.5) + sqrt(144)","formatted":"79.5","result":79.5})j"
            "\n");
}

TEST_F(ToolCommandLine, StoredDecisionsAreReadExactly) {
  ASSERT_EQ(
      call(
          R"(set_permission '{"toolName": "shell_execute", "level": "execute", "decision": "allow"}')")
          .rc,
      0);
  // The stored "allow" replaces the denial that a fresh home gives this tool, and no --yes is
  // needed.
  EXPECT_EQ(tool(R"(shell_execute '{"command": "true"}')").rc, 0);
  // The capital letter makes the value unknown. The call then falls back to asking, which is exit
  // code 3, and is not taken as allowed.
  sql("UPDATE permissions SET decision = 'Allow' WHERE tool_name = 'shell_execute';");
  EXPECT_EQ(tool(R"(shell_execute '{"command": "true"}')").rc, 3);

  // A row under the dotted name serves the dotted call only while the underscore name has none.
  sql("DELETE FROM permissions WHERE tool_name = 'system_time';"
      "INSERT INTO permissions (tool_name, level, decision) VALUES ('system.time', 'read', "
      "'deny');");
  // With the underscore row deleted, the "deny" under the dotted name decides, which gives 2.
  EXPECT_EQ(tool("system.time '{}'").rc, 2);
  // Both rows exist now and disagree. The exit code 0 shows that the underscore name wins.
  sql("INSERT INTO permissions (tool_name, level, decision) VALUES ('system_time', 'read', "
      "'allow');");
  EXPECT_EQ(tool("system.time '{}'").rc, 0);
}

TEST_F(ToolCommandLine, AProjectConfinesItsCalls) {
  add_project("closed");
  add_project("open", "allow_os_filesystem");
  add_project("shell", "allow_shell");
  // The stored permissions are opened first, so that a denial in the table below comes from the
  // project and not from the tool's own row. UPDATE changes only rows that are already there,
  // while the row for ask_user is inserted.
  sql("UPDATE permissions SET decision = 'allow' WHERE tool_name IN ('shell_execute', 'web_fetch');"
      "INSERT INTO permissions (tool_name, level, decision) VALUES ('ask_user', 'read', 'deny');");
  const std::string h = home.string();
  // A 1 with "No such file or directory" means that the policy let the path through and the tool
  // then missed the file, since a.txt is never created. The absolute path into proj2 separates the
  // two projects: 2 in "closed", 1 in "open". The flag of "open" has limits, though: a relative
  // path that climbs out with "..", a path with a NUL character and the program's own database are
  // still denied.
  expect_outcomes({
      {"shell_execute '{\"command\": \"true\"}' --project closed", 2, "policy: deny"},
      {"shell_execute '{\"command\": \"true\"}' --project shell", 0, "policy: allow"},
      {"web_fetch '{\"url\": \"http://127.0.0.1/\"}' --project closed", 2, "policy: deny"},
      {"mcp.srv.tool '{}' --project closed", 2, "policy: deny"},
      {"filesystem_read '{\"path\": \"input/a.txt\"}' --project closed", 1,
       "No such file or directory"},
      {"filesystem_read '{\"path\": \"" + h + "/proj2/a.txt\"}' --project closed", 2,
       "policy: deny"},
      {"filesystem_read '{\"path\": \"" + h + "/proj2/a.txt\"}' --project open", 1,
       "No such file or directory"},
      {"filesystem_read '{\"path\": \"../proj2/a.txt\"}' --project open", 2, "policy: deny"},
      {"filesystem_glob '{\"pattern\": \"*\", \"directory\": \"../..\"}' --project open", 2,
       "policy: deny"},
      {"filesystem_read '{\"path\": \"a\\u0000b\"}' --project open", 2, "policy: deny"},
      {"filesystem_read '{\"path\": \"" + h + "/.zept/zept.db\"}' --project open", 2,
       "policy: deny"},
  });
  // The exit code does not say why a call was denied. The reason stands in a log line that is not
  // of level INFO, so it is still in err.
  EXPECT_NE(
      tool("shell_execute '{\"command\": \"true\"}' --project closed")
          .err.find("Denying shell tool: project shell execution is disabled tool=shell_execute"),
      std::string::npos);

  // The option comes before the tool's name here, and the options mix a plain string with an
  // object. The "deny" stored for ask_user above does not stop the question. No user is there to
  // answer, so the call succeeds with the status "unanswered" and no labels.
  auto question = tool(
      R"(--project closed ask_user '{"question":"Which format?","options":["CSV",{"label":"XLSX","is_recommended":true}]}')");
  EXPECT_EQ(question.rc, 0) << question.err;
  const auto answer = json::parse_text(question.out).value();
  EXPECT_EQ(answer["status"], "unanswered");
  EXPECT_EQ(answer["selected_labels"], json::Value::array());
  EXPECT_EQ(answer["question"], "Which format?");
}

// A call that offers the policy one path and the tool another: the tool's own path is the one
// judged, for the file tools and the analytics tools alike.
TEST_F(ToolCommandLine, ThePolicyJudgesThePathsTheToolUses) {
  add_project("closed");
  const std::string h = home.string();
  // The glob tool works on "directory", so the harmless "path" beside it must not win the
  // decision. Most calls carry --yes, which proves that the 2 is a real denial and not a missing
  // confirmation. For the reconcile call, "../x.db" seen from proj would be x.db in the home
  // folder, outside the project.
  expect_outcomes({
      {R"(filesystem_glob '{"pattern":"*","directory":"/etc","path":"input"}' --project closed)", 2,
       "policy: deny"},
      {R"(filesystem_glob '{"pattern":"*","directory":")" + h +
           R"(/.zept","path":"input"}' --project closed)",
       2, "policy: deny"},
      {R"(filesystem_glob '{"pattern":"*","directory":"~/.zept"}')", 2, "policy: deny"},
      {R"(accounting_sql_query '{"query":"SELECT name FROM sqlite_master","db_path":")" + h +
           R"(/.zept/zept.db"}' --project closed --yes)",
       2, "policy: deny"},
      // In a project a leading "~" is a folder of the project, as for every file tool.
      {R"(accounting_sql_query '{"query":"SELECT name FROM sqlite_master","db_path":"~/.zept/zept.db"}' --project closed --yes)",
       1,
       "not found: Analytical database does not exist at " + h +
           "/proj/~/.zept/zept.db. Load data files first using accounting_load_file."},
      {R"(accounting_sql_query '{"query":"SELECT name FROM sqlite_master","db_path":"~/.zept/zept.db"}' --yes)",
       2, "policy: deny"},
      {R"(accounting_sql_query '{"query":"SELECT 1","db_path":")" + h +
           R"(/elsewhere/a.db"}' --project closed --yes)",
       2, "policy: deny"},
      {R"(accounting_load_file '{"file_path":"/etc/hostname"}' --project closed --yes)", 2,
       "policy: deny"},
      {R"(accounting_load_file '{"file_path":"~/.zept/zept.db"}' --yes)", 2, "policy: deny"},
      {R"(accounting_reconcile_sheets '{"table_a":"a","table_b":"b","key_a":"k","key_b":"k","value_a":"v","value_b":"v","db_path":"../x.db"}' --project closed --yes)",
       2, "policy: deny"},
  });
  // A denied call must leave no trace: neither the folder nor the database it named may have been
  // created before the decision.
  EXPECT_FALSE(fs::exists(home / "elsewhere"));
  EXPECT_FALSE(fs::exists(home / "x.db"));

  // The glob lists the project, not the folder of its decoy argument.
  const auto listed =
      tool(R"(filesystem_glob '{"pattern":"*","directory":null,"path":"/etc"}' --project closed)");
  // A null "directory" counts as left out, so the listing falls back to the project folder. The
  // "/etc" under "path" has no effect on it.
  ASSERT_EQ(listed.rc, 0) << listed.err;
  EXPECT_EQ(json::parse_text(listed.out).value()["directory"], (home / "proj").string());
}

// Relative analytics paths lie in the project, wherever the program was started.
TEST_F(ToolCommandLine, AnalyticsPathsResolveInTheProject) {
  add_project("closed");
  // The stream is a temporary that closes at the end of the statement, so the rows are on disk
  // before the program starts.
  std::ofstream(home / "proj/input/in.csv") << "name,amount\nrent,1200\nfood,300.5\n";
  const auto loaded =
      tool(R"(accounting_load_file '{"file_path":"input/in.csv"}' --project closed --yes)");
  ASSERT_EQ(loaded.rc, 0) << loaded.err;
  // With no db_path given, the tool picks this place inside the project and creates the folder
  // workings itself.
  const auto database = home / "proj/workings/.analytics.db";
  EXPECT_EQ(json::parse_text(loaded.out).value()["dbPath"], database.string());
  EXPECT_TRUE(fs::exists(database));
  // The program was started in the home folder, so a path resolved against the working directory
  // would have ended up here.
  EXPECT_FALSE(fs::exists(home / "workings"));
  // The table takes its name from the file in.csv. It needs the quotes because IN is a keyword of
  // SQL. The sum is 1200 + 300.5 = 1500.5.
  EXPECT_EQ(
      testing_support::run_sqlite3(database.string(), "SELECT sum(amount) FROM \"in\";").output,
      "1500.5\n");

  // The order shows that the amounts are stored as numbers: 300.5 comes before 1200, while as text
  // "1200" would sort before "300.5" and put rent first.
  const auto queried = tool(
      R"(accounting_sql_query '{"query":"SELECT name FROM \"in\" ORDER BY amount"}' --project closed --yes)");
  ASSERT_EQ(queried.rc, 0) << queried.err;
  EXPECT_EQ(json::parse_text(queried.out).value()["rows"],
            json::parse_text(R"([{"name":"food"},{"name":"rent"}])").value());

  // A query does not create a missing database. The error names the full path, which shows that
  // db_path was resolved in the project too.
  const auto other = tool(
      R"(accounting_sql_query '{"query":"SELECT 1","db_path":"workings/other.db"}' --project closed --yes)");
  EXPECT_EQ(other.rc, 1);
  EXPECT_TRUE(other.err.ends_with("Analytical database does not exist at " +
                                  (home / "proj/workings/other.db").string() +
                                  ". Load data files first using accounting_load_file.\n"))
      << other.err;
}

TEST_F(ToolCommandLine, TheSetupRegistersTheWebToolsOfAStoredSearchKey) {
  // Each use starts a new process, so the list reflects the credentials found at that start.
  // Joining the names in the order received lets one comparison catch a missing tool, an extra one
  // or a changed order.
  auto names = [&] {
    std::string out;
    const auto listed = json::parse_text(call("list_tools").out).value();
    for (const auto& info : listed) {
      out += info["name"].get<std::string>() + " ";
    }
    return out;
  };
  const std::string builtins =
      "accounting_load_file accounting_reconcile_sheets accounting_sql_query ask_user excel_read "
      "filesystem_glob filesystem_read filesystem_write knowledge_search knowledge_store "
      "math_calculate pdf_generate pdf_read shell_execute system_info system_time ";
  EXPECT_EQ(names(), builtins);
  // The listing writes each entry's fields in their declared order.
  EXPECT_NE(
      call("list_tools")
          .out.find(
              R"({"name":"math_calculate","description":"Evaluate a mathematical or arithmetic )"
              R"(expression deterministically (supports +, -, *, /, %, ^, sqrt, abs, ceil, floor, )"
              R"(round, sin, cos, tan, log, exp, pi, e).","inputSchema":{"properties":{"expression":)"
              R"({"description":"The mathematical expression to evaluate (e.g. '(15 * 4.5) + )"
              R"j(sqrt(144)' or '2^10')","type":"string"}},"required":["expression"],"type":"object"},)j"
              R"("source":"native","enabled":true})"),
      std::string::npos);

  // The place where the file store, chosen by ZEPT_CREDENTIAL_STORE in run(), keeps the keys of
  // this home.
  const auto credentials = home / ".zept/credentials.json";
  // A blank Tavily key counts as none, so the Brave key is found next.
  std::ofstream(credentials) << R"({"provider:tavily": "  ", "provider:brave": "brave-key"})";
  // A new file gets its mode from the umask, so it is narrowed to its owner (0600) before the
  // program reads it.
  fs::permissions(credentials, fs::perms::owner_read | fs::perms::owner_write);
  // One usable search key brings in two tools, web_fetch as well as web_search.
  EXPECT_EQ(names(),
            "accounting_load_file accounting_reconcile_sheets accounting_sql_query ask_user "
            "excel_read filesystem_glob filesystem_read filesystem_write "
            "knowledge_search knowledge_store math_calculate pdf_generate pdf_read "
            "shell_execute system_info system_time web_fetch web_search ");
  // The 16 tools from before and the two web tools.
  EXPECT_NE(call("get_runtime_status").out.find(R"("toolsRegistered":18)"), std::string::npos);
  // The key's value must not turn up in the warnings and errors that err keeps.
  EXPECT_EQ(call("list_tools").err.find("brave-key"), std::string::npos);
}

// pdf_generate as a run makes the call: confirmed by the user, and reading the document's
// pictures only where the call's policy lets a file tool read.
TEST_F(ToolCommandLine, GeneratesPdfsUnderThePolicyOfTheCall) {
  const fs::path out = home / "proj/output/sub/r.pdf";
  // Inside the raw string "\n" is two characters, an escape that the program's JSON parser turns
  // into a newline. The heading and the paragraph are thus separated by a blank line.
  const std::string arguments =
      R"(pdf_generate '{"path": ")" + out.string() +
      R"(", "title": "Quarterly report", "content": "# Heading\n\nHello"}')";
  const auto asked = tool(arguments);
  EXPECT_EQ(asked.rc, 3);
  EXPECT_EQ(asked.err, "policy: confirm\n");
  // The folder output/sub does not exist beforehand and must not appear while the call is
  // unconfirmed. The confirmed call below creates it.
  EXPECT_FALSE(fs::exists(out.parent_path()));

  const auto made = tool(arguments + " --yes");
  ASSERT_EQ(made.rc, 0) << made.err;
  EXPECT_EQ(made.out, R"({"path":")" + out.string() +
                          R"(","success":true,"totalPages":1})"
                          "\n");
  EXPECT_TRUE(tools::pdf::test_support::qpdf_clean(out));
  EXPECT_EQ(tools::pdf::test_support::pdf_info_field(out, "Title"), "Quarterly report");

  // The path would reduce to b.pdf in the home folder, but the ".." alone gets it refused. The
  // refusal comes after "policy: confirm", so it is the tool's and not the policy's.
  EXPECT_EQ(tool(R"(pdf_generate '{"path": "a/../b.pdf", "content": "x"}' --yes)").err,
            "policy: confirm\npermission denied: path traversal rejected\n");
  // The program's own folder stays denied for writing even when the user confirms.
  EXPECT_TRUE(tool(R"(pdf_generate '{"path": "~/.zept/r.pdf", "content": "x"}' --yes)")
                  .err.ends_with("policy: deny\n"));
  EXPECT_EQ(tool(R"(pdf_generate '{"content": "x"}' --yes)").err,
            "policy: confirm\nvalidation error: path is required\n");

  // One picture inside the project folder, one beside it.
  const auto png = zept::pdf::compiler::test_support::png_bytes(30, 20);
  std::ofstream(home / "proj/input/in.png", std::ios::binary) << png;
  std::ofstream(home / "outside.png", std::ios::binary) << png;
  add_project("closed");
  sql("INSERT INTO projects (id, name, directory_path, created_at, updated_at, "
      "allow_os_filesystem) VALUES ('open', 'P', '" +
      (home / "proj").string() +
      "', '2026-01-01T00:00:00+00:00', '2026-01-01T00:00:00+00:00', 1);");
  // The doubled backslashes leave the characters \n in the JSON text, where they are an escape. A
  // real newline inside a JSON string would be invalid.
  const std::string pictures = "![in](" + (home / "proj/input/in.png").string() + ")\\n\\n![out](" +
                               (home / "outside.png").string() + ")";
  // In "closed" the picture outside the project is left out and the call still succeeds, so one
  // image is expected; "open" may read both. The two rounds write the same file, so the count
  // after the second also shows that it was replaced.
  for (const auto& [project, images] : {std::pair{"closed", 1u}, std::pair{"open", 2u}}) {
    const auto call = tool(R"(pdf_generate '{"path": "output/p.pdf", "content": ")" + pictures +
                           R"("}' --yes --project )" + project);
    ASSERT_EQ(call.rc, 0) << project << ": " << call.err;
    EXPECT_EQ(tools::pdf::test_support::pdf_images(home / "proj/output/p.pdf").size(), images)
        << project;
  }
}

// The Markdown source that pdf_generate reads beside its target passes the policy like every path
// a tool reads: a link to the stored credentials or out of the project is refused, with a project
// or without; given content leaves the source unread, and a source inside the project renders.
TEST_F(ToolCommandLine, APdfsMarkdownSourceIsJudgedLikeAnyPathItReads) {
  add_project("closed");
  const auto credentials = home / ".zept/credentials.json";
  std::ofstream(credentials) << R"({"provider:openai": "sk-stored-key"})";
  fs::create_directories(home / "proj/output");
  // Both links lie inside the project and only their targets lie outside, so a check of the link's
  // own path would let them pass. The source belongs to the target with the same stem: r.pdf is
  // made from r.md.
  fs::create_symlink(credentials, home / "proj/output/r.md");
  fs::create_symlink("/etc/passwd", home / "proj/output/p.md");
  std::ofstream(home / "proj/output/ok.md") << "# Fine\n\nInside the project";
  const std::string out = (home / "proj/output").string();
  // The content " " in the second call counts as none, so the linked source would be read and the
  // call is denied. The third call shows the same without a project.
  expect_outcomes({
      {R"(pdf_generate '{"path": "output/r.pdf"}' --project closed --yes)", 2, "policy: deny"},
      {R"(pdf_generate '{"path": "output/p.pdf", "content": " "}' --project closed --yes)", 2,
       "policy: deny"},
      {R"(pdf_generate '{"path": ")" + out + R"(/r.pdf"}' --yes)", 2, "policy: deny"},
  });
  EXPECT_FALSE(fs::exists(home / "proj/output/r.pdf"));
  EXPECT_FALSE(fs::exists(home / "proj/output/p.pdf"));

  // The same target as the denied call, with the link still in place, now succeeds because its
  // content is given. Neither this call nor the next has --yes: a target inside the project needs
  // no confirmation.
  const auto given =
      tool(R"(pdf_generate '{"path": "output/r.pdf", "content": "# Given"}' --project closed)");
  EXPECT_EQ(given.rc, 0) << given.err;
  const auto rendered = tool(R"(pdf_generate '{"path": "output/ok.pdf"}' --project closed)");
  ASSERT_EQ(rendered.rc, 0) << rendered.err;
  // Reading the PDF back proves that the text of ok.md reached it, which the exit code alone would
  // not.
  const auto read = tool(R"(pdf_read '{"path": "output/ok.pdf"}' --project closed)");
  ASSERT_EQ(read.rc, 0) << read.err;
  EXPECT_NE(read.out.find("Inside the project"), std::string::npos) << read.out;
}

// Arguments larger than one command-line argument may hold come on standard input with "-".
TEST_F(ToolCommandLine, ReadsTheArgumentsFromStandardInput) {
  std::string content;
  // Each paragraph has about 1,909 characters: a 12 to 14 character start, 70 times 27, and 6 at
  // the end. The loop therefore stops after 210 paragraphs, slightly past the target.
  for (int n = 0; content.size() < 400'000; ++n) {
    std::string paragraph = "Paragraph " + std::to_string(n) + " ";
    for (int words = 0; words < 70; ++words)
      paragraph += "lorem ipsum dolor sit amet ";
    content += paragraph + "end.\n\n";
  }
  // Cuts the overshoot, so the content is exactly 400,000 bytes. Linux commonly limits a single
  // argument to 128 KiB, about a third of that.
  content.resize(400'000);
  const fs::path out = home / "big.pdf";
  const json::Value arguments{{"path", out.string()}, {"content", content}};
  std::ofstream(home / "arguments.json") << json::dump(arguments);
  // The redirection is part of the arguments, which works because run() puts them into the shell
  // line as they are.
  const auto made = tool("pdf_generate - --yes <'" + (home / "arguments.json").string() + "'");
  ASSERT_EQ(made.rc, 0) << made.err;
  EXPECT_TRUE(tools::pdf::test_support::qpdf_clean(out));
  // The document fills the pages a PDF may have, in the order of its paragraphs.
  EXPECT_EQ(tools::pdf::test_support::pdf_info_field(out, "Pages"), "200");
  EXPECT_EQ(run_shell("pdftotext '" + out.string() + "' - | grep -o 'Paragraph [0-9]*' | head -3"),
            "Paragraph 0\nParagraph 1\nParagraph 2\n");

  std::ofstream(home / "small.json") << R"({"expression": "2^10"})";
  // The same "-" serves a small input. The formatted text drops the fraction, while the number
  // stays a floating-point value, 1024.0.
  EXPECT_EQ(tool("math_calculate - <'" + (home / "small.json").string() + "'").out,
            R"({"expression":"2^10","formatted":"1024","result":1024.0})"
            "\n");
  std::ofstream(home / "list.json") << "[1]";
  const auto bad = tool("math_calculate - <'" + (home / "list.json").string() + "'");
  EXPECT_EQ(bad.rc, 1);
  // The exact match shows that no policy line is printed: input that is not an object is refused
  // before the decision, as on the command line.
  EXPECT_EQ(bad.err, "the arguments must be one JSON object\n");
}

// An answer that cannot be written is a failure, not an answer given.
TEST_F(ToolCommandLine, AnAnswerThatCannotBeWrittenFailsTheCall) {
  // /dev/full can be opened, but each write to it fails as on a full disk. The redirection covers
  // only the program, so the exit code echoed by run() still arrives.
  for (const auto& full : {call("get_runtime_status >/dev/full"),
                           tool("math_calculate '{\"expression\": \"2^10\"}' >/dev/full")}) {
    EXPECT_EQ(full.rc, 1);
    EXPECT_EQ(last_line(full.err), "cannot write the answer to standard output");
  }
  // The same command with a working output, as the counterpart: a complete JSON answer closed by a
  // newline.
  const auto written = call("get_runtime_status");
  EXPECT_EQ(written.rc, 0);
  EXPECT_EQ(written.out.back(), '\n');
  EXPECT_TRUE(json::parse_text(written.out).has_value()) << written.out;
}

}  // namespace
}  // namespace zept::app

/*
 * Checks the token figures that get_context_breakdown reports for a possible run. The fixture
 * writes agents, profiles, projects and conversations straight into the application's database,
 * then asks through the command interface, as a caller would. Most expected figures are not
 * constants: a test rebuilds the text a section should hold, from stored rows, runtime functions
 * or the answer of another command, and puts it through the same estimator. A change in the
 * wording of a section must therefore be made in the matching rebuild here, while a few fixed
 * tables pin the estimator and the context windows themselves.
 */
#include "commands/runs.hpp"

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <filesystem>

#include "app/setup.hpp"
#include "runtime/context_budget.hpp"
#include "runtime/prompt_sections.hpp"
#include "runtime/workspace_manifest.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/models.hpp"
#include "storage/db/projects.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/storage_records.hpp"
#include "support/temp_home.hpp"

namespace zept::commands::runs {
namespace {

namespace fs = std::filesystem;
using runtime::estimate_text_tokens;
using testing_support::invoke_command;
using testing_support::ok_of;

// Each test gets a fresh home and state, so the rows one test adds are not seen by another. The
// add helpers use ASSERT, which leaves only the helper: the test goes on after a failed insert,
// already marked as failed.
class ContextBreakdownTest : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
  }
  storage::db::Database& db() { return *m_state->db; }

  // Without arguments it sends an empty object. An answer that is not JSON fails the test and
  // yields null.
  json::Value call(json::Value arguments = json::Value::object()) {
    const auto answer = ok_of(invoke_command(m_state.get(), "get_context_breakdown", arguments));
    auto parsed = json::parse_text(answer);
    EXPECT_TRUE(parsed) << answer;
    return parsed ? *parsed : json::Value();
  }
  std::uint64_t figure(json::Value arguments, const char* key) {
    return call(std::move(arguments))[key].get<std::uint64_t>();
  }

  // The id serves as the display name too. The model is kept apart from it, because the breakdown
  // reports the model and not the profile when the profile exists.
  void add_profile(const std::string& id, const std::string& model) {
    models::ModelProfile profile{id, id, std::nullopt, "openai", model, std::nullopt, std::nullopt};
    ASSERT_TRUE(storage::db::models::upsert_model_profile(db(), profile));
  }
  void add_agent(const std::string& id, const std::string& name, const std::string& instructions,
                 std::vector<std::string> skills = {}) {
    models::AgentRecord agent;
    agent.id = id;
    agent.name = name;
    agent.version = "1";
    agent.system_instructions = instructions;
    agent.skills = std::move(skills);
    agent.created_at = agent.updated_at = testing_support::at(0);
    auto stored = storage::db::agents::upsert_agent(db(), agent);
    ASSERT_TRUE(stored) << stored.error().display();
  }
  // Leaving out the agent or the project is what makes the command fall back, first to the
  // project's agent and then to the first agent in the list.
  void add_conversation(const std::string& id, std::optional<std::string> agent,
                        std::optional<std::string> project) {
    auto conversation = testing_support::make_conversation(id, std::move(project));
    conversation.agent_id = std::move(agent);
    ASSERT_TRUE(storage::db::conversations::upsert_conversation(db(), conversation));
  }
  void add_project(const std::string& id, const std::string& directory,
                   std::optional<std::string> agent) {
    auto project = testing_support::make_project(id, id);
    project.directory_path = directory;
    project.agent_id = std::move(agent);
    auto stored = storage::db::projects::insert_project(db(), project);
    ASSERT_TRUE(stored) << stored.error().display();
  }
  // Rebuilds the skills section. The order is that of the stored list, not of the ids passed in,
  // and ids without a stored skill drop out. No match leaves an empty text, which counts 0.
  std::uint64_t skills_of(const std::vector<std::string>& ids) {
    std::string text;
    const auto skills = storage::db::agents::list_skills(db()).value();
    for (const auto& skill : skills) {
      if (std::find(ids.begin(), ids.end(), skill.id) == ids.end())
        continue;
      if (!text.empty())
        text += "\n\n";
      text += "### Skill: " + skill.name + "\n" + skill.instructions;
    }
    return estimate_text_tokens(text);
  }

  // Constructed before the state and destroyed after it, so the home is there for as long as the
  // state is.
  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
};

// Only the definition of this tool matters here. The quotes in its description need escaping in
// JSON, so the counted text must be the serialized one.
class ProbeTool : public tools::Tool {
 public:
  std::string name() const override { return "system_probe"; }
  std::string description() const override { return "Reports \"probe\" facts"; }
  json::Value parameters() const override { return {{"type", "object"}}; }
  Result<json::Value> execute(json::Value, const tools::ToolContext&) const override {
    return json::Value();
  }
};

TEST_F(ContextBreakdownTest, WithoutArgumentsUsesTheLastResortProfileAndTheFirstAgent) {
  // The live registry is what a run offers; with a tool in it, list_tools lists it too.
  m_state->with_tools(
      [](tools::ToolRegistry& registry) { registry.register_tool(std::make_shared<ProbeTool>()); });
  // Asked twice on purpose: the parsed value serves the figures, the raw text shows the order of
  // the fields, which comparing parsed fields would not.
  const auto result = call();
  const auto text = ok_of(invoke_command(m_state.get(), "get_context_breakdown"));
  EXPECT_TRUE(
      text.starts_with("{\"modelId\":\"gpt-4o-mini\",\"contextWindow\":128000,"
                       "\"systemTokens\":"))
      << text;
  EXPECT_NE(text.find(",\"memoryTokens\":0,\"totalTokens\":"), std::string::npos);
  EXPECT_NE(text.find(",\"utilizationPercent\":"), std::string::npos);
  EXPECT_TRUE(result["utilizationPercent"].is_number_float());

  const auto agents = *storage::db::agents::list_agents(db());
  ASSERT_EQ(agents.front().name, "Accounting Assistant");
  // The planning block follows the agent's own instructions after a blank line, and the two are
  // estimated as one text.
  EXPECT_EQ(result["instructionsTokens"],
            estimate_text_tokens(agents.front().system_instructions + "\n\n" +
                                 std::string(runtime::k_planning_block)));
  EXPECT_EQ(result["skillsTokens"], skills_of(agents.front().skills));
  for (const char* zero :
       {"workspaceTokens", "inputTokens", "fileContextTokens", "historyTokens", "memoryTokens"}) {
    EXPECT_EQ(result[zero], 0u) << zero;
  }
  // The section is a heading line followed by exactly what list_tools prints, so both must
  // serialize the registry in the same way.
  const auto tools = ok_of(invoke_command(m_state.get(), "list_tools"));
  EXPECT_EQ(result["toolsTokens"], estimate_text_tokens("## Available Tool Definitions\n" + tools));
  // The system figure is the sum of four separately rounded estimates, not an estimate of the
  // joined text.
  EXPECT_EQ(result["systemTokens"].get<std::uint64_t>(),
            result["instructionsTokens"].get<std::uint64_t>() +
                result["skillsTokens"].get<std::uint64_t>() +
                result["toolsTokens"].get<std::uint64_t>() +
                result["workspaceTokens"].get<std::uint64_t>());
  // Input, files, history and memories are all zero here, so nothing is added to the system part.
  EXPECT_EQ(result["totalTokens"], result["systemTokens"]);
}

TEST_F(ContextBreakdownTest, LooksTheWindowUpByTheStoredModelId) {
  // The lookup ignores case, while modelId keeps the stored spelling. Ids that match no known
  // family get 128,000: claude-3-7-sonnet does, although the two claude-3-5 ids get 200,000.
  const struct {
    std::string model;
    std::uint64_t window;
  } cases[] = {{"Gemini-1.5-Pro-002", 2000000},
               {"GEMINI-1.5-FLASH-8B", 1000000},
               {"gemini-2.0-flash", 1000000},
               {"claude-3-5-haiku-latest", 200000},
               {"Claude-3-5-Sonnet-20241022", 200000},
               {"claude-3-7-sonnet", 128000},
               {"o1-mini", 128000}};
  for (const auto& c : cases) {
    add_profile("p-" + c.model, c.model);
    const auto result = call({{"modelProfileId", "p-" + c.model}});
    EXPECT_EQ(result["modelId"], c.model);
    EXPECT_EQ(result["contextWindow"], c.window) << c.model;
  }
  // An unknown profile is no error: its id is reported as the model, with the default window.
  const auto missing = call({{"modelProfileId", "no-such-profile"}});
  EXPECT_EQ(missing["modelId"], "no-such-profile");
  EXPECT_EQ(missing["contextWindow"], 128000u);
}

TEST_F(ContextBreakdownTest, EstimatesTheInput) {
  // The separator matters, not just the length. The strings of three letters and two separators
  // have five characters each, yet count 2 with U+00A0, U+0085 or U+3000 and 1 with U+200B or
  // 0x1C. The last literal is split because b and c are hexadecimal digits and would otherwise be
  // read into the escape. Empty and null input count 0, but a single blank counts 1.
  const struct {
    json::Value input;
    std::uint64_t tokens;
  } cases[] = {{"hello world", 3},
               {"abc", 1},
               {" ", 1},
               {"          ", 2},
               {"đợi đợi đợi", 3},
               {"x\u00a0y\u00a0z", 2},
               {"a\u0085b\u0085c", 2},
               {"a\u3000b\u3000c", 2},
               {"a\u200bb\u200bc", 1},
               {"a\x1c"
                "b\x1c"
                "c",
                1},
               {"", 0},
               {nullptr, 0}};
  for (const auto& c : cases) {
    EXPECT_EQ(figure({{"input", c.input}}, "inputTokens"), c.tokens) << json::dump(c.input);
  }
}

TEST_F(ContextBreakdownTest, ReadsTheAgentSkillsAndHistoryOfAConversation) {
  add_agent("a-empty", "zz empty", "");
  add_agent("a-abc", "zz abc", "abc");
  // The unknown skill must be skipped without an error, and the two real ones are listed against
  // the order expected below.
  add_agent("a-abcdefgh", "zz abcdefgh", "abcdefgh",
            {"json-inspect", "no-such-skill", "document-summary"});
  add_conversation("c-empty", "a-empty", std::nullopt);
  add_conversation("c-abc", "a-abc", std::nullopt);
  add_conversation("c-abcdefgh", "a-abcdefgh", std::nullopt);
  // With empty instructions this is the base cost of the section. Its range is loose so the
  // planning text can be edited; the next checks compare against it: three characters add 1 and
  // eight add 2.
  const auto e = figure({{"conversationId", "c-empty"}}, "instructionsTokens");
  EXPECT_GE(e, 1400u);
  EXPECT_LE(e, 3264u);
  EXPECT_EQ(figure({{"conversationId", "c-abc"}}, "instructionsTokens"), e + 1);
  EXPECT_EQ(figure({{"conversationId", "c-abcdefgh"}}, "instructionsTokens"), e + 2);
  EXPECT_EQ(figure({{"conversationId", "c-empty"}}, "skillsTokens"), 0u);
  EXPECT_EQ(figure({{"conversationId", "c-abcdefgh"}}, "skillsTokens"),
            skills_of({"document-summary", "json-inspect"}));

  int n = 0;
  for (const auto& [role, content] : std::vector<std::pair<models::MessageRole, std::string>>{
           {models::MessageRole::User, "hello world"},
           {models::MessageRole::Assistant, ""},
           {models::MessageRole::System, "abc"},
           {models::MessageRole::Tool, "đợi"}}) {
    // Braced initializers are evaluated from left to right, so the id takes the old n and the time
    // the raised one: m0 is at 1, m1 at 2. That keeps ids and times distinct and in order.
    models::MessageRecord message{
        "m" + std::to_string(n), "c-abc", role, content, std::nullopt, json::Value(),
        testing_support::at(++n)};
    ASSERT_TRUE(storage::db::conversations::insert_message(db(), message));
  }
  // The texts are a small part of this: "hello world" is 3, the empty one 0 and "abc" 1. The rest
  // is a cost beyond the text, so messages are not free even when short.
  EXPECT_EQ(figure({{"conversationId", "c-abc"}}, "historyTokens"), 21u);
  // A conversation that does not exist has no history and falls back to the first agent.
  const auto unknown = call({{"conversationId", "nope"}});
  EXPECT_EQ(unknown["historyTokens"], 0u);
  EXPECT_EQ(unknown["instructionsTokens"], call()["instructionsTokens"]);
}

TEST_F(ContextBreakdownTest, CountsTheManifestOfTheProject) {
  const auto root = m_home.path() / "Proj";
  // The sizes sit on the edges of the size format: 1023 and 1024 bytes around the first kilobyte,
  // 1048575 and 1048576 around the first megabyte. The names cover a missing extension, a trailing
  // dot, hidden files, a subfolder and two names that differ only in case.
  for (const auto& [name, size] :
       std::vector<std::pair<std::string, int>>{{"input/A.csv", 1023},
                                                {"input/README", 0},
                                                {"input/Report.XLSX", 1536},
                                                {"input/a.csv", 1024},
                                                {"input/b.csv", 1280},
                                                {"input/notes.", 4},
                                                {"input/.env", 9},
                                                {"input/sub/x", 1},
                                                {"temp/big.bin", 1048576},
                                                {"temp/draft.md", 1048575},
                                                {"output/.hidden", 1}}) {
    fs::create_directories((root / name).parent_path());
    // Gives the file its size without writing any content.
    const std::string command =
        "truncate -s " + std::to_string(size) + " '" + (root / name).string() + "'";
    ASSERT_EQ(std::system(command.c_str()), 0);
  }
  add_agent("a-project", "zz project", "p");
  add_agent("a-conversation", "zz conversation", "conversation agent");
  add_project("proj", root.string(), "a-project");
  add_project("gone", "/nonexistent/zept-root", std::nullopt);
  add_conversation("c-in-project", std::nullopt, "proj");
  add_conversation("c-own-agent", "a-conversation", "proj");

  const auto manifest = runtime::build_workspace_manifest(root.string());
  // The temp folder is shown as workings. One byte below a megabyte is 1023.999 KB, which still
  // uses KB and rounds to 1024.0.
  ASSERT_NE(manifest.find("  * `workings/draft.md` (1024.0 KB, format: `md`)\n"),
            std::string::npos);
  ASSERT_NE(manifest.find("  * `input/notes.` (4 B, format: ``)\n"), std::string::npos);
  const auto by_project = call({{"projectId", "proj"}});
  EXPECT_EQ(by_project["workspaceTokens"], estimate_text_tokens(manifest));
  EXPECT_EQ(by_project["instructionsTokens"],
            estimate_text_tokens("p\n\n" + std::string(runtime::k_planning_block)));
  // The conversation has neither an agent nor messages of its own, so going through it must give
  // the very same answer as naming the project.
  EXPECT_EQ(call({{"conversationId", "c-in-project"}}), by_project);
  // An agent set on the conversation wins over the agent of its project.
  EXPECT_EQ(
      call({{"conversationId", "c-own-agent"}})["instructionsTokens"],
      estimate_text_tokens("conversation agent\n\n" + std::string(runtime::k_planning_block)));
  // A project whose folder is missing still has a manifest text that counts; only an unknown
  // project counts 0.
  EXPECT_EQ(figure({{"projectId", "gone"}}, "workspaceTokens"),
            estimate_text_tokens(runtime::build_workspace_manifest("/nonexistent/zept-root")));
  EXPECT_EQ(figure({{"projectId", "no-such-project"}}, "workspaceTokens"), 0u);
}

// Attached files count as the run attaches them: the text the document engine makes of them,
// each as a section of its source and content, which the preview command shows as well; when
// one path fails, the run attaches nothing and the meter counts nothing.
TEST_F(ContextBreakdownTest, CountsAttachedFilesAsTheRunSendsThem) {
  const auto dir = m_home.path() / "files";
  testing_support::write_file_text(dir / "notes.txt", "hello world");
  testing_support::write_file_text(dir / "viet.md", "đợi đợi đợi");
  testing_support::write_file_text(dir / "big.txt", std::string(1'600'000, 'a'));
  // Opening a pipe for reading waits until somebody writes to it. An attempt to read this one like
  // a file would hang the test instead of failing it.
  ASSERT_EQ(::mkfifo((dir / "pipe").c_str(), 0600), 0);
  const auto path = [&](const char* name) { return (dir / name).string(); };
  const struct {
    std::vector<std::string> paths;
    bool counted;
  } cases[] = {
      {{path("notes.txt"), path("viet.md")}, true},
      {{path("big.txt")}, true},
      {{path("notes.txt"), path("missing.txt")}, false},
      {{path("pipe")}, false},
      {{}, false},
  };
  // The preview is requested for every case, but its answer is read only where the files should
  // count. Otherwise the expected figure stays 0, as for the pair with one missing file, where the
  // readable notes.txt must not count either.
  for (const auto& c : cases) {
    const json::Value paths = c.paths;
    std::uint64_t expected = 0;
    const auto preview = invoke_command(m_state.get(), "build_context_preview", {{"paths", paths}});
    if (c.counted) {
      const auto items = json::parse_text(ok_of(preview)).value()["items"];
      // Joins the sections as one text before estimating, with a blank line only between them,
      // because rounding each section on its own could give another sum.
      std::string sections;
      for (const auto& item : items) {
        if (!sections.empty())
          sections += "\n\n";
        sections +=
            "### " + item["source"].get<std::string>() + "\n" + item["content"].get<std::string>();
      }
      expected = estimate_text_tokens(sections);
      EXPECT_GT(expected, 0u);
    }
    EXPECT_EQ(figure({{"contextPaths", paths}}, "fileContextTokens"), expected)
        << json::dump(paths);
  }
  // The engine cuts a long text as the run does, far below the file's own estimate of 320,000.
  EXPECT_LT(figure({{"contextPaths", {path("big.txt")}}}, "fileContextTokens"), 10'000u);
}

}  // namespace
}  // namespace zept::commands::runs

// The memory commands through the invoke handler against the real database file.

#include <gtest/gtest.h>

#include <regex>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "support/invoke.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"

namespace zept::commands {
namespace {

using testing_support::invoke_command;
using testing_support::ok_of;

// Each test gets its own home folder and an application state set up on it. The tests drive
// commands through call() and check or alter the stored rows through sql(), which reaches the same
// database by its path.
class MemoryCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    // A fatal failure here keeps the test body from running, so the bodies can use m_state without
    // checking it.
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
  }
  std::string sql(const std::string& statement) {
    return testing_support::run_sqlite3(m_home.database_path(), statement + "\n").output;
  }
  // Gives the command's answer as JSON text, so a command without a value answers "null". The
  // payload must be valid JSON, as the parse result is dereferenced directly.
  std::string call(std::string_view command, const char* payload) {
    return ok_of(invoke_command(m_state.get(), command, *json::parse_text(payload)));
  }

  // Declared before m_state, so it is built first and destroyed last: the state goes away while
  // its home is still there.
  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
};

TEST_F(MemoryCommands, UpsertSearchListDelete) {
  EXPECT_EQ(call("upsert_memory",
                 R"({"request": {"key": "note-1", "value": "Memory of the quarterly report"}})"),
            "null");
  EXPECT_EQ(call("upsert_memory", R"({"request": {"key": "note-2", "value": {"a": 1}}})"), "null");
  EXPECT_EQ(
      call("upsert_memory", R"({"request": {"key": "project:p1:a", "value": "quarterly report"}})"),
      "null");
  EXPECT_EQ(
      call("upsert_memory",
           R"({"request": {"key": "n3", "value": {"projectId": null, "c": "quarterly report"}}})"),
      "null");
  // Fixed times make the time checks below possible: the +00:00 offset must come back as Z, and
  // the year 2024 makes note-1 the memory updated longest ago.
  sql("UPDATE semantic_memory SET created_at = '2024-01-01T00:00:00Z', updated_at = "
      "'2024-01-02T00:00:00+00:00' WHERE key = 'note-1';");

  // Every memory the inspector lists, a project's and one of no scope (a null "projectId")
  // beside the global ones, best first.
  const auto hits = *json::parse_text(call("search_memories", R"({"query": "quarterly report"})"));
  std::vector<std::string> keys;
  for (const auto& hit : hits)
    keys.push_back(hit["key"].get<std::string>());
  EXPECT_EQ(keys, (std::vector<std::string>{"project:p1:a", "n3", "note-1", "note-2"}))
      << hits.dump();
  ASSERT_EQ(hits.size(), 4u);
  EXPECT_EQ(hits[2]["createdAt"], "2024-01-01T00:00:00Z");
  EXPECT_EQ(hits[2]["updatedAt"], "2024-01-02T00:00:00Z");
  EXPECT_EQ(hits[3]["score"], 0);
  // Scores come rounded to three decimals: 0.667 passes, while 0.6667 would round to 0.667 and
  // differ.
  for (const auto& hit : hits) {
    const double score = hit["score"].get<double>();
    EXPECT_EQ(score, std::round(score * 1000) / 1000);
    EXPECT_EQ(std::vector<std::string>({"key", "value", "score", "createdAt", "updatedAt"}).size(),
              hit.size());
  }

  EXPECT_EQ(call("search_memories", R"({"query": "quarterly", "limit": 0})"), "[]");
  // The limit is the largest unsigned 64-bit number, so it must be read without overflow. A query
  // of mere dots has no word to match: the first score is 0, and the four memories come in key
  // order.
  const auto all = *json::parse_text(
      call("search_memories", R"({"query": "...", "limit": 18446744073709551615})"));
  ASSERT_EQ(all.size(), 4u);
  EXPECT_EQ(all[0]["key"], "n3");
  EXPECT_EQ(all[1]["key"], "note-1");
  EXPECT_EQ(all[2]["key"], "note-2");
  EXPECT_EQ(all[3]["key"], "project:p1:a");
  EXPECT_EQ(all[0]["score"], 0);

  const auto listed = *json::parse_text(call("list_memories", "{}"));
  ASSERT_EQ(listed.size(), 4u);
  EXPECT_EQ(listed[3]["key"], "note-1");  // updated longest ago

  EXPECT_EQ(call("delete_memory", R"({"key": "unknown"})"), "null");
  EXPECT_EQ(call("delete_memory", R"({"key": "note-2"})"), "null");
  // The answer is the number of memories removed: project:p1:a goes, while n3 with its null
  // projectId stays.
  EXPECT_EQ(call("clear_project_memories", R"({"projectId": "p1"})"), "1");
  EXPECT_EQ(call("search_memories", R"({"query": "quarterly", "minScore": 0})").find("note-2"),
            std::string::npos);
  EXPECT_EQ(sql("SELECT key FROM semantic_memory ORDER BY key;"), "n3\nnote-1\n");
}

TEST_F(MemoryCommands, IngestKnowledge) {
  const auto answer = *json::parse_text(call("ingest_knowledge", R"({"request": {
      "prompt": "summarize quarterly revenue", "projectId": "p1",
      "content": "Sure, here is the summary:\n# **Quarterly Revenue**\nRevenue grew 12% in Hanoi.\nHope this helps!"}})"));
  ASSERT_EQ(answer["count"], 1) << answer.dump();
  const std::string key = answer["keys"][0].get<std::string>();
  // The slug is the five tags joined with underscores; the eight hex digits are matched by shape
  // alone.
  EXPECT_TRUE(std::regex_match(
      key, std::regex("project:p1:knowledge:summarize_quarterly_revenue_grew_hanoi:[0-9a-f]{8}")))
      << key;
  EXPECT_EQ(answer["items"][0]["title"], "**Quarterly Revenue");
  EXPECT_EQ(answer["items"][0]["key"], key);
  const std::string stored = sql("SELECT value_json FROM semantic_memory;");
  // regex_match must cover the whole output, so a second row would fail it too. The chatty first
  // and last lines are gone from the content. The tags take the words of the prompt first, then
  // new ones from the content: quarterly and revenue appear once, and "12" and "in" are left out.
  EXPECT_TRUE(std::regex_match(
      stored,
      std::regex(
          R"(\{"agentId":null,"content":"# \*\*Quarterly Revenue\*\*\\nRevenue grew 12% in )"
          R"(Hanoi\.","ingestMode":"local_heuristic","projectId":"p1","sourcePrompt":)"
          R"("summarize quarterly revenue","tags":\["summarize","quarterly","revenue",)"
          R"("grew","hanoi"\],"timestamp":"[0-9T:.Z-]+","title":"\*\*Quarterly Revenue"\}\n)")))
      << stored;
  // The project's knowledge is the inspector's to find as well.
  const auto found =
      *json::parse_text(call("search_memories", R"({"query": "quarterly revenue"})"));
  ASSERT_EQ(found.size(), 1u) << found.dump();
  EXPECT_EQ(found[0]["key"], key);

  // Blank content is not an error: it answers a count of 0, and the table keeps its one row.
  EXPECT_EQ(call("ingest_knowledge", R"({"request": {"prompt": "p", "content": " \n "}})"),
            R"({"count":0,"keys":[],"items":[]})");
  EXPECT_EQ(sql("SELECT count(*) FROM semantic_memory;"), "1\n");
}

TEST_F(MemoryCommands, KnowledgeToolsAreRegisteredWithTheState) {
  // The callback turns the two lookups into flags, so no registry pointer leaves with_tools.
  const auto count = m_state->with_tools([](tools::ToolRegistry& registry) {
    return std::make_pair(registry.get("knowledge_store") != nullptr,
                          registry.get("knowledge_search") != nullptr);
  });
  EXPECT_TRUE(count.first && count.second);
}

}  // namespace
}  // namespace zept::commands

// Memories in whole runs: the store the runs search and write is the state's one store, the
// model receives the memory block of exactly the hits of a plain scan, and the answer is kept as
// an interaction memory of the run's scope.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <regex>

#include "app/setup.hpp"
#include "commands/runs.hpp"
#include "memory/memory_block.hpp"
#include "memory/store.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/models.hpp"
#include "storage/db/projects.hpp"
#include "storage/db/runs.hpp"
#include "support/fake_model_server.hpp"
#include "support/invoke.hpp"
#include "support/openai_script.hpp"
#include "support/sqlite_cli.hpp"
#include "support/storage_records.hpp"
#include "support/temp_home.hpp"

namespace zept::commands::runs {
namespace {

using namespace std::chrono_literals;
namespace db = storage::db;

// Sets up a whole application on its own home, with a fake model server and six memories of
// different scope. The tests here read back what the run left behind: the last request on the
// server, the run's events, and the rows in the database.
class RunMemory : public ::testing::Test {
 protected:
  // A run here names only its agent, so the rows form a chain that must stay intact: agent-1
  // prefers the profile local-a, the profile names the provider ollama, and the provider's address
  // is the fake server. Break one link and the run no longer reaches the scripted answer.
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
    // The answer comes in two pieces. The stored memory must hold them joined, as "The quarterly
    // report is ready for review."
    m_server = std::make_unique<testing_support::FakeModelServer>(std::vector{
        testing_support::openai::stream_text({"The quarterly report ", "is ready for review."})});
    ASSERT_TRUE(db::models::upsert_model_provider(
        *m_state->db, {"ollama", "Ollama", "ollama", m_server->root() + "/v1", true}));
    ASSERT_TRUE(db::models::upsert_model_profile(
        *m_state->db,
        {"local-a", "local-a", std::nullopt, "ollama", "model-a", std::nullopt, std::nullopt}));
    models::AgentRecord agent;
    agent.id = agent.name = "agent-1";
    agent.version = "1";
    agent.system_instructions = "You help.";
    agent.model_preferences = {"local-a"};
    agent.created_at = agent.updated_at = testing_support::at(0);
    ASSERT_TRUE(db::agents::upsert_agent(*m_state->db, agent));
    // Scope is given in two ways: by the key's prefix, as in global: or project:P:, and by a
    // projectId inside the value, as for "tagged", whose key says nothing of a project. Values are
    // plain strings or objects with a content field.
    for (const auto& [key, value] : std::vector<std::pair<std::string, json::Value>>{
             {"global:q1", "quarterly report figures for the board"},
             {"global:q2", json::Value{{"content", "the quarterly report is due"}}},
             {"global:q3", "quarterly report"},
             {"global:far", "holiday plans in the mountains"},
             {"project:P:x", "quarterly report of project P"},
             {"tagged", json::Value{{"content", "quarterly report"}, {"projectId", "P"}}}}) {
      ASSERT_TRUE(m_state->memory->store(key, value));
    }
  }

  // Expects the run to end as completed and returns its record. It uses EXPECT because a function
  // with a result cannot use ASSERT; an unreadable answer gives a null value.
  json::Value run(json::Value request) {
    request["agentId"] = "agent-1";
    auto answer = testing_support::invoke_command(m_state.get(), "start_agent_run",
                                                  json::Value{{"request", request}}, 120s);
    auto record = json::parse_text(testing_support::ok_of(answer));
    EXPECT_TRUE(record && (*record)["status"] == "completed") << testing_support::ok_of(answer);
    return record ? *record : json::Value();
  }

  // Reads the last request the server received, so a run must have been made before it is called.
  std::string system_message() {
    const auto requests = m_server->requests();
    EXPECT_FALSE(requests.empty());
    if (requests.empty())
      return {};
    const auto body = *json::parse_text(requests.back().body);
    return body["messages"][0]["content"].get<std::string>();
  }

  // The block the model must see: the plain scan's hits for the run's query and scope.
  std::string expected_block(std::string_view query, std::optional<std::string_view> project) {
    // The limit of 5 and the threshold of 0.35 have to match what a run searches with, or the
    // blocks differ. Call this before the run: a run stores its own question as a memory, which a
    // later scan could find as well.
    auto hits = zept::memory::search_by_scan(*m_state->db, m_state->memory->embedder(), query,
                                             project, 5, 0.35F);
    EXPECT_TRUE(hits);
    // Without hits, finding the block in the system message would prove nothing.
    EXPECT_FALSE(hits->empty());
    return zept::memory::format_memory_block(*hits);
  }

  // Gives the payload of the run's first context event that came from semantic memory, or null
  // when there is none.
  json::Value memory_event(const std::string& run_id) {
    const auto events = db::runs::list_run_events(*m_state->db, run_id);
    EXPECT_TRUE(events);
    for (const auto& event : events.value_or(std::vector<models::RunEvent>{})) {
      if (event.event_type == models::RunEventType::ContextBuild &&
          event.payload.value("source", "") == "semantic_memory") {
        return event.payload;
      }
    }
    return nullptr;
  }

  // Reads the database file from outside the program. Columns come back joined by a vertical bar,
  // which the patterns below rely on.
  std::string sql(const std::string& script) {
    return testing_support::run_sqlite3(m_home.database_path(), script + "\n").output;
  }

  // Members are destroyed in reverse order, so the state goes first, then the server, and the home
  // last.
  testing_support::TempHome m_home;
  std::unique_ptr<testing_support::FakeModelServer> m_server;
  std::unique_ptr<app::AppState> m_state;
};

TEST_F(RunMemory, ARunWithoutAProjectSeesGlobalMemoriesAndKeepsItsAnswer) {
  const std::string input = "Where is the quarterly report?";
  const std::string block = expected_block(input, std::nullopt);
  const auto record = run({{"input", input}});
  const std::string system = system_message();
  EXPECT_NE(system.find(block), std::string::npos) << system;
  EXPECT_EQ(system.find("project:P:x"), std::string::npos);
  EXPECT_EQ(system.find("[tagged]"), std::string::npos);

  const auto event = memory_event(record["id"].get<std::string>());
  ASSERT_FALSE(event.is_null());
  EXPECT_EQ(event["projectId"], nullptr);
  EXPECT_EQ(event["count"], event["memories"].size());
  EXPECT_EQ(event["memories"][0]["key"], "global:q3");

  // The pattern must match the whole output, so a second interaction row would fail the test too.
  // Only the id and the timestamp are left open.
  const auto stored =
      sql("SELECT key, value_json FROM semantic_memory WHERE key LIKE 'global:interaction:%';");
  EXPECT_TRUE(std::regex_match(
      stored,
      std::regex("global:interaction:agent-1:[0-9a-f-]{36}\\|\\{\"agentId\":\"agent-1\","
                 "\"prompt\":\"Where is the quarterly report\\?\",\"response\":\"The quarterly "
                 "report is ready for review\\.\",\"timestamp\":\"[^\"]+\"\\}\n")))
      << stored;
}

TEST_F(RunMemory, ARunInAProjectConversationSeesOnlyThatProject) {
  // A run refuses a project whose folder is missing: this one has its folder.
  auto project = testing_support::make_project("P", "P");
  project.directory_path = (m_home.path() / "P").string();
  std::filesystem::create_directories(project.directory_path);
  ASSERT_TRUE(db::projects::insert_project(*m_state->db, project));
  // The request carries no project. The run can learn of P only through this conversation.
  auto conversation = testing_support::make_conversation("c1", std::string("P"));
  conversation.agent_id = "agent-1";
  ASSERT_TRUE(db::conversations::upsert_conversation(*m_state->db, conversation));
  const std::string input = "quarterly report";
  const std::string block = expected_block(input, "P");
  const auto record = run({{"input", input}, {"conversationId", "c1"}});
  const std::string system = system_message();
  EXPECT_NE(system.find(block), std::string::npos) << system;
  EXPECT_EQ(system.find("global:q"), std::string::npos);
  EXPECT_EQ(memory_event(record["id"].get<std::string>())["projectId"], "P");
  // The key filter accepts interactions of any scope, so the single matching row also shows that
  // no global copy was kept.
  const auto stored =
      sql("SELECT key, json_extract(value_json, '$.projectId') FROM semantic_memory "
          "WHERE key LIKE '%:interaction:%';");
  EXPECT_TRUE(
      std::regex_match(stored, std::regex("project:P:interaction:agent-1:[0-9a-f-]{36}\\|P\n")))
      << stored;
}

// Every run keeps its whole input as a memory; a pasted megabyte found again for a short request
// in a new conversation comes back as its first characters only.
TEST_F(RunMemory, APastedMegabyteAddsOnlyItsFirstCharactersToALaterRequest) {
  // The same request is sent first and last, so the growth between the two bodies comes from what
  // was remembered in between.
  const std::string request = "Write a haiku about the sea";
  run({{"input", request}});
  const std::size_t before = m_server->requests().back().body.size();

  // The sentence has 48 characters, so the loop stops after 21,846 copies, at 1,048,608 bytes.
  std::string paste;
  while (paste.size() < (1u << 20))
    paste += "A haiku about the sea, the waves and the shore. ";
  run({{"input", paste}});
  // Shows that the paste itself went to the model uncut; only its later recall is shortened.
  ASSERT_GT(m_server->requests().back().body.size(), 1u << 20);

  run({{"input", request}});
  const std::string system = system_message();
  // The prefix "> Prior Prompt: " takes 16 characters, so 1,984 characters of the paste fill the
  // line up to 2,000 before the cut mark follows.
  const std::string cut = "> Prior Prompt: " + paste.substr(0, 2000 - 16) + " [\u2026]\n";
  EXPECT_NE(system.find(cut), std::string::npos) << system.substr(0, 4000);
  const std::size_t after = m_server->requests().back().body.size();
  // The slack of 4,096 bytes leaves room for the cut prompt and the text around it, but not for a
  // second large piece of the paste.
  EXPECT_LE(after, before + 4096) << "before " << before << ", after " << after;
}

}  // namespace
}  // namespace zept::commands::runs

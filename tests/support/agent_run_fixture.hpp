/*
 * Gives each test a stored provider, profiles and agent that point at an in-process HTTP server,
 * then sends run requests through the command entry point. A test builds its input with request(),
 * passes it to start() or completed(), and afterwards compares the stored events, the rows and the
 * bodies the server logged. The server must be listening before the provider is stored, since its
 * address goes into that row.
 */
#pragma once

// Whole agent runs through the invoke handler: the application set up in a home folder of its
// own, the fake chat-completions server reached as the local provider "ollama" with two
// profiles on it, an agent that prefers them in order, and readers of what a run stored (the
// database also through the sqlite3 command line) and sent.

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <vector>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "commands/runs.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/database.hpp"
#include "storage/db/models.hpp"
#include "storage/db/runs.hpp"
#include "support/fake_model_server.hpp"
#include "support/invoke.hpp"
#include "support/openai_script.hpp"
#include "support/recording_sink.hpp"
#include "support/sqlite_cli.hpp"
#include "support/storage_records.hpp"
#include "support/temp_home.hpp"

namespace zept::testing_support {

// Members are destroyed in reverse order of declaration, so the application state goes first,
// while the server, the sink and the home folder still exist.
class AgentRunTest : public ::testing::Test {
 protected:
  void SetUp() override {
    using namespace std::chrono_literals;
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
    m_state->set_event_sink(sink);
    // The server repeats its last response, so this single one, in the pieces "Hel" and "lo",
    // answers every request until a test scripts a model.
    server = std::make_unique<FakeModelServer>(std::vector{openai::stream_text({"Hel", "lo"})});
    ASSERT_TRUE(storage::db::models::upsert_model_provider(
        database(), {"ollama", "Ollama", "ollama", server->root() + "/v1", true}));
    add_profile("local-a", "model-a");
    add_profile("local-b", "model-b");
    // The agent names only local-a; a test that needs local-b passes it in a further add_agent()
    // call.
    add_agent("agent-1", {"local-a"});
    runtime::execution::RunTimings timings;
    timings.stream = {.open = 5s, .whole = 5s, .piece = 1500ms};
    commands::runs::set_run_timings(timings);
  }
  // The timings are set through a free function and not on the state, so they are put back here;
  // googletest calls this even when SetUp fails.
  void TearDown() override { commands::runs::set_run_timings({}); }

  storage::db::Database& database() { return *m_state->db; }
  app::AppState& state() { return *m_state; }

  void add_profile(const std::string& id, const std::string& model) {
    models::ModelProfile profile{id, id, std::nullopt, "ollama", model, std::nullopt, std::nullopt};
    ASSERT_TRUE(storage::db::models::upsert_model_profile(database(), profile));
  }
  void add_agent(const std::string& id, std::vector<std::string> preferences) {
    models::AgentRecord agent;
    agent.id = id;
    agent.name = id;
    agent.version = "1";
    agent.system_instructions = "You help.";
    agent.model_preferences = std::move(preferences);
    agent.created_at = agent.updated_at = at(0);
    ASSERT_TRUE(storage::db::agents::upsert_agent(database(), agent));
  }

  // Members of `more` are written last and win: passing an agentId replaces "agent-1", and other
  // keys are added.
  static json::Value request(std::string input, json::Value more = json::Value::object()) {
    json::Value value{{"agentId", "agent-1"}, {"input", std::move(input)}};
    for (auto& [key, item] : more.items())
      value[key] = item;
    return value;
  }
  Answer start(json::Value run_request) {
    return invoke_command(m_state.get(), "start_agent_run",
                          json::Value{{"request", std::move(run_request)}},
                          std::chrono::seconds(120));
  }
  // The completed record, or a failure of the test.
  json::Value completed(json::Value run_request) {
    auto text = ok_of(start(std::move(run_request)));
    auto parsed = json::parse_text(text);
    EXPECT_TRUE(parsed && (*parsed)["status"] == "completed") << text;
    return parsed ? *parsed : json::Value();
  }

  // After a failed read the test is marked as failed and gets an empty list.
  std::vector<models::RunEvent> stored_events(const std::string& run_id) {
    auto events = storage::db::runs::list_run_events(database(), run_id);
    EXPECT_TRUE(events);
    return events ? *events : std::vector<models::RunEvent>{};
  }
  std::vector<std::string> event_types(const std::string& run_id) {
    std::vector<std::string> types;
    for (const auto& event : stored_events(run_id)) {
      types.push_back(json::to_value(event.event_type).get<std::string>());
    }
    return types;
  }
  // In the order the server logged them; it logs a request before answering it, so an answered
  // call is already here.
  std::vector<json::Value> request_bodies() {
    std::vector<json::Value> bodies;
    for (const auto& logged : server->requests())
      bodies.push_back(*json::parse_text(logged.body));
    return bodies;
  }
  // A separate process reads the file, so it sees only what has been committed.
  std::string sql(const std::string& script) {
    auto result = run_sqlite3(home.database_path(), script);
    EXPECT_EQ(result.status, 0) << result.output;
    return result.output;
  }

  TempHome home;
  std::shared_ptr<RecordingSink> sink = std::make_shared<RecordingSink>();
  std::unique_ptr<FakeModelServer> server;

 private:
  std::unique_ptr<app::AppState> m_state;
};

}  // namespace zept::testing_support

// Whole agent runs through the invoke handler, against the fake chat-completions server reached
// as the local provider "ollama", with the database read back by the sqlite3 command line.

#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <regex>
#include <thread>

#include "app/setup.hpp"
#include "base/text.hpp"
#include "base/uuid.hpp"
#include "commands/runs.hpp"
#include "runtime/execution/run_setup.hpp"
#include "runtime/execution/tool_offer.hpp"
#include "runtime/execution/turn_texts.hpp"
#include "runtime/prompt_sections.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/models.hpp"
#include "storage/db/policy.hpp"
#include "storage/db/projects.hpp"
#include "storage/db/runs.hpp"
#include "support/agent_run_fixture.hpp"
#include "support/fake_model_server.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/openai_script.hpp"
#include "support/recording_sink.hpp"
#include "support/sqlite_cli.hpp"
#include "support/storage_records.hpp"
#include "support/temp_dir.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::commands::runs {
namespace {

using namespace std::chrono_literals;
namespace db = storage::db;
namespace fs = std::filesystem;
namespace openai = testing_support::openai;
using testing_support::FakeModelServer;
using testing_support::FakeResponse;

// Drives whole agent runs inside the test process, through the same handler that serves the
// command, and checks the answer against the database, the event sink and the requests the fake
// server logged. A test scripts the server's answers per model, starts a run with `start` or
// `completed`, and then reads back what the run left behind. Database, sink and server are shared
// by all runs of one test, so a test with several runs picks events by run id or compares counts.
// `start` comes back only when the run has ended, so tests that cancel a run start it on a second
// thread.
class StartAgentRunTest : public testing_support::AgentRunTest {
 protected:
  // The id also serves as the name and the folder's name, so it must be usable as a path and new
  // within the test. An EXPECT is used because an ASSERT can't stand in a function that returns a
  // value.
  fs::path add_project(const std::string& id) {
    const auto root = m_folders.path() / id;
    for (const char* zone : {"input", "workings", "output"})
      fs::create_directories(root / zone);
    auto project = testing_support::make_project(id, id);
    project.directory_path = root.string();
    EXPECT_TRUE(db::projects::insert_project(database(), project));
    return root;
  }
  // Gives the first event of the type and null if there is none. A run can store several of one
  // type, such as context_build with a summary or with prefetched files; tests that need a later
  // one walk through the events themselves.
  json::Value payload_of(const std::string& run_id, const std::string& type) {
    for (const auto& event : stored_events(run_id)) {
      // The stored type is an enum value; turned to JSON it can be compared with the plain names
      // the tests use.
      if (json::to_value(event.event_type) == type)
        return event.payload;
    }
    return nullptr;
  }
  // Counts over the whole sink, so pieces from earlier runs of the same test are included.
  std::size_t stream_events() {
    std::size_t count = 0;
    for (const auto& event : sink->events())
      count += event.name == "run:stream";
    return count;
  }

 private:
  // Lives as long as the fixture, and gtest makes a new fixture for each test, so project folders
  // are never shared between tests.
  testing_support::TempDir m_folders;
};

TEST_F(StartAgentRunTest, APlainAnswerIsStoredStreamedAndRecorded) {
  const auto answer = start(request("Say hello"));
  const auto text = testing_support::ok_of(answer);
  // The record's members, in order.
  std::size_t at = 0;
  // Each search starts where the last key was found, so a key out of order is not found. The
  // opening quote is part of the pattern, which keeps `id` from matching inside `agentId`.
  for (const char* key : {"id", "agentId", "conversationId", "projectId", "status", "input",
                          "output", "error", "modelProfileId", "createdAt", "updatedAt"}) {
    const auto found = text.find(std::string("\"") + key + "\":", at);
    ASSERT_NE(found, std::string::npos) << key << " in " << text;
    at = found;
  }
  const auto record = *json::parse_text(text);
  EXPECT_EQ(record["status"], "completed");
  EXPECT_EQ(record["output"], "Hello");
  EXPECT_EQ(record["projectId"], nullptr);
  const std::string run_id = record["id"];

  // Streamed pieces come before the final event; every emitted step is the stored one.
  std::vector<std::string> emitted_steps;
  // Pieces and steps go into one list, a piece by its text and a step by its type, so that a
  // single comparison covers the order between them.
  std::vector<std::string> order;
  for (const auto& event : sink->events()) {
    if (event.name == "run:stream")
      order.push_back(json::parse_text(event.payload)->at("delta"));
    if (event.name == "run:event") {
      emitted_steps.push_back(event.payload);
      order.push_back(json::parse_text(event.payload)->at("eventType"));
    }
  }
  // `Hel` and `lo` stand between model_request and model_response: the pieces are passed on as
  // they arrive, before the whole answer is recorded.
  EXPECT_EQ(order, (std::vector<std::string>{"user_input", "context_build", "model_request", "Hel",
                                             "lo", "model_response", "final_response"}));
  std::vector<std::string> stored;
  for (const auto& event : stored_events(run_id))
    stored.push_back(json::to_json_text(event));
  // Compared as text, so the stored events must agree with the emitted ones in ids, order and
  // every member.
  EXPECT_EQ(stored, emitted_steps);

  // The second payload needs the delimiter `x`, because its text holds a bracket followed by a
  // quote, which would end a plain raw string too early.
  const std::pair<const char*, const char*> payloads[] = {
      {"user_input", R"({"input":"Say hello"})"},
      {"context_build", R"x({"itemCount":0,"summary":"0 context item(s)"})x"},
      {"model_request", R"({"iteration":0,"model":"model-a"})"},
      {"model_response",
       R"({"content":"Hello","toolCalls":[],"usage":{"inputTokens":12,"outputTokens":5}})"},
      {"final_response",
       R"({"output":"Hello","planFile":null,"planGoal":null,"planStepsCount":null})"},
  };
  for (const auto& [type, payload] : payloads) {
    EXPECT_EQ(json::dump(payload_of(run_id, type)), payload) << type;
  }

  // The star takes the list out of the call's result.
  auto messages =
      *db::conversations::list_messages(database(), record["conversationId"].get<std::string>());
  ASSERT_EQ(messages.size(), 2u);
  EXPECT_EQ(messages[0].role, models::MessageRole::User);
  EXPECT_EQ(messages[0].content, "Say hello");
  EXPECT_TRUE(messages[0].metadata.is_null());
  EXPECT_EQ(messages[1].content, "Hello");
  const auto& metadata = messages[1].metadata;
  EXPECT_EQ(metadata["model"], "model-a");
  EXPECT_EQ(metadata["profileId"], "local-a");
  EXPECT_EQ(metadata["runId"], run_id);
  EXPECT_EQ(metadata["steps"], json::Value::array());
  EXPECT_TRUE(metadata["durationMs"].is_number_integer());
  // The five members checked above are all there are, so a plain answer carries no plan members
  // and no mark of a cut.
  EXPECT_EQ(metadata.size(), 5u);
  // No temperature is passed here, unlike in the test of the cache, and the answer is not kept for
  // reuse.
  EXPECT_EQ(sql("SELECT count(*) FROM response_cache;"), "0\n");

  // One streamed request: the skills prompt, the planning block and the ASK block, and every
  // offered tool in listing order.
  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  EXPECT_EQ(bodies[0]["stream"], true);
  // Two stars: the first opens the call's result, the second the record, which can be absent.
  auto agent = **db::agents::get_agent(database(), "agent-1");
  // The expected prompt is built with the program's own functions, so this checks which parts are
  // joined and in what order. No mode is given, which selects the ASK block.
  const auto expected_prompt =
      runtime::build_skills_prompt(agent, {}) + std::string(runtime::mode_block(std::nullopt));
  EXPECT_EQ(bodies[0]["messages"][0]["role"], "system");
  EXPECT_EQ(bodies[0]["messages"][0]["content"], expected_prompt);
  EXPECT_NE(expected_prompt.find(runtime::k_planning_block), std::string::npos);
  // These sizes pin the wording of the two prompt texts: whoever edits one must change its number
  // here as well.
  EXPECT_EQ(runtime::k_planning_block.size(), 8160u);
  EXPECT_EQ(runtime::k_mode_ask.size(), 1312u);
  // The list comes from the same function the program has for its offer, with no mode given, and
  // is then compared name by name in order.
  const auto offered = runtime::execution::tool_definitions_for_model(
      state().with_tools([](const tools::ToolRegistry& registry) { return registry.list(); }),
      std::nullopt, {});
  ASSERT_EQ(bodies[0]["tools"].size(), offered.size());
  for (std::size_t i = 0; i < offered.size(); ++i) {
    EXPECT_EQ(bodies[0]["tools"][i]["function"]["name"], offered[i]["name"]);
  }
  // The run has to leave the list of active runs when it ends.
  EXPECT_FALSE(state().is_run_active(run_id));
}

TEST_F(StartAgentRunTest, BadInputLeavesNoRunBehind) {
  // A missing member, a mode in capitals, an unknown agent and an unknown profile. The second
  // shows that mode names are matched by case: `plan` is accepted, `PLAN` is not.
  const std::pair<json::Value, std::string> cases[] = {
      {json::Value{{"agentId", "agent-1"}},
       "invalid args `request` for command `start_agent_run`: missing field `input`"},
      {request("hi", {{"agentMode", "PLAN"}}),
       "invalid args `request` for command `start_agent_run`: unknown variant `PLAN`, expected "
       "one of `ask`, `study`, `plan`, `exec`"},
      {json::Value{{"agentId", "nobody"}, {"input", "hi"}, {"modelProfileId", "local-a"}},
       "not found: agent nobody"},
      {request("hi", {{"modelProfileId", "no-such-profile"}}),
       "not found: model profile no-such-profile"},
  };
  for (const auto& [run_request, error] : cases) {
    EXPECT_EQ(testing_support::error_of(start(run_request)), error);
  }
  // Two statements in one call, each printing its count on its own line.
  EXPECT_EQ(sql("SELECT count(*) FROM runs; SELECT count(*) FROM run_events;"), "0\n0\n");
  EXPECT_EQ(state().active_run_count(), 0u);
  // The refusal goes to the caller alone: nothing is sent to the sink and the model is not asked.
  EXPECT_TRUE(sink->events().empty());
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(StartAgentRunTest, TheConversationIsTheRequestsOrANewOneTitledByTheInput) {
  // One character over the limit of 50. The title keeps 47 and adds three dots, which makes 50
  // again.
  const std::string fifty_one(51, 'a');
  // This letter takes two bytes in UTF-8, so 50 of them are 100 bytes. The title stays whole,
  // which shows that the limit counts characters, not bytes.
  std::string fifty_d;
  for (int i = 0; i < 50; ++i)
    fifty_d += "đ";
  struct Case {
    json::Value conversation_id;
    std::string input;
    std::string title;
  };
  // An id made only of blanks counts as none and gets a new one. An id that names no conversation
  // yet is kept, and the conversation is created under it.
  const Case cases[] = {
      {nullptr, fifty_one, std::string(47, 'a') + "..."},
      {nullptr, fifty_d, fifty_d},
      {"   ", "blank id", "blank id"},
      {"conv-given", "given id", "given id"},
  };
  for (const auto& one : cases) {
    json::Value more = json::Value::object();
    // A null in the table means that the member is left out of the request, not that it is sent as
    // null.
    if (!one.conversation_id.is_null())
      more["conversationId"] = one.conversation_id;
    const auto record = completed(request(one.input, more));
    const std::string id = record["conversationId"];
    if (one.conversation_id == "conv-given") {
      EXPECT_EQ(id, "conv-given");
    } else {
      EXPECT_TRUE(uuid::is_uuid(id)) << id;
    }
    auto conversation = **db::conversations::get_conversation(database(), id);
    EXPECT_EQ(conversation.title, one.title);
    EXPECT_EQ(conversation.agent_id, "agent-1");
    EXPECT_EQ(conversation.project_id, std::nullopt);
  }
}

TEST_F(StartAgentRunTest, RateLimitsAreRetriedAfterTheBackOff) {
  // One attempt asks twice, first for a stream and then without one. Four refusals therefore use
  // up two attempts, and the fifth request brings the answer.
  server->script("model-a", {openai::rate_limited(), openai::rate_limited(), openai::rate_limited(),
                             openai::rate_limited(), openai::stream_text({"made it"})});
  const auto record = completed(request("hi"));
  EXPECT_EQ(record["output"], "made it");
  const std::string run_id = record["id"];
  std::vector<json::Value> retries;
  for (const auto& event : stored_events(run_id)) {
    if (event.event_type == models::RunEventType::RetryAttempt)
      retries.push_back(event.payload);
  }
  // Two failed attempts give two retries, although the server refused four requests.
  ASSERT_EQ(retries.size(), 2u);
  for (std::size_t i = 0; i < retries.size(); ++i) {
    const auto& retry = retries[i];
    // The wait doubles from 1000 to 2000 ms, and up to 199 ms are added to it, so the second delay
    // lies from 2000 to 2199.
    const std::int64_t base = i == 0 ? 1000 : 2000;
    EXPECT_EQ(retry["attempt"], i + 1);
    EXPECT_EQ(retry["maxRetries"], 3);
    EXPECT_GE(retry["delayMs"].get<std::int64_t>(), base);
    EXPECT_LT(retry["delayMs"].get<std::int64_t>(), base + 200);
    EXPECT_TRUE(retry["reason"].get<std::string>().starts_with(
        "provider error: Ollama 429 Too Many Requests: "))
        << retry["reason"];
  }
  const auto logged = server->requests();
  ASSERT_EQ(logged.size(), 5u);
  std::vector<bool> streamed;
  for (const auto& body : request_bodies())
    streamed.push_back(body.value("stream", false));
  // The pattern of the attempts: streamed and plain, streamed and plain, then the streamed request
  // that succeeds.
  EXPECT_EQ(streamed, (std::vector<bool>{true, false, true, false, true}));
  // Requests 1 and 2 stand on either side of the first wait, 3 and 4 of the second. Only a lower
  // bound is checked, as a busy machine may add to it.
  EXPECT_GE(logged[2].received - logged[1].received, 1000ms);
  EXPECT_GE(logged[4].received - logged[3].received, 2000ms);
}

TEST_F(StartAgentRunTest, ARejectedKeyFallsBackToTheNextPreferenceOnce) {
  // Gives `agent-1` an ordered list of profiles; the second is the one to fall back to.
  add_agent("agent-1", {"local-a", "local-b"});
  server->script("model-a", {openai::unauthorized()});
  server->script("model-b", {openai::stream_text({"from B"})});
  const auto record = completed(request("hi"));
  EXPECT_EQ(record["output"], "from B");
  const std::string run_id = record["id"];
  // There is no retry_attempt between the steps: a rejected key is not waited for, the run goes
  // straight to the next profile. model_request is stored once, although two models were asked.
  EXPECT_EQ(event_types(run_id),
            (std::vector<std::string>{"user_input", "context_build", "model_request",
                                      "model_fallback", "model_response", "final_response"}));
  const auto fallback = payload_of(run_id, "model_fallback");
  EXPECT_EQ(fallback["fromModel"], "model-a");
  EXPECT_EQ(fallback["toModel"], "model-b");
  EXPECT_EQ(fallback["toProfileId"], "local-b");
  EXPECT_TRUE(fallback["reason"].get<std::string>().starts_with(
      "provider error: Ollama 401 Unauthorized: "));
  // The answer is charged to the run's own profile, and the run's model is named.
  EXPECT_EQ(payload_of(run_id, "model_request")["model"], "model-a");
}

TEST_F(StartAgentRunTest, WhenEveryPreferenceFailsTheRunFailsWithTheLastError) {
  add_agent("agent-1", {"local-a", "local-b"});
  // One scripted answer per model is enough for two requests, as the list of models asked further
  // down shows.
  server->script("model-a", {openai::unauthorized()});
  server->script("model-b", {openai::unauthorized()});
  const auto started = Clock::now();
  const auto error = testing_support::error_of(start(request("hi")));
  // Shows that the run did not go through long waits before it gave up.
  EXPECT_LT(Clock::now() - started, 30s);
  EXPECT_TRUE(error.starts_with("provider error: Ollama 401 Unauthorized: ")) << error;
  const auto rows = sql("SELECT status, error FROM runs;");
  EXPECT_TRUE(rows.starts_with("failed|provider error: Ollama 401 Unauthorized: ")) << rows;
  // A run id has 36 characters; the cut drops the line break that sqlite3 adds.
  const std::string run_id = sql("SELECT id FROM runs;").substr(0, 36);
  // One fallback only: after `local-b` the list of preferences is at its end, and the run closes
  // with the error.
  EXPECT_EQ(event_types(run_id),
            (std::vector<std::string>{"user_input", "context_build", "model_request",
                                      "model_fallback", "error"}));
  EXPECT_EQ(payload_of(run_id, "error")["message"], error);
  std::vector<std::string> models_asked;
  for (const auto& body : request_bodies())
    models_asked.push_back(body["model"]);
  // Each model is asked twice before the run moves on or gives up.
  EXPECT_EQ(models_asked, (std::vector<std::string>{"model-a", "model-a", "model-b", "model-b"}));
  // Not even the user's message is stored when the run fails.
  EXPECT_EQ(sql("SELECT count(*) FROM messages;"), "0\n");
}

TEST_F(StartAgentRunTest, RepeatableRequestsAreAnsweredFromTheCache) {
  // The second answer is the tell-tale: if the repeated request reached the server, its output
  // would be `fresh`.
  server->script("model-a", {openai::stream_text({"cached"}), openai::stream_text({"fresh"})});
  const auto first = completed(request("same", {{"temperature", 0}}));
  // The sink still holds the first run's piece, so the count is compared with this one and not
  // with zero.
  const auto streamed_before = stream_events();
  const auto second = completed(request("same", {{"temperature", 0}}));
  EXPECT_EQ(second["output"], "cached");
  EXPECT_EQ(server->requests().size(), 1u);
  // An answer from the cache is not streamed; it appears in the model_response step and in the
  // record.
  EXPECT_EQ(stream_events(), streamed_before);
  EXPECT_EQ(payload_of(second["id"].get<std::string>(), "model_response")["content"], "cached");
  const auto row =
      sql("SELECT prompt_hash || ' ' || model_id || ' ' || response_json FROM response_cache;");
  // The row holds a key of 16 hexadecimal digits, the model, and the whole answer with its usage
  // and finish reason, so that a later run can be given all of it.
  EXPECT_TRUE(std::regex_match(
      row,
      std::regex(
          R"([0-9a-f]{16} model-a \{"content":"cached","toolCalls":\[\],"usage":\{"inputTokens":12,"outputTokens":5\},"finishReason":"stop"\}\n)")))
      << row;
  // A different token limit is a different request.
  const auto third = completed(request("same", {{"temperature", 0}, {"maxTokens", 50}}));
  EXPECT_EQ(third["output"], "fresh");
  EXPECT_EQ(server->requests().size(), 2u);
}

TEST_F(StartAgentRunTest, AStalledAnswerCompletesWithItsTextAndIsNotCached) {
  // The first answer stalls after `Hel`, the second is whole. Both runs send the same request with
  // temperature 0, which would be cached had the answer come to its end.
  server->script("model-a", {openai::stream(openai::StreamTurn::held({openai::Piece("Hel")})),
                             openai::stream_text({"Hello again"})});
  const auto record = completed(request("stall", {{"temperature", 0}}));
  EXPECT_EQ(record["output"], "Hel");
  EXPECT_EQ(sql("SELECT count(*) FROM response_cache;"), "0\n");
  const auto again = completed(request("stall", {{"temperature", 0}}));
  EXPECT_EQ(again["output"], "Hello again");
  // Two requests: the cut text was not kept, so the repeated question went to the model again.
  EXPECT_EQ(server->requests().size(), 2u);

  // The cut answer says so, in the run's final step and in the stored answer, which the chat
  // draws after a reload; the whole one says nothing of it.
  EXPECT_EQ(payload_of(record["id"], "final_response")["cut"], "stalled");
  EXPECT_FALSE(payload_of(again["id"], "final_response").contains("cut"));
  // The second answer has no `cut` member, so json_extract gives NULL, which sqlite3 prints as an
  // empty line. That is the second line break.
  EXPECT_EQ(sql("SELECT json_extract(metadata_json, '$.cut') FROM messages WHERE role = "
                "'assistant' ORDER BY created_at;"),
            "stalled\n\n");
}

// A body the server breaks off mid-answer is a failure of the call, with the transfer's own
// words; the text that arrived is in the run's stream, and no answer is stored.
TEST_F(StartAgentRunTest, AnAnswerTheServerBreaksOffFailsTheRun) {
  // The server closes the transfer after `Hel` where the stalled test keeps it open; a stall
  // completes the run, a break fails it.
  server->script("model-a", {openai::stream(openai::StreamTurn{.pieces = {openai::Piece("Hel")},
                                                               .end = FakeResponse::End::Cut})});
  const auto error = testing_support::error_of(start(request("break")));
  EXPECT_EQ(error, "provider error: transfer closed with outstanding read data remaining");
  EXPECT_EQ(sql("SELECT status, error FROM runs;"), "failed|" + error + "\n");
  // The piece that had arrived was passed on before the failure and is not taken back.
  EXPECT_EQ(stream_events(), 1u);
  EXPECT_EQ(sql("SELECT count(*) FROM messages;"), "0\n");
}

// A mistyped project would otherwise run without the project's sandbox.
TEST_F(StartAgentRunTest, AProjectIdThatNamesNoProjectIsRefusedBeforeTheRun) {
  const auto answer = start(request("hi", {{"projectId", "no-such-project"}}));
  EXPECT_EQ(testing_support::error_of(answer), "not found: project no-such-project");
  EXPECT_EQ(sql("SELECT count(*) FROM runs;"), "0\n");
  EXPECT_TRUE(server->requests().empty());
}

// A project whose folder was moved or deleted runs nothing: a run would make a new, empty folder
// at the old place for what it writes, and split the project in two.
TEST_F(StartAgentRunTest, AProjectWhoseFolderIsGoneIsRefusedBeforeTheRun) {
  const auto root = add_project("moved");
  // This conversation belongs to the project, so a request that names only the conversation leads
  // to the same missing folder.
  ASSERT_TRUE(db::conversations::upsert_conversation(
      database(), testing_support::make_conversation("in-moved", std::string("moved"))));
  // The folder moves to a new name beside the old one, while the project's record keeps the old
  // path.
  fs::rename(root, root.parent_path() / "elsewhere");
  // Two ways to reach the project: named in the request, or through its conversation. Both must be
  // refused with the same words.
  for (const auto& more :
       {json::Value{{"projectId", "moved"}}, json::Value{{"conversationId", "in-moved"}}}) {
    SCOPED_TRACE(json::dump(more));
    const auto answer = start(request("write the plan", more));
    EXPECT_EQ(testing_support::error_of(answer), "not found: project folder " + root.string());
  }
  // The refusal must not have made the folder again.
  EXPECT_FALSE(fs::exists(root));
  EXPECT_EQ(sql("SELECT count(*) FROM runs;"), "0\n");
  EXPECT_TRUE(server->requests().empty());
}

TEST_F(StartAgentRunTest, ALongHistoryIsSummarisedBeforeTheNewTurn) {
  ASSERT_TRUE(db::conversations::upsert_conversation(
      database(), testing_support::make_conversation("long", std::nullopt)));
  // 800 times five characters make 4,000 for each message, so eight of them are long enough to
  // call for a summary.
  std::string long_text;
  for (int i = 0; i < 800; ++i)
    long_text += "word ";
  for (int i = 0; i < 8; ++i) {
    models::MessageRecord message;
    message.id = uuid::v4();
    message.conversation_id = "long";
    message.role = i % 2 == 0 ? models::MessageRole::User : models::MessageRole::Assistant;
    // The number in front tells the messages apart, so the checks can name which ones were kept.
    message.content = std::to_string(i) + long_text;
    // Times that rise with `i` fix the order in which the history is read.
    message.created_at = testing_support::at(i);
    ASSERT_TRUE(db::conversations::insert_message(database(), message));
  }
  // The run goes on in the stored conversation, so its history is read before the new turn is
  // added.
  const auto record = completed(request("next question", {{"conversationId", "long"}}));
  json::Value summary;
  // A run may store more than one context_build; the one wanted is the one with a summaryText.
  for (const auto& event : stored_events(record["id"].get<std::string>())) {
    if (event.event_type == models::RunEventType::ContextBuild &&
        event.payload.contains("summaryText")) {
      summary = event.payload;
    }
  }
  ASSERT_FALSE(summary.is_null());
  EXPECT_EQ(summary["summary"], "Auto-summarized earlier session history");
  const std::string summary_text = summary["summaryText"];
  EXPECT_TRUE(summary_text.starts_with("[Summary of Earlier Turns in this Session]:"))
      << summary_text;
  const auto lines = text::split(summary_text, '\n');
  // A heading and one line for each of the two summarised messages, numbers 0 and 1.
  ASSERT_EQ(lines.size(), 3u);
  for (std::size_t i = 1; i < 3; ++i) {
    // Drops the label in front of the first colon and space. What is left is 140 characters of the
    // message and three dots, so 143.
    const auto content = lines[i].substr(lines[i].find(": ") + 2);
    EXPECT_EQ(content.size(), 143u) << lines[i];
    EXPECT_TRUE(content.ends_with("...")) << lines[i];
  }
  const auto body = request_bodies().at(0);
  const auto& messages = body["messages"];
  ASSERT_EQ(messages.size(), 9u);  // the system prompt, the summary, 6 kept, the new turn
  // The summary is sent as a second system message, after the prompt and before the turns that
  // were kept.
  EXPECT_EQ(messages[1]["role"], "system");
  EXPECT_EQ(messages[1]["content"], summary_text);
  // Eight messages less the six kept leave two for the summary, so the first one sent whole is
  // number 2.
  EXPECT_EQ(messages[2]["content"], "2" + long_text);
  EXPECT_EQ(messages[8]["content"], "next question");
}

TEST_F(StartAgentRunTest, LinesInAScriptTheUserDidNotWriteInAreDropped) {
  // The request is in English. A line wholly in Cyrillic is emptied but keeps its line break; an
  // answer that is nothing but such a line is kept, as is a line that mixes both scripts.
  const std::pair<std::string, std::string> cases[] = {
      {"Here:\nПривет\nDone", "Here:\n\nDone"},
      {"Привет", "Привет"},
      {"Mixed Привет line", "Mixed Привет line"},
  };
  for (const auto& [answer, output] : cases) {
    server->script("model-a", {openai::stream_text({answer})});
    EXPECT_EQ(completed(request("Translate hello"))["output"], output);
  }
}

TEST_F(StartAgentRunTest, ACancelWhileTheModelStallsEndsTheRunAtOnce) {
  server->script("model-a", {openai::stream(openai::StreamTurn::held({openai::Piece("Hel")}))});
  // With limits of 60 seconds no time limit can end the run within the 10 seconds checked below,
  // so its end is the work of the cancel.
  runtime::execution::RunTimings patient;
  patient.stream = {.open = 60s, .whole = 60s, .piece = 60s};
  set_run_timings(patient);
  std::optional<testing_support::Answer> answer;
  // The thread writes `answer` and the test reads it only after the join, so no lock is needed.
  std::thread run([&] { answer = start(request("stall forever")); });
  ASSERT_TRUE(server->wait_for_requests(1, 60s));
  std::string run_id;
  // Looks every 10 ms for up to a minute. The first stream event shows that the run is in the
  // middle of its answer, and its row can then be read for the id.
  for (int i = 0; i < 6000 && run_id.empty(); ++i) {
    if (stream_events() > 0)
      run_id = sql("SELECT id FROM runs;").substr(0, 36);
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(run_id.empty());
  const auto cancelled_at = Clock::now();
  EXPECT_EQ(testing_support::ok_of(testing_support::invoke_command(&state(), "cancel_agent_run",
                                                                   json::Value{{"runId", run_id}})),
            "true");
  run.join();
  EXPECT_LT(Clock::now() - cancelled_at, 10s);
  EXPECT_EQ(testing_support::error_of(*answer), "cancelled");
  EXPECT_EQ(sql("SELECT status FROM runs;"), "cancelled\n");
  const auto types = event_types(run_id);
  EXPECT_EQ(std::count(types.begin(), types.end(), "error"), 0);
  // Unlike a stall, a cancel throws the partial text away: `Hel` is not stored as an answer.
  EXPECT_EQ(sql("SELECT count(*) FROM messages;"), "0\n");
  EXPECT_FALSE(state().is_run_active(run_id));
}

TEST_F(StartAgentRunTest, AProjectRunSeesItsFolderAndTheFilesItsInputMentions) {
  const auto root = add_project("p1");
  testing_support::write_file_text(root / "output" / "report.csv", "region,total\nnorth,12\n");
  // Lies beside the project folder, where the mention `@../outside.csv` points.
  testing_support::write_file_text(root.parent_path() / "outside.csv", "secret,1\n");
  // The same file twice, one path that climbs out of the project and one absolute path: only the
  // first file may be read, and only once.
  const std::string input =
      "Sum @report.csv, again @report.csv, then @../outside.csv and @/etc/passwd.txt";
  const auto record = completed(request(input, {{"projectId", "p1"}}));
  EXPECT_EQ(record["projectId"], "p1");
  auto conversation = **db::conversations::get_conversation(
      database(), record["conversationId"].get<std::string>());
  // The run carries the project's id, but the conversation it creates does not.
  EXPECT_EQ(conversation.project_id, std::nullopt);

  json::Value prefetch;
  for (const auto& event : stored_events(record["id"].get<std::string>())) {
    // Several context_build steps are stored, and only this one names its source; the default
    // keeps payloads without the member from matching.
    if (event.payload.value("source", "") == "file_prefetch")
      prefetch = event.payload;
  }
  EXPECT_EQ(json::dump(prefetch), R"({"prefetchedFiles":["report.csv"],"source":"file_prefetch"})");

  const auto body = request_bodies().at(0);
  const std::string system = body["messages"][0]["content"];
  auto project = **db::projects::get_project(database(), "p1");
  EXPECT_NE(system.find(runtime::sandbox_directive(project)), std::string::npos);
  EXPECT_NE(system.find("report.csv"), std::string::npos);  // the workspace manifest
  const std::string turn = body["messages"].back()["content"];
  // The user's words stay as typed after the file contents, mentions included. That is why the
  // checks below look for text from inside the files and not for their names.
  EXPECT_TRUE(turn.ends_with("User request:\n" + input)) << turn;
  EXPECT_NE(turn.find("north"), std::string::npos) << turn;
  EXPECT_EQ(turn.find("secret"), std::string::npos) << turn;
}

// Mentioned data files reach the model as their summaries: the CSV split at every comma (its
// quoted header comma too), the text with its truncation line, the workbook with a sample table
// per sheet.
TEST_F(StartAgentRunTest, MentionedDataFilesReachTheModelAsSummaries) {
  const auto root = add_project("p1");
  // The header `a,"b,c",d` split at every comma gives four columns, as many as the data rows have
  // values. The header is not counted among the 3 rows.
  testing_support::write_file_text(root / "input" / "people.csv",
                                   "a,\"b,c\",d\n1,2,3,4\n5,6,7,8\n9,9,9,9\n");
  // 4, 4 and 6 bytes with the line breaks, the 14 the summary has to state.
  testing_support::write_file_text(root / "input" / "notes.txt", "one\ntwo\nthree\n");
  fs::copy_file(fs::path(ZEPT_TEST_FIXTURES) / "workbooks" / "calc_book.xlsx",
                root / "input" / "book.xlsx");
  completed(request("Compare @people.csv with @notes.txt and @book.xlsx", {{"projectId", "p1"}}));
  const std::string turn = request_bodies().at(0)["messages"].back()["content"];
  // Each piece is searched for by itself, so their order and the text between them are left open.
  for (const char* expected : {
           "### \U0001F4C4 CSV Dataset: `people.csv` (`input/people.csv`)\n"
           "- **Total Rows:** 3 | **Columns (4):** `a`, `b`, `c`, `d`\n",
           "### \U0001F4DD Text Document: `notes.txt` (`input/notes.txt`)\n- **Lines:** 3 | "
           "**Size:** 14 bytes\n"
           "```\none\ntwo\nthree\n... [truncated]\n```",
           "### \U0001F4CA Excel Workbook: `book.xlsx` (`input/book.xlsx`)\n- **Sheet `Sales`**: 4 "
           "rows total",
           "- **Sheet `Long`**: 2501 rows total | **Columns (2):** `n`, `double`\n  *Sample Data "
           "(first rows):*\n"
           "  | n | double | \n  | --- | --- | \n  | 1 | 2 | \n  | 2 | 4 |",
       }) {
    EXPECT_NE(turn.find(expected), std::string::npos) << expected << "\n--- in ---\n" << turn;
  }
}

TEST_F(StartAgentRunTest, APlanRunWritesItsPlanFileAndAnExecRunMarksIt) {
  const auto root = add_project("p1");
  const std::string plan =
      "<plan><goal>Build the sales report</goal>"
      "<step status=\"pending\">Read the sales file</step>"
      "<step status=\"pending\">Write the summary report</step></plan>";
  // A reply that is only a plan is sent back once, then accepted in the last iteration.
  server->script("model-a", {openai::stream_text({plan}), openai::stream_text({plan}),
                             openai::stream_text({plan}), openai::stream_text({plan}),
                             openai::stream_text({"Done."})});
  // Two iterations: the first plan is answered with a notice, the second is accepted because no
  // iteration is left. Each plan run thus takes two of the scripted plans.
  const auto first = completed(request(
      "Plan the report", {{"projectId", "p1"}, {"agentMode", "plan"}, {"maxIterations", 2}}));
  const std::string run_id = first["id"];
  // The second request ends with the notice, which shows that the first reply was sent back and
  // not accepted.
  const auto nudged = request_bodies().at(1)["messages"];
  EXPECT_EQ(nudged.back()["content"], runtime::execution::k_notice_follow_through);
  EXPECT_EQ(nudged.back()["content"].get<std::string>().size(), 120u);
  const auto final_response = payload_of(run_id, "final_response");
  // The path is relative to the project's folder, so it is joined to `root` wherever the file is
  // read.
  const std::string plan_file = final_response["planFile"];
  // Only the start of the name is fixed: the goal in small letters with underscores, and then an
  // ending that is not checked.
  EXPECT_TRUE(plan_file.starts_with("workings/plans/plan_build_the_sales_report_")) << plan_file;
  EXPECT_EQ(final_response["planGoal"], "Build the sales report");
  EXPECT_EQ(final_response["planStepsCount"], 2);
  EXPECT_EQ(first["output"],
            "I have formulated the implementation plan for **Build the sales report** (2 "
            "steps).\n\nThe blueprint has been saved to `" +
                plan_file +
                "`. Click **Review Plan** below to inspect all steps and commence execution.");
  auto messages =
      *db::conversations::list_messages(database(), first["conversationId"].get<std::string>());
  // Message 0 is the user's, 1 the answer. The path in its metadata lets the plan be found from
  // the stored chat.
  EXPECT_EQ(messages.at(1).metadata["planFile"], plan_file);

  // The same goal again rewrites the open plan file.
  completed(
      request("Plan it again", {{"projectId", "p1"}, {"agentMode", "plan"}, {"maxIterations", 2}}));
  const auto plans = root / "workings" / "plans";
  // The distance between the two iterators is the number of entries: still one file after two runs
  // with the same goal.
  EXPECT_EQ(std::distance(fs::directory_iterator(plans), fs::directory_iterator()), 1);

  // A path that climbs out of the plans folder marks nothing; the plan's own path marks it.
  const auto outside = root.parent_path() / "outside.md";
  testing_support::write_file_text(outside, "> **Status**: Ready for Execution\n");
  server->script("model-a", {openai::stream_text({"Done."})});
  completed(request("Execute workings/plans/../../../outside.md now",
                    {{"projectId", "p1"}, {"agentMode", "exec"}}));
  EXPECT_EQ(testing_support::read_file_text(outside), "> **Status**: Ready for Execution\n");
  // The plan itself stays unmarked too, as that input did not name it.
  EXPECT_EQ(testing_support::read_file_text(root / plan_file).find("Executed"), std::string::npos);
  completed(request("Execute " + plan_file + " now", {{"projectId", "p1"}, {"agentMode", "exec"}}));
  EXPECT_NE(testing_support::read_file_text(root / plan_file).find("> **Status**: Executed"),
            std::string::npos);
}

TEST_F(StartAgentRunTest, TheProfileComesFromTheRequestTheSettingTheAgentOrTheLastResort) {
  struct Case {
    const char* name;
    json::Value requested;  // null: none
    json::Value setting;    // null: none
    std::vector<std::string> preferences;
    std::string chosen;
  };
  // The first source that has a value wins: request, setting, the agent's first preference, then a
  // fixed profile. A request of blanks counts as none, but a name with blanks around it is passed
  // on untrimmed. A setting that is a number is passed over, while an empty text is taken as the
  // choice.
  const Case cases[] = {
      {"request", "local-b", "local-a", {"local-a"}, "local-b"},
      {"request with blanks kept", " local-b ", nullptr, {}, " local-b "},
      {"blank request, setting", "  ", "local-b", {"local-a"}, "local-b"},
      {"setting that is not a text", nullptr, 5, {"local-a"}, "local-a"},
      {"empty setting text", nullptr, "", {"local-a"}, ""},
      {"first preference", nullptr, nullptr, {"local-b", "local-a"}, "local-b"},
      {"no preference", nullptr, nullptr, {}, "openai-gpt_4o_mini"},
  };
  for (const auto& one : cases) {
    SCOPED_TRACE(one.name);
    add_agent("agent-1", one.preferences);
    // The setting stays in the database from one case to the next, so a case without one must
    // delete it.
    if (one.setting.is_null()) {
      ASSERT_TRUE(db::policy::delete_setting(database(), "default_model_profile_id"));
    } else {
      ASSERT_TRUE(db::policy::set_setting(database(), "default_model_profile_id", one.setting));
    }
    models::StartRunRequest run_request;
    run_request.agent_id = "agent-1";
    run_request.input = "hi";
    if (!one.requested.is_null())
      run_request.model_profile_id = one.requested.get<std::string>();
    const auto agent = db::agents::get_agent(database(), "agent-1");
    ASSERT_TRUE(agent && *agent);
    // The function is called directly, without a run, because some of the results, such as the
    // empty id, name no profile that could be used.
    EXPECT_EQ(runtime::execution::choose_profile_id(database(), run_request, *agent), one.chosen);
  }
  // An unknown agent passes on to the last resort.
  models::StartRunRequest unknown;
  unknown.agent_id = "nobody";
  EXPECT_EQ(runtime::execution::choose_profile_id(database(), unknown, std::nullopt),
            "openai-gpt_4o_mini");
}

TEST_F(StartAgentRunTest, TheRunsChannelsToTheUserCloseWithoutAState) {
  events::QuestionPrompt prompt;
  prompt.request_id = "q-1";
  prompt.run_id = "run-1";
  prompt.question = "Which file?";
  // Without a state there is nowhere to keep a pending question. The event is still sent, but the
  // wait ends without an answer.
  auto question = make_question_callback(nullptr, sink)(prompt);
  EXPECT_EQ(question.wait(nullptr, deadline_after(10s)), std::nullopt);
  auto permission = make_permission_callback(nullptr, sink)("p-1", "run-1", "shell_execute",
                                                            json::Value::object());
  EXPECT_EQ(permission.wait(nullptr, deadline_after(10s)), std::nullopt);
  const auto events = sink->events();
  ASSERT_EQ(events.size(), 2u);
  EXPECT_EQ(events[0].name, "run:question");
  EXPECT_EQ(events[1].name, "permission:request");
  EXPECT_EQ(events[1].payload,
            R"({"requestId":"p-1","runId":"run-1","tool":"shell_execute","args":{}})");

  // With the state, the answer reaches the run through the pending entry.
  auto asked = make_permission_callback(&state(), sink)("p-2", "run-1", "shell_execute", {});
  // The answer is given before anyone waits for it, so it has to be held until the wait below
  // picks it up.
  EXPECT_TRUE(state().resolve_permission("p-2", true));
  EXPECT_EQ(asked.wait(nullptr, deadline_after(10s)), true);
}

// The back-off sleep wakes on the cancel too; the run ends "cancelled" without an "error" event.
TEST_F(StartAgentRunTest, ACancelDuringTheBackOffEndsTheRun) {
  server->script("model-a", {openai::rate_limited()});
  runtime::execution::RunTimings slow_backoff;
  slow_backoff.stream = {.open = 5s, .whole = 5s, .piece = 5s};
  // A wait of 60 seconds against the 10 allowed below: the run can end in time only if the cancel
  // breaks the sleep.
  slow_backoff.backoff_base = 60s;
  slow_backoff.backoff_cap = 60s;
  set_run_timings(slow_backoff);
  std::optional<testing_support::Answer> answer;
  std::thread run([&] { answer = start(request("retry later")); });
  // The two requests are the streamed and the plain one of the first attempt; after them the
  // back-off begins.
  ASSERT_TRUE(server->wait_for_requests(2, 60s));
  std::string run_id;
  for (int i = 0; i < 6000 && run_id.empty(); ++i) {
    for (const auto& event : sink->events()) {
      // The retry step is sent before the sleep, so seeing it means that the run is at the
      // back-off, and its payload gives the run's id.
      if (event.payload.find("retry_attempt") != std::string::npos) {
        run_id = json::parse_text(event.payload)->at("runId");
      }
    }
    std::this_thread::sleep_for(10ms);
  }
  ASSERT_FALSE(run_id.empty());
  const auto cancelled_at = Clock::now();
  EXPECT_TRUE(state().cancel_run(run_id));
  run.join();
  EXPECT_LT(Clock::now() - cancelled_at, 10s);
  EXPECT_EQ(testing_support::error_of(*answer), "cancelled");
  // Nothing is stored after the retry step, so the cancel left neither an error nor a further
  // answer.
  EXPECT_EQ(event_types(run_id).back(), "retry_attempt");
  EXPECT_EQ(sql("SELECT status FROM runs;"), "cancelled\n");
}

// Two runs at once: each has its own id and flag, and a stalled one holds up nothing.
TEST_F(StartAgentRunTest, TwoRunsGoOnSideBySide) {
  server->script("model-a", {openai::stream(openai::StreamTurn::held({openai::Piece("Hel")}))});
  server->script("model-b", {openai::stream_text({"from B"})});
  runtime::execution::RunTimings patient;
  patient.stream = {.open = 60s, .whole = 60s, .piece = 60s};
  set_run_timings(patient);
  std::optional<testing_support::Answer> stalled;
  std::thread first([&] { stalled = start(request("stall")); });
  // The second run starts only once the stalled one has reached the server, so the two are sure to
  // overlap.
  ASSERT_TRUE(server->wait_for_requests(1, 60s));
  const auto other = completed(request("other", {{"modelProfileId", "local-b"}}));
  EXPECT_EQ(other["output"], "from B");
  // The finished run has left the count, and the one still active is the stalled run.
  EXPECT_EQ(state().active_run_count(), 1u);
  // Two rows exist by now, so the id is looked up by the run's input.
  const std::string stalled_id = sql("SELECT id FROM runs WHERE input = 'stall';").substr(0, 36);
  EXPECT_NE(stalled_id, other["id"].get<std::string>());
  EXPECT_TRUE(state().cancel_run(stalled_id));
  first.join();
  EXPECT_EQ(testing_support::error_of(*stalled), "cancelled");
  EXPECT_EQ(sql("SELECT input || '|' || status FROM runs ORDER BY input;"),
            "other|completed\nstall|cancelled\n");
}

}  // namespace
}  // namespace zept::commands::runs

// Whole agent runs whose answers call tools, through the invoke handler against the fake
// chat-completions server (the local provider "ollama"), answered from another thread as the
// front end answers: confirmations, questions and cancels.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <thread>

#include "commands/runs.hpp"
#include "runtime/execution/interventions.hpp"
#include "runtime/execution/turn_texts.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/projects.hpp"
#include "support/agent_run_fixture.hpp"
#include "support/file_text.hpp"
#include "support/openai_tool_script.hpp"
#include "support/storage_records.hpp"
#include "support/temp_dir.hpp"

namespace zept::commands::runs {
namespace {

using namespace std::chrono_literals;
namespace db = storage::db;
namespace fs = std::filesystem;
namespace openai = testing_support::openai;
using openai::ScriptedCall;

// Sets up one agent with two model profiles, which the tests script as "model-a" and "model-b". A
// test queues the server's answers, registers any user reaction with answer_when_shown, and then
// starts a run that blocks until it ends. Afterwards it compares three records: the events stored
// for the run, the events shown to the front end, and the request bodies the server received.
class AgentRunToolsTest : public testing_support::AgentRunTest {
 protected:
  void SetUp() override {
    AgentRunTest::SetUp();
    add_agent("agent-1", {"local-a", "local-b"});
    runtime::execution::RunTimings timings;
    timings.stream = {.open = 10s, .whole = 10s, .piece = 10s};
    set_run_timings(timings);
  }
  void TearDown() override {
    // Joined before the base class tears down, because the threads still use the sink and the
    // state. Destroying a thread that was not joined would also end the whole program.
    for (auto& thread : m_threads)
      thread.join();
    AgentRunTest::TearDown();
  }

  // Answers from another thread, as the front end does, once the run shows `event` again.
  void answer_when_shown(std::string event, std::function<void(const json::Value&)> answer) {
    // Counted on the caller's thread, before the run starts. If one such event was shown earlier,
    // `seen` is 1 and only the second one triggers the answer, so a later round does not answer an
    // old request.
    const std::size_t seen = shown(event);
    // The event name and the callback are captured by value, since this method returns long before
    // the thread has finished with them.
    m_threads.emplace_back([this, event, answer, seen] {
      const auto deadline = Clock::now() + 60s;
      while (Clock::now() < deadline) {
        // Each poll walks the sink's full list again, so the count has to start from zero each
        // time.
        std::size_t count = 0;
        for (const auto& shown : sink->events()) {
          if (shown.name == event && ++count > seen)
            return answer(*json::parse_text(shown.payload));
        }
        std::this_thread::sleep_for(5ms);
      }
      // Reached only when the deadline has passed, since a match returns from the thread.
      ADD_FAILURE() << "never shown: " << event;
    });
  }
  // Returns the command's reply as JSON text, which is why callers compare it with "true" or
  // "false" in quotes.
  std::string command(std::string_view name, json::Value payload) {
    return testing_support::ok_of(testing_support::invoke_command(&state(), name, payload));
  }
  // Reads the stored events, not the shown ones, and keeps their order, so index 0 is the first
  // event of that type in the run. The type is compared in its JSON spelling, such as
  // "tool_result".
  std::vector<json::Value> payloads(const std::string& run_id, const std::string& type) {
    std::vector<json::Value> out;
    for (const auto& event : stored_events(run_id)) {
      if (json::to_value(event.event_type) == type)
        out.push_back(event.payload);
    }
    return out;
  }
  // Counts what the front end was sent over the whole test, across runs; payloads, by contrast,
  // looks at one run's stored events.
  std::size_t shown(std::string_view name) {
    std::size_t count = 0;
    for (const auto& event : sink->events())
      count += event.name == name;
    return count;
  }

  // Holds the project folders, apart from the home folder.
  testing_support::TempDir m_folders;

 private:
  std::vector<std::thread> m_threads;
};

TEST_F(AgentRunToolsTest, AToolCallRunsAndItsResultReachesTheNextRequest) {
  // The answers are used in order, one per request: the first asks for the tool, the second ends
  // the run.
  server->script(
      "model-a",
      {openai::stream_tool_calls({{"call_1", "math_calculate", R"({"expression":"2+3"})"}}),
       openai::stream_text({"The answer is 5."})});
  const auto record = completed(request("What is 2+3?"));
  const std::string run_id = record["id"];
  // Each request to the model adds a request and response pair. The permission check comes before
  // the call is recorded, and the result before the next request.
  EXPECT_EQ(
      event_types(run_id),
      (std::vector<std::string>{"user_input", "context_build", "model_request", "model_response",
                                "permission_check", "tool_call", "tool_result", "model_request",
                                "model_response", "final_response"}));
  EXPECT_EQ(json::dump(payloads(run_id, "permission_check")[0]),
            R"({"decision":"allow","tool":"math_calculate"})");
  EXPECT_EQ(json::dump(payloads(run_id, "tool_result")[0]),
            R"({"content":{"expression":"2+3","formatted":"5","result":5.0},"isError":false,)"
            R"("name":"math_calculate","toolCallId":"call_1"})");

  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const auto& messages = bodies[1]["messages"];
  // The system prompt, the user's text, the assistant's call and the tool's result.
  ASSERT_EQ(messages.size(), 4u);
  EXPECT_EQ(messages[2]["role"], "assistant");
  EXPECT_EQ(messages[2]["tool_calls"][0]["id"], "call_1");
  EXPECT_EQ(messages[2]["tool_calls"][0]["function"]["name"], "math_calculate");
  // The model gets the result as JSON packed in a string, hence the escaped quotes, while the
  // stored event above keeps it as an object. The id ties it to the call in the message before.
  EXPECT_EQ(json::dump(messages[3]),
            R"({"content":"{\"expression\":\"2+3\",\"formatted\":\"5\",\"result\":5.0}",)"
            R"("role":"tool","tool_call_id":"call_1"})");

  // A run that used a tool puts a plan of its steps before the answer, so the output is more than
  // the model's last text.
  EXPECT_EQ(record["output"],
            "<plan>\n  <goal>Reasoning & Task Execution</goal>\n"
            "  <step status=\"completed\">1. Calculate arithmetic: 2+3</step>\n</plan>\n\n"
            "The answer is 5.");
  const auto stored =
      *db::conversations::list_messages(database(), record["conversationId"].get<std::string>());
  // One message from the user and one from the assistant; the steps hang on the second.
  ASSERT_EQ(stored.size(), 2u);
  EXPECT_EQ(json::dump(stored[1].metadata["steps"]),
            R"([{"iteration":1,"model":"model-a","status":"completed","thought":"",)"
            R"("toolCalls":[{"arguments":{"expression":"2+3"},"id":"call_1","isError":false,)"
            R"("name":"math_calculate","result":{"expression":"2+3","formatted":"5",)"
            R"("result":5.0},"status":"completed"}]}])");
}

// A FIFO would hold the read, and the run with it, for ever: the call fails at once and the run
// goes on to its end.
TEST_F(AgentRunToolsTest, AReadOfAFifoFailsAndTheRunCompletes) {
  // The error text contains the resolved path, so the expected one must have its links resolved
  // too.
  const fs::path fifo = fs::canonical(home.path()) / "pipe.txt";
  ASSERT_EQ(::mkfifo(fifo.c_str(), 0600), 0);
  server->script("model-a",
                 {openai::stream_tool_calls({{"call_1", "filesystem_read",
                                              json::dump(json::Value{{"path", fifo.string()}})}}),
                  openai::stream_text({"It is a pipe."})});
  const auto record = completed(request("Read the pipe"));
  const auto results = payloads(record["id"], "tool_result");
  ASSERT_EQ(results.size(), 1u);
  // The failure is an ordinary tool result, which the model can read before it gives its final
  // text.
  EXPECT_EQ(results[0]["isError"], true);
  EXPECT_NE(json::dump(results[0]).find("not a regular file: " + fifo.string()), std::string::npos)
      << json::dump(results[0]);
}

// In a project run the policy judges the folder the file search walks, not a decoy argument
// beside it, and a search without a usable folder walks the project.
TEST_F(AgentRunToolsTest, AProjectRunJudgesThePathTheToolUses) {
  const fs::path root = fs::canonical(m_folders.path()) / "p1";
  testing_support::write_file_text(root / "input" / "in.csv", "a\n1\n");
  auto project = testing_support::make_project("p1", "p1");
  project.directory_path = root.string();
  ASSERT_TRUE(db::projects::insert_project(database(), project));
  // In call_1 the search would walk "/etc", and "input" is the decoy. In call_2 the folder is
  // null, so the search falls back to the project and "/etc" is the decoy. A policy that looked at
  // "path" would get both wrong.
  server->script(
      "model-a",
      {openai::stream_tool_calls(
           {{"call_1", "filesystem_glob", R"({"pattern":"*","directory":"/etc","path":"input"})"},
            {"call_2", "filesystem_glob",
             R"({"pattern":"*.csv","directory":null,"path":"/etc"})"}}),
       openai::stream_text({"Done."})});
  const auto record = completed(request("Find the files", {{"projectId", "p1"}}));
  const std::string run_id = record["id"];
  const auto checks = payloads(run_id, "permission_check");
  ASSERT_EQ(checks.size(), 2u);
  EXPECT_EQ(checks[0]["decision"], "deny");
  EXPECT_EQ(checks[1]["decision"], "allow");
  const auto results = payloads(run_id, "tool_result");
  ASSERT_EQ(results.size(), 2u);
  // A denied call still produces a result, so the model has an answer for each call it made.
  EXPECT_EQ(json::dump(results[0]["content"]), R"({"error":"permission denied"})");
  EXPECT_EQ(results[1]["content"]["directory"], root.string());
  // The pattern has no folder part, yet the file in "input" is found, so the search goes below its
  // starting folder.
  EXPECT_EQ(results[1]["content"]["matches"],
            json::Value::array({(root / "input/in.csv").string()}));
}

// The Markdown source that pdf_generate renders beside its target is a path the tool reads: a link
// there to the stored credentials is refused like any other path out of reach, and nothing of the
// file reaches the model.
TEST_F(AgentRunToolsTest, APdfsLinkedMarkdownSourceIsRefused) {
  const fs::path root = fs::canonical(m_folders.path()) / "p1";
  const fs::path credentials = fs::canonical(home.path()) / ".zept/credentials.json";
  testing_support::write_file_text(credentials, R"({"provider:openai": "sk-stored-key"})");
  fs::create_directories(root / "output");
  // The target output/r.pdf lies inside the project; only the source beside it, with the same name
  // and the ending .md, leads out. A check of the "path" argument alone would let the call
  // through.
  fs::create_symlink(credentials, root / "output/r.md");
  auto project = testing_support::make_project("p1", "p1");
  project.directory_path = root.string();
  ASSERT_TRUE(db::projects::insert_project(database(), project));
  server->script(
      "model-a",
      {openai::stream_tool_calls({{"call_1", "pdf_generate", R"({"path":"output/r.pdf"})"},
                                  {"call_2", "pdf_read", R"({"path":"output/r.pdf"})"}}),
       openai::stream_text({"Done."})});
  const auto record =
      completed(request("Make the report", {{"projectId", "p1"}, {"agentMode", "exec"}}));
  const std::string run_id = record["id"];
  const auto checks = payloads(run_id, "permission_check");
  ASSERT_EQ(checks.size(), 2u);
  // The decision is "deny" and not "confirm", so the user is never offered the choice.
  EXPECT_EQ(checks[0]["decision"], "deny");
  const auto results = payloads(run_id, "tool_result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(json::dump(results[0]["content"]), R"({"error":"permission denied"})");
  // Nothing was generated, so reading the PDF fails as well.
  EXPECT_EQ(results[1]["isError"], true);
  EXPECT_FALSE(fs::exists(root / "output/r.pdf"));
  // Looks through each request in full, so the key would be found in a message, a tool result or
  // the prompt.
  for (const auto& body : request_bodies())
    EXPECT_EQ(json::dump(body).find("sk-stored-key"), std::string::npos);
}

TEST_F(AgentRunToolsTest, ACallWrittenInTheTextRunsAndTheCleanedTextIsSent) {
  // The call is split between two stream pieces, so it can be recognised only once the text has
  // been joined.
  server->script(
      "model-a",
      {openai::stream_text({"Let me compute. call:math_calculate{", "expression: \"6*7\"}"}),
       openai::stream_text({"42."})});
  const auto record = completed(request("six times seven"));
  const std::string run_id = record["id"];
  const auto response = payloads(run_id, "model_response")[0];
  // The stored response keeps the text as the model wrote it, with no tool calls. The call found
  // in the text gets an id made by the run, "call_txt_1".
  EXPECT_EQ(response["content"], "Let me compute. call:math_calculate{expression: \"6*7\"}");
  EXPECT_EQ(response["toolCalls"], json::Value::array());
  EXPECT_EQ(payloads(run_id, "tool_call")[0]["id"], "call_txt_1");
  EXPECT_EQ(payloads(run_id, "tool_result")[0]["content"]["formatted"], "42");
  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  // The next request carries the text without the call, which now stands in tool_calls as if the
  // model had made it in the regular way.
  EXPECT_EQ(bodies[1]["messages"][2]["content"], "Let me compute.");
  EXPECT_EQ(bodies[1]["messages"][2]["tool_calls"][0]["id"], "call_txt_1");
}

TEST_F(AgentRunToolsTest, AskModeRefusesAWriteWithoutAskingTheUser) {
  const auto target = home.path() / "never.md";
  server->script(
      "model-a",
      {openai::stream_tool_calls(
           {{"w1", "filesystem_write", json::dump({{"path", target.string()}, {"content", "x"}})}}),
       openai::stream_text({"I cannot write files here."})});
  // No agentMode is given, and the refusal below shows that the run is then in ask mode.
  const auto record = completed(request("write a note"));
  const std::string run_id = record["id"];
  // The policy alone would have asked the user; the mode turns the call down afterwards, so the
  // check still records "confirm".
  EXPECT_EQ(payloads(run_id, "permission_check")[0]["decision"], "confirm");
  const auto result = payloads(run_id, "tool_result")[0];
  EXPECT_TRUE(result["content"]["error"].get<std::string>().starts_with(
      "Strict Mode Routing Violation: You are in \U0001F5E3\uFE0F ASK mode. Writing files"))
      << result;
  EXPECT_EQ(shown("permission:request"), 0u);
  EXPECT_FALSE(fs::exists(target));
}

// The built-in accounting agent is told to use its tools, and its first request offers them; a
// call of a tool that no one registered gets its answer without a question to the user.
TEST_F(AgentRunToolsTest, TheAccountingAssistantIsOfferedItsToolsAndAnUnknownOneIsAnsweredAtOnce) {
  server->script("model-a",
                 {openai::stream_tool_calls({{"u1", "no_such_tool", R"({"path":"/tmp/x"})"}}),
                  openai::stream_text({"No such tool."})});
  // The request names its own agent and model profile in place of the fixture's agent.
  const auto record = completed(request(
      "Sum the ledger",
      {{"agentId", "accounting-agent"}, {"modelProfileId", "local-a"}, {"agentMode", "exec"}}));
  const auto bodies = request_bodies();
  ASSERT_FALSE(bodies.empty());
  std::vector<std::string> offered;
  // Other tools may be offered beside these, so the list is narrowed by prefix before it is
  // compared.
  for (const auto& tool : bodies[0]["tools"]) {
    const std::string name = tool["function"]["name"];
    if (name.starts_with("accounting_"))
      offered.push_back(name);
  }
  EXPECT_EQ(offered,
            (std::vector<std::string>{"accounting_load_file", "accounting_reconcile_sheets",
                                      "accounting_sql_query"}));

  const std::string run_id = record["id"];
  EXPECT_EQ(shown("permission:request"), 0u);
  // An unknown tool never gets as far as the policy, so there is no check to record.
  EXPECT_TRUE(payloads(run_id, "permission_check").empty());
  EXPECT_EQ(json::dump(payloads(run_id, "tool_result")[0]),
            R"({"content":{"error":"not found: tool no_such_tool"},"isError":true,)"
            R"("name":"no_such_tool","toolCallId":"u1"})");
  // The unknown tool is an error of that call, not of the run.
  EXPECT_EQ(sql("SELECT status FROM runs WHERE id = '" + run_id + "';"), "completed\n");
}

TEST_F(AgentRunToolsTest, AConfirmedCallRunsAndARefusedOneIsDenied) {
  const auto target = home.path() / "note.md";
  const auto write = openai::stream_tool_calls(
      {{"w1", "filesystem_write", json::dump({{"path", target.string()}, {"content", "ok"}})}});
  // The first round allows the write and the second refuses it, with the same scripted call.
  for (const bool allow : {true, false}) {
    server->script("model-a", {write, openai::stream_text({"Finished."})});
    std::string status_while_waiting;
    // Registered before the run starts, because the call to completed below blocks until the run
    // is over, and the run waits for this answer.
    answer_when_shown("permission:request", [&, allow](const json::Value& asked) {
      // Read before confirming, while the run is still held; afterwards the status would already
      // have moved on.
      status_while_waiting =
          sql("SELECT status FROM runs WHERE id = '" + asked["runId"].get<std::string>() + "';");
      // The reply "true" says that a waiting request took the answer.
      EXPECT_EQ(
          command("confirm_permission", {{"requestId", asked["requestId"]}, {"allow", allow}}),
          "true");
    });
    const auto record = completed(request("write the note", {{"agentMode", "exec"}}));
    EXPECT_EQ(status_while_waiting, "awaiting_permission\n");
    const auto result = payloads(record["id"], "tool_result")[0];
    if (allow) {
      EXPECT_EQ(result["isError"], false) << result;
      EXPECT_EQ(testing_support::read_file_text(target), "ok");
    } else {
      // A refusal by the user reads the same to the model as a refusal by the policy.
      EXPECT_EQ(result["content"], json::Value({{"error", "permission denied"}}));
    }
    // The second round starts without the file. Removing a file that does not exist is not an
    // error, so the refused round can pass here too.
    fs::remove(target);
  }
}

TEST_F(AgentRunToolsTest, ACancelWhileWaitingForTheUserEndsTheRun) {
  // Two calls in one answer: the cancel arrives while the first waits for the user, and the second
  // must then not run, although it needs no confirmation. No further answer is scripted.
  server->script(
      "model-a",
      {openai::stream_tool_calls({{"w1", "filesystem_write", R"({"path":"/tmp/x","content":"x"})"},
                                  {"m1", "math_calculate", R"({"expression":"1+1"})"}})});
  std::string request_id;
  std::chrono::steady_clock::time_point cancelled_at;
  answer_when_shown("permission:request", [&](const json::Value& asked) {
    request_id = asked["requestId"];
    // Taken before the command is sent, so the time measured below includes the cancel itself.
    cancelled_at = Clock::now();
    EXPECT_EQ(command("cancel_agent_run", {{"runId", asked["runId"]}}), "true");
  });
  const auto answer = start(request("write it", {{"agentMode", "exec"}}));
  EXPECT_EQ(testing_support::error_of(answer), "cancelled");
  EXPECT_LT(Clock::now() - cancelled_at, 10s);
  // The id has 36 characters; cutting there drops the newline that ends the query's output.
  const std::string run_id = sql("SELECT id FROM runs;").substr(0, 36);
  EXPECT_EQ(sql("SELECT status FROM runs;"), "cancelled\n");
  // There is a single permission check and no tool call, so neither tool was started.
  EXPECT_EQ(event_types(run_id),
            (std::vector<std::string>{"user_input", "context_build", "model_request",
                                      "model_response", "permission_check", "error"}));
  EXPECT_EQ(json::dump(payloads(run_id, "error")[0]), R"({"message":"cancelled"})");
  // A cancelled run leaves no message behind, not even the user's own.
  EXPECT_EQ(sql("SELECT count(*) FROM messages;"), "0\n");
  // The request went away with the run, so a late confirmation finds nothing to answer.
  EXPECT_EQ(command("confirm_permission", {{"requestId", request_id}, {"allow", true}}), "false");
}

TEST_F(AgentRunToolsTest, AQuestionWaitsForTheUsersAnswer) {
  // The question is a tool call like any other, so the user's answer comes back to the model as
  // its result.
  server->script(
      "model-a",
      {openai::stream_tool_calls(
           {{"q1", "ask_user", R"({"question":"Which format?","options":["XLSX","CSV"]})"}}),
       openai::stream_text({"Making the XLSX."})});
  std::string status_while_waiting;
  answer_when_shown("run:question", [&](const json::Value& prompt) {
    status_while_waiting = sql("SELECT status FROM runs;");
    // The option is named twice, by id and by label; "opt_1" goes with "XLSX", the first option in
    // the call. No free text is given.
    json::Value answer{{"requestId", prompt["requestId"]},
                       {"selectedOptionIds", {"opt_1"}},
                       {"selectedLabels", {"XLSX"}},
                       {"customText", nullptr}};
    EXPECT_EQ(command("submit_user_answer", {{"answer", answer}}), "true");
  });
  const auto record = completed(request("make the report"));
  EXPECT_EQ(status_while_waiting, "awaiting_input\n");
  const std::string run_id = record["id"];
  // The answer is stored as an event of its own, besides the tool result checked next.
  EXPECT_EQ(payloads(run_id, "question_answered").size(), 1u);
  const auto result = payloads(run_id, "tool_result")[0]["content"];
  EXPECT_EQ(result["status"], "answered");
  EXPECT_EQ(result["user_decision"], "Selected: XLSX");
}

TEST_F(AgentRunToolsTest, AnAnswerWithoutTheReadIsSentBackOnce) {
  // The user names a data file, and neither answer reads it. The first is sent back; the second is
  // accepted although it still made no call, so the run cannot go round for ever.
  server->script("model-a", {openai::stream_text({"Sales rose in every row."}),
                             openai::stream_text({"Sales rose in every row, I checked."})});
  const auto record = completed(request("Summarise the rows of sales.xlsx"));
  EXPECT_EQ(record["output"], "Sales rose in every row, I checked.");
  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 2u);
  const auto& messages = bodies[1]["messages"];
  const auto& notice = messages[messages.size() - 1];
  EXPECT_EQ(notice["role"], "user");
  EXPECT_EQ(notice["content"], runtime::execution::k_notice_data_grounding);
  // Pins the length of the notice in bytes, so a change to its wording shows up here.
  EXPECT_EQ(notice["content"].get<std::string>().size(), 284u);
  // The rejected answer stays in the conversation, just before the notice that objects to it.
  EXPECT_EQ(messages[messages.size() - 2]["content"], "Sales rose in every row.");
}

TEST_F(AgentRunToolsTest, TheSameCallTwiceIsNoticedButStillRuns) {
  const auto same =
      openai::stream_tool_calls({{"c1", "math_calculate", R"({"expression":"2+2"})"}});
  server->script("model-a", {same, same, openai::stream_text({"4."})});
  const auto record = completed(request("add"));
  const std::string run_id = record["id"];
  const auto stagnation = payloads(run_id, "stagnation_detected");
  // Two identical calls give one event: the first has nothing to repeat.
  ASSERT_EQ(stagnation.size(), 1u);
  EXPECT_EQ(stagnation[0]["reason"], "Repeated identical call to 'math_calculate'");
  EXPECT_EQ(payloads(run_id, "tool_result").size(), 2u);
  // Copied, not bound by reference, because the list of bodies is a temporary that is gone after
  // this line. Index 2 is the third request, the first one sent after the repeat.
  const auto messages = request_bodies().at(2)["messages"];
  // system prompt, user, assistant, tool, the notice, the repeated assistant, its tool result
  ASSERT_EQ(messages.size(), 7u);
  // The notice stands before the repeated call, not after it, so that the call and its result stay
  // next to each other.
  EXPECT_EQ(messages[4]["role"], "system");
  EXPECT_EQ(messages[4]["content"],
            runtime::execution::stagnation_notice("Repeated identical call to 'math_calculate'"));
  EXPECT_EQ(messages[5]["role"], "assistant");
}

TEST_F(AgentRunToolsTest, AFallbackLastsOneIterationOnly) {
  // Both refusals fall in the first iteration: "model-a" is asked twice and then "model-b" answers
  // with the tool call. The second iteration starts with "model-a" again, which takes its third
  // answer.
  server->script("model-a", {openai::unauthorized(), openai::unauthorized(),
                             openai::stream_text({"Back on A."})});
  server->script(
      "model-b",
      {openai::stream_tool_calls({{"c1", "math_calculate", R"({"expression":"1+2"})"}})});
  const auto record = completed(request("sum"));
  std::vector<std::string> models_asked;
  for (const auto& body : request_bodies())
    models_asked.push_back(body["model"]);
  EXPECT_EQ(models_asked, (std::vector<std::string>{"model-a", "model-a", "model-b", "model-a"}));
  // The event names the model the iteration began with, so the one that "model-b" answered also
  // says "model-a".
  for (const auto& payload : payloads(record["id"], "model_request")) {
    EXPECT_EQ(payload["model"], "model-a");
  }
  // Only the end is compared, because the plan of the tool step comes first.
  EXPECT_TRUE(record["output"].get<std::string>().ends_with("Back on A."));
}

TEST_F(AgentRunToolsTest, NoIterationsAskForASummaryWithoutTools) {
  server->script("model-a", {openai::stream_text({"Sum", "mary."})});
  // With no iterations allowed, the run goes straight to its closing request for a summary.
  const auto record = completed(request("no iterations", {{"maxIterations", 0}}));
  EXPECT_EQ(record["output"], "Summary.");
  const std::string run_id = record["id"];
  // The summary request reaches the server but leaves no model_request or model_response event.
  EXPECT_EQ(event_types(run_id),
            (std::vector<std::string>{"user_input", "context_build", "final_response"}));
  // One shown event for each of the two pieces of text.
  EXPECT_EQ(shown("run:stream"), 2u);
  const auto bodies = request_bodies();
  ASSERT_EQ(bodies.size(), 1u);
  // Without tools on offer the model can only answer in text, which suits a request that nothing
  // follows.
  EXPECT_FALSE(bodies[0].contains("tools"));
  EXPECT_EQ(bodies[0]["temperature"], 0.2);
  EXPECT_EQ(bodies[0]["max_completion_tokens"], 1024);
  const auto& messages = bodies[0]["messages"];
  EXPECT_EQ(messages.back()["content"], runtime::execution::k_final_synthesis_request);

  // When the summary request is refused, the run still completes, with a fixed text as its output.
  server->script("model-a", {openai::unauthorized()});
  EXPECT_EQ(completed(request("again", {{"maxIterations", 0}}))["output"],
            runtime::execution::k_fallback_answer);
}

}  // namespace
}  // namespace zept::commands::runs

/*
 * Runs the tool stage of a turn against a real database, policy engine and tool registry, and
 * checks what it leaves behind. Each test builds a policy and a run description, passes a made-up
 * model answer with tool calls to run_tool_calls, and then looks at the recorded events, the
 * message history, the progress counters, the stored run status and the files on disk. Turns
 * within a test share progress, history and run record, which is how repetitions and failures add
 * up. Where the run must wait for a person, a fake front end replies from another thread through
 * the application state. Two plain tests at the end cover the texts for action titles and answered
 * questions.
 */
#include "runtime/execution/tool_stage.hpp"

#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <mutex>
#include <thread>

#include "app/state.hpp"
#include "commands/runs.hpp"
#include "policy/engine.hpp"
#include "runtime/execution/turn_texts.hpp"
#include "storage/db/runs.hpp"
#include "support/file_text.hpp"
#include "support/storage_fixture.hpp"
#include "support/storage_records.hpp"
#include "support/temp_home.hpp"
#include "tools/registry.hpp"

namespace zept::runtime::execution {
namespace {

namespace fs = std::filesystem;
using models::AgentMode;
using models::RunEventType;
using policy::PolicyEngine;
using testing_support::read_file_text;
using testing_support::write_file_text;

// Also used on expected values, so that two JSON texts are compared by content and neither spacing
// nor member order matters.
json::Value parse(const std::string& text) {
  return json::parse_text(text).value();
}

models::ToolCall call(std::string id, std::string name, const std::string& arguments) {
  return {std::move(id), std::move(name), parse(arguments)};
}

models::ModelResponse answer_with(std::vector<models::ToolCall> calls, std::string content = "") {
  models::ModelResponse response;
  response.content = std::move(content);
  response.tool_calls = std::move(calls);
  return response;
}

// Stands in for the front end: each permission request or question it is shown is answered on
// a thread of its own, as another command would answer it, once the run waits.
class FrontEnd : public events::EventSink {
 public:
  using Handler = std::function<void(const json::Value& payload)>;

  // A std::thread that is destroyed while still joinable terminates the process, so the threads
  // are joined here, before the members go away.
  ~FrontEnd() override {
    for (auto& thread : m_threads)
      thread.join();
  }
  // Runs on the thread of the stage and must return before the stage can start to wait. The
  // handler therefore gets its own thread; called directly, it would try to answer before the wait
  // had begun. Without a handler the event is only noted in m_shown.
  bool emit(std::string_view name, std::string_view payload_json) override {
    std::lock_guard lock(m_mutex);
    // Name and payload are joined by one space, so a test gets the payload back by cutting after
    // the first space.
    m_shown.push_back(std::string(name) + " " + std::string(payload_json));
    if (m_handler)
      m_threads.emplace_back(m_handler, parse(std::string(payload_json)));
    return true;
  }
  // Replaces the handler for later events; threads already started keep the copy they were given.
  void on_request(Handler handler) { m_handler = std::move(handler); }
  std::vector<std::string> shown() {
    std::lock_guard lock(m_mutex);
    return m_shown;
  }

 private:
  std::mutex m_mutex;
  Handler m_handler;
  std::vector<std::string> m_shown;
  std::vector<std::thread> m_threads;
};

class ToolStageTest : public testing_support::StorageTest {
 protected:
  // The base class must be set up first because db() is used right after it. The run is stored as
  // running, so later status changes have a row to act on. The project root lies one level below
  // the temporary home, which gives "../outside.md" a harmless place to point to.
  void SetUp() override {
    StorageTest::SetUp();
    m_run_record = testing_support::make_run("run-1", models::RunStatus::Running);
    ASSERT_TRUE(storage::db::runs::upsert_run(db(), m_run_record));
    m_root = m_home.path() / "project";
    for (auto zone : {"input", "workings", "output"})
      fs::create_directories(m_root / zone);
    write_file_text(m_root / "input" / "a.txt", "alpha");
  }

  // Builds an engine from pairs of tool name and decision, such as {"ask_user", "deny"}. With no
  // pairs the engine's own defaults decide. The permission level is Read for each pair, whatever
  // the tool does.
  PolicyEngine policy(const std::vector<std::pair<std::string, std::string>>& stored = {},
                      bool with_project = false) {
    std::vector<models::PermissionRecord> permissions;
    for (const auto& [tool, decision] : stored) {
      permissions.push_back({tool, models::PermissionLevel::Read, decision});
    }
    if (!with_project)
      return PolicyEngine::from_permissions(permissions);
    models::ProjectRecord project;
    project.id = "p1";
    project.directory_path = m_root.string();
    return PolicyEngine::for_project(project, permissions);
  }

  // The result points to the engine, the registry and the prompts instead of owning them, so the
  // engine passed in must live until the stage has returned. Without a user the prompts pointer is
  // null.
  ToolStageRun run(const PolicyEngine& engine, AgentMode mode, bool with_project = false,
                   bool with_user = true) {
    return ToolStageRun{
        .run_id = "run-1",
        .model_id = "gpt-test",
        .mode = mode,
        .project_root = with_project ? std::optional<fs::path>(m_root) : std::nullopt,
        .policy = &engine,
        .tools = &m_tools,
        .cancel = m_cancel,
        .db = &db(),
        .record =
            [this](RunEventType type, json::Value payload) {
              m_events.push_back(std::string(json::to_text(type)) + " " + json::dump(payload));
            },
        .prompts = with_user ? &m_prompts : nullptr,
    };
  }

  // Plays one turn. Progress, history and run record are the fixture's own, so calling it again
  // continues the same run. An error fails the test through the expectation; the NextIteration
  // returned in that case is just a filler, so a test that expects an error calls run_tool_calls
  // itself.
  StageEnd stage(const ToolStageRun& run, std::vector<models::ToolCall> calls,
                 std::uint32_t iteration = 0, std::string content = "") {
    auto end = run_tool_calls(run, m_progress, m_history, m_run_record, iteration,
                              answer_with(std::move(calls), std::move(content)));
    EXPECT_TRUE(end) << end.error().display();
    return end.value_or(StageEnd::NextIteration);
  }

  // Reads the row from the database, not the record in memory. The output ends with a newline,
  // hence the "running\\n" in the comparisons.
  std::string stored_status() { return cli("SELECT status FROM runs WHERE id = 'run-1';"); }

  // The events of one type, payloads only.
  std::vector<std::string> payloads(std::string_view type) const {
    std::vector<std::string> out;
    for (const auto& event : m_events) {
      // The space is part of the prefix, so a type whose name merely begins with the wanted one
      // does not match.
      if (event.starts_with(std::string(type) + " "))
        out.push_back(event.substr(type.size() + 1));
    }
    return out;
  }
  // Gives the order of events without payloads, for example "tool_call;tool_result;", so that one
  // comparison proves both what happened and what did not.
  std::string event_types() const {
    std::string out;
    for (const auto& event : m_events)
      out += event.substr(0, event.find(' ')) + ";";
    return out;
  }

  testing_support::TempHome m_home;
  fs::path m_root;
  tools::ToolRegistry m_tools = tools::ToolRegistry::with_builtin_tools();
  std::shared_ptr<CancelToken> m_cancel = std::make_shared<CancelToken>();
  // Declared before the front end and the prompts: their callbacks take its address, and members
  // are destroyed in reverse order, so it outlives both.
  app::AppState m_state{nullptr, tools::ToolRegistry{}};
  std::shared_ptr<FrontEnd> m_front_end_owner = std::make_shared<FrontEnd>();
  FrontEnd& m_front_end = *m_front_end_owner;
  // The channels the run command gives a run.
  UserPrompts m_prompts{
      .ask_permission = commands::runs::make_permission_callback(&m_state, m_front_end_owner),
      .forget_permission = [this](std::string_view id) { m_state.forget_permission_request(id); },
      .ask_question = commands::runs::make_question_callback(&m_state, m_front_end_owner),
      .forget_question = [this](std::string_view id) { m_state.forget_question(id); },
      .no_one_to_ask = nullptr,
  };
  models::RunRecord m_run_record;
  ToolProgress m_progress;
  MessageHistory m_history;
  std::vector<std::string> m_events;
};

TEST_F(ToolStageTest, AnAllowedCallRunsAndItsResultGoesBackToTheModel) {
  const auto engine = policy();
  EXPECT_EQ(stage(run(engine, AgentMode::Ask),
                  {call("call_1", "math_calculate", R"({"expression": "2+3"})")}, 0, "Computing."),
            StageEnd::NextIteration);

  // The order matters as much as the content: the check is recorded before the call, and the call
  // before its result.
  EXPECT_EQ(m_events, (std::vector<std::string>{
                          R"(permission_check {"decision":"allow","tool":"math_calculate"})",
                          R"(tool_call {"arguments":{"expression":"2+3"},"id":"call_1",)"
                          R"("name":"math_calculate"})",
                          R"(tool_result {"content":{"expression":"2+3","formatted":"5",)"
                          R"("result":5.0},"isError":false,"name":"math_calculate",)"
                          R"("toolCallId":"call_1"})"}));
  // The assistant message with its calls goes in first, followed by the tool message, which
  // carries the id call_1 to tie the result to its request.
  ASSERT_EQ(m_history.messages().size(), 2u);
  EXPECT_EQ(m_history.messages()[0].role, "assistant");
  EXPECT_EQ(m_history.messages()[0].content, "Computing.");
  ASSERT_TRUE(m_history.messages()[0].tool_calls.has_value());
  EXPECT_EQ(m_history.messages()[0].tool_calls->size(), 1u);
  EXPECT_EQ(m_history.messages()[1],
            (providers::ChatMessage{"tool", R"({"expression":"2+3","formatted":"5","result":5.0})",
                                    "call_1", std::nullopt}));
  EXPECT_EQ(m_progress.action_titles, std::vector<std::string>{"Calculate arithmetic: 2+3"});
  ASSERT_EQ(m_progress.steps.size(), 1u);
  // The stage was given iteration 0 and the step says 1, so steps count from one. The
  // stagnation_detected event, in contrast, reports the iteration as it was passed in.
  EXPECT_EQ(json::dump(m_progress.steps[0]),
            R"({"iteration":1,"model":"gpt-test","status":"completed","thought":"Computing.",)"
            R"("toolCalls":[{"arguments":{"expression":"2+3"},"id":"call_1","isError":false,)"
            R"("name":"math_calculate","result":{"expression":"2+3","formatted":"5",)"
            R"("result":5.0},"status":"completed"}]})");
  EXPECT_EQ(m_progress.consecutive_failures, 0u);
  EXPECT_TRUE(m_front_end.shown().empty());
}

// Three calls in one answer show that each is judged by itself: a read and a write inside the
// project go through, and the write that climbs out of the root is denied without stopping the
// others.
TEST_F(ToolStageTest, ProjectPathsReachTheToolAnchoredAtTheRoot) {
  const auto engine = policy({}, true);
  stage(run(engine, AgentMode::Exec, true),
        {call("c1", "filesystem_read", R"({"path": "input/a.txt"})"),
         call("c2", "filesystem_write", R"({"path": "output/r.md", "content": "report"})"),
         call("c3", "filesystem_write", R"({"path": "../outside.md", "content": "x"})")});

  const auto anchored = (m_root / "input" / "a.txt").string();
  const auto calls = payloads("tool_call");
  ASSERT_EQ(calls.size(), 3u);
  // The event holds the absolute path, not the relative one the model sent, so the path was
  // rewritten before the call was recorded.
  EXPECT_EQ(parse(calls[0])["arguments"]["path"], anchored);
  const auto results = payloads("tool_result");
  ASSERT_EQ(results.size(), 3u);
  EXPECT_NE(results[0].find("alpha"), std::string::npos) << results[0];
  EXPECT_EQ(parse(results[1])["isError"], false) << results[1];
  EXPECT_EQ(read_file_text(m_root / "output" / "r.md"), "report");
  EXPECT_EQ(payloads("permission_check")[2], R"({"decision":"deny","tool":"filesystem_write"})");
  EXPECT_EQ(parse(results[2])["content"], parse(R"({"error": "permission denied"})"));
  EXPECT_FALSE(fs::exists(m_home.path() / "outside.md"));
  // Only the write that happened counts as a deliverable, and one failure fails the turn.
  EXPECT_EQ(m_progress.deliverables_written, 1u);
  EXPECT_EQ(m_progress.consecutive_failures, 1u);
  EXPECT_EQ(parse(json::dump(m_progress.steps[0]))["status"], "failed");
  // The title is made from the rewritten arguments too, so it shows the absolute path.
  EXPECT_EQ(m_progress.action_titles[0], "Read file `" + anchored + "`");
}

TEST_F(ToolStageTest, RefusalsComeBackAsErrorsWithoutAskingTheUser) {
  const std::string ask_write =
      "Strict Mode Routing Violation: You are in \U0001F5E3\uFE0F ASK mode. Writing files or "
      "generating documents is forbidden. Please synthesize and present your answer directly in "
      "the conversation chat.";
  const std::string ask_shell =
      "Strict Mode Routing Violation: You are in \U0001F5E3\uFE0F ASK mode. Shell execution is "
      "not permitted in conversational mode.";
  const struct {
    std::vector<std::pair<std::string, std::string>> stored;
    std::string tool;
    std::string arguments;
    // This is the policy's verdict as recorded in permission_check. It can differ from the
    // outcome: in the first case it says confirm, yet the mode refuses the call.
    std::string decision;
    std::string error;
  } cases[] = {
      // The policy would ask the user; the mode refuses first, so nobody is asked.
      {{},
       "filesystem_write",
       R"({"path": "/tmp/zept-never.md", "content": "x"})",
       "confirm",
       ask_write},
      // Both refuse: the mode's text wins.
      {{}, "shell_execute", R"({"command": "true"})", "deny", ask_shell},
      {{{"ask_user", "deny"}},
       "ask_user",
       R"({"question": "Which?"})",
       "deny",
       "permission denied"},
  };
  for (const auto& c : cases) {
    m_events.clear();
    // Each case ends in a failure, and two failing turns in a row make the next one a stagnation.
    // Without this reset the third case would record an extra stagnation_detected event.
    m_progress = {};
    const auto engine = policy(c.stored);
    stage(run(engine, AgentMode::Ask), {call("c", c.tool, c.arguments)});
    EXPECT_EQ(event_types(), "permission_check;tool_call;tool_result;") << c.tool;
    EXPECT_EQ(parse(payloads("permission_check")[0])["decision"], c.decision) << c.tool;
    const auto result = parse(payloads("tool_result")[0]);
    EXPECT_EQ(result["content"], json::Value({{"error", c.error}})) << c.tool;
    EXPECT_EQ(result["isError"], true);
  }
  EXPECT_TRUE(m_front_end.shown().empty());
  EXPECT_FALSE(fs::exists("/tmp/zept-never.md"));
  EXPECT_EQ(stored_status(), "running\n");
}

// A tool the run does not hold is answered at once, whatever the policy or the mode would say
// of its name: no check, no request to the user.
TEST_F(ToolStageTest, AnUnknownToolIsAnsweredAtOnce) {
  for (const auto& [stored, mode] : {std::pair{std::string("allow"), AgentMode::Ask},
                                     std::pair{std::string("confirm"), AgentMode::Exec}}) {
    m_events.clear();
    m_progress = {};
    const auto engine = policy({{"no_such_tool", stored}});
    stage(run(engine, mode), {call("c", "no_such_tool", R"({"path": "/tmp/x"})")});
    // There is no permission_check here, but the call and its error result are still recorded, so
    // the model gets an answer to its call id.
    EXPECT_EQ(event_types(), "tool_call;tool_result;") << stored;
    EXPECT_EQ(parse(payloads("tool_result")[0]),
              parse(R"({"content": {"error": "not found: tool no_such_tool"}, "isError": true,
                        "name": "no_such_tool", "toolCallId": "c"})"));
  }
  // A dotted name that the registry knows by its underscored form is held.
  m_events.clear();
  // The temporary engine lives until the end of the whole statement, which covers the stage that
  // points to it. Progress still holds one failure from the loop, below the two that would add a
  // stagnation event.
  stage(run(policy(), AgentMode::Ask), {call("d", "math.calculate", R"({"expression": "1+1"})")});
  EXPECT_EQ(event_types(), "permission_check;tool_call;tool_result;");
  EXPECT_TRUE(m_front_end.shown().empty());
  EXPECT_EQ(stored_status(), "running\n");
}

// The same write is asked for twice, allowed the first time and denied the second. Both times the
// stored status must be awaiting_permission during the wait and running again afterwards.
TEST_F(ToolStageTest, AConfirmationWaitsForTheUsersAnswer) {
  const auto engine = policy();  // filesystem_write is confirmed without a project
  const auto target = (m_root / "workings" / "notes.md").string();
  std::vector<std::string> statuses_seen;
  std::vector<bool> answers{true, false};
  std::mutex mutex;
  m_front_end.on_request([&](const json::Value& request) {
    // Each request is handled on a thread of its own, so the two lists are guarded.
    std::lock_guard lock(mutex);
    // The status has to be read before the answer is given, because the answer releases the run,
    // which then sets the status back to running.
    statuses_seen.push_back(stored_status());
    const bool allow = answers.front();
    answers.erase(answers.begin());
    EXPECT_TRUE(m_state.resolve_permission(request["requestId"].get<std::string>(), allow));
  });
  const auto arguments = R"({"content": "n", "path": ")" + target + R"("})";
  stage(run(engine, AgentMode::Exec), {call("c1", "filesystem_write", arguments)});
  stage(run(engine, AgentMode::Exec), {call("c2", "filesystem_write", arguments)}, 1);

  EXPECT_EQ(statuses_seen,
            (std::vector<std::string>{"awaiting_permission\n", "awaiting_permission\n"}));
  EXPECT_EQ(stored_status(), "running\n");
  const auto shown = m_front_end.shown();
  ASSERT_EQ(shown.size(), 2u);
  // Cuts after the first space to drop the event name that emit() put in front of the payload.
  const auto request = parse(shown[0].substr(shown[0].find(' ') + 1));
  EXPECT_TRUE(shown[0].starts_with("permission:request {\"requestId\":\""));
  EXPECT_EQ(request["runId"], "run-1");
  EXPECT_EQ(request["tool"], "filesystem_write");
  EXPECT_EQ(request["args"], parse(arguments));
  const auto results = payloads("tool_result");
  EXPECT_EQ(parse(results[0])["isError"], false);
  EXPECT_EQ(parse(results[1])["content"], parse(R"({"error": "permission denied"})"));
  EXPECT_EQ(read_file_text(target), "n");
  // Both calls carry the same content, so the file alone could not show whether the denied write
  // happened; the count of 1 does.
  EXPECT_EQ(m_progress.deliverables_written, 1u);
  // A second call with the same arguments is a repetition, but still runs.
  EXPECT_EQ(payloads("stagnation_detected").size(), 1u);
}

TEST_F(ToolStageTest, WithoutAUserAConfirmationIsRefusedAndTheQuestionToolAnswersItself) {
  const auto engine = policy();
  // The two false values mean no project and no user, so the run has no prompts to wait on. The
  // write that needs confirmation becomes a denial.
  stage(run(engine, AgentMode::Exec, false, false),
        {call("c1", "filesystem_write", R"({"path": "/tmp/zept-never.md", "content": "x"})"),
         call("c2", "ask_user", R"({"question": "Which?"})")});
  const auto results = payloads("tool_result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(parse(results[0])["content"], parse(R"({"error": "permission denied"})"));
  // The question counts as a normal result and not as an error: the model is told that nobody
  // answered and can carry on.
  EXPECT_EQ(parse(results[1])["content"]["status"], "unanswered");
  EXPECT_EQ(parse(results[1])["isError"], false);
  EXPECT_FALSE(fs::exists("/tmp/zept-never.md"));
}

TEST_F(ToolStageTest, ACancelDuringAConfirmationEndsTheStageAndForgetsTheRequest) {
  const auto engine = policy();
  std::string request_id;
  m_front_end.on_request([&](const json::Value& request) {
    // The id is stored before the cancel because the cancel lets the stage return, after which the
    // test reads it.
    request_id = request["requestId"].get<std::string>();
    m_cancel->cancel();
  });
  EXPECT_EQ(stage(run(engine, AgentMode::Exec),
                  {call("c1", "filesystem_write", R"({"path": "/tmp/zept-never.md"})"),
                   call("c2", "math_calculate", R"({"expression": "1+1"})")}),
            StageEnd::Cancelled);
  // The cancel comes between the check and the call, so neither the write nor the calculation
  // after it is recorded.
  EXPECT_EQ(event_types(), "permission_check;");
  EXPECT_FALSE(request_id.empty());
  // The request is gone: a late answer finds nothing to allow.
  EXPECT_FALSE(m_state.resolve_permission(request_id, true));
  EXPECT_FALSE(fs::exists("/tmp/zept-never.md"));
  EXPECT_TRUE(m_history.tool_results().empty());
}

// Follows a question through its whole path: the prompt is shown, the status becomes
// awaiting_input, the answer arrives through the application state, and the tool result is built
// from it.
TEST_F(ToolStageTest, AQuestionIsPutToTheUserAndTheAnswerBecomesTheResult) {
  const auto engine = policy();
  std::string status_seen;
  m_front_end.on_request([&](const json::Value& prompt) {
    status_seen = stored_status();
    // The fields are the request id, the chosen option ids, their labels and the free text, which
    // is absent here and so becomes a null custom_text in the result.
    models::UserQuestionAnswer answer{
        prompt["requestId"].get<std::string>(), {"opt_1"}, {"XLSX"}, std::nullopt};
    EXPECT_TRUE(m_state.resolve_question(answer));
  });
  stage(run(engine, AgentMode::Ask),
        {call("q1", "ask_user", R"({"question": "Which format?", "options": ["XLSX", "CSV"]})")});

  EXPECT_EQ(status_seen, "awaiting_input\n");
  EXPECT_EQ(stored_status(), "running\n");
  // Both the stored row and the record in memory must return to running; the line above looks only
  // at the row.
  EXPECT_EQ(m_run_record.status, models::RunStatus::Running);
  // Unlike a confirmation, the question comes after the tool_call event, because the wait is the
  // work of the tool itself.
  EXPECT_EQ(event_types(),
            "permission_check;tool_call;question_prompt;question_answered;tool_result;");
  const auto prompt = parse(payloads("question_prompt")[0]);
  EXPECT_EQ(prompt["question"], "Which format?");
  EXPECT_EQ(prompt["runId"], "run-1");
  // The event names its members in camel case, selectedLabels, while the tool result uses
  // selected_labels.
  EXPECT_EQ(parse(payloads("question_answered")[0])["selectedLabels"], parse(R"(["XLSX"])"));
  EXPECT_EQ(parse(payloads("tool_result")[0])["content"],
            parse(R"({"custom_text": null, "selected_labels": ["XLSX"],
                      "selected_option_ids": ["opt_1"], "status": "answered",
                      "user_decision": "Selected: XLSX"})"));
  // The front end gets the prompt as run:question, while the run's own events call it
  // question_prompt. The 13 characters are the 12 of the name and the space.
  EXPECT_EQ(m_front_end.shown()[0].substr(0, 13), "run:question ");
  EXPECT_EQ(m_progress.action_titles[0], "Ask user: `Which format?`");
}

// Two ways for a question to end without an answer. When it is closed, the model gets an error
// result; when the run is cancelled, the stage ends with no result at all.
TEST_F(ToolStageTest, AClosedOrCancelledQuestion) {
  const auto engine = policy();
  m_front_end.on_request([&](const json::Value& prompt) {
    m_state.forget_question(prompt["requestId"].get<std::string>());
  });
  stage(run(engine, AgentMode::Ask), {call("q1", "ask_user", R"({"question": "A?"})")});
  EXPECT_EQ(parse(payloads("tool_result")[0])["content"],
            parse(R"({"error": "Question prompt was cancelled or closed."})"));
  EXPECT_TRUE(payloads("question_answered").empty());

  m_events.clear();
  std::string request_id;
  m_front_end.on_request([&](const json::Value& prompt) {
    request_id = prompt["requestId"].get<std::string>();
    m_cancel->cancel();
  });
  // The question differs from the first one, so it is not taken for a repetition and no stagnation
  // event joins the list below.
  EXPECT_EQ(stage(run(engine, AgentMode::Ask),
                  {call("q2", "ask_user", R"({"question": "B?"})"),
                   call("c3", "math_calculate", R"({"expression": "1"})")},
                  1),
            StageEnd::Cancelled);
  EXPECT_EQ(event_types(), "permission_check;tool_call;question_prompt;");
  // An answer that comes after the cancel must find no open question, just as a late permission
  // answer finds no request.
  models::UserQuestionAnswer late{request_id, {}, {}, "late"};
  EXPECT_FALSE(m_state.resolve_question(late));
}

// The same call is made in four turns. The first is new, and the next three are repetitions 1, 2
// and 3. The first two of those still run; the third reaches the maximum of 3 and ends the
// iterations.
TEST_F(ToolStageTest, RepetitionsAreNoticedAndTheThirdEndsTheIterations) {
  const auto engine = policy();
  const auto same = [] { return call("c", "math_calculate", R"({"expression": "2*3"})"); };
  stage(run(engine, AgentMode::Ask), {same()}, 0);
  // The same arguments with their members in another order are the same call.
  EXPECT_EQ(stage(run(engine, AgentMode::Ask),
                  {call("c", "math_calculate", R"({"expression": "2*3"})")}, 1, "again"),
            StageEnd::NextIteration);
  ASSERT_EQ(payloads("stagnation_detected").size(), 1u);
  EXPECT_EQ(payloads("stagnation_detected")[0],
            R"({"interventions":1,"iteration":1,"maxInterventions":3,)"
            R"("reason":"Repeated identical call to 'math_calculate'"})");
  // The notice stands before the repeated answer, and the call still ran.
  ASSERT_EQ(m_history.messages().size(), 5u);
  EXPECT_EQ(m_history.messages()[2].role, "system");
  EXPECT_EQ(m_history.messages()[2].content,
            stagnation_notice("Repeated identical call to 'math_calculate'"));
  // The notice is 486 bytes plus the reason, here 43, which makes 529. Changing the length of its
  // wording means changing this number.
  EXPECT_EQ(m_history.messages()[2].content.size(),
            486u + std::string_view("Repeated identical call to 'math_calculate'").size());
  EXPECT_EQ(m_history.messages()[3].content, "again");
  EXPECT_EQ(payloads("tool_result").size(), 2u);

  stage(run(engine, AgentMode::Ask), {same()}, 2);
  const auto before = m_history.messages().size();
  m_events.clear();
  EXPECT_EQ(stage(run(engine, AgentMode::Ask), {same()}, 3), StageEnd::StagnationLimit);
  // At the limit there is no check, call or result: the notice is the one message added, and the
  // answer with its calls stays out of the history.
  EXPECT_EQ(event_types(), "stagnation_detected;");
  ASSERT_EQ(m_history.messages().size(), before + 1);
  EXPECT_EQ(m_history.messages().back().role, "system");
  EXPECT_EQ(m_progress.stagnation_count, 3u);
}

// The arguments differ, n 1 and n 2, so the failures are what triggers the notice and not a
// repetition. It appears in the third turn, although that turn's own call is a valid calculation.
TEST_F(ToolStageTest, TwoFailingTurnsMakeTheNextTurnAStagnation) {
  const auto engine = policy({{"nope", "allow"}});
  stage(run(engine, AgentMode::Ask), {call("c1", "nope", R"({"n": 1})")}, 0);
  stage(run(engine, AgentMode::Ask), {call("c2", "nope", R"({"n": 2})")}, 1);
  EXPECT_EQ(m_progress.consecutive_failures, 2u);
  stage(run(engine, AgentMode::Ask), {call("c3", "math_calculate", R"({"expression": "1"})")}, 2);
  ASSERT_EQ(payloads("stagnation_detected").size(), 1u);
  EXPECT_EQ(parse(payloads("stagnation_detected")[0])["reason"],
            "Consecutive tool execution failures");
  EXPECT_EQ(m_progress.consecutive_failures, 0u);
}

// The status is written before the user is asked. If that write is refused, the stage returns the
// storage error and shows no request, so nobody is asked on behalf of a run that has already
// failed.
TEST_F(ToolStageTest, AStatusWriteThatFailsEndsTheRun) {
  const auto engine = policy();
  // The row names a project that does not exist, so every write of it is refused.
  m_run_record.project_id = "missing";
  auto end = run_tool_calls(
      run(engine, AgentMode::Exec), m_progress, m_history, m_run_record, 0,
      answer_with({call("c1", "filesystem_write", R"({"path": "/tmp/zept-never.md"})")}));
  ASSERT_FALSE(end);
  EXPECT_EQ(end.error().kind(), ErrorKind::Storage);
  EXPECT_EQ(event_types(), "permission_check;");
  EXPECT_TRUE(m_front_end.shown().empty());
}

TEST_F(ToolStageTest, APlanRunWritesOnlyBelowThePlansFolder) {
  const auto engine = policy({}, true);
  // SetUp makes workings but not the plans folder below it.
  fs::create_directories(m_root / "workings" / "plans");
  stage(run(engine, AgentMode::Plan, true),
        {call("w1", "filesystem_write", R"({"path": "workings/plans/notes.md", "content": "p"})"),
         call("w2", "filesystem_write", R"({"path": "workings/notes.md", "content": "n"})")});
  const auto results = payloads("tool_result");
  ASSERT_EQ(results.size(), 2u);
  EXPECT_EQ(parse(results[0])["isError"], false) << results[0];
  EXPECT_EQ(read_file_text(m_root / "workings" / "plans" / "notes.md"), "p");
  // Only the start of the refusal is compared, enough to show that it comes from the plan mode and
  // is not the policy's "permission denied".
  EXPECT_TRUE(parse(results[1])["content"]["error"].get<std::string>().starts_with(
      "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Dumping scratchpad"))
      << results[1];
  EXPECT_FALSE(fs::exists(m_root / "workings" / "notes.md"));
}

// Besides one title per kind of tool, the table fixes what odd arguments do. A missing question
// gets a default text, but one that is not a string gives an empty title part. An array in place
// of an object gives an empty path, a sheet that is not a string is left out, and a tool without a
// title of its own is shown by name.
TEST(ActionTitle, NamesWhatTheCallDoes) {
  const struct {
    const char* tool;
    const char* arguments;
    const char* title;
  } cases[] = {
      {"ask_user", "{}", "Ask user: `Clarification requested`"},
      {"ask_question", R"({"question": 5})", "Ask user: ``"},
      {"shell_execute", R"({"command": "ls -l"})", "Execute shell command `ls -l`"},
      {"web_fetch", R"({"url": "https://a.b"})", "Fetch web page `https://a.b`"},
      {"web_search", R"({"query": "q3 prices"})", "Search internet for 'q3 prices'"},
      {"math_calculate", R"({"expression": "2+3"})", "Calculate arithmetic: 2+3"},
      {"filesystem_glob", R"({"pattern": "*.md"})", "Find files matching `*.md`"},
      {"filesystem_write", R"({"path": "o.md"})", "Write deliverable to `o.md`"},
      {"pdf_generate", R"({"path": "r.pdf"})", "Compile PDF deliverable at `r.pdf`"},
      {"pdf_read", R"({"path": "r.pdf"})", "Extract PDF content from `r.pdf`"},
      {"filesystem_read", "[]", "Read file ``"},
      {"excel_read", R"({"path": "a.xlsx"})", "Read Excel spreadsheet `a.xlsx`"},
      {"excel_read", R"({"path": "a.xlsx", "sheet": "Q3"})",
       "Read Excel spreadsheet `a.xlsx` (sheet: Q3)"},
      {"excel_read", R"({"path": "a.xlsx", "sheet": 2})", "Read Excel spreadsheet `a.xlsx`"},
      {"mcp_srv_tool", "{}", "Execute tool `mcp_srv_tool`"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(action_title(c.tool, parse(c.arguments)), c.title) << c.tool;
  }
}

TEST(AnsweredQuestionResult, SumsUpTheDecision) {
  const struct {
    std::vector<std::string> labels;
    // Free text alone becomes the whole decision. Together with labels it is added after them as
    // notes, as in "Selected: A. Custom user notes: only weekdays".
    std::optional<std::string> custom;
    const char* decision;
  } cases[] = {
      {{"A", "B"}, std::nullopt, "Selected: A, B"},
      {{}, std::nullopt, "Selected: "},
      {{"A"}, "only weekdays", "Selected: A. Custom user notes: only weekdays"},
      {{}, "my own answer", "my own answer"},
  };
  for (const auto& c : cases) {
    // The option id x is the same in each case and does not show up in the decision, which is
    // built from labels and free text.
    const auto result = answered_question_result({"r", {"x"}, c.labels, c.custom});
    EXPECT_EQ(result["user_decision"], c.decision);
    // Missing free text must appear as an explicit null, not as an empty string.
    EXPECT_EQ(result["custom_text"], c.custom ? json::Value(*c.custom) : json::Value());
    EXPECT_EQ(result["status"], "answered");
  }
}

}  // namespace
}  // namespace zept::runtime::execution

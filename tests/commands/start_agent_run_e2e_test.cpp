// Agent runs as a user starts them: `zept call start_agent_run` and `zept --serve` with its
// event stream, against the fake chat-completions server, the database read by sqlite3.

#include <gtest/gtest.h>
#include <httplib.h>

#include <chrono>
#include <future>
#include <regex>
#include <thread>

#include "pdf/compiler/markdown_to_pdf.hpp"
#include "runtime/context_budget.hpp"
#include "support/fake_model_server.hpp"
#include "support/loopback_client.hpp"
#include "support/openai_script.hpp"
#include "support/openai_tool_script.hpp"
#include "support/run_shell.hpp"
#include "support/serve_process.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"
#include "support/wait_for.hpp"
#include "test_paths.hpp"

namespace zept::testing_support {
namespace {

using namespace std::chrono_literals;

// Runs the program as a separate process in a temporary home and checks what it printed, what it
// stored and what the fake model server received. The home is the shared state: each command finds
// the same `.zept/zept.db` through HOME, and the tests read that file with sqlite3. A test creates
// the home and the server, then seeds a provider and a profile that point at the server, and only
// then starts a run, by command line or through a serving process. Command-line runs send their
// events to `events.txt` in the home, and the record to standard output.
std::string zept_call(const TempDir& home, const std::string& rest) {
  // The settings stand before the program as shell assignments, so they hold for this one command.
  // `rest` is pasted unquoted and may carry redirections or a further `; echo rc=$?`.
  return "ZEPT_CREDENTIAL_STORE=file NO_COLOR=1 HOME='" + home.path().string() + "' " +
         ZEPT_BINARY + " call " + rest;
}

// A seeded database whose local provider is the fake server, with one profile on it.
void prepare_home(const TempDir& home, const FakeModelServer& server) {
  // Run for its side effect: the first command on an empty home creates the database and its
  // tables, which the inserts below need. What it prints is of no interest.
  run_shell(zept_call(home, "list_agents >/dev/null 2>&1"));
  const auto database = (home.path() / ".zept" / "zept.db").string();
  // The provider row may be there from the first start, hence OR REPLACE; the profile is new. The
  // base address is the server's root with `/v1` added, and the port differs from test to test, so
  // the row can't be a fixed text.
  const auto script =
      "INSERT OR REPLACE INTO model_providers (id, name, kind, base_url, enabled) VALUES "
      "('ollama', 'Ollama', 'ollama', '" +
      server.root() +
      "/v1', 1);\n"
      "INSERT INTO model_profiles (id, name, provider_id, model_id) VALUES "
      "('local-a', 'Local A', 'ollama', 'model-a');\n";
  // An ASSERT needs a function that returns void, and on failure it leaves only this helper: the
  // test is marked as failed, but its next lines still run.
  ASSERT_EQ(run_sqlite3(database, script).status, 0);
}

TEST(StartAgentRunEndToEnd, ZeptCallPrintsTheRecordAndTheEvents) {
  TempDir home;
  FakeModelServer server({openai::stream_text({"Hel", "lo"})});
  prepare_home(home, server);
  const auto err = (home.path() / "events.txt").string();
  // Events go to standard error and the record to standard output, so the two can be checked
  // apart. The echo adds the exit code as a last line, because run_shell hands back only text.
  const auto out = run_shell(zept_call(
      home,
      R"(start_agent_run '{"request":{"agentId":"assistant-agent","input":"Say hello","modelProfileId":"local-a"}}' 2>')" +
          err + "'; echo rc=$?"));
  // The whole output must match, not a part of it: an extra line, a missing member or another
  // order of members fails. Ids and times change with each run, so only their shape is given.
  EXPECT_TRUE(std::regex_match(
      out,
      std::regex(
          R"(\{"id":"[0-9a-f-]{36}","agentId":"assistant-agent","conversationId":"[0-9a-f-]{36}","projectId":null,"status":"completed","input":"Say hello","output":"Hello","error":null,"modelProfileId":"local-a","createdAt":"[^"]+","updatedAt":"[^"]+"\}\nrc=0\n)")))
      << out;
  // grep -o puts each match on its own line, sort brings equal ones together and uniq -c writes
  // their number in front. The two pieces `Hel` and `lo` give 2 stream events, and the five steps
  // listed below give 5 run events.
  const auto events =
      run_shell("grep -o '\"event\":\"run:[a-z]*\"' '" + err + "' | sort | uniq -c");
  EXPECT_NE(events.find("2 \"event\":\"run:stream\""), std::string::npos) << events;
  EXPECT_NE(events.find("5 \"event\":\"run:event\""), std::string::npos) << events;
  const auto database = (home.path() / ".zept" / "zept.db").string();
  EXPECT_EQ(run_sqlite3(database, "SELECT status, output FROM runs;").output, "completed|Hello\n");
  // The inner query sorts first, so that group_concat joins the types in the order of their
  // sequence numbers.
  EXPECT_EQ(run_sqlite3(database,
                        "SELECT group_concat(event_type, ' ') FROM "
                        "(SELECT event_type FROM run_events ORDER BY sequence);")
                .output,
            "user_input context_build model_request model_response final_response\n");
  // Both messages can carry the same time. Descending role then decides, and puts `user` before
  // `assistant`.
  EXPECT_EQ(
      run_sqlite3(database, "SELECT role FROM messages ORDER BY created_at, role DESC;").output,
      "user\nassistant\n");
}

// What `zept call start_agent_run` printed, its exit code and its standard error; the deadline
// only ends a run that waits for ever.
struct CallOutcome {
  // Ends with the line `rc=<code>` from the shell. A run that is refused prints no record, so the
  // whole text is then `rc=1` and a line break.
  std::string out;
  std::string err;
};

// The request is placed between single quotes in the shell command, so it must not hold one
// itself. `environment` takes further NAME=value pairs for this run alone.
CallOutcome run_from_command_line(const TempDir& home, const std::string& request,
                                  const std::string& environment = "") {
  // The redirection empties the file first, so after a second run in the same home it holds the
  // second run's lines only.
  const auto err = (home.path() / "events.txt").string();
  CallOutcome outcome;
  // zept_call starts with assignments, which timeout would take for the name of a program; env
  // accepts them and then starts the real one. timeout passes the program's exit code on, or gives
  // 124 when the 120 seconds are over, so a hanging run fails the rc=0 checks.
  outcome.out =
      run_shell("timeout 120 env " + environment + " " +
                zept_call(home, "start_agent_run '" + request + "' 2>'" + err + "'; echo rc=$?"));
  outcome.err = run_shell("cat '" + err + "'");
  return outcome;
}

// Looks only at the newest run, so it must be called after the run in question and before the next
// one. The text ends with the line break that sqlite3 adds, and is empty if that run stored no
// tool result.
std::string tool_result_of_last_run(const TempDir& home) {
  const auto database = (home.path() / ".zept" / "zept.db").string();
  return run_sqlite3(database,
                     "SELECT json_extract(payload_json, '$.content') FROM run_events WHERE "
                     "event_type = 'tool_result' AND run_id = (SELECT id FROM runs ORDER BY "
                     "created_at DESC LIMIT 1);")
      .output;
}

// The first model asks to write a note at `target`, a call that needs the user's confirmation,
// then answers `after`.
void script_note_write(FakeModelServer& server, const std::filesystem::path& target,
                       const std::string& after) {
  // The answers are used in order: the first request gets the tool call, the next one, sent once
  // the tool has its result, gets the closing text. The path goes into the JSON as it is, so it
  // must need no escaping.
  server.script(
      "model-a",
      {openai::stream_tool_calls(
           {{"w1", "filesystem_write", R"({"path":")" + target.string() + R"(","content":"x"})"}}),
       openai::stream_text({after})});
}

// Nobody sits behind `zept call`: a call that needs the user's confirmation is refused at once
// as the user's refusal, and a question is left unanswered at once, each with a line that says
// why; the run goes on to its end.
TEST(StartAgentRunEndToEnd, UnderZeptCallNothingWaitsForTheUser) {
  TempDir home;
  const auto target = home.path() / "note.md";
  // Both models used here get a script of their own below, so this text should turn up in no
  // answer.
  FakeModelServer server({openai::stream_text({"unused"})});
  script_note_write(server, target, "I could not write it.");
  server.script(
      "model-b",
      {openai::stream_tool_calls(
           {{"q1", "ask_user", R"({"question":"Which format?","options":["XLSX","CSV"]})"}}),
       openai::stream_text({"Going on with XLSX."})});
  prepare_home(home, server);
  const auto database = (home.path() / ".zept" / "zept.db").string();
  // A second profile gives the question its own model and script, apart from the note's. It names
  // the provider row that prepare_home has just written.
  ASSERT_EQ(run_sqlite3(database,
                        "INSERT INTO model_profiles (id, name, provider_id, model_id) "
                        "VALUES ('local-b', 'Local B', 'ollama', 'model-b');")
                .status,
            0);

  const auto write = run_from_command_line(
      home,
      R"({"request":{"agentId":"assistant-agent","input":"write the note","modelProfileId":"local-a","agentMode":"exec"}})");
  // The refusal is a result for the model to read, not an error of the run: the run still
  // completes and the program still exits with 0.
  EXPECT_NE(write.out.find(R"("status":"completed")"), std::string::npos) << write.out;
  EXPECT_TRUE(write.out.ends_with("rc=0\n")) << write.out << write.err;
  EXPECT_EQ(tool_result_of_last_run(home), R"({"error":"permission denied"})"
                                           "\n");
  EXPECT_FALSE(std::filesystem::exists(target));
  // The leading line break in the pattern demands that the message starts a line of its own among
  // the events.
  EXPECT_NE(write.err.find("\nno one can confirm filesystem_write under zept call: use the "
                           "window or zept --serve\n"),
            std::string::npos)
      << write.err;
  // A permission event would ask a window to show a dialog, and here none is listening, so none
  // may be sent.
  EXPECT_EQ(write.err.find("permission:request"), std::string::npos) << write.err;

  const auto question = run_from_command_line(
      home,
      R"({"request":{"agentId":"assistant-agent","input":"make the file","modelProfileId":"local-b","agentMode":"exec"}})");
  EXPECT_TRUE(question.out.ends_with("rc=0\n")) << question.out << question.err;
  // In this raw string `\n\n` is the escaped blank line as it stands in the printed JSON. The
  // quote at the end shows that the output stops after the model's closing text.
  EXPECT_NE(question.out.find(R"(\n\nGoing on with XLSX.")"), std::string::npos) << question.out;
  EXPECT_NE(tool_result_of_last_run(home).find(R"("status":"unanswered")"), std::string::npos)
      << tool_result_of_last_run(home);
  EXPECT_NE(question.err.find("\nno one can answer ask_user under zept call: use the window or "
                              "zept --serve\n"),
            std::string::npos)
      << question.err;
  // No ORDER BY is needed: both values are the same, so any order gives the same text.
  EXPECT_EQ(run_sqlite3(database, "SELECT group_concat(status) FROM runs;").output,
            "completed,completed\n");
}

// A run for a project that does not exist is refused before anything of it is stored.
TEST(StartAgentRunEndToEnd, AnUnknownProjectIsRefusedBeforeTheRun) {
  TempDir home;
  FakeModelServer server({openai::stream_text({"Hello"})});
  prepare_home(home, server);
  const auto outcome = run_from_command_line(
      home,
      R"({"request":{"agentId":"assistant-agent","input":"hi","modelProfileId":"local-a","projectId":"no-such-project"}})");
  // Nothing but the exit code is on standard output, so no record was printed for the refused run.
  EXPECT_EQ(outcome.out, "rc=1\n");
  EXPECT_TRUE(outcome.err.ends_with("\nnot found: project no-such-project\n")) << outcome.err;
  const auto database = (home.path() / ".zept" / "zept.db").string();
  EXPECT_EQ(run_sqlite3(database, "SELECT count(*) FROM runs;").output, "0\n");
  EXPECT_EQ(server.requests().size(), 0u);
}

// The service root stands in for the public address of the seeded provider rows, so that a run
// on a seeded profile reaches it; the local provider keeps its own address.
TEST(StartAgentRunEndToEnd, TheServiceRootReplacesTheSeededPublicAddress) {
  TempDir home;
  // Each server answers with its own text, so the output alone tells which of the two a run
  // reached.
  FakeModelServer local({openai::stream_text({"local answer"})});
  FakeModelServer service({openai::stream_text({"service answer"})});
  prepare_home(home, local);
  // This only checks that the command printed something. That the key was stored shows later, in
  // the authorization header the service receives.
  ASSERT_NE(
      run_shell(zept_call(
          home, R"(set_provider_credential '{"providerId":"openai","apiKey":"sk-root-1"}' 2>&1)")),
      "");
  const std::string root = "ZEPT_OPENAI_API_ROOT=" + service.root();
  // prepare_home adds no such profile; it is one the program's own database comes with.
  const auto cloud = run_from_command_line(
      home,
      R"({"request":{"agentId":"assistant-agent","input":"hi","modelProfileId":"openai-gpt_4o_mini"}})",
      root);
  EXPECT_NE(cloud.out.find(R"("output":"service answer")"), std::string::npos)
      << cloud.out << cloud.err;
  // An ASSERT, because the next lines read the first request and there must be one.
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(service.requests()[0].headers.at("authorization"), "Bearer sk-root-1");

  // The same root is set for this run too. The local count goes to 1 and the service's stays at 1,
  // so the setting did not draw the local profile away.
  const auto own = run_from_command_line(
      home, R"({"request":{"agentId":"assistant-agent","input":"hi","modelProfileId":"local-a"}})",
      root);
  EXPECT_NE(own.out.find(R"("output":"local answer")"), std::string::npos) << own.out << own.err;
  EXPECT_EQ(local.requests().size(), 1u);
  EXPECT_EQ(service.requests().size(), 1u);
}

// The server sends `Hel` and then holds the stream open, so only the cancel or a time limit can
// end the run. Three connections are open at once: the event stream on its own thread, the start
// call that stays unanswered while the run lasts, and the cancel.
TEST(StartAgentRunEndToEnd, ACancelThroughTheServerEndsAStalledRun) {
  TempDir home;
  FakeModelServer server({openai::stream(openai::StreamTurn::held({openai::Piece("Hel")}))});
  prepare_home(home, server);
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_for_address());

  // The run's id arrives with its first event on the event stream.
  std::promise<std::string> run_id_promise;
  // Set by the test and read by the reader thread, hence atomic. It is looked at only when data
  // arrives.
  std::atomic<bool> stop_reading{false};
  std::thread reader([&] {
    httplib::Client client("127.0.0.1", serve.port);
    client.set_read_timeout(std::chrono::seconds(120));
    std::string seen;
    bool found = false;
    // The text is gathered across calls, because one piece of the stream may end in the middle of
    // an id.
    client.Get("/events", {{"X-Zept-Token", serve.token}}, [&](const char* data, std::size_t size) {
      seen.append(data, size);
      std::smatch match;
      if (!found &&
          std::regex_search(seen, match, std::regex(R"re("runId":"([0-9a-f-]{36})")re"))) {
        // A promise takes one value only, and a second set_value would throw, while many later
        // events carry the same id.
        found = true;
        run_id_promise.set_value(match[1]);
      }
      return !stop_reading.load();
    });
    // If the stream ends without an id, an empty one is handed over, so the test fails at the
    // length check and does not sit out its 60 seconds.
    if (!found)
      run_id_promise.set_value("");
  });
  LoopbackConnection run(serve.port);
  ASSERT_TRUE(run.send(post_request(
      serve.port, "/ipc/start_agent_run", serve.token,
      R"({"request":{"agentId":"assistant-agent","input":"stall","modelProfileId":"local-a"}})")));
  auto run_id_future = run_id_promise.get_future();
  ASSERT_EQ(run_id_future.wait_for(60s), std::future_status::ready);
  const auto run_id = run_id_future.get();
  ASSERT_EQ(run_id.size(), 36u);
  // Waiting for the request and for one sent piece makes sure that the cancel meets an answer
  // already under way, not a run still being prepared.
  ASSERT_TRUE(server.wait_for_requests(1, 60s));
  ASSERT_TRUE(server.wait_for_chunks(1, 60s));

  // Taken before the cancel is sent, so the time measured includes the cancel's own trip.
  const auto cancelled_at = std::chrono::steady_clock::now();
  LoopbackConnection cancel(serve.port);
  ASSERT_TRUE(cancel.send(post_request(serve.port, "/ipc/cancel_agent_run", serve.token,
                                       R"({"runId":")" + run_id + R"("})")));
  auto cancelled = cancel.read_answer(60s);
  ASSERT_TRUE(cancelled);
  EXPECT_EQ(cancelled->body, "true");
  auto answer = run.read_answer(60s);
  ASSERT_TRUE(answer);
  // The stream's idle limit is 35 s: an end well before it is the cancel's doing, however busy
  // the machine is.
  EXPECT_LT(std::chrono::steady_clock::now() - cancelled_at, 30s);
  EXPECT_EQ(answer->status, 400);
  EXPECT_EQ(answer->body, "\"cancelled\"");
  // The order matters: the reader sees the flag only with new data, so the server is stopped
  // first, which ends the stream, and joined after. Otherwise the join could last until the
  // 120-second read timeout.
  stop_reading = true;
  serve.stop(SIGTERM);
  reader.join();

  const auto database = (home.path() / ".zept" / "zept.db").string();
  EXPECT_EQ(run_sqlite3(database, "SELECT status FROM runs;").output, "cancelled\n");
  // A cancel is an outcome of its own, so no error step may be stored for it.
  EXPECT_EQ(
      run_sqlite3(database, "SELECT count(*) FROM run_events WHERE event_type = 'error';").output,
      "0\n");
}

// The context meter counts the attached documents as the run sends them: its documents line is
// the estimate of the text the model service received for them, and its total holds that line.
TEST(StartAgentRunEndToEnd, TheContextMeterCountsTheDocumentsTheRunSends) {
  TempDir home;
  FakeModelServer server({openai::stream_text({"Read."})});
  prepare_home(home, server);
  const auto root = home.path() / "Study";
  const auto project = nlohmann::json::parse(run_shell(zept_call(
      home, "create_project '" +
                nlohmann::json{{"name", "Study"}, {"directoryPath", root.string()}}.dump() + "'")));
  ASSERT_EQ(
      run_shell(zept_call(home, "scaffold_project_directory '" +
                                    nlohmann::json{{"directoryPath", root.string()}}.dump() + "'")),
      "null\n");
  // A document of several pages, none of whose text is readable as plain text of the file.
  std::string markdown;
  // The paragraphs are numbered so that finding the last one, 119, shows that the text was not cut
  // short. Together they come to more than 9,000 characters.
  for (int i = 0; i < 120; ++i) {
    markdown += "Paragraph " + std::to_string(i) +
                " of the study text, long enough to fill the pages of the document.\n\n";
  }
  const auto pdf = root / "input" / "study.pdf";
  ASSERT_TRUE(pdf::compiler::compile_pdf_document("Study", markdown, pdf, root));

  const std::string input = "Summarise the study.";
  // Braces around a single string make a JSON array with one element, which is the form
  // contextPaths needs.
  const nlohmann::json paths = {pdf.string()};
  // The meter is asked before the run, with the same project, profile, input and paths, so that
  // both work from the same state.
  const auto meter = nlohmann::json::parse(
      run_shell(zept_call(home, "get_context_breakdown '" +
                                    nlohmann::json{{"projectId", project["id"]},
                                                   {"modelProfileId", "local-a"},
                                                   {"input", input},
                                                   {"contextPaths", paths}}
                                        .dump() +
                                    "'")));
  const auto outcome = run_from_command_line(home, nlohmann::json{{"request",
                                                                   {{"agentId", "assistant-agent"},
                                                                    {"input", input},
                                                                    {"projectId", project["id"]},
                                                                    {"modelProfileId", "local-a"},
                                                                    {"contextPaths", paths},
                                                                    {"agentMode", "study"}}}}
                                                       .dump());
  ASSERT_NE(outcome.out.find("\"status\":\"completed\""), std::string::npos) << outcome.out;

  const auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  const auto body = nlohmann::json::parse(requests[0].body);
  const std::string sent = body["messages"].back()["content"];
  const std::string before = "Context:\n";
  const std::string after = "\n\nUser request:\n" + input;
  ASSERT_TRUE(sent.starts_with(before) && sent.ends_with(after)) << sent.substr(0, 200);
  // Cuts the fixed frame away and leaves the documents. `Context:` with its line break is 9
  // characters and the tail with the 20-character input is 36, so 45 go. The check above makes
  // sure that both parts are there.
  const auto documents = sent.substr(before.size(), sent.size() - before.size() - after.size());
  ASSERT_NE(documents.find("Paragraph 119 of the study text"), std::string::npos);

  EXPECT_EQ(meter["fileContextTokens"].get<std::uint64_t>(),
            runtime::estimate_text_tokens(documents));
  // The equality above would also hold for a nearly empty text; this lower bound rules that out.
  EXPECT_GT(meter["fileContextTokens"].get<std::uint64_t>(), 2000u);
  EXPECT_EQ(meter["inputTokens"].get<std::uint64_t>(), runtime::estimate_text_tokens(input));
  // The total is exactly these four parts. A part added to the meter has to be added here as well.
  EXPECT_EQ(meter["totalTokens"].get<std::uint64_t>(),
            meter["systemTokens"].get<std::uint64_t>() + meter["inputTokens"].get<std::uint64_t>() +
                meter["fileContextTokens"].get<std::uint64_t>() +
                meter["historyTokens"].get<std::uint64_t>());
}

// Every start of the program on a home sweeps the runs left unfinished. A run that the browser
// bridge holds waiting for the user's confirmation is its own: `zept call` on the same home
// leaves it waiting; once the bridge is killed, the next start fails it.
TEST(StartAgentRunEndToEnd, AWaitingRunIsFailedOnlyOnceItsProcessIsGone) {
  TempDir home;
  const auto target = home.path() / "note.md";
  FakeModelServer server({openai::stream_text({"unused"})});
  script_note_write(server, target, "Written.");
  prepare_home(home, server);
  const auto database = (home.path() / ".zept" / "zept.db").string();
  ServeProcess serve(home.path());
  ASSERT_TRUE(serve.wait_for_address());
  LoopbackConnection run(serve.port);
  ASSERT_TRUE(run.send(post_request(
      serve.port, "/ipc/start_agent_run", serve.token,
      R"({"request":{"agentId":"assistant-agent","input":"write the note","modelProfileId":"local-a","agentMode":"exec"}})")));
  const auto status = [&] { return run_sqlite3(database, "SELECT status FROM runs;").output; };
  ASSERT_TRUE(
      wait_for([&] { return status() == "awaiting_permission\n"; }, k_generous_deadline, 100ms))
      << status();

  // The count covers the runs of the process that answers, so it is 0 although the database holds
  // a waiting run.
  EXPECT_NE(run_shell(zept_call(home, "get_runtime_status 2>&1")).find("\"activeRuns\":0"),
            std::string::npos);
  EXPECT_EQ(status(), "awaiting_permission\n");
  // The row names the serving process as its owner, which sets it apart from a run whose process
  // has ended.
  EXPECT_EQ(run_sqlite3(database, "SELECT owner_pid FROM runs;").output,
            std::to_string(serve.pid()) + "\n");

  // SIGKILL can't be caught, so the process has no chance to close its run, and the row stays as
  // it was for the next start to find.
  ASSERT_TRUE(serve.stop(SIGKILL));
  // Any command would do here; only the sweep at its start matters.
  run_shell(zept_call(home, "get_runtime_status >/dev/null 2>&1"));
  EXPECT_EQ(run_sqlite3(database, "SELECT status, error FROM runs;").output,
            "failed|Execution interrupted: Application was closed, restarted, or process "
            "terminated while running.\n");
  EXPECT_FALSE(std::filesystem::exists(target));
}

}  // namespace
}  // namespace zept::testing_support

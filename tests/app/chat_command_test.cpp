// `zept chat` as a script runs it: the real program, a database under a home folder of its own,
// and the fake model service on the loopback.

#include <gtest/gtest.h>
#include <unistd.h>

#include <cstdlib>
#include <fstream>

#include "security/keychain.hpp"
#include "storage/db/database.hpp"
#include "storage/db/models.hpp"
#include "support/child_process.hpp"
#include "support/fake_model_server.hpp"
#include "support/network_namespace.hpp"
#include "support/temp_home.hpp"
#include "test_paths.hpp"

namespace zept::app {
namespace {

using testing_support::ChildProcess;
using testing_support::FakeModelServer;
using testing_support::FakeResponse;
using testing_support::shell_quote;

const std::filesystem::path k_fixtures = std::filesystem::path(ZEPT_TEST_FIXTURES) / "openai";

// What one run of the program left behind: its exit status, its standard output line by line and
// its standard error as one text. The status stays -1 until finish() has waited for the child.
struct ChatRun {
  int status = -1;
  std::vector<std::string> out;
  std::string err;
  std::string last_err_line() const {
    // Trailing newlines are passed over first, then the text after the newline before is taken.
    // For "a\nb\n" the end is 2 and the newline is found at 1, so one character from position 2 is
    // returned: "b". With no earlier newline the line starts at 0.
    auto end = err.find_last_not_of('\n');
    // Nothing but newlines, or nothing at all, was written: the last line is then empty rather
    // than an error.
    if (end == std::string::npos)
      return {};
    auto start = err.rfind('\n', end);
    return err.substr(start == std::string::npos ? 0 : start + 1,
                      end - (start == std::string::npos ? 0 : start + 1) + 1);
  }
};

// Each test gets a home folder and a database of its own. The helpers write providers, profiles
// and keys there, command() points HOME at the same folder so that the child process reads them,
// and finish() gathers what the child printed. Rows and keys must therefore be stored before the
// run that needs them.
class ChatCommand : public ::testing::Test {
 protected:
  // A failed assertion here keeps the test body from running, so the tests may use m_db without
  // checking it.
  void SetUp() override {
    auto opened = storage::db::open_database(m_home.database_path());
    ASSERT_TRUE(opened) << opened.error().display();
    m_db = *opened;
  }

  // An upsert: calling it again with the same id replaces the row. Tests rely on that to move a
  // provider to another server while its profiles and its stored key stay valid. Without a
  // base_url the provider has no address of its own, and the service's root applies. A failed
  // ASSERT ends this helper alone; the test goes on, marked as failed.
  void add_provider(const std::string& id, const std::string& kind,
                    std::optional<std::string> base_url) {
    ASSERT_TRUE(storage::db::models::upsert_model_provider(
        *m_db, {.id = id, .name = id, .kind = kind, .base_url = base_url, .enabled = true}));
  }
  // The temperature 0.3 and the limit 77 are values that no request in these tests asks for. If
  // the chat took over the profile's settings, they would show up in the bodies that are compared
  // as whole strings.
  void add_profile(const std::string& id, const std::string& provider, const std::string& model) {
    ASSERT_TRUE(storage::db::models::upsert_model_profile(
        *m_db, models::ModelProfile{.id = id,
                                    .name = id,
                                    .description = std::nullopt,
                                    .provider_id = provider,
                                    .model_id = model,
                                    .temperature = 0.3,
                                    .max_tokens = 77}));
  }
  // Writes to the credential file in the data folder of the test's home. The child looks there
  // because command() sets ZEPT_CREDENTIAL_STORE=file, so no test touches the keychain of the user
  // who runs it.
  void store_key(const std::string& provider, const std::string& key) {
    security::Keychain keychain(
        security::file_store((m_home.data_dir() / "credentials.json").string()));
    ASSERT_TRUE(keychain.set_secret(provider, key));
  }
  // A compatible server with profiles for a reasoning model and another.
  void add_compatible(const FakeModelServer& server) {
    // The surplus slashes are deliberate: the tests expect the path "/v1/chat/completions", so
    // they must be dropped before the rest of the path is joined on.
    add_provider("compat", "openai-compatible", server.root() + "/v1//");
    add_profile("p-o3", "compat", "o3-mini");
    add_profile("p-4o", "compat", "gpt-4o");
  }

  // Builds one shell line. The prefix comes before `env`, so that it wraps the whole command, and
  // must end with a space. The env text goes in unquoted, as NAME=value assignments that the shell
  // can take as they are, while each argument is quoted. The line ends with a redirection, so a
  // caller may append another one.
  std::string command(const std::vector<std::string>& args, const std::string& env = {},
                      const std::string& prefix = {}) {
    std::string line = prefix + "env HOME=" + shell_quote(m_home.path().string()) +
                       " ZEPT_CREDENTIAL_STORE=file " + env + " " ZEPT_BINARY " chat";
    for (const auto& arg : args)
      line += " " + shell_quote(arg);
    // Standard error goes to a file in the home folder, which leaves the child's output lines free
    // of diagnostics and lets finish() read the errors afterwards.
    return line + " 2>" + shell_quote(err_path());
  }
  std::string err_path() const { return (m_home.path() / "stderr.txt").string(); }

  // The order matters. Output is read to its end before waiting, since a child blocked on a full
  // pipe would never exit, and the error file is read after the exit, when it is complete. Lines
  // the caller has already taken with read_line() are not in `out`.
  ChatRun finish(ChildProcess& child) {
    ChatRun run;
    run.out = child.read_lines();
    run.status = child.wait();
    std::ifstream in(err_path());
    run.err.assign(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
    return run;
  }
  // Runs the program to its end. Tests that must act while it is still running, or that add a
  // redirection, start the ChildProcess themselves and call finish().
  ChatRun chat(const std::vector<std::string>& args, const std::string& env = {},
               const std::string& prefix = {}) {
    ChildProcess child(command(args, env, prefix));
    // Closes the child's input before reading, so that a program waiting on it would see the end
    // instead of blocking the test.
    child.close_input();
    return finish(child);
  }

  testing_support::TempHome m_home;
  std::shared_ptr<storage::db::Database> m_db;
};

// The same request goes out through two profiles of one provider, so that any difference between
// the two bodies comes from the model's name alone.
TEST_F(ChatCommand, SendsTheRequestAsTheProfilesModelTakesIt) {
  FakeModelServer server(
      testing_support::load_fake_responses(k_fixtures / "complete_text_and_call.json"));
  add_compatible(server);
  const std::string request =
      R"({"systemPrompt":"S","temperature":0.7,"maxTokens":1024,"messages":[{"role":"user","content":"hi"}],)"
      R"("tools":[{"name":"mcp.files.read","description":"Read","parameters":{"type":"object"}}]})";
  auto run = chat({"p-o3", request});
  ASSERT_EQ(run.status, 0) << run.err;
  // The tool comes back under its dotted name although it was sent as mcp_files_read, and the
  // spaces and the newline around the content are kept.
  const std::string answer =
      R"({"content":"  Let me look.\n","toolCalls":[{"id":"call_x","name":"mcp.files.read",)"
      R"("arguments":{"path":"a.txt"}}],"usage":{"inputTokens":31,"outputTokens":9},)"
      R"("finishReason":"tool_calls"})";
  EXPECT_EQ(run.out, std::vector<std::string>{answer});

  run = chat({"p-4o", request});
  ASSERT_EQ(run.status, 0) << run.err;
  auto requests = server.requests();
  // An ASSERT, because the lines below index into the list. One request per run also shows that
  // neither body was refused and sent again.
  ASSERT_EQ(requests.size(), 2u);
  for (const auto& sent : requests) {
    EXPECT_EQ(sent.method, "POST");
    EXPECT_EQ(sent.path, "/v1/chat/completions");
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer ollama");
  }
  const std::string tools =
      R"("tools":[{"function":{"description":"Read","name":"mcp_files_read","parameters":)"
      R"({"type":"object"}},"type":"function"}])";
  // For the reasoning model the system prompt takes the role "developer" and the temperature 0.7
  // is left out. Whole bodies can be compared as text because the keys are written in alphabetical
  // order.
  EXPECT_EQ(requests[0].body,
            R"({"max_completion_tokens":1024,"messages":[{"content":"S","role":"developer"},)"
            R"({"content":"hi","role":"user"}],"model":"o3-mini",)" +
                tools + "}");
  // The other model keeps the role "system" and the temperature; the token limit has the same name
  // for both.
  EXPECT_EQ(requests[1].body,
            R"({"max_completion_tokens":1024,"messages":[{"content":"S","role":"system"},)"
            R"({"content":"hi","role":"user"}],"model":"gpt-4o","temperature":0.7,)" +
                tools + "}");

  // Without a request: one user message "hi" to the profile's model, without its settings.
  run = chat({"p-4o"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The third request on this server, after the two above. Neither 0.3 nor 77 from the profile may
  // appear in it.
  EXPECT_EQ(server.requests().at(2).body,
            R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o"})");
}

// Ollama and the other local kinds speak the same protocol under "/v1", with the placeholder key.
TEST_F(ChatCommand, ServesTheLocalKindsUnderV1) {
  FakeModelServer server(
      {FakeResponse::json(200, "OK", R"({"choices":[{"message":{"content":"ok"}}]})")});
  // Each kind gets a provider and a profile of its own, so three rows point at the same server,
  // and the one canned response answers all three runs.
  for (const std::string kind : {"ollama", "local", "openai-compatible"}) {
    add_provider("srv-" + kind, kind, server.root() + "/v1");
    add_profile("p-" + kind, "srv-" + kind, "llama3");
    auto run = chat({"p-" + kind});
    EXPECT_EQ(run.status, 0) << run.err;
  }
  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 3u);
  for (const auto& sent : requests) {
    EXPECT_EQ(sent.path, "/v1/chat/completions");
    EXPECT_EQ(sent.headers.at("authorization"), "Bearer ollama");
  }
}

TEST_F(ChatCommand, CarriesToolHistoryInPairs) {
  // The answer is awkward on purpose: its call has no id, and its arguments are not valid JSON.
  // The checks at the end of the test show what the program makes of both.
  FakeModelServer server({FakeResponse::json(200, "OK", R"({"choices":[{"message":{"content":null,
      "tool_calls":[{"type":"function","function":{"name":"f","arguments":"{oops"}}]},
      "finish_reason":"tool_calls"}]})")});
  add_compatible(server);
  // The request names its own model, which must win over the profile's. Of the two tool results,
  // call_1 belongs to the assistant's call before it, while call_7 answers no call in the history.
  auto run = chat({"p-4o", R"({"model":"other","messages":[
      {"role":"user","content":"go"},
      {"role":"assistant","content":"","toolCalls":[{"id":"call_1","name":"f","arguments":{"b":1,"a":"x"}}]},
      {"role":"tool","content":"42","toolCallId":"call_1"},
      {"role":"tool","content":"stray","toolCallId":"call_7"}]})"});
  ASSERT_EQ(run.status, 0) << run.err;
  // The paired result keeps the role "tool" and its id. The stray one goes out as a plain user
  // message, so that its text is not lost. The arguments travel as a JSON string with sorted keys:
  // {"b":1,"a":"x"} becomes {"a":"x","b":1}.
  EXPECT_EQ(server.requests().at(0).body,
            R"({"messages":[{"content":"go","role":"user"},{"content":"","role":"assistant",)"
            R"("tool_calls":[{"function":{"arguments":"{\"a\":\"x\",\"b\":1}","name":"f"},)"
            R"("id":"call_1","type":"function"}]},{"content":"42","role":"tool","tool_call_id":)"
            R"("call_1"},{"content":"stray","role":"user"}],"model":"other"})");
  ASSERT_EQ(run.out.size(), 1u);
  auto answer = *json::parse_text(run.out[0]);
  std::string id = answer["toolCalls"][0]["id"];
  // The program made up the missing id: "call_" is 5 characters, and 36 more follow, 41 in all.
  // Only the form is checked, as the rest is not known beforehand.
  EXPECT_TRUE(id.starts_with("call_") && id.size() == 41) << id;
  // Arguments that cannot be parsed become an empty object, and the call itself is still reported.
  EXPECT_EQ(json::dump(answer["toolCalls"][0]["arguments"]), "{}");
}

// The Anthropic and Gemini clients behind `zept chat`: the tool's dotted name goes out in the
// service's form and comes back as offered, the history as paired blocks or parts, the streamed
// pieces in order, and an error inside the stream as the command's failure.
TEST_F(ChatCommand, SpeaksToAnthropicAndGemini) {
  const std::filesystem::path fixtures = ZEPT_TEST_FIXTURES;
  const std::string request =
      R"({"messages":[{"role":"user","content":"Read a.txt"},)"
      R"({"role":"assistant","content":"","toolCalls":[{"id":"toolu_01","name":"mcp.files.read","arguments":{"path":"a.txt"}}]},)"
      R"({"role":"tool","content":"hello","toolCallId":"toolu_01"}],)"
      R"("tools":[{"name":"mcp.files.read","description":"Read","parameters":{"type":"object"}}]})";
  // What differs between the services; the steps of the loop are the same for both. The fixture
  // names are relative to the service's own folder.
  struct Case {
    std::string service, kind, model, stream_fixture, error_fixture, usage, error;
  };
  const std::vector<Case> cases = {
      {"anthropic", "anthropic", "claude-3-5-sonnet-20241022", "stream_text_and_call.json",
       "stream_error_event.json", R"({"type":"usage","inputTokens":25,"outputTokens":7})",
       "provider error: Anthropic stream error: overloaded_error: Overloaded"},
      {"google", "google", "gemini-2.0-flash", "stream_text_and_call.json", "stream_error.json",
       R"({"type":"usage","inputTokens":12,"outputTokens":30})",
       "provider error: Google stream error: 503 UNAVAILABLE: The model is overloaded. Please try "
       "again later."},
  };
  // Each service goes through three servers: a whole answer, a stream and a stream that fails.
  // Before each run add_provider points the same row at the next server, while the profile and the
  // key are stored once.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.service);
    const auto dir = fixtures / c.service;
    FakeModelServer whole(
        testing_support::load_fake_responses(dir / "complete_text_and_call.json"));
    add_provider(c.service, c.kind, whole.root());
    add_profile("p-" + c.service, c.service, c.model);
    store_key(c.service, "key-" + c.service);
    auto run = chat({"p-" + c.service, request});
    ASSERT_EQ(run.status, 0) << run.err;
    ASSERT_EQ(run.out.size(), 1u);
    auto answer = *json::parse_text(run.out[0]);
    EXPECT_EQ(answer["toolCalls"][0]["name"], "mcp.files.read");
    EXPECT_EQ(answer["content"], "Let me look.");
    const std::string body = whole.requests().at(0).body;
    // The two services pair a call with its result differently: here by the id, which must be the
    // same in both blocks; in the other branch by the function's name. The request's tool message
    // holds only the id, so that name has to come from the assistant's call.
    if (c.service == "anthropic") {
      EXPECT_NE(
          body.find(
              R"({"id":"toolu_01","input":{"path":"a.txt"},"name":"mcp_files_read","type":"tool_use"})"),
          std::string::npos)
          << body;
      EXPECT_NE(body.find(R"({"content":"hello","tool_use_id":"toolu_01","type":"tool_result"})"),
                std::string::npos)
          << body;
      // The assistant's turn in the request has empty content beside its tool call. It must become
      // the tool_use block alone.
      EXPECT_EQ(body.find(R"("text":"")"), std::string::npos) << "no empty text block: " << body;
    } else {
      EXPECT_NE(body.find(R"({"functionCall":{"args":{"path":"a.txt"},"name":"mcp_files_read"}})"),
                std::string::npos)
          << body;
      EXPECT_NE(
          body.find(
              R"({"functionResponse":{"name":"mcp_files_read","response":{"output":"hello"}}})"),
          std::string::npos)
          << body;
    }

    FakeModelServer streamed(testing_support::load_fake_responses(dir / c.stream_fixture));
    add_provider(c.service, c.kind, streamed.root());
    run = chat({"p-" + c.service, request, "--stream"});
    ASSERT_EQ(run.status, 0) << run.err;
    // Two pieces of text, the tool call, the usage and the closing "done", in that order. The
    // count is asserted first because each line is then read by its index.
    ASSERT_EQ(run.out.size(), 5u);
    EXPECT_EQ(run.out[0], R"({"type":"text_delta","text":"Let me "})");
    EXPECT_EQ(run.out[1], R"({"type":"text_delta","text":"look."})");
    EXPECT_EQ(json::parse_text(run.out[2])->at("toolCall").at("name"), "mcp.files.read");
    EXPECT_EQ(run.out[3], c.usage);
    EXPECT_EQ(json::parse_text(run.out[4])->at("type"), "done");

    FakeModelServer failing(testing_support::load_fake_responses(dir / c.error_fixture));
    add_provider(c.service, c.kind, failing.root());
    run = chat({"p-" + c.service, request, "--stream"});
    EXPECT_EQ(run.status, 1);
    ASSERT_FALSE(run.out.empty());
    // Only the last line is compared, since pieces that came before the failure may already have
    // been printed. The message goes through json::dump to be quoted just as the program writes
    // it.
    EXPECT_EQ(run.out.back(),
              R"({"type":"error","error":)" + json::dump(json::Value(c.error)) + "}");
    EXPECT_EQ(run.err.find("key-" + c.service), std::string::npos);
  }
}

// Each case lists the server's responses in the order they are given, the request, the exact last
// line of standard error and how many requests the server must have seen.
TEST_F(ChatCommand, ReportsFailuresOnItsLastErrorLine) {
  struct Case {
    std::vector<FakeResponse> responses;
    std::string request;
    std::string error;
    std::size_t requests;
  };
  // A refusal that names the temperature is answered by sending the request again without it. In
  // the last case the second attempt gets a 429, so two requests are expected and the error
  // reported is that of the second.
  auto rejected = FakeResponse::json(400, "Bad Request", R"({"error":"temperature unsupported"})");
  const std::vector<Case> cases = {
      {{FakeResponse::json(401, "Unauthorized", R"({"error":"no"})")},
       "{}",
       // A compatible server's failure is named after its own provider; sent no key of the
       // user's, its refusal is not said to be about one.
       "provider error: compat 401 Unauthorized: the local model server refused the request. It "
       "asks for an access setting of its own: check the server's configuration.",
       1},
      {{FakeResponse::json(200, "OK", R"({"choices":[]})")},
       "{}",
       "provider error: missing choices",
       1},
      {{rejected, FakeResponse::json(429, "Too Many Requests", "later")},
       R"({"temperature":1})",
       "provider error: compat 429 Too Many Requests: later",
       2},
  };
  for (const auto& c : cases) {
    FakeModelServer server(c.responses);
    add_compatible(server);
    auto run = chat({"p-4o", c.request});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.out.empty());
    EXPECT_EQ(run.last_err_line(), c.error);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), c.requests);
    if (c.requests == 2) {
      // The first body carried the temperature 1 from the request; the repeated one must not.
      EXPECT_EQ(requests[1].body.find("temperature"), std::string::npos);
    }
  }
  EXPECT_EQ(chat({"no-such"}).last_err_line(), "not found: model profile no-such");
}

TEST_F(ChatCommand, RefusesARequestThatDoesNotReadBeforeSendingAnything) {
  FakeModelServer server({FakeResponse::json(200, "OK", "{}")});
  add_compatible(server);
  struct Case {
    std::string request, error;
  };
  // The first case gives just the start of the message, because the parser's own words follow it;
  // that is why the comparison below uses starts_with. The others fail on the shape of the JSON:
  // an array for the object, a map for the list, a missing field and a negative number for an
  // unsigned one.
  for (const auto& c :
       std::vector<Case>{{"not json", "the request must be one JSON object of a chat: "},
                         {"[1]",
                          "the request must be one JSON object of a chat: invalid type: sequence, "
                          "expected a JSON object"},
                         {R"({"messages":{"role":"user"}})",
                          "the request must be one JSON object of a chat: invalid type: map, "
                          "expected a sequence"},
                         {R"({"messages":[{"role":"user"}]})",
                          "the request must be one JSON object of a chat: missing field `content`"},
                         {R"({"maxTokens":-1})",
                          "the request must be one JSON object of a chat: invalid value: integer "
                          "`-1`, expected u32"}}) {
    auto run = chat({"p-4o", c.request});
    EXPECT_EQ(run.status, 1);
    EXPECT_TRUE(run.last_err_line().starts_with(c.error)) << run.last_err_line();
  }
  // Counts connections, not requests: the program must not even open one before the request has
  // been read.
  EXPECT_EQ(server.connections(), 0);
}

// Compares the complete output after the program has ended, so it proves the content and the order
// of the lines. That they are printed without delay is left to the test with the gated stream
// below.
TEST_F(ChatCommand, PrintsEachStreamedItemAsItArrives) {
  struct Case {
    std::string fixture;
    int status;
    std::vector<std::string> lines;
  };
  // The "done" line repeats the whole answer put together from the pieces: "He" and "llo" give
  // "Hello", followed by both calls and the usage.
  const std::string done_hello =
      R"({"type":"done","response":{"content":"Hello","toolCalls":[{"id":"call_a","name":"web_search",)"
      R"("arguments":{"q":"x"}},{"id":"call_b","name":"math_calculate","arguments":{"expression":"1+1"}}],)"
      R"("usage":{"inputTokens":12,"outputTokens":5},"finishReason":"tool_calls"}})";
  // A stream that ends well closes with "done" and status 0, even if its last line has no line
  // feed. One that breaks off or reports an error keeps the pieces already printed, then closes
  // with an "error" line and status 1.
  const std::vector<Case> cases = {
      {"stream_text_and_calls.json",
       0,
       {R"({"type":"text_delta","text":"He"})", R"({"type":"text_delta","text":"llo"})",
        R"({"type":"tool_call","toolCall":{"id":"call_a","name":"web_search","arguments":{"q":"x"}}})",
        R"({"type":"tool_call","toolCall":{"id":"call_b","name":"math_calculate","arguments":{"expression":"1+1"}}})",
        R"({"type":"usage","inputTokens":12,"outputTokens":5})", done_hello}},
      {"stream_held_open.json",
       0,
       {R"({"type":"text_delta","text":"done"})",
        R"({"type":"usage","inputTokens":12,"outputTokens":5})",
        R"({"type":"done","response":{"content":"done","toolCalls":[],"usage":{"inputTokens":12,"outputTokens":5},"finishReason":"stop"}})"}},
      {"stream_error_line.json",
       1,
       {R"({"type":"text_delta","text":"par"})",
        R"({"type":"error","error":"provider error: OpenAI stream error: The server had an error while processing your request. Sorry about that!"})"}},
      {"stream_last_line_without_lf.json",
       0,
       {R"({"type":"text_delta","text":"tail"})",
        R"({"type":"usage","inputTokens":12,"outputTokens":5})",
        R"({"type":"done","response":{"content":"tail","toolCalls":[],"usage":{"inputTokens":12,"outputTokens":5},"finishReason":"stop"}})"}},
      {"stream_cut.json",
       1,
       {R"({"type":"text_delta","text":"cut "})", R"({"type":"text_delta","text":"short"})",
        R"({"type":"error","error":"provider error: transfer closed with outstanding read data remaining"})"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.fixture);
    FakeModelServer server(testing_support::load_fake_responses(k_fixtures / c.fixture));
    add_compatible(server);
    // The flag stands where the request otherwise would, so this also covers streaming without a
    // request.
    auto run = chat({"p-4o", "--stream"});
    EXPECT_EQ(run.status, c.status) << run.err;
    EXPECT_EQ(run.out, c.lines);
  }
}

TEST_F(ChatCommand, PrintsTheFirstPieceBeforeTheRestIsSent) {
  FakeModelServer server(testing_support::load_fake_responses(k_fixtures / "stream_gated.json"));
  add_compatible(server);
  ChildProcess child(command({"p-4o", "--stream"}));
  // The rest of the stream is released only further down. A program that held its output back
  // until the end would print nothing here, and this read would not return.
  auto first = child.read_line();
  ASSERT_TRUE(first);
  EXPECT_EQ(*first, R"({"type":"text_delta","text":"first"})");
  // The server has written only the first piece: the rest waits for the test. The server counts
  // a piece after writing it, so the count is awaited rather than read at once.
  ASSERT_TRUE(server.wait_for_chunks(1, std::chrono::seconds(60)));
  EXPECT_EQ(server.chunks_written(), 1);
  server.release();
  auto run = finish(child);
  EXPECT_EQ(run.status, 0) << run.err;
  // The first line was taken by read_line() above, so three remain and " second" is at index 0.
  ASSERT_EQ(run.out.size(), 3u);
  EXPECT_EQ(run.out[0], R"({"type":"text_delta","text":" second"})");
}

// An answer, whole or streamed, that cannot be written fails the chat.
TEST_F(ChatCommand, AnAnswerThatCannotBeWrittenFailsTheChat) {
  const std::vector<std::pair<std::vector<std::string>, std::string>> cases = {
      {{"p-4o"}, "complete_text_and_call.json"},
      {{"p-4o", "--stream"}, "stream_text_and_calls.json"}};
  for (const auto& [args, fixture] : cases) {
    FakeModelServer server(testing_support::load_fake_responses(k_fixtures / fixture));
    add_compatible(server);
    // On Linux each write to /dev/full fails as if the disk were full. The redirection covers
    // standard output alone; the error text still reaches its file, where it is looked for below.
    ChildProcess child(command(args) + " >/dev/full");
    child.close_input();
    const auto run = finish(child);
    // The size tells the cases apart in a failure message: 1 for the whole answer, 2 for the
    // streamed one.
    EXPECT_EQ(run.status, 1) << args.size();
    EXPECT_NE(run.err.find("cannot write the answer to standard output"), std::string::npos)
        << run.err;
  }
}

TEST_F(ChatCommand, SendsTheStoredKeyToTheConfiguredRoot) {
  FakeModelServer server(
      {FakeResponse::json(200, "OK", R"({"choices":[{"message":{"content":"ok"}}]})")});
  add_provider("openai", "openai", std::nullopt);
  add_profile("p-cloud", "openai", "gpt-4o-mini");
  // No key is stored yet, and the run has to say so, naming the provider. The next run follows
  // store_key and finds it.
  EXPECT_EQ(chat({"p-cloud"}).last_err_line(), "no credential configured for provider openai");
  store_key("openai", "sk-test-123");
  // The root is given with a slash at its end and without "/v1". The path expected below shows
  // that the slash is not doubled and that "/v1" is added.
  auto run = chat({"p-cloud"}, "ZEPT_OPENAI_API_ROOT=" + server.root() + "/");
  ASSERT_EQ(run.status, 0) << run.err;
  ASSERT_EQ(server.requests().size(), 1u);
  EXPECT_EQ(server.requests()[0].path, "/v1/chat/completions");
  EXPECT_EQ(server.requests()[0].headers.at("authorization"), "Bearer sk-test-123");
  // The key appears nowhere in what the program printed.
  EXPECT_EQ(run.err.find("sk-test-123"), std::string::npos);
}

// The seeded rows store the public address; the service root takes its place, keeping the path,
// while an address of another host (the local server's) stays as it is.
TEST_F(ChatCommand, TheServiceRootStandsInForTheSeededPublicAddress) {
  // Two servers stand for the cloud service and for a local one. Their request counts show which
  // of them each run reached.
  FakeModelServer service(
      {FakeResponse::json(200, "OK", R"({"choices":[{"message":{"content":"ok"}}]})")});
  FakeModelServer local(
      {FakeResponse::json(200, "OK", R"({"choices":[{"message":{"content":"mine"}}]})")});
  store_key("openai", "sk-test-123");
  add_provider("ollama", "ollama", local.root() + "/v1");
  add_profile("p-local", "ollama", "llama3.2");
  const std::string root = "ZEPT_OPENAI_API_ROOT=" + service.root();
  // This profile is not added by the test: it is one of the seeded rows. The empty object is a
  // valid request.
  auto cloud = chat({"openai-gpt_4o_mini", "{}"}, root);
  ASSERT_EQ(cloud.status, 0) << cloud.err;
  ASSERT_EQ(service.requests().size(), 1u);
  EXPECT_EQ(service.requests()[0].path, "/v1/chat/completions");
  auto own = chat({"p-local", "{}"}, root);
  ASSERT_EQ(own.status, 0) << own.err;
  // The same root was set for this run too, yet the count of the service stays at 1: the variable
  // does not redirect a provider with another host.
  EXPECT_EQ(local.requests().size(), 1u);
  EXPECT_EQ(service.requests().size(), 1u);

  // Scheme and host are matched in any case; the path keeps its own.
  add_provider("openai", "openai", "HTTPS://Api.OpenAI.COM/V1");
  auto upper = chat({"openai-gpt_4o_mini", "{}"}, root);
  ASSERT_EQ(upper.status, 0) << upper.err;
  ASSERT_EQ(service.requests().size(), 2u);
  EXPECT_EQ(service.requests()[1].path, "/V1/chat/completions");
  FakeModelServer anthropic(testing_support::load_fake_responses(
      std::filesystem::path(ZEPT_TEST_FIXTURES) / "anthropic" / "complete_text_and_call.json"));
  store_key("anthropic", "key-anthropic");
  // This address has no path at all, so the "/v1" of "/v1/messages" comes from the program.
  add_provider("anthropic", "anthropic", "HTTPS://API.ANTHROPIC.COM");
  add_profile("p-claude", "anthropic", "claude-3-5-sonnet-20241022");
  auto claude = chat({"p-claude", "{}"}, "ZEPT_ANTHROPIC_API_ROOT=" + anthropic.root());
  ASSERT_EQ(claude.status, 0) << claude.err;
  ASSERT_EQ(anthropic.requests().size(), 1u);
  EXPECT_EQ(anthropic.requests()[0].path, "/v1/messages");
}

using testing_support::NetworkNamespace;

// Runs the program inside a network namespace of its own, where it can reach nothing but what the
// test sets up. Commands enter it through the prefix from exec().
class ChatInNamespace : public ChatCommand {
 protected:
  void SetUp() override {
    // The skip leaves SetUp at once and keeps the test body from running, so m_namespace is not
    // used while it is null.
    if (::geteuid() != 0)
      GTEST_SKIP() << "network namespaces need root";
    // Must be called explicitly, as this SetUp replaces the base's; without it m_db would stay
    // null and the helpers would dereference it.
    ChatCommand::SetUp();
    // The process id in the name keeps test runs at the same time from colliding over one
    // namespace.
    m_namespace = std::make_unique<NetworkNamespace>("zept-i12-" + std::to_string(::getpid()),
                                                     std::vector<std::string>{"198.51.100.2/32"});
    ASSERT_TRUE(m_namespace->ready()) << "ip netns add failed";
  }
  std::unique_ptr<NetworkNamespace> m_namespace;
};

TEST_F(ChatInNamespace, ThePublicDefaultIsTriedAndNothingLeaves) {
  add_provider("openai", "openai", std::nullopt);
  add_profile("p-cloud", "openai", "gpt-4o-mini");
  store_key("openai", "sk-test-123");
  // An empty root is the public service too.
  auto run = chat({"p-cloud"}, "ZEPT_OPENAI_API_ROOT=", m_namespace->exec());
  EXPECT_EQ(run.status, 1);
  // Only the start is fixed, since the rest depends on how the network fails. It shows that the
  // run got past the key and the profile and failed at the provider.
  EXPECT_TRUE(run.last_err_line().starts_with("provider error: ")) << run.err;
  EXPECT_EQ(run.err.find("sk-test-123"), std::string::npos);
}

TEST_F(ChatInNamespace, ACloudKeyGoesOnlyOverTls) {
  // The fake server runs as a process inside the namespace, because one living in the test itself
  // would listen outside it, out of the program's reach. Its first output line is JSON with the
  // port it was given.
  ChildProcess server(m_namespace->exec() + ZEPT_FAKE_MODEL_SERVER " --bind 198.51.100.2 " +
                      shell_quote((k_fixtures / "complete_text_and_call.json").string()));
  auto listening = server.read_line();
  ASSERT_TRUE(listening);
  auto port = json::parse_text(*listening)->at("port").get<int>();
  const std::string base = "http://198.51.100.2:" + std::to_string(port) + "/v1";

  add_provider("openai", "openai", base);
  add_profile("p-cloud", "openai", "gpt-4o");
  store_key("openai", "sk-test-123");
  // The address is plain http and not the loopback, and the kind is a cloud one: the key must be
  // refused before a connection is made.
  auto refused = chat({"p-cloud"}, {}, m_namespace->exec());
  EXPECT_EQ(refused.status, 1);
  EXPECT_EQ(refused.last_err_line(),
            "provider error: refusing to send the API key of openai to 198.51.100.2 without TLS "
            "(use an https address)");

  // A local kind at the same address is served: local servers speak plain http.
  add_provider("lan", "openai-compatible", base);
  add_profile("p-lan", "lan", "gpt-4o");
  auto served = chat({"p-lan"}, {}, m_namespace->exec());
  EXPECT_EQ(served.status, 0) << served.err;

  // Closing its input tells the server to stop. That has to come before read_lines(), which reads
  // until the server's output ends.
  server.close_input();
  int connections = 0;
  for (const auto& line : server.read_lines()) {
    // The comparison binds tighter than +=, so each line adds 1 if it reports a connection and 0
    // otherwise.
    connections += json::parse_text(line)->at("event") == "connection";
  }
  // Two runs but one connection: the local kind's. The refused run did not reach the server at
  // all.
  EXPECT_EQ(connections, 1);
}

}  // namespace
}  // namespace zept::app

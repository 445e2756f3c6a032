// The Gemini client against the fake service over real HTTP on the loopback: the addresses and
// the key header, the request body, the recorded answers read whole and streamed, its errors.

#include <gtest/gtest.h>

#include <filesystem>
#include <set>

#include "providers/google/google_provider.hpp"
#include "support/fake_model_server.hpp"
#include "support/stream_collect.hpp"
#include "test_paths.hpp"

namespace zept::providers::google {
namespace {

using testing_support::chat_message;
using testing_support::collect;
using testing_support::FakeModelServer;
using testing_support::FakeResponse;
using testing_support::read_json_file;

// Exercises the Gemini client in both directions: a local server replays recorded or hand-written
// answers, and the tests check what the client made of them and what it sent. The server is built
// first because its root() becomes the client's base address, and its requests() are read after
// the call. Generated call ids differ from run to run, so they are checked by shape and
// uniqueness. Body building, stream error wording and answer parsing are also called directly,
// with no server.
const std::filesystem::path k_fixtures = std::filesystem::path(ZEPT_TEST_FIXTURES) / "google";

// The dots in the tool name are deliberate: the body test below expects it to go out as
// "mcp_files_read". The parsed literal is dereferenced unchecked, so it must stay valid JSON.
ChatRequest with_tool() {
  ChatRequest request;
  request.model = "gemini-2.0-flash";
  request.messages = {chat_message("user", "hi")};
  request.tools = {
      *json::parse_text(R"({"name":"mcp.files.read","parameters":{"type":"object"}})")};
  return request;
}

void expect_generated_ids(const std::vector<models::ToolCall>& calls) {
  std::set<std::string> ids;
  for (const auto& call : calls) {
    EXPECT_TRUE(call.id.starts_with("call_")) << call.id;
    // 41 is the 5 characters of "call_" plus the 36 of a UUID in text form.
    EXPECT_EQ(call.id.size(), 41u);
    ids.insert(call.id);
  }
  // A set drops duplicates, so two calls sharing an id leave it smaller than the list. An empty
  // list passes.
  EXPECT_EQ(ids.size(), calls.size());
}

TEST(GoogleStream, ReadsEveryRecordedStream) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(k_fixtures)) {
    // The folder also holds whole answers and a request fixture, which can't be replayed as
    // streams.
    if (!entry.path().filename().string().starts_with("stream_"))
      continue;
    ++seen;
    SCOPED_TRACE(entry.path().filename().string());
    // A new server for each recording keeps requests().at(0) below tied to this file's call.
    FakeModelServer server(testing_support::load_fake_responses(entry.path()));
    GoogleProvider client("g-key", server.root());
    auto stream = client.stream(with_tool());
    // The stream is dereferenced next, so a failure has to stop here. ASSERT leaves the whole
    // test, and the remaining recordings are not read.
    ASSERT_TRUE(stream) << stream.error().display();
    auto got = collect(**stream);
    testing_support::expect_fixture_answer(got, read_json_file(entry.path())["expect"], false);
    expect_generated_ids(got.calls);
    auto sent = server.requests().at(0);
    EXPECT_EQ(sent.path, "/v1beta/models/gemini-2.0-flash:streamGenerateContent?alt=sse");
    EXPECT_EQ(sent.headers["x-goog-api-key"], "g-key");
  }
  // Without this floor, a folder with no matching files would pass with nothing checked.
  EXPECT_GE(seen, 3);
}

TEST(GoogleClient, SendsTheKeyInItsHeaderAndReadsTheWholeAnswer) {
  auto fixture = read_json_file(k_fixtures / "complete_text_and_call.json");
  FakeModelServer server(
      testing_support::load_fake_responses(k_fixtures / "complete_text_and_call.json"));
  // The extra slashes must not reach the request: the path expected below still starts with a
  // single one.
  GoogleProvider client("g-key", server.root() + "///");
  ChatRequest request = with_tool();
  request.system_prompt = "Be brief.";
  request.messages.push_back(chat_message("assistant", "earlier"));
  // A tool result with no call to pair it with. It is expected in the body as plain text from the
  // user, not dropped.
  request.messages.push_back(chat_message("tool", "loose"));
  auto answer = client.complete(request);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->content, "Let me look.");
  EXPECT_EQ(testing_support::calls_json(answer->tool_calls, false), fixture["expect"]["toolCalls"]);
  expect_generated_ids(answer->tool_calls);
  EXPECT_EQ(answer->usage, (models::TokenUsage{12, 30}));
  EXPECT_EQ(answer->finish_reason, "STOP");

  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1beta/models/gemini-2.0-flash:generateContent");
  EXPECT_EQ(sent.headers["x-goog-api-key"], "g-key");
  EXPECT_EQ(sent.headers["content-type"], "application/json");
  // Comparing the whole text also pins key order and rules out extra fields. The assistant's role
  // becomes "model", the system prompt moves out of the contents into its own field, and a tool
  // without a description is sent with an empty one.
  EXPECT_EQ(
      sent.body,
      R"({"contents":[{"parts":[{"text":"hi"}],"role":"user"},{"parts":[{"text":"earlier"}],)"
      R"("role":"model"},{"parts":[{"text":"loose"}],"role":"user"}],"systemInstruction":)"
      R"({"parts":[{"text":"Be brief."}]},"tools":[{"functionDeclarations":[{"description":"",)"
      R"("name":"mcp_files_read","parameters":{"type":"object"}}]}]})");

  // The model id is one path segment, whatever it holds.
  FakeModelServer odd({FakeResponse::json(200, "OK", "{}")});
  ChatRequest tricky;
  // Left raw, "/" would add a segment, "?" would start a query and "#" would cut the rest off as a
  // fragment. Each is expected percent-encoded, as is "=".
  tricky.model = "a/b?key=x#y";
  // The empty object the server returns still counts as a successful answer.
  ASSERT_TRUE(GoogleProvider("k", odd.root()).complete(tricky));
  EXPECT_EQ(odd.requests().at(0).path, "/v1beta/models/a%2Fb%3Fkey%3Dx%23y:generateContent");
}

TEST(GoogleClient, SetsGenerationConfigOnlyForWhatIsAsked) {
  struct Case {
    std::optional<double> temperature;
    std::optional<std::uint32_t> max_tokens;
    std::optional<std::string> format;
    std::string config;  // empty: no "generationConfig"
  };
  // A format asks for JSON either by the type "json_object" or by having a responseMimeType, whose
  // own value is not passed on: "text/x-anything" becomes "application/json". The type "text" and
  // a bare string ask for nothing, so no config is sent.
  const std::vector<Case> cases = {
      {std::nullopt, std::nullopt, std::nullopt, ""},
      {std::nullopt, 2048, std::nullopt, R"({"maxOutputTokens":2048})"},
      {0.3, std::nullopt, R"({"type":"json_object"})",
       R"({"responseMimeType":"application/json","temperature":0.3})"},
      {std::nullopt, std::nullopt, R"({"responseMimeType":"text/x-anything"})",
       R"({"responseMimeType":"application/json"})"},
      {std::nullopt, std::nullopt, R"({"type":"text"})", ""},
      {std::nullopt, std::nullopt, R"("json_object")", ""},
  };
  for (const auto& c : cases) {
    ChatRequest request;
    request.temperature = c.temperature;
    request.max_tokens = c.max_tokens;
    if (c.format)
      request.response_format = *json::parse_text(*c.format);
    auto body = build_request_body(request);
    if (c.config.empty()) {
      EXPECT_FALSE(body.contains("generationConfig")) << json::dump(body);
    } else {
      EXPECT_EQ(json::dump(body["generationConfig"]), c.config);
    }
    // Absent tools and system prompt must leave no key behind, not even an empty one.
    EXPECT_FALSE(body.contains("tools"));
    EXPECT_FALSE(body.contains("systemInstruction"));
  }
}

TEST(GoogleClient, SendsPairedCallsAndResultsAsParts) {
  FakeModelServer server({FakeResponse::json(200, "OK", "{}")});
  ChatRequest request = with_tool();
  models::ToolCall call{.id = "call_x",
                        .name = "mcp.files.read",
                        .arguments = *json::parse_text(R"({"path":"a.txt"})")};
  // The result names no tool, only "call_x", so that id is its one link to the call before it.
  request.messages = {
      chat_message("user", "Read a.txt"),
      {.role = "assistant",
       .content = "Let me look.",
       .tool_call_id = std::nullopt,
       .tool_calls = std::vector{call}},
      {.role = "tool", .content = "hello", .tool_call_id = "call_x", .tool_calls = std::nullopt}};
  ASSERT_TRUE(GoogleProvider("k", server.root()).complete(request));
  auto body = *json::parse_text(server.requests().at(0).body);
  // Parsed values are compared here, so the fixture's layout and key order don't matter.
  EXPECT_EQ(body["contents"], read_json_file(k_fixtures / "pairing_request.json")["contents"]);
}

TEST(GoogleClient, ReportsStatusesAndStreamErrors) {
  // Answers are served in order: the 400 goes to complete and the 429 to stream.
  FakeModelServer server({FakeResponse::json(400, "Bad Request", R"({"error":{}})"),
                          FakeResponse::json(429, "Too Many Requests", "quota")});
  GoogleProvider client("k", server.root());
  auto answer = client.complete(with_tool());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().display(), R"(provider error: Google 400 Bad Request: {"error":{}})");
  auto stream = client.stream(with_tool());
  ASSERT_FALSE(stream);
  EXPECT_EQ(stream.error().display(), "provider error: Google stream 429 Too Many Requests: quota");
  // The key must stay out of the address on failed calls too.
  for (const auto& request : server.requests())
    EXPECT_EQ(request.path.find("key="), std::string::npos);

  struct Case {
    std::string error, text;
  };
  // Code and status are each optional and joined when present. With no message to show, the
  // error's whole JSON is used instead.
  const std::vector<Case> cases = {
      {R"({"code":503,"status":"UNAVAILABLE","message":"busy"})",
       "Google stream error: 503 UNAVAILABLE: busy"},
      {R"({"status":"RESOURCE_EXHAUSTED","message":"quota"})",
       "Google stream error: RESOURCE_EXHAUSTED: quota"},
      {R"({"code":429,"message":"quota"})", "Google stream error: 429: quota"},
      {R"({"message":"plain"})", "Google stream error: plain"},
      {R"({"code":500})", R"(Google stream error: {"code":500})"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(stream_error_text(*json::parse_text(c.error)), c.text);
  }
  EXPECT_EQ(GoogleProvider("k", std::nullopt).info(), (ProviderInfo{"google", "Google", "google"}));
  // The variable is process-wide, so it is removed before the default address is checked. EXPECT
  // carries on after a failure, so the removal still runs.
  setenv("ZEPT_GOOGLE_API_ROOT", "http://127.0.0.1:1/", 1);
  EXPECT_EQ(GoogleProvider("k", std::nullopt).base_url(), "http://127.0.0.1:1");
  unsetenv("ZEPT_GOOGLE_API_ROOT");
  EXPECT_EQ(GoogleProvider("k", std::nullopt).base_url(),
            "https://generativelanguage.googleapis.com");
  // A blocked prompt comes back without candidates. It parses to an empty answer, and the block
  // reason does not become a finish reason.
  auto blocked =
      parse_response(*json::parse_text(R"({"promptFeedback":{"blockReason":"SAFETY"}})"));
  EXPECT_EQ(blocked.content, "");
  EXPECT_FALSE(blocked.finish_reason);
}

}  // namespace
}  // namespace zept::providers::google

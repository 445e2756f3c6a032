// The Anthropic client against the fake service over real HTTP on the loopback: the request it
// sends, the recorded answers it reads whole and streamed, its errors.

#include <gtest/gtest.h>

#include <filesystem>

#include "providers/anthropic/anthropic_provider.hpp"
#include "providers/anthropic/stream_parser.hpp"
#include "support/fake_model_server.hpp"
#include "support/stream_collect.hpp"
#include "test_paths.hpp"

namespace zept::providers::anthropic {
namespace {

using testing_support::chat_message;
using testing_support::collect;
using testing_support::FakeModelServer;
using testing_support::FakeResponse;
using testing_support::read_json_file;

const std::filesystem::path k_fixtures = std::filesystem::path(ZEPT_TEST_FIXTURES) / "anthropic";

// A request that offers the dotted MCP tool, so that its wire name maps back.
ChatRequest with_tool() {
  ChatRequest request;
  request.model = "claude-3-5-sonnet-20241022";
  request.messages = {chat_message("user", "hi")};
  request.tools = {
      *json::parse_text(R"({"name":"mcp.files.read","parameters":{"type":"object"}})")};
  return request;
}

TEST(AnthropicStream, ReadsEveryRecordedStream) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(k_fixtures)) {
    if (!entry.path().filename().string().starts_with("stream_"))
      continue;
    ++seen;
    SCOPED_TRACE(entry.path().filename().string());
    FakeModelServer server(testing_support::load_fake_responses(entry.path()));
    AnthropicProvider client("sk-ant", server.root());
    auto stream = client.stream(with_tool());
    ASSERT_TRUE(stream) << stream.error().display();
    testing_support::expect_fixture_answer(collect(**stream),
                                           read_json_file(entry.path())["expect"]);
    EXPECT_EQ(server.requests().at(0).path, "/v1/messages");
  }
  EXPECT_GE(seen, 3);
}

TEST(AnthropicClient, SendsTheMessagesRequestAndReadsTheWholeAnswer) {
  auto fixture = read_json_file(k_fixtures / "complete_text_and_call.json");
  FakeModelServer server(
      testing_support::load_fake_responses(k_fixtures / "complete_text_and_call.json"));
  AnthropicProvider client("sk-ant-1", server.root() + "//");
  ChatRequest request = with_tool();
  request.system_prompt = "";
  request.temperature = 0.5;
  request.messages.push_back(chat_message("system", "note"));
  auto answer = client.complete(request);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->content, "Let me look.");
  EXPECT_EQ(testing_support::calls_json(answer->tool_calls), fixture["expect"]["toolCalls"]);
  EXPECT_EQ(answer->usage, (models::TokenUsage{25, 7}));
  EXPECT_EQ(answer->finish_reason, "tool_use");

  auto sent = server.requests().at(0);
  EXPECT_EQ(sent.method, "POST");
  EXPECT_EQ(sent.path, "/v1/messages");
  EXPECT_EQ(sent.headers["x-api-key"], "sk-ant-1");
  EXPECT_EQ(sent.headers["anthropic-version"], "2023-06-01");
  EXPECT_EQ(sent.headers["content-type"], "application/json");
  EXPECT_FALSE(sent.headers.contains("authorization"));
  EXPECT_EQ(sent.body,
            R"({"max_tokens":4096,"messages":[{"content":"hi","role":"user"},)"
            R"({"content":"note","role":"user"}],"model":"claude-3-5-sonnet-20241022","system":"",)"
            R"("temperature":0.5,"tools":[{"description":"","input_schema":{"type":"object"},)"
            R"("name":"mcp_files_read"}]})");

  // The stream sends the same body with streaming on; no optional key without its value.
  FakeModelServer streamed(
      testing_support::load_fake_responses(k_fixtures / "stream_text_and_call.json"));
  ChatRequest plain;
  plain.model = "m";
  plain.max_tokens = 1000;
  auto stream = AnthropicProvider("k", streamed.root()).stream(plain);
  ASSERT_TRUE(stream);
  collect(**stream);
  EXPECT_EQ(streamed.requests().at(0).body,
            R"({"max_tokens":1000,"messages":[],"model":"m","stream":true})");
}

// The history of a tool-using turn goes as tool_use and tool_result blocks, as the SDK check
// sends them.
TEST(AnthropicClient, SendsPairedCallsAndResultsAsBlocks) {
  FakeModelServer server({FakeResponse::json(200, "OK", R"({"content":[]})")});
  ChatRequest request = with_tool();
  models::ToolCall call{.id = "toolu_01",
                        .name = "mcp.files.read",
                        .arguments = *json::parse_text(R"({"path":"a.txt"})")};
  request.messages = {
      chat_message("user", "Read a.txt"),
      {.role = "assistant",
       .content = "Let me look.",
       .tool_call_id = std::nullopt,
       .tool_calls = std::vector{call}},
      {.role = "tool", .content = "hello", .tool_call_id = "toolu_01", .tool_calls = std::nullopt}};
  ASSERT_TRUE(AnthropicProvider("k", server.root()).complete(request));
  auto body = *json::parse_text(server.requests().at(0).body);
  EXPECT_EQ(body["messages"], read_json_file(k_fixtures / "pairing_request.json")["messages"]);
}

TEST(AnthropicClient, ReportsStatusesWithTheirPhraseAndBody) {
  struct Case {
    FakeResponse response;
    std::string complete_error, stream_error;
  };
  const std::vector<Case> cases = {
      {FakeResponse::json(401, "Unauthorized", R"({"type":"error"})"),
       R"(provider error: Anthropic 401 Unauthorized: {"type":"error"})",
       R"(provider error: Anthropic stream 401 Unauthorized: {"type":"error"})"},
      {FakeResponse::json(401, "Unauthorized",
                          R"({"type":"error","error":{"type":"authentication_error",)"
                          R"("message":"invalid x-api-key"}})"),
       "provider error: Anthropic 401 Unauthorized: invalid x-api-key",
       "provider error: Anthropic stream 401 Unauthorized: invalid x-api-key"},
      {FakeResponse::json(529, "Overloaded", "busy"),
       "provider error: Anthropic 529 <unknown status code>: busy",
       "provider error: Anthropic stream 529 <unknown status code>: busy"},
      {FakeResponse::json(503, "Service Unavailable", ""),
       "provider error: Anthropic 503 Service Unavailable: ",
       "provider error: Anthropic stream 503 Service Unavailable: "},
  };
  for (const auto& c : cases) {
    FakeModelServer server({c.response});
    AnthropicProvider client("k", server.root());
    auto answer = client.complete(with_tool());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), c.complete_error);
    auto stream = client.stream(with_tool());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().display(), c.stream_error);
  }
  FakeModelServer garbled({FakeResponse::json(200, "OK", "not json")});
  auto answer = AnthropicProvider("k", garbled.root()).complete(with_tool());
  ASSERT_FALSE(answer);
  EXPECT_TRUE(answer.error().display().starts_with("provider error: error decoding response body"))
      << answer.error().display();
}

TEST(AnthropicClient, MapsSparseAnswersToDefaults) {
  auto read = [](std::string_view text) { return parse_response(*json::parse_text(text)); };
  auto empty = read(R"({"id":"x"})");
  EXPECT_EQ(empty.content, "");
  EXPECT_TRUE(empty.tool_calls.empty());
  EXPECT_EQ(empty.usage, models::TokenUsage{});
  EXPECT_FALSE(empty.finish_reason);
  auto odd = read(
      R"({"content":[{"type":"text","text":5},{"text":"untyped"},{"type":"tool_use"},)"
      R"({"type":"thinking","thinking":"t"}],"usage":{"input_tokens":-1,"output_tokens":2.5}})");
  EXPECT_EQ(odd.content, "");
  ASSERT_EQ(odd.tool_calls.size(), 1u);
  EXPECT_EQ(json::to_json_text(odd.tool_calls[0]), R"({"id":"","name":"","arguments":{}})");
  EXPECT_EQ(odd.usage, models::TokenUsage{});
  EXPECT_EQ(AnthropicProvider("k", std::nullopt).info(),
            (ProviderInfo{"anthropic", "Anthropic", "anthropic"}));
  EXPECT_EQ(AnthropicProvider("k", std::string()).base_url(), "");
  // Without a base address: the configured root, else the public service.
  setenv("ZEPT_ANTHROPIC_API_ROOT", "http://127.0.0.1:1//", 1);
  EXPECT_EQ(AnthropicProvider("k", std::nullopt).base_url(), "http://127.0.0.1:1");
  unsetenv("ZEPT_ANTHROPIC_API_ROOT");
  EXPECT_EQ(AnthropicProvider("k", std::nullopt).base_url(), "https://api.anthropic.com");
}

// The parser's state machine on data payloads, without HTTP.
TEST(AnthropicStreamParser, GathersBlocksByIndexAndReleasesCallsAtTheirStop) {
  auto run = [](std::vector<std::string> payloads) {
    StreamParser parser;
    std::deque<StreamItem> out;
    bool ended = false;
    for (const auto& data : payloads) {
      if (parser.read(data, out) != StreamStep::More) {
        ended = true;
        break;
      }
    }
    if (!ended)
      parser.close(out);
    return out;
  };
  auto start = [](int index, std::string block) {
    return R"({"type":"content_block_start","index":)" + std::to_string(index) +
           R"(,"content_block":)" + block + "}";
  };
  auto json_piece = [](int index, std::string piece) {
    return R"({"type":"content_block_delta","index":)" + std::to_string(index) +
           R"(,"delta":{"type":"input_json_delta","partial_json":)" +
           json::dump(json::Value(piece)) + "}}";
  };
  auto stop = [](int index) {
    return R"({"type":"content_block_stop","index":)" + std::to_string(index) + "}";
  };

  // A call without an id gets one; pieces that do not form JSON give {}; a block that never
  // stops gives no call; the later stop reason wins; no usage, no Usage item.
  auto items =
      run({start(1, R"({"type":"tool_use","name":"a"})"), json_piece(1, "{\"x\":"), stop(1),
           start(2, R"({"type":"tool_use","id":"t2","name":"b"})"), json_piece(2, R"({"k":)"),
           json_piece(2, R"(1})"), stop(2), start(3, R"({"type":"tool_use","id":"t3","name":"c"})"),
           R"({"type":"message_delta","delta":{"stop_reason":"tool_use"}})",
           R"({"type":"message_delta","delta":{"stop_reason":"end_turn"}})", "not json",
           R"({"type":"content_block_delta","index":0,"delta":{"type":"text_delta","text":""}})"});
  ASSERT_EQ(items.size(), 3u);
  auto first = std::get<StreamEvent::ToolCall>(items[0]->value).call;
  EXPECT_TRUE(first.id.starts_with("call_"));
  EXPECT_EQ(first.id.size(), 41u);
  EXPECT_EQ(first.arguments, json::Value::object());
  auto second = std::get<StreamEvent::ToolCall>(items[1]->value).call;
  EXPECT_EQ(json::to_json_text(second), R"({"id":"t2","name":"b","arguments":{"k":1}})");
  auto done = std::get<StreamEvent::Done>(items[2]->value).response;
  EXPECT_EQ(done.tool_calls, (std::vector{first, second}));
  EXPECT_EQ(done.finish_reason, "end_turn");
  EXPECT_EQ(done.usage, models::TokenUsage{});

  // An error event ends the answer with its text, however much of it is there.
  struct Case {
    std::string error, text;
  };
  const std::vector<Case> errors = {
      {R"({"type":"overloaded_error","message":"Overloaded"})",
       "provider error: Anthropic stream error: overloaded_error: Overloaded"},
      {R"({"message":"m"})", "provider error: Anthropic stream error: m"},
      {R"({"type":"api_error"})",
       R"(provider error: Anthropic stream error: {"type":"api_error"})"},
  };
  for (const auto& c : errors) {
    auto failed = run({R"({"type":"message_start","message":{"usage":{"input_tokens":3}}})",
                       R"({"type":"error","error":)" + c.error + "}", stop(0)});
    ASSERT_EQ(failed.size(), 1u) << c.error;
    ASSERT_FALSE(failed[0]);
    EXPECT_EQ(failed[0].error().display(), c.text);
  }
}

}  // namespace
}  // namespace zept::providers::anthropic

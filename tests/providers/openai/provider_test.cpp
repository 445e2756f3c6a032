// The OpenAI client against the fake service over real HTTP on the loopback: the requests it
// sends, the recorded answers it reads, its errors and its limits.

#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <thread>

#include "base/uuid.hpp"
#include "providers/openai/openai_provider.hpp"
#include "support/fake_model_server.hpp"
#include "support/openai_script.hpp"
#include "support/stream_collect.hpp"
#include "test_paths.hpp"

namespace zept::providers::openai {
namespace {

using testing_support::FakeChunk;
using testing_support::FakeModelServer;
using testing_support::FakeResponse;
using namespace std::chrono_literals;

const std::filesystem::path k_fixtures = std::filesystem::path(ZEPT_TEST_FIXTURES) / "openai";

ChatRequest hello(std::string model = "gpt-4o") {
  ChatRequest request;
  request.model = std::move(model);
  request.messages = {
      {.role = "user", .content = "hi", .tool_call_id = std::nullopt, .tool_calls = std::nullopt}};
  return request;
}

using testing_support::collect;

json::Value read_fixture(const std::filesystem::path& path) {
  return testing_support::read_json_file(path);
}

// Every recorded stream read by our client gives what the fixture says (the SDK check reads the
// realistic ones with the official SDK and must agree).
TEST(OpenAiStream, ReadsEveryRecordedStream) {
  int seen = 0;
  for (const auto& entry : std::filesystem::directory_iterator(k_fixtures)) {
    if (!entry.path().filename().string().starts_with("stream_"))
      continue;
    ++seen;
    SCOPED_TRACE(entry.path().filename().string());
    auto fixture = read_fixture(entry.path());
    FakeModelServer server(testing_support::load_fake_responses(entry.path()));
    server.release();
    OpenAiProvider client("sk-test", server.root() + "/v1");
    auto stream = client.stream(hello());
    ASSERT_TRUE(stream) << stream.error().display();
    auto got = collect(**stream);
    testing_support::expect_fixture_answer(got, fixture["expect"]);
  }
  EXPECT_GE(seen, 8);
}

TEST(OpenAiClient, SendsOneCompactPostWithTheBearerKey) {
  FakeModelServer server(
      {testing_support::load_fake_responses(k_fixtures / "complete_text_and_call.json")});
  // Trailing slashes of the base address do not reach the path.
  OpenAiProvider client("", server.root() + "/v1//");
  ChatRequest request = hello("o3-mini");
  request.system_prompt = "S";
  request.temperature = 0.7;
  request.max_tokens = 1024;
  request.tools = {*json::parse_text(R"({"name":"mcp.files.read","parameters":{}})")};
  auto answer = client.complete(request);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->content, "  Let me look.\n");
  ASSERT_EQ(answer->tool_calls.size(), 1u);
  EXPECT_EQ(answer->tool_calls[0].name, "mcp.files.read");

  auto requests = server.requests();
  ASSERT_EQ(requests.size(), 1u);
  EXPECT_EQ(requests[0].method, "POST");
  EXPECT_EQ(requests[0].path, "/v1/chat/completions");
  // A server trims the blank after an empty key, as HTTP says.
  EXPECT_EQ(requests[0].headers["authorization"], "Bearer");
  EXPECT_EQ(requests[0].headers["content-type"], "application/json");
  EXPECT_FALSE(requests[0].headers.contains("expect"));
  EXPECT_EQ(requests[0].body,
            R"({"max_completion_tokens":1024,"messages":[{"content":"S","role":"developer"},)"
            R"({"content":"hi","role":"user"}],"model":"o3-mini","tools":[{"function":)"
            R"({"name":"mcp_files_read","parameters":{}},"type":"function"}]})");

  // The stream sends the same body with streaming switched on.
  FakeModelServer streamed(
      testing_support::load_fake_responses(k_fixtures / "stream_crlf_split.json"));
  OpenAiProvider stream_client("k", streamed.root() + "/v1");
  auto stream = stream_client.stream(hello());
  ASSERT_TRUE(stream);
  collect(**stream);
  EXPECT_EQ(streamed.requests().at(0).body,
            R"({"messages":[{"content":"hi","role":"user"}],"model":"gpt-4o","stream":true,)"
            R"("stream_options":{"include_usage":true}})");
}

TEST(OpenAiClient, ReportsStatusesWithTheirPhraseAndBody) {
  struct Case {
    FakeResponse response;
    std::string complete_error, stream_error;
  };
  const std::vector<Case> cases = {
      // The server's message, not its JSON.
      {FakeResponse::json(401, "Unauthorized", R"({"error":{"message":"bad key"}})"),
       "provider error: OpenAI 401 Unauthorized: bad key",
       "provider error: OpenAI stream 401 Unauthorized: bad key"},
      // A JSON body without a message is shown as it came.
      {FakeResponse::json(403, "Forbidden", R"({"error":{"code":7}})"),
       R"(provider error: OpenAI 403 Forbidden: {"error":{"code":7}})",
       R"(provider error: OpenAI stream 403 Forbidden: {"error":{"code":7}})"},
      {FakeResponse::json(599, "Odd", "x"), "provider error: OpenAI 599 <unknown status code>: x",
       "provider error: OpenAI stream 599 <unknown status code>: x"},
      {FakeResponse::json(200, "OK", R"({"choices":[]})"), "provider error: missing choices", ""},
      {FakeResponse::json(200, "OK", "not json"),
       "provider error: error decoding response body: ", ""},
      // A redirect is not followed: the key stays with the host it was meant for.
      {FakeResponse{.status = 302,
                    .reason = "Found",
                    .headers = {"Location: http://127.0.0.2:1/v1/chat/completions"},
                    .body = "",
                    .chunks = {},
                    .end = FakeResponse::End::Finish,
                    .trickle = false},
       "provider error: OpenAI 302 Found: ", "provider error: OpenAI stream 302 Found: "},
  };
  for (const auto& c : cases) {
    FakeModelServer server({c.response});
    OpenAiProvider client("k", server.root() + "/v1");
    auto answer = client.complete(hello());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().display().starts_with(c.complete_error)) << answer.error().display();
    if (!c.stream_error.empty()) {
      auto stream = client.stream(hello());
      ASSERT_FALSE(stream);
      EXPECT_EQ(stream.error().display(), c.stream_error);
    }
    EXPECT_EQ(server.requests().size(), c.stream_error.empty() ? 1u : 2u);
  }
}

// A local server is sent no key of the user's, so its 401 or 403 says the server refused, not
// that a key is wrong, whatever its body says; the text still classifies as a refusal (its status).
TEST(OpenAiClient, WordsAKeylessServersRefusalAsTheServers) {
  for (int status : {401, 403}) {
    const std::string phrase = status == 401 ? "Unauthorized" : "Forbidden";
    const std::string body = R"({"error":{"message":"Invalid API Key"}})";
    FakeModelServer server({FakeResponse::json(status, phrase, body)});
    OpenAiProvider client("ollama", server.root() + "/v1");
    client.set_service_name("Ollama");
    client.set_keyless(true);
    auto expected = [&](const std::string& what) {
      return "provider error: " + what + " " + std::to_string(status) + " " + phrase +
             ": the local model server refused the request. It asks for an access setting of "
             "its own: check the server's configuration.";
    };
    auto answer = client.complete(hello());
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), expected("Ollama"));
    auto stream = client.stream(hello());
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().display(), expected("Ollama stream"));
    EXPECT_EQ(stream.error().display().find("API Key"), std::string::npos);
  }
  // Any other status keeps the server's words.
  FakeModelServer server({FakeResponse::json(500, "Internal Server Error", R"({"error":"boom"})")});
  OpenAiProvider client("ollama", server.root() + "/v1");
  client.set_keyless(true);
  auto answer = client.complete(hello());
  ASSERT_FALSE(answer);
  EXPECT_EQ(answer.error().display(), "provider error: OpenAI 500 Internal Server Error: boom");
}

TEST(OpenAiClient, RetriesOnceWithoutARejectedTemperature) {
  auto rejected = FakeResponse::json(400, "Bad Request",
                                     R"({"error":{"message":"Unsupported value: 'temperature'"}})");
  auto ok = FakeResponse::json(200, "OK", R"({"choices":[{"message":{"content":"fine"}}]})");
  auto limited = FakeResponse::json(429, "Too Many Requests", "slow down");
  ChatRequest warm = hello();
  warm.temperature = 0.2;

  {
    FakeModelServer server({rejected, ok});
    auto answer = OpenAiProvider("k", server.root()).complete(warm);
    ASSERT_TRUE(answer) << answer.error().display();
    EXPECT_EQ(answer->content, "fine");
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 2u);
    EXPECT_NE(requests[0].body.find("\"temperature\":0.2"), std::string::npos);
    EXPECT_EQ(requests[1].body.find("temperature"), std::string::npos);
  }
  {
    // The retry's own failure is reported.
    FakeModelServer server({rejected, limited});
    auto answer = OpenAiProvider("k", server.root()).complete(warm);
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.error().display(), "provider error: OpenAI 429 Too Many Requests: slow down");
    EXPECT_EQ(server.requests().size(), 2u);
    auto stream = OpenAiProvider("k", server.root()).stream(warm);
    ASSERT_FALSE(stream);
    EXPECT_EQ(stream.error().display(),
              "provider error: OpenAI stream 429 Too Many Requests: slow down");
  }
  {
    // Without a temperature sent, the same 400 fails at once.
    FakeModelServer server({rejected, ok});
    auto answer = OpenAiProvider("k", server.root()).complete(hello());
    ASSERT_FALSE(answer);
    EXPECT_TRUE(answer.error().display().starts_with("provider error: OpenAI 400 Bad Request: "));
    EXPECT_EQ(server.requests().size(), 1u);
  }
}

TEST(OpenAiClient, KnowsItsAddressesAndInfo) {
  EXPECT_EQ(OpenAiProvider("k", std::nullopt).info(), (ProviderInfo{"openai", "OpenAI", "openai"}));
  EXPECT_EQ(OpenAiProvider("k", "http://localhost:11434/v1").info().id, "openai");
  EXPECT_EQ(OpenAiProvider("k", std::string()).base_url(), "");
  auto empty = OpenAiProvider("k", std::string()).complete(hello());
  ASSERT_FALSE(empty);
  EXPECT_TRUE(empty.error().display().starts_with("provider error: ")) << empty.error().display();

  FakeModelServer server({FakeResponse::json(200, "OK", R"({"choices":[{"message":{}}]})")});
  setenv("ZEPT_OPENAI_API_ROOT", (server.root() + "/").c_str(), 1);
  OpenAiProvider defaulted("k", std::nullopt);
  unsetenv("ZEPT_OPENAI_API_ROOT");
  EXPECT_EQ(defaulted.base_url(), server.root() + "/v1");
  ASSERT_TRUE(defaulted.complete(hello()));
  EXPECT_EQ(server.requests().at(0).path, "/v1/chat/completions");
  EXPECT_EQ(OpenAiProvider("k", std::nullopt).base_url(), "https://api.openai.com/v1");

  // A key with a line break would add header lines of its own: refused before connecting.
  FakeModelServer untouched({FakeResponse::json(200, "OK", "{}")});
  auto injected = OpenAiProvider("sk\r\nX-Other: 1", untouched.root()).complete(hello());
  ASSERT_FALSE(injected);
  EXPECT_EQ(injected.error().display(), "provider error: invalid HTTP header value");
  EXPECT_EQ(untouched.connections(), 0);
}

// The limits, in milliseconds: whole answers in total, streams until their head and then by
// silence between chunks, each ending the call with the client's text.
TEST(OpenAiClient, EndsCallsAtTheirLimits) {
  net::Limits quick{.connect = 5000ms, .total = 300ms, .head = 300ms, .idle = 300ms};
  FakeResponse held{
      .status = 200,
      .reason = "OK",
      .headers = {"Content-Type: text/event-stream"},
      .body = std::nullopt,
      .chunks = {{.bytes = "data: {\"choices\":[{\"delta\":{\"content\":\"Hel\"}}]}\n",
                  .pause = 0ms,
                  .gated = false}},
      .end = FakeResponse::End::Hold,
      .trickle = false};
  FakeModelServer server({held});
  OpenAiProvider client("k", server.root(), quick);

  auto whole = client.complete(hello());
  ASSERT_FALSE(whole);
  EXPECT_EQ(whole.error().display(), "provider error: operation timed out after 300 milliseconds");

  auto stream = client.stream(hello());
  ASSERT_TRUE(stream);
  auto got = collect(**stream);
  EXPECT_EQ(got.text, std::vector<std::string>{"Hel"});
  EXPECT_EQ(got.error, "provider error: stream timed out: no data received for 300 milliseconds");

  // A listener that never answers (its connections wait in the backlog): the head limit.
  int listener = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof address;
  ASSERT_EQ(::bind(listener, reinterpret_cast<sockaddr*>(&address), length), 0);
  ASSERT_EQ(::listen(listener, 8), 0);
  ::getsockname(listener, reinterpret_cast<sockaddr*>(&address), &length);
  OpenAiProvider mute("k", "http://127.0.0.1:" + std::to_string(ntohs(address.sin_port)), quick);
  auto opened = mute.stream(hello());
  ASSERT_FALSE(opened);
  EXPECT_EQ(opened.error().display(),
            "provider error: timed out after 300 milliseconds waiting for the response");
  ::close(listener);
}

// The calls of one client go over one connection while each ends cleanly; a stream given up in
// the middle of its body takes its connection with it, so the next call is not answered by the
// rest of that body.
TEST(OpenAiClient, KeepsItsConnectionBetweenCalls) {
  namespace script = testing_support::openai;
  FakeResponse held{.status = 200,
                    .reason = "OK",
                    .headers = {"Content-Type: text/event-stream"},
                    .body = std::nullopt,
                    .chunks = {{.bytes = script::text_line("held"), .pause = 0ms, .gated = false}},
                    .end = FakeResponse::End::Hold,
                    .trickle = false};
  FakeModelServer server(
      {script::whole("one"), script::whole("two"), held, script::whole("three")});
  OpenAiProvider client("k", server.root());

  auto first = client.complete(hello());
  ASSERT_TRUE(first) << first.error().display();
  EXPECT_EQ(first->content, "one");
  auto second = client.complete(hello());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->content, "two");
  EXPECT_EQ(server.connections(), 1);

  auto abandoned = client.stream(hello());
  ASSERT_TRUE(abandoned);
  auto piece = (*abandoned)->next();
  ASSERT_TRUE(piece && *piece);
  abandoned->reset();
  auto third = client.complete(hello());
  ASSERT_TRUE(third) << third.error().display();
  EXPECT_EQ(third->content, "three");
  EXPECT_EQ(server.connections(), 2);
  EXPECT_EQ(server.requests().size(), 4u);
}

// A streamed answer ends at its "[DONE]" line, and the server's closing chunk can come after the
// client has let the body go: the connection still serves the next call once that end arrives.
TEST(OpenAiClient, KeepsTheConnectionOfAStreamThatEndedBeforeItsBody) {
  namespace script = testing_support::openai;
  auto late_end = script::stream_text({"one"});
  late_end.chunks.push_back(FakeChunk{.bytes = "\n", .pause = 0ms, .gated = true});
  FakeModelServer server({late_end, script::whole("two")});
  OpenAiProvider client("k", server.root());

  auto streamed = client.stream(hello());
  ASSERT_TRUE(streamed) << streamed.error().display();
  auto answer = collect(**streamed);
  ASSERT_TRUE(answer.done);
  EXPECT_EQ(answer.done->content, "one");
  streamed->reset();
  server.release();
  ASSERT_TRUE(server.wait_for_ended_bodies(1, 30s));

  auto second = client.complete(hello());
  ASSERT_TRUE(second) << second.error().display();
  EXPECT_EQ(second->content, "two");
  EXPECT_EQ(server.connections(), 1);
}

TEST(OpenAiClient, WakesOnCancel) {
  FakeResponse held{.status = 200,
                    .reason = "OK",
                    .headers = {"Content-Type: text/event-stream"},
                    .body = std::nullopt,
                    .chunks = {{.bytes = "data: {\"choices\":[{\"delta\":{\"content\":\"a\"}}]}\n",
                                .pause = 0ms,
                                .gated = false}},
                    .end = FakeResponse::End::Hold,
                    .trickle = false};
  FakeModelServer server({held});
  OpenAiProvider client("k", server.root());
  auto cancel = std::make_shared<CancelToken>();
  auto stream = client.stream(hello(), cancel);
  ASSERT_TRUE(stream);
  auto first = (*stream)->next();
  ASSERT_TRUE(first && *first);
  std::thread canceller([&] { cancel->cancel(); });
  auto second = (*stream)->next();
  canceller.join();
  ASSERT_TRUE(second);
  ASSERT_FALSE(*second);
  EXPECT_EQ(second->error().kind(), ErrorKind::Cancelled);
  EXPECT_FALSE((*stream)->next());

  auto after = client.complete(hello(), cancel);
  ASSERT_FALSE(after);
  EXPECT_EQ(after.error().kind(), ErrorKind::Cancelled);
}

}  // namespace
}  // namespace zept::providers::openai

// The OpenAI request body and the mapping of a whole answer.

#include "providers/openai/convert.hpp"

#include <gtest/gtest.h>

#include "base/uuid.hpp"

namespace zept::providers::openai {
namespace {

using json::Value;

// Checks the OpenAI conversions as plain functions, with no server or network. Requests go through
// build_request_body and are compared as whole JSON text, so key order and missing fields count as
// much as values. Answers take the other path: hand-written JSON goes through parse_response,
// which either fills in an answer from incomplete data or fails with a fixed text. The parse
// helper dereferences its result unchecked, so each literal must be valid JSON.
Value parse(const std::string& text) {
  return *json::parse_text(text);
}

// The system prompt and temperature are set for each model, so a difference between two bodies
// comes from the model name alone.
ChatRequest request_for(std::string model) {
  ChatRequest request;
  request.model = std::move(model);
  request.system_prompt = "S";
  request.temperature = 0.7;
  request.max_tokens = 1024;
  request.messages = {
      {.role = "user", .content = "hi", .tool_call_id = std::nullopt, .tool_calls = std::nullopt}};
  return request;
}

TEST(OpenAiBody, ReasoningModelsTakeDeveloperRoleAndNoTemperature) {
  // The same request gives two bodies: "o3-mini" gets the developer role and loses its 0.7, while
  // "gpt-4o" keeps the system role and the temperature. Both send the limit as
  // max_completion_tokens.
  EXPECT_EQ(json::dump(build_request_body(request_for("o3-mini"))),
            R"({"max_completion_tokens":1024,"messages":[{"content":"S","role":"developer"},)"
            R"({"content":"hi","role":"user"}],"model":"o3-mini"})");
  EXPECT_EQ(json::dump(build_request_body(request_for("gpt-4o"))),
            R"({"max_completion_tokens":1024,"messages":[{"content":"S","role":"system"},)"
            R"({"content":"hi","role":"user"}],"model":"gpt-4o","temperature":0.7})");

  struct Case {
    const char* model;
    bool reasoning;
  };
  // The rule looks inside the name, not just at its start: "my-o1-model" and "mygpt5" match. It is
  // case-sensitive, so "O1-mini" does not. "chatgpt-4o-latest" counts although "gpt-4o" doesn't,
  // so a change to the matching can easily flip one of these rows.
  for (auto [model, reasoning] : std::vector<Case>{{"o1", true},
                                                   {"o3", true},
                                                   {"o4-mini", true},
                                                   {"gpt-4.5-preview", true},
                                                   {"gpt-5", true},
                                                   {"gpt_5x", true},
                                                   {"chatgpt-4o-latest", true},
                                                   {"my-o1-model", true},
                                                   {"x_o3_y", true},
                                                   {"phi-4.5", true},
                                                   {"mygpt5", true},
                                                   {"O1-mini", false},
                                                   {"gpt-4o", false},
                                                   {"llama3", false},
                                                   {"", false}}) {
    EXPECT_EQ(is_reasoning_model(model), reasoning) << model;
  }
}

TEST(OpenAiBody, SendsOnlyWhatTheRequestHas) {
  ChatRequest bare;
  bare.model = "m";
  bare.messages = {
      {.role = "user", .content = "hi", .tool_call_id = std::nullopt, .tool_calls = std::nullopt}};
  // Unset options are left out altogether, not sent as null.
  EXPECT_EQ(json::dump(build_request_body(bare)),
            R"({"messages":[{"content":"hi","role":"user"}],"model":"m"})");

  ChatRequest full = bare;
  // Set but empty is not the same as unset: this still produces a system message with empty
  // content.
  full.system_prompt = "";
  // JSON has no infinity, so the value is written as null, but the key stays because a temperature
  // was set.
  full.temperature = std::numeric_limits<double>::infinity();
  full.response_format = parse(R"({"type":"json_object"})");
  full.tools = {parse(R"({"name":"a","parameters":{}})")};
  // An empty list of calls is sent as [], whereas the user message above, with no list, has no
  // such key.
  full.messages.push_back({.role = "assistant",
                           .content = "",
                           .tool_call_id = std::nullopt,
                           .tool_calls = std::vector<models::ToolCall>{}});
  EXPECT_EQ(json::dump(build_request_body(full)),
            R"({"messages":[{"content":"","role":"system"},{"content":"hi","role":"user"},)"
            R"({"content":"","role":"assistant","tool_calls":[]}],"model":"m",)"
            R"("response_format":{"type":"json_object"},"temperature":null,)"
            R"("tools":[{"function":{"name":"a","parameters":{}},"type":"function"}]})");

  ChatRequest empty;
  empty.model = "m";
  // The messages array is present even with nothing in it.
  EXPECT_EQ(json::dump(build_request_body(empty)), R"({"messages":[],"model":"m"})");
}

TEST(OpenAiAnswer, MapsChoicesLeniently) {
  // Built from the request's tools, this lets the parser turn the "mcp_files_read" of the answer
  // back into "mcp.files.read".
  ToolNames names({parse(R"({"name":"mcp.files.read"})")}, NameRules::OpenAi);
  // Arguments arrive as JSON text inside a string, so they are parsed a second time. The four
  // calls cover good text, bad text, none at all, and valid JSON that isn't an object. An unknown
  // or missing type does not drop a call.
  auto answer = parse_response(parse(R"({"choices":[{"message":{"content":"  hi  ",
      "tool_calls":[
        {"id":"c1","type":"function","function":{"name":"mcp_files_read","arguments":"{\"p\":1}"}},
        {"type":"other","function":{"name":"b","arguments":"not json"}},
        {"id":"c3","function":{"name":"c"}},
        {"id":"c4","function":{"name":"d","arguments":"[1,2]"}}]},
      "finish_reason":"tool_calls"}],"usage":{"prompt_tokens":4294967301,"completion_tokens":-1}})"),
                               names);
  ASSERT_TRUE(answer) << answer.error().display();
  EXPECT_EQ(answer->content, "  hi  ");
  ASSERT_EQ(answer->tool_calls.size(), 4u);
  EXPECT_EQ(answer->tool_calls[0].name, "mcp.files.read");
  EXPECT_EQ(json::dump(answer->tool_calls[0].arguments), R"({"p":1})");
  // A call without an id gets one, so its result can be paired with it.
  EXPECT_TRUE(answer->tool_calls[1].id.starts_with("call_"));
  // Skips the five characters of "call_" to reach the UUID.
  EXPECT_TRUE(uuid::is_uuid(answer->tool_calls[1].id.substr(5)));
  // Unreadable arguments become an empty object and the call is kept; missing ones end the same
  // way below.
  EXPECT_EQ(json::dump(answer->tool_calls[1].arguments), "{}");
  EXPECT_EQ(json::dump(answer->tool_calls[2].arguments), "{}");
  // Valid JSON is passed on as it is, even an array.
  EXPECT_EQ(json::dump(answer->tool_calls[3].arguments), "[1,2]");
  // 4294967301 is 2^32 + 5, which wraps to 5 in 32 bits. The negative count below becomes 0
  // instead of wrapping to a huge number.
  EXPECT_EQ(answer->usage.input_tokens, 5u);
  EXPECT_EQ(answer->usage.output_tokens, 0u);
  EXPECT_EQ(answer->finish_reason, "tool_calls");

  // Null content reads as empty text and a null finish reason as none. Missing usage gives the
  // default counts, and no tool names need to be passed.
  auto plain =
      parse_response(parse(R"({"choices":[{"message":{"content":null},"finish_reason":null}]})"));
  ASSERT_TRUE(plain);
  EXPECT_EQ(plain->content, "");
  EXPECT_TRUE(plain->tool_calls.empty());
  EXPECT_EQ(plain->usage, models::TokenUsage{});
  EXPECT_FALSE(plain->finish_reason);

  struct Case {
    const char* body;
    const char* error;
  };
  // An empty list and an absent one fail alike. The second body's own message, "x", does not
  // appear in the error.
  for (auto [body, error] :
       std::vector<Case>{{R"({"choices":[]})", "provider error: missing choices"},
                         {R"({"error":{"message":"x"}})", "provider error: missing choices"},
                         {R"({"choices":[{"index":0}]})", "provider error: missing message"}}) {
    auto failed = parse_response(parse(body));
    ASSERT_FALSE(failed) << body;
    EXPECT_EQ(failed.error().display(), error);
  }
}

}  // namespace
}  // namespace zept::providers::openai

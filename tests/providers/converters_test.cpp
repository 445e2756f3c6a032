// The tool and message converters of the three wire formats, with the pairing of calls and
// results and the naming rules of each service.

#include <gtest/gtest.h>

#include <functional>

#include "providers/anthropic/convert.hpp"
#include "providers/google/convert.hpp"
#include "providers/openai/convert.hpp"

namespace zept::providers {
namespace {

using json::Value;

Value parse(const std::string& text) {
  return *json::parse_text(text);
}
std::string dump_all(const std::vector<Value>& values) {
  return json::dump(Value(values));
}

ChatMessage message(std::string role, std::string content,
                    std::optional<std::string> tool_call_id = std::nullopt,
                    std::optional<std::vector<models::ToolCall>> calls = std::nullopt) {
  return {.role = std::move(role),
          .content = std::move(content),
          .tool_call_id = std::move(tool_call_id),
          .tool_calls = std::move(calls)};
}

TEST(ToolConverters, ReadDefinitionsAlikeInTheThreeFormats) {
  struct Case {
    std::string definition, openai, anthropic, google;
  };
  const std::vector<Case> cases = {
      {R"({"name":"web.search","description":"Search","parameters":{"type":"object"}})",
       R"({"function":{"description":"Search","name":"web_search","parameters":{"type":"object"}},"type":"function"})",
       R"({"description":"Search","input_schema":{"type":"object"},"name":"web_search"})",
       R"({"description":"Search","name":"web_search","parameters":{"type":"object"}})"},
      {R"({"name":"a","input_schema":{"x":1}})",
       R"({"function":{"input_schema":{"x":1},"name":"a"},"type":"function"})",
       R"({"description":"","input_schema":{"x":1},"name":"a"})",
       R"({"description":"","name":"a","parameters":{"x":1}})"},
      {R"({"name":"a","description":null})",
       R"({"function":{"description":null,"name":"a"},"type":"function"})",
       R"({"description":null,"input_schema":{"properties":{},"type":"object"},"name":"a"})",
       R"({"description":null,"name":"a","parameters":{"properties":{},"type":"object"}})"},
      {R"({"name":"a","parameters":null,"input_schema":{"x":1}})",
       R"({"function":{"input_schema":{"x":1},"name":"a","parameters":null},"type":"function"})",
       R"({"description":"","input_schema":null,"name":"a"})",
       R"({"description":"","name":"a","parameters":null})"},
      {R"({"description":"d"})", R"({"function":{"description":"d"},"type":"function"})",
       R"({"description":"d","input_schema":{"properties":{},"type":"object"},"name":"tool"})",
       R"({"description":"d","name":"","parameters":{"properties":{},"type":"object"}})"},
      {R"("not an object")", R"({"function":"not an object","type":"function"})",
       R"({"description":"","input_schema":{"properties":{},"type":"object"},"name":"tool"})",
       R"({"description":"","name":"","parameters":{"properties":{},"type":"object"}})"},
      // Gemini wants a letter or "_" first.
      {R"({"name":"7zip","parameters":{}})",
       R"({"function":{"name":"7zip","parameters":{}},"type":"function"})",
       R"({"description":"","input_schema":{},"name":"7zip"})",
       R"({"description":"","name":"_7zip","parameters":{}})"},
  };
  for (const auto& c : cases) {
    std::vector<Value> tools = {parse(c.definition)};
    EXPECT_EQ(dump_all(openai::to_openai_tools(tools, ToolNames(tools, NameRules::OpenAi))),
              "[" + c.openai + "]")
        << c.definition;
    EXPECT_EQ(dump_all(anthropic::to_anthropic_tools(tools)), "[" + c.anthropic + "]")
        << c.definition;
    EXPECT_EQ(dump_all(google::to_function_declarations(tools)), "[" + c.google + "]")
        << c.definition;
  }
  EXPECT_TRUE(openai::to_openai_tools({}).empty());
  EXPECT_TRUE(anthropic::to_anthropic_tools({}).empty());
  EXPECT_TRUE(google::to_function_declarations({}).empty());
  EXPECT_TRUE(anthropic::to_anthropic_messages({}).empty());
}

TEST(ToolNames, AreMadeValidPerServiceAndMappedBack) {
  EXPECT_EQ(anthropic::sanitize_tool_name("read file/now"), "read_file_now");
  EXPECT_EQ(anthropic::sanitize_tool_name("caf\xc3\xa9\xe2\x82\xac"), "caf__");
  EXPECT_EQ(anthropic::sanitize_tool_name(std::string(200, 'a')), std::string(128, 'a'));
  EXPECT_EQ(anthropic::sanitize_tool_name("Az09-_"), "Az09-_");
  EXPECT_EQ(anthropic::sanitize_tool_name(""), "tool");
  EXPECT_EQ(wire_tool_name(std::string(200, 'a'), NameRules::OpenAi), std::string(64, 'a'));
  EXPECT_EQ(wire_tool_name("-x", NameRules::Gemini), "_-x");

  // Two names that would become one: the later gets a suffix within the limit.
  std::vector<Value> tools = {
      parse(R"({"name":"mcp.files.read"})"), parse(R"({"name":"mcp_files_read"})"),
      parse(R"({"name":"mcp files read"})"), parse(R"({"name":")" + std::string(70, 'b') + R"("})"),
      parse(R"({"name":")" + std::string(64, 'b') + R"("})")};
  ToolNames names(tools, NameRules::OpenAi);
  EXPECT_EQ(names.to_wire("mcp.files.read"), "mcp_files_read");
  EXPECT_EQ(names.to_wire("mcp_files_read"), "mcp_files_read_2");
  EXPECT_EQ(names.to_wire("mcp files read"), "mcp_files_read_3");
  EXPECT_EQ(names.to_wire(std::string(64, 'b')), std::string(62, 'b') + "_2");
  EXPECT_EQ(names.to_offered("mcp_files_read"), "mcp.files.read");
  EXPECT_EQ(names.to_offered("mcp_files_read_3"), "mcp files read");
  EXPECT_EQ(names.to_offered("unknown.name"), "unknown.name");
  EXPECT_EQ(names.to_wire("unknown.name"), "unknown.name");
}

TEST(ToolCallConverter, WritesArgumentsAsCompactSortedText) {
  std::vector<models::ToolCall> calls = {
      {.id = "c1", .name = "f", .arguments = parse(R"({"b": 1, "a": "x"})")},
      {.id = "c2", .name = "g", .arguments = Value("text")}};
  EXPECT_EQ(
      dump_all(openai::to_openai_tool_calls(calls)),
      R"([{"function":{"arguments":"{\"a\":\"x\",\"b\":1}","name":"f"},"id":"c1","type":"function"},)"
      R"({"function":{"arguments":"\"text\"","name":"g"},"id":"c2","type":"function"}])");
}

// The streamed body is written as text without a document: it must read as the document's own
// compact form (members in name order), with every part of the request where it belongs.
TEST(RequestBodyText, IsTheCompactFormOfTheDocumentItDescribes) {
  models::ToolCall call{.id = "call_1", .name = "mcp.files.read", .arguments = parse(R"({"p":1})")};
  ChatRequest request{.model = "gpt-4o",
                      .messages = {message("user", "hi \"there\"\n"),
                                   message("assistant", "", std::nullopt, std::vector{call}),
                                   message("tool", "42", "call_1")},
                      .tools = {parse(R"({"name":"mcp.files.read","parameters":{}})")},
                      .system_prompt = "sys",
                      .temperature = 0.25,
                      .max_tokens = 512,
                      .response_format = parse(R"({"type":"json_object"})")};
  const auto names = openai::tool_names_for(request);
  const std::string text = openai::request_body_text(request, names, {.stream = true});
  auto document = json::parse_text(text);
  ASSERT_TRUE(document) << text;
  EXPECT_EQ(text, json::dump(*document));
  EXPECT_EQ(json::dump((*document)["stream_options"]), R"({"include_usage":true})");
  EXPECT_EQ((*document)["temperature"], 0.25);
  EXPECT_EQ((*document)["max_completion_tokens"], 512);
  EXPECT_EQ((*document)["messages"][2]["tool_calls"][0]["function"]["name"], "mcp_files_read");
  EXPECT_EQ((*document)["tools"][0]["function"]["name"], "mcp_files_read");

  const std::string without = openai::request_body_text(request, names, {.temperature = false});
  EXPECT_EQ(without.find("temperature"), std::string::npos);
  EXPECT_EQ(without.find("stream"), std::string::npos);
  request.model = "o3-mini";
  EXPECT_EQ(openai::request_body_text(request, names, {}).find("temperature"), std::string::npos);
  EXPECT_FALSE(openai::sends_temperature(request));
}

// A client's calls in a row, each changing the conversation as a run or a user can: the body
// written with the texts kept from the calls before is the body written afresh, both when the
// requests carry no history id and when a growing history keeps its id (and a rewritten one
// takes a new id), where the texts kept are not compared but the last call's may still change.
TEST(RequestBodyText, WithKeptTextsIsTheBodyWrittenAfresh) {
  models::ToolCall read{.id = "call_1", .name = "mcp.files.read", .arguments = parse(R"({"p":1})")};
  models::ToolCall list{.id = "call_2", .name = "list", .arguments = parse(R"({"d":"x"})")};
  ChatRequest request{.model = "gpt-4o",
                      .messages = {message("user", "hi")},
                      .tools = {parse(R"({"name":"mcp.files.read"})"), parse(R"({"name":"list"})")},
                      .system_prompt = "sys",
                      .temperature = std::nullopt,
                      .max_tokens = std::nullopt,
                      .response_format = std::nullopt};
  const ChatRequest start = request;
  auto& messages = request.messages;
  struct Step {
    std::string what;
    // Whether the history only grew (it keeps its id) or was rewritten (it takes a new one).
    bool grows;
    std::function<void()> change;
  };
  const std::vector<Step> steps = {
      {"first call", true, [] {}},
      {"the same again", true, [] {}},
      {"a call made, its result still missing", true,
       [&] {
         messages.push_back(message("assistant", "", std::nullopt, std::vector{read, list}));
       }},
      {"one result: the call's message now carries it", true,
       [&] { messages.push_back(message("tool", "42", "call_1")); }},
      {"the second result", true, [&] { messages.push_back(message("tool", "[]", "call_2")); }},
      {"a user's answer after the results", true,
       [&] { messages.push_back(message("user", "go on")); }},
      {"a message in the middle edited", false, [&] { messages[0].content = "hello"; }},
      {"a call's arguments changed", false,
       [&] { (*messages[1].tool_calls)[0].arguments = parse("{}"); }},
      {"a result answering nothing", true,
       [&] { messages.push_back(message("tool", "x", "call_9")); }},
      {"a tool renamed on the wire: two offered names now meet in one", true,
       [&] { request.tools.insert(request.tools.begin(), parse(R"({"name":"mcp_files.read"})")); }},
      {"the history cut short", false, [&] { messages.resize(2); }},
      {"another conversation", false, [&] { messages = {message("user", "other")}; }},
  };
  for (const bool with_ids : {false, true}) {
    request = start;
    std::uint64_t id = 1;
    openai::MessageTexts kept;
    for (const auto& [what, grows, change] : steps) {
      change();
      if (with_ids && !grows)
        ++id;
      request.history_id = with_ids ? id : 0;
      const auto names = openai::tool_names_for(request);
      EXPECT_EQ(openai::request_body_text(request, names, {.stream = true}, &kept),
                openai::request_body_text(request, names, {.stream = true}))
          << what << (with_ids ? ", with history ids" : "");
    }
  }
}

// The pairing of calls and results, shown in the three formats on one conversation.
TEST(MessageConverters, SendCompletePairsAndTurnLooseResultsIntoUserText) {
  models::ToolCall read{.id = "call_1", .name = "mcp.files.read", .arguments = parse(R"({"p":1})")};
  models::ToolCall lost{.id = "call_2", .name = "x", .arguments = Value::object()};
  std::vector<ChatMessage> messages = {
      message("system", "sys"),
      message("user", "hi"),
      message("assistant", "", std::nullopt, std::vector{read, lost}),
      message("tool", "42", "call_1"),
      message("tool", "stray", "call_9"),
      message("Assistant", "capital"),
      message("assistant", ""),
  };
  std::vector<Value> tools = {parse(R"({"name":"mcp.files.read"})")};

  ChatRequest request{.model = "gpt-4o",
                      .messages = messages,
                      .tools = tools,
                      .system_prompt = std::nullopt,
                      .temperature = std::nullopt,
                      .max_tokens = std::nullopt,
                      .response_format = std::nullopt};
  EXPECT_EQ(
      json::dump(openai::build_request_body(request)["messages"]),
      R"([{"content":"sys","role":"system"},{"content":"hi","role":"user"},)"
      R"({"content":"","role":"assistant","tool_calls":[{"function":{"arguments":"{\"p\":1}",)"
      R"("name":"mcp_files_read"},"id":"call_1","type":"function"}]},)"
      R"({"content":"42","role":"tool","tool_call_id":"call_1"},)"
      R"({"content":"stray","role":"user"},{"content":"capital","role":"Assistant"},)"
      R"({"content":"","role":"assistant"}])");

  ToolNames anthropic_names(tools, NameRules::Anthropic);
  EXPECT_EQ(
      dump_all(anthropic::to_anthropic_messages(messages, anthropic_names)),
      R"([{"content":"sys","role":"user"},{"content":"hi","role":"user"},)"
      R"({"content":[{"id":"call_1","input":{"p":1},"name":"mcp_files_read","type":"tool_use"}],)"
      R"("role":"assistant"},)"
      R"({"content":[{"content":"42","tool_use_id":"call_1","type":"tool_result"}],"role":"user"},)"
      R"({"content":"stray","role":"user"},{"content":"capital","role":"user"}])");

  ToolNames gemini_names(tools, NameRules::Gemini);
  EXPECT_EQ(
      dump_all(google::to_gemini_contents(messages, gemini_names)),
      R"([{"parts":[{"text":"sys"}],"role":"user"},{"parts":[{"text":"hi"}],"role":"user"},)"
      R"({"parts":[{"functionCall":{"args":{"p":1},"name":"mcp_files_read"}}],"role":"model"},)"
      R"({"parts":[{"functionResponse":{"name":"mcp_files_read","response":{"output":"42"}}}],)"
      R"("role":"user"},{"parts":[{"text":"stray"}],"role":"user"},)"
      R"({"parts":[{"text":"capital"}],"role":"user"}])");
}

TEST(MessageConverters, GroupSeveralResultsInTheOrderOfTheCalls) {
  models::ToolCall a{.id = "a", .name = "f", .arguments = Value::object()};
  models::ToolCall b{.id = "b", .name = "g", .arguments = Value::object()};
  std::vector<ChatMessage> messages = {
      message("assistant", "thinking", std::nullopt, std::vector{a, b}),
      message("tool", "B", "b"),
      message("tool", "A", "a"),
  };
  EXPECT_EQ(dump_all(anthropic::to_anthropic_messages(messages)),
            R"([{"content":[{"text":"thinking","type":"text"},)"
            R"({"id":"a","input":{},"name":"f","type":"tool_use"},)"
            R"({"id":"b","input":{},"name":"g","type":"tool_use"}],"role":"assistant"},)"
            R"({"content":[{"content":"A","tool_use_id":"a","type":"tool_result"},)"
            R"({"content":"B","tool_use_id":"b","type":"tool_result"}],"role":"user"}])");
}

}  // namespace
}  // namespace zept::providers

// The parser of streamed OpenAI answers, fed data payloads directly.

#include "providers/openai/stream_parser.hpp"

#include <gtest/gtest.h>

namespace zept::providers::openai {
namespace {

struct Parsed {
  std::vector<StreamItem> items;
  // Starts as More, so an empty payload list reads as a stream that has not ended.
  StreamStep last = StreamStep::More;
};

Parsed parse(const std::vector<std::string>& payloads, ToolNames names = {}) {
  StreamParser parser(std::move(names));
  std::deque<StreamItem> items;
  Parsed out;
  for (const auto& payload : payloads) {
    out.last = parser.read(payload, items);
    // Reading stops at the first step other than More, so payloads listed after an end or an error
    // never reach the parser.
    if (out.last != StreamStep::More) break;
  }
  // close() appends the final Done item, even when the payloads run out without an end marker.
  // After a failure it is skipped, which leaves the error as the last item.
  if (out.last != StreamStep::Failed) parser.close(items);
  out.items.assign(items.begin(), items.end());
  return out;
}

ModelResponse done_of(const Parsed& parsed) {
  // Needs a parse that did not fail: the last item must hold a value, and std::get throws if that
  // value is not Done.
  return std::get<StreamEvent::Done>(parsed.items.back()->value).response;
}

std::string calls_of(const Parsed& parsed) {
  std::string out;
  for (const auto& call : done_of(parsed).tool_calls) {
    out += call.id + " " + call.name + " " + json::dump(call.arguments) + ";";
  }
  return out;
}

TEST(OpenAiStreamParser, GathersCallFragmentsByIndexOrId) {
  struct Case {
    std::vector<std::string> payloads;
    std::string calls;
  };
  // Each case joins its calls as "id name arguments;". In the first, the argument pieces {"q" and
  // :1} are valid JSON only once joined. In the third, index 3 arrives before index 1 but is
  // listed after it, and its unparsable "{bad" becomes {}. In the last, tool_calls is an object
  // instead of an array and yields no call.
  const std::vector<Case> cases = {
      // Fragments without an index continue the call gathered last.
      {{R"({"choices":[{"delta":{"tool_calls":[{"id":"c1","function":{"name":"web_","arguments":"{\"q\""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"function":{"name":"search","arguments":":1}"}}]}}]})"},
       "c1 web_search {\"q\":1};"},
      // A new id without an index is a new call; the id of the last call is the same call.
      {{R"({"choices":[{"delta":{"tool_calls":[{"id":"c1","function":{"name":"a","arguments":"{}"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"id":"c1","function":{"arguments":""}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"id":"c2","function":{"name":"b","arguments":"{}"}}]}}]})"},
       "c1 a {};c2 b {};"},
      // With indexes, the index decides the order of the calls.
      {{R"({"choices":[{"delta":{"tool_calls":[{"index":3,"id":"x","function":{"name":"n"}},{"index":1,"id":"y","function":{"name":"m","arguments":"[1]"}}]}}]})",
        R"({"choices":[{"delta":{"tool_calls":[{"index":3,"function":{"arguments":"{bad"}}]}}]})"},
       "y m [1];x n {};"},
      {{R"({"choices":[{"delta":{"tool_calls":{"index":0}}}]})"}, ""},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(calls_of(parse(c.payloads)), c.calls) << c.payloads.front();
  }
  // The empty id is replaced by a generated one, and ToolNames turns the name the model sent back
  // into the registered one with dots.
  auto generated = parse({R"({"choices":[{"delta":{"tool_calls":[{"index":0,"id":"","function":{"name":"mcp_files_read"}}]}}]})"},
                         ToolNames({*json::parse_text(R"({"name":"mcp.files.read"})")}, NameRules::OpenAi));
  auto call = done_of(generated).tool_calls.at(0);
  // 41 is the 5 characters of "call_" plus 36 generated ones.
  EXPECT_TRUE(call.id.starts_with("call_") && call.id.size() == 41) << call.id;
  EXPECT_EQ(call.name, "mcp.files.read");
}

TEST(OpenAiStreamParser, EndsAtDoneAndFailsOnAnErrorObject) {
  // A finish_reason does not end the stream, and neither do the malformed and the empty payload:
  // each gives More, or parse() would stop before [DONE]. The two items are the text "a" and Done.
  auto finished = parse({R"({"choices":[{"delta":{"content":"a"},"finish_reason":"stop"}]})",
                         "not json", "", "[DONE]",
                         R"({"choices":[{"delta":{"content":"after"}}]})"});
  EXPECT_EQ(finished.last, StreamStep::Finished);
  ASSERT_EQ(finished.items.size(), 2u);
  EXPECT_EQ(done_of(finished).content, "a");
  EXPECT_EQ(done_of(finished).finish_reason, "stop");

  struct Case {
    std::string payload, error;
  };
  // The error text is the object's message, the whole object as JSON when it has no message, or
  // the error itself when it is a string.
  for (const auto& c : std::vector<Case>{
           {R"({"error":{"message":"overloaded","type":"server_error"}})",
            "provider error: OpenAI stream error: overloaded"},
           {R"({"error":{"code":503}})", R"(provider error: OpenAI stream error: {"code":503})"},
           {R"({"error":"busy"})", "provider error: OpenAI stream error: busy"}}) {
    // The text read before the error is kept, so the error is the second item.
    auto failed = parse({R"({"choices":[{"delta":{"content":"x"}}]})", c.payload});
    EXPECT_EQ(failed.last, StreamStep::Failed);
    ASSERT_EQ(failed.items.size(), 2u);
    EXPECT_EQ(failed.items.back().error().display(), c.error);
  }
  // An error member beside choices, or a null one, is part of a normal event.
  EXPECT_EQ(parse({R"({"error":null})", R"({"error":{"message":"m"},"choices":[]})"}).last,
            StreamStep::More);
}

TEST(OpenAiStreamParser, ReportsUsageOnlyWhenCounted) {
  // The second usage has a negative count and a count sent as a string, and adds no item: the two
  // items are the first Usage and Done.
  auto counted = parse({R"({"choices":[],"usage":{"prompt_tokens":12,"completion_tokens":5}})",
                        R"({"choices":[],"usage":{"prompt_tokens":-1,"completion_tokens":"7"}})"});
  ASSERT_EQ(counted.items.size(), 2u);
  EXPECT_EQ(std::get<StreamEvent::Usage>(counted.items[0]->value), (StreamEvent::Usage{12, 5}));
  // Empty content and a null usage add nothing either, so Done stands alone and its usage keeps
  // the default value.
  auto silent = parse({R"({"choices":[{"delta":{"content":""}}],"usage":null})"});
  ASSERT_EQ(silent.items.size(), 1u);
  EXPECT_EQ(done_of(silent).usage, models::TokenUsage{});
}

}  // namespace
}  // namespace zept::providers::openai

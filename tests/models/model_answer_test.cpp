/*
 * Checks how model responses, tool calls, token usage and context items turn into JSON text and
 * back. The text writers append to a string in declared member order and have matching readers,
 * while a second route goes through json::Value, where members come out sorted by name. Round
 * trips write a record, compare the exact text, then read it back and compare the result with the
 * original. A table of cases sets out which response texts are accepted and which message each
 * refusal gives.
 */
#include "models/model_answer.hpp"

#include <gtest/gtest.h>

#include "support/read_cases.hpp"

namespace zept::models {
namespace {

using testing_support::ReadCase;

// Top-level members keep their declared order, but keys inside a tool call's arguments are sorted
// at each depth: {"z":1,"a":{"y":2,"b":3}} comes out as {"a":{"b":3,"y":2},"z":1}. The text is
// compared exactly, so moving a member in the writer fails here.
TEST(ModelResponseCache, WritesFixedMemberOrderAndSortsArguments) {
  ModelResponse empty;
  std::string text;
  serialize_model_response(empty, text);
  EXPECT_EQ(text, R"({"content":"","toolCalls":[],"usage":{"inputTokens":0,"outputTokens":0},)"
                  R"("finishReason":null})");
  EXPECT_EQ(deserialize_model_response(text).value(), empty);

  ModelResponse answer{
      "Done \xe2\x86\x92 ok",
      {{"call_1", "math_calculate", json::parse_text(R"({"z":1,"a":{"y":2,"b":3}})").value()}},
      {12, 34},
      "stop"};
  // The writer appends and keeps what the string already holds, so a caller that reuses a buffer
  // must clear it first. The prefix is seven characters long, which is why substr(7) below leaves
  // just the JSON.
  text = "prefix:";
  serialize_model_response(answer, text);
  EXPECT_EQ(text,
            "prefix:{\"content\":\"Done \xe2\x86\x92 ok\",\"toolCalls\":[{\"id\":\"call_1\","
            R"("name":"math_calculate","arguments":{"a":{"b":3,"y":2},"z":1}}],)"
            R"("usage":{"inputTokens":12,"outputTokens":34},"finishReason":"stop"})");
  EXPECT_EQ(deserialize_model_response(text.substr(7)).value(), answer);
}

class ModelResponseRead : public testing::TestWithParam<ReadCase> {};

// An empty error in a case means the text must be accepted; otherwise it holds the expected
// message. The cache reader is compared on acceptance alone, so a change in its wording would not
// show up here.
TEST_P(ModelResponseRead, AcceptsOrRefuses) {
  testing_support::expect_read_case<ModelResponse>(GetParam());
  // The cache reader takes the same texts and gives the same answers.
  EXPECT_EQ(deserialize_model_response(GetParam().input).has_value(),
            std::string_view(GetParam().error).empty());
}

// Relies on the compiler joining adjacent string literals, so it can stand between ordinary and
// raw pieces. It brings no commas of its own; each case has to supply them.
#define USAGE R"("usage":{"inputTokens":1,"outputTokens":2})"

// The object form ignores unknown members and may omit finishReason, but the array form needs a
// slot for each field, so ["a",[],[1,2]] fails where the same array with a final null passes.
// Since unknown names are ignored, input_tokens shows up as a missing inputTokens. Token counts
// are 32-bit: 4294967296 is one past the maximum, and 1e0 is refused as a float although its value
// is whole. A tool call's arguments may be text, a number or null, but not absent.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelResponseRead,
    testing::Values(
        ReadCase{"{\"content\":\"a\",\"toolCalls\":[]," USAGE "}\n  \t\r\n", ""},
        ReadCase{" [\"a\",[],[1,2],null]", ""},
        ReadCase{"{\"content\":\"a\",\"toolCalls\":[],\"finishReason\":null," USAGE ",\"x\":[1]}",
                 ""},
        ReadCase{R"({"content":"a","toolCalls":[],"usage":{"input_tokens":1,"output_tokens":2}})",
                 "missing field `inputTokens`"},
        ReadCase{
            R"({"content":"a","toolCalls":[],"usage":{"inputTokens":4294967296,"outputTokens":0}})",
            "invalid value: integer `4294967296`, expected u32"},
        ReadCase{R"({"content":"a","toolCalls":[],"usage":{"inputTokens":1e0,"outputTokens":0}})",
                 "invalid type: floating point `1.0`, expected u32"},
        ReadCase{R"({"content":"a","toolCalls":[],"usage":null})",
                 "invalid type: null, expected struct TokenUsage"},
        ReadCase{"{\"content\":\"a\"," USAGE "}", "missing field `toolCalls`"},
        ReadCase{"{\"content\":null,\"toolCalls\":[]," USAGE "}",
                 "invalid type: null, expected a string"},
        ReadCase{"{\"content\":\"a\",\"toolCalls\":{}," USAGE "}",
                 "invalid type: map, expected a sequence"},
        ReadCase{"{\"content\":\"a\",\"toolCalls\":[[\"i\",\"n\",\"text\"],"
                 "{\"id\":\"j\",\"name\":\"n\",\"arguments\":5},"
                 "{\"id\":\"k\",\"name\":\"n\",\"arguments\":null}]," USAGE "}",
                 ""},
        ReadCase{"{\"content\":\"a\",\"toolCalls\":[{\"id\":\"i\",\"name\":\"n\"}]," USAGE "}",
                 "missing field `arguments`"},
        ReadCase{"{\"content\":\"a\",\"toolCalls\":[[\"i\",\"n\"]]," USAGE "}",
                 "invalid length 2, expected struct ToolCall with 3 elements"},
        ReadCase{"{\"content\":\"a\",\"toolCalls\":[5]," USAGE "}",
                 "invalid type: integer `5`, expected struct ToolCall"},
        ReadCase{R"(["a",[],[1,2]])",
                 "invalid length 3, expected struct ModelResponse with 4 elements"},
        ReadCase{R"(["a",[],[1],null])",
                 "invalid length 1, expected struct TokenUsage with 2 elements"},
        ReadCase{R"(["a",[],[1,2],null,1])", "invalid length 5, expected fewer elements in array"},
        ReadCase{R"("a")", "invalid type: string \"a\", expected struct ModelResponse"}));

#undef USAGE

// Whitespace may follow the closing brace, but other text may not, not even a second brace. Empty
// input is an error rather than an empty response.
TEST(ModelResponseCache, RefusesTrailingTextAndDuplicates) {
  const std::string whole =
      R"({"content":"a","toolCalls":[],"usage":{"inputTokens":1,"outputTokens":2}})";
  EXPECT_TRUE(deserialize_model_response(whole + " \n"));
  EXPECT_FALSE(deserialize_model_response(whole + " x"));
  EXPECT_FALSE(deserialize_model_response(whole + "}"));
  EXPECT_FALSE(deserialize_model_response(""));
  // A repeated member is refused, so neither "a" nor "b" is silently chosen.
  auto duplicate = deserialize_model_response(
      R"({"content":"a","content":"b","toolCalls":[],"usage":{"inputTokens":1,"outputTokens":2}})");
  ASSERT_FALSE(duplicate);
  EXPECT_EQ(duplicate.error(), "duplicate field `content`");
}

TEST(ContextItemCache, WritesItemsInOrderWithSortedMetadata) {
  // The second item covers the empty side: no mime, empty content and a default json::Value, which
  // is written as null. Both nulls must read back as those same values for the comparison with
  // items to hold.
  std::vector<ContextItem> items{{"id-1", "/p/a.txt", "text/plain", "hello\n",
                                  json::parse_text(R"({"adapter":"text","bytes":6})").value()},
                                 {"id-2", "/p", std::nullopt, "", json::Value()}};
  std::string text;
  serialize_context_item_list(items, text);
  EXPECT_EQ(text, R"([{"id":"id-1","source":"/p/a.txt","mime":"text/plain","content":"hello\n",)"
                  R"("metadata":{"adapter":"text","bytes":6}},)"
                  R"({"id":"id-2","source":"/p","mime":null,"content":"","metadata":null}])");
  EXPECT_EQ(deserialize_context_item_list(text).value(), items);

  std::string one;
  serialize_context_item(items[1], one);
  EXPECT_EQ(one, R"({"id":"id-2","source":"/p","mime":null,"content":"","metadata":null})");
}

// In an object, mime may be left out and then reads as absent. Metadata must be there, even if
// only as null.
TEST(ContextItemCache, ReadsListsAndRefusesMissingMetadata) {
  EXPECT_EQ(deserialize_context_item_list(" [] ").value().size(), 0u);
  auto without_mime = deserialize_context_item_list(
      R"([{"id":"i","source":"s","content":"c","metadata":{"z":1,"a":0}}])");
  ASSERT_TRUE(without_mime) << without_mime.error();
  EXPECT_FALSE((*without_mime)[0].mime);
  EXPECT_EQ(json::dump((*without_mime)[0].metadata), R"({"a":0,"z":1})");

  struct Refusal {
    const char* text;
    const char* error;
  };
  // A four-element array lacks metadata just as the object before it does, but is reported by its
  // length, because array elements are matched by position and have no names to report.
  for (const auto& c : {
           Refusal{R"({"id":"i"})", "invalid type: map, expected a sequence"},
           Refusal{R"([{"id":"i","source":"s","mime":null,"content":"c"}])",
                   "missing field `metadata`"},
           Refusal{R"([["i","s",null,"c"]])",
                   "invalid length 4, expected struct ContextItem with 5 elements"},
           Refusal{R"([{"id":"i","source":"s","mime":3,"content":"c","metadata":null}])",
                   "invalid type: integer `3`, expected a string"},
       }) {
    auto read = deserialize_context_item_list(c.text);
    ASSERT_FALSE(read) << c.text;
    EXPECT_EQ(read.error(), c.error);
  }
  EXPECT_FALSE(deserialize_context_item_list("[] ,"));
}

// On this route arguments comes before id, whereas the text writer puts id first. The two outputs
// therefore differ for the same call, and the text of one cannot stand in for the other in a
// comparison.
TEST(ModelAnswerValues, SortMembersByName) {
  ToolCall call{"c1", "web_search", json::parse_text(R"({"query":"x","max_results":3})").value()};
  EXPECT_EQ(json::dump(tool_calls_to_value({call, call.clone()})),
            R"([{"arguments":{"max_results":3,"query":"x"},"id":"c1","name":"web_search"},)"
            R"({"arguments":{"max_results":3,"query":"x"},"id":"c1","name":"web_search"}])");
  EXPECT_EQ(json::dump(tool_call_to_value(call)),
            R"({"arguments":{"max_results":3,"query":"x"},"id":"c1","name":"web_search"})");
  EXPECT_EQ(json::dump(token_usage_to_value({7, 9})), R"({"inputTokens":7,"outputTokens":9})");
  EXPECT_EQ(deserialize_token_usage(token_usage_to_value({7, 9})).value(), (TokenUsage{7, 9}));
  EXPECT_EQ(deserialize_tool_call(tool_call_to_value(call)).value(), call);
  EXPECT_EQ(deserialize_tool_call_list(tool_calls_to_value({call})).value().size(), 1u);
}

}  // namespace
}  // namespace zept::models

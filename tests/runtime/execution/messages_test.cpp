/*
 * Covers the small builders and converters around a conversation: messages and tool results are
 * appended to one MessageHistory in call order, and values become JSON or trimmed text for later
 * use. Most checks sit at the edges, such as an absent against an empty list, characters against
 * bytes, and input that is not valid UTF-8.
 */
#include "runtime/execution/messages.hpp"

#include <gtest/gtest.h>

#include <limits>

namespace zept::runtime::execution {
namespace {

TEST(MessageBuilders, AppendInOrderWithTheirRolesAndCalls) {
  MessageHistory history;
  push_message(history, "system", "s");
  push_user_message(history, "u");
  push_user_text(history, "notice");
  // An empty list of calls and no list are different states, and the history has to keep them
  // apart.
  push_assistant_message(history, "a", std::vector<models::ToolCall>{});
  push_assistant_message(history, "b", std::nullopt);
  // A tool result goes to two places: a message with its content as JSON text, and the list of
  // results with its error mark.
  push_tool_result(history, {"call_1", "filesystem_read", json::Value("\""), false});
  push_tool_result(history, {"call_2", "x", json::Value{{"b", 1}, {"a", "é"}}, true});

  ASSERT_EQ(history.messages().size(), 7u);
  EXPECT_EQ(history.messages()[0], (providers::ChatMessage{"system", "s", {}, {}}));
  EXPECT_EQ(history.messages()[1].role, "user");
  EXPECT_EQ(history.messages()[2], (providers::ChatMessage{"user", "notice", {}, {}}));
  ASSERT_TRUE(history.messages()[3].tool_calls.has_value());
  EXPECT_TRUE(history.messages()[3].tool_calls->empty());
  EXPECT_FALSE(history.messages()[4].tool_calls.has_value());
  // A string holding one quote is dumped as quote, backslash, quote, quote, which makes 4 bytes.
  EXPECT_EQ(history.messages()[5].content, "\"\\\"\"");
  EXPECT_EQ(history.messages()[5].content.size(), 4u);
  EXPECT_EQ(history.messages()[5].tool_call_id, "call_1");
  // Keys come out sorted although "b" was given first, and "é" is not escaped.
  EXPECT_EQ(history.messages()[6].content, R"({"a":"é","b":1})");
  ASSERT_EQ(history.tool_results().size(), 2u);
  EXPECT_EQ(history.tool_results().back().call_id, "call_2");
  EXPECT_TRUE(history.tool_results().back().is_error);
}

TEST(MemoryHitsJson, WidensSinglePrecisionScores) {
  auto hit = [](std::string key, float score) {
    return models::MemorySearchHit{std::move(key), json::Value(1), score, {}, {}};
  };
  const std::vector<models::MemorySearchHit> hits{
      hit("a", 1.0f),
      hit("b", 0.5f),
      hit("c", 0.1f),
      hit("d", 0.35f),
      hit("e", std::numeric_limits<float>::quiet_NaN()),
      hit("f", -std::numeric_limits<float>::infinity())};
  // Scores are widened from float to double before printing, so 0.1f shows its real value
  // 0.10000000149011612. JSON has no NaN or infinity, so both become null.
  EXPECT_EQ(json::dump(memory_hits_json(hits)),
            R"([{"key":"a","score":1.0},{"key":"b","score":0.5},)"
            R"({"key":"c","score":0.10000000149011612},{"key":"d","score":0.3499999940395355},)"
            R"({"key":"e","score":null},{"key":"f","score":null}])");
  EXPECT_EQ(json::dump(memory_hits_json({})), "[]");
}

TEST(RunnerHelpers, CountCutAndName) {
  EXPECT_EQ(json::dump(permission_check_payload("web.search", "Confirm")),
            R"({"decision":"confirm","tool":"web.search"})");
  // Counts characters, not bytes: "đợi" takes 6 bytes in UTF-8.
  EXPECT_EQ(character_count("đợi"), 3u);
  EXPECT_EQ(character_count(""), 0u);

  const std::string text = "run workings/plans/plan_a.md then workings/plans/plan_b.md";
  const auto start = text.find("workings/plans/");
  // The cut stops at the first space after the start, so the second path is left out.
  EXPECT_EQ(plan_path_cut(text, start), "workings/plans/plan_a.md");
  EXPECT_EQ(plan_path_cut("see workings/plans/đợi", 4), "workings/plans/đợi");
  // A start beyond the end gives an empty text instead of an out-of-range error.
  EXPECT_EQ(plan_path_cut("x", 5), "");

  EXPECT_EQ(file_name_text("/a/b/report.md"), "report.md");
  // The byte 0xff cannot occur in UTF-8, so the name has no valid text form.
  EXPECT_EQ(file_name_text("/a/b/\xff.md"), std::nullopt);
  EXPECT_EQ(conversation_project(std::nullopt), std::nullopt);
  models::ConversationRecord conversation;
  conversation.project_id = "p1";
  EXPECT_EQ(conversation_project(conversation), "p1");
}

}  // namespace
}  // namespace zept::runtime::execution

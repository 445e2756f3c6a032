/*
 * Checks how text and messages are turned into token estimates, and how a long history is
 * shortened with them. Once the estimates add up to more than the threshold, the older messages
 * are replaced by one system message holding a summary, and the newest stay as they are. The split
 * between the two moves so that the kept part does not open with tool results whose call was
 * summarized away. The expected numbers depend on the exact rounding of the estimate, so a change
 * to it shifts the compaction tests too.
 */
#include "runtime/context_budget.hpp"

#include <gtest/gtest.h>

namespace zept::runtime {
namespace {

using providers::ChatMessage;

ChatMessage message(std::string role, std::string content) {
  return {std::move(role), std::move(content), std::nullopt, std::nullopt};
}

TEST(EstimateTextTokens, CountsScalarValuesAndWhiteSpaceWords) {
  // Length is counted in characters, not bytes, and words add to it: five characters give 2 as
  // three words but 1 as one word. The no-break space, U+0085 and U+3000 separate words; the
  // zero-width space and \x1c do not. The \x1c literals are split because b and c are hex digits
  // and would be read as part of the escape.
  const struct {
    std::string text;
    std::uint64_t expected;
  } cases[] = {
      {"", 0},
      {"hello world", 3},
      {"abc", 1},
      {" ", 1},
      {std::string(10, ' '), 2},
      {"đợi đợi đợi", 3},
      {"x\u00a0y\u00a0z", 2},
      {"a\u0085b\u0085c", 2},
      {"a\u3000b\u3000c", 2},
      {"a\u200bb\u200bc", 1},
      {"a\x1c"
       "b\x1c"
       "c",
       1},
      {std::string(1'600'000, 'a'), 320000},
  };
  for (const auto& c : cases)
    EXPECT_EQ(estimate_text_tokens(c.text), c.expected) << c.text;
}

TEST(EstimateTextTokens, PiecesCutInsideACharacterCountLikeTheWhole) {
  const std::string text = "đợi a\u3000b  漢字 x";
  // Both ends are included, so one piece may be empty. Cuts inside a multi-byte character make the
  // estimator hold the incomplete bytes until the next feed.
  for (std::size_t cut = 0; cut <= text.size(); ++cut) {
    TokenEstimator estimator;
    estimator.feed(text.substr(0, cut));
    estimator.feed(text.substr(cut));
    EXPECT_EQ(estimator.estimate(), estimate_text_tokens(text)) << cut;
  }
}

TEST(EstimateMessageTokens, AddsToolCalls) {
  ChatMessage with_call{"assistant", "ok", std::nullopt,
                        std::vector<models::ToolCall>{{"c1", "read", {{"path", "a.txt"}}}}};
  // Of the 16, 4 are the fixed cost of a message, as the empty one below shows; the other 12 come
  // from "ok" and the call.
  EXPECT_EQ(estimate_message_tokens(with_call), 16u);
  EXPECT_EQ(estimate_message_tokens(message("tool", "")), 4u);
  // Neither the id nor an empty list of calls adds to the fixed 4.
  ChatMessage empty_calls{"assistant", "", "id-not-counted", std::vector<models::ToolCall>{}};
  EXPECT_EQ(estimate_message_tokens(empty_calls), 4u);
}

TEST(RenderHistorySummary, LabelsFlattensAndCuts) {
  EXPECT_EQ(render_history_summary({}), "");
  const std::string exact(140, 'x');
  const std::string long_text = std::string(140, 'y') + "z";
  // Only \n becomes a space, so \r stays. 140 characters pass whole, while the 141st brings the
  // cut and the dots. Roles match with their case, so "User" falls back to "Message".
  EXPECT_EQ(render_history_summary({message("user", "a\r\nb"), message("assistant", exact),
                                    message("system", long_text), message("tool", "t"),
                                    message("User", "m")}),
            "[Summary of Earlier Turns in this Session]:\n- User: a\r b\n- Assistant: " + exact +
                "\n- System: " + std::string(140, 'y') + "...\n- Tool Output: t\n- Message: m");
  EXPECT_EQ(
      render_history_summary({message("user", std::string(141, 'd') + "đ")}),
      "[Summary of Earlier Turns in this Session]:\n- User: " + std::string(140, 'd') + "...");
}

// Messages whose estimates sum to `total`: each "x" repeated to give the wanted share.
std::vector<ChatMessage> history_of(std::size_t count, std::uint64_t total) {
  std::vector<ChatMessage> history;
  std::uint64_t left = total;
  for (std::size_t i = 0; i < count; ++i) {
    // The last message takes the remainder, so the sum is exact: 6001 over 7 gives six shares of
    // 857 and one of 859. A share of 857 becomes 853 * 5 - 2 = 4263 characters. Each share must be
    // at least 5, or the unsigned length wraps around.
    const std::uint64_t share = i + 1 == count ? left : total / count;
    left -= share;
    // share = 4 + (chars + 2) / 5 for one word of `chars` characters.
    history.push_back(message("user", std::string((share - 4) * 5 - 2, 'x')));
  }
  return history;
}

TEST(CompactHistory, CompactsAboveTheThresholdOnly) {
  const ContextBudget budget;
  auto at_limit = history_of(7, 6000);
  EXPECT_EQ(compact_history(at_limit, budget), std::nullopt);
  EXPECT_EQ(at_limit.size(), 7u);
  auto over = history_of(7, 6001);
  ASSERT_TRUE(compact_history(over, budget));
  // One message is summarized and six are kept, so the size stays 7 although the history was
  // compacted.
  EXPECT_EQ(over.size(), 7u);
  EXPECT_EQ(over[0].role, "system");
  // Far above the threshold, but with only six messages there is nothing older to summarize.
  auto six = history_of(6, 60000);
  EXPECT_EQ(compact_history(six, budget), std::nullopt);
}

TEST(CompactHistory, MovesTheSplitPastToolResults) {
  const ContextBudget budget;
  auto make = [](bool fifth_is_tool) {
    std::vector<ChatMessage> history;
    for (int i = 1; i <= 10; ++i) {
      std::string role = (i == 6 || (i == 5 && fifth_is_tool)) ? "tool" : "user";
      if (i == 7)
        role = "assistant";
      history.push_back(message(role, "m" + std::to_string(i) + std::string(5000, 'x')));
    }
    return history;
  };
  // Keeping six of ten puts the split at m5. m5 and m6 are tool results, so it moves on to m7,
  // leaving the summary and four messages.
  auto history = make(true);
  const auto summary = compact_history(history, budget);
  ASSERT_TRUE(summary);
  ASSERT_EQ(history.size(), 5u);
  EXPECT_EQ(history[0].content, *summary);
  EXPECT_EQ(history[1].content.substr(0, 2), "m7");
  EXPECT_NE(summary->find("- Tool Output: m6"), std::string::npos);

  auto other = make(false);
  ASSERT_TRUE(compact_history(other, budget));
  ASSERT_EQ(other.size(), 7u);
  EXPECT_EQ(other[1].content.substr(0, 2), "m5");

  // Only tool results after the split: it stays where it started.
  std::vector<ChatMessage> tools;
  for (int i = 0; i < 8; ++i)
    tools.push_back(message(i < 2 ? "user" : "tool", std::string(6000, 'x')));
  ASSERT_TRUE(compact_history(tools, budget));
  ASSERT_EQ(tools.size(), 7u);
  EXPECT_EQ(tools[1].role, "tool");

  // Nothing kept verbatim.
  auto all = make(true);
  // The zero is the number of messages kept, so the summary takes in even the newest one.
  ASSERT_TRUE(compact_history(all, ContextBudget{8000, 0, 6000}));
  ASSERT_EQ(all.size(), 1u);
  EXPECT_NE(all[0].content.find("- User: m10"), std::string::npos);
}

TEST(ContextBreakdown, SumsItsParts) {
  const auto b = context_breakdown("Model", 128000, "hello world", "abc", " ", "", "abc", {3, 0},
                                   estimate_message_tokens(message("user", "abc")), "");
  EXPECT_EQ(b.model_id, "Model");
  EXPECT_EQ(b.system_tokens, 3u + 1u + 1u + 0u);
  EXPECT_EQ(b.file_context_tokens, 3u);
  EXPECT_EQ(b.history_tokens, 5u);
  EXPECT_EQ(b.total_tokens, 5u + 1u + 3u + 5u);
  // 21605 characters in one word give 4321 tokens, and 4321 of 128000 is 3.376 percent, rounded to
  // one decimal.
  EXPECT_DOUBLE_EQ(
      context_breakdown("m", 128000, std::string(21605, 'a'), "", "", "", "", {}, 0, "")
          .utilization_percent,
      3.4);
  // A context limit of zero gives 0 percent instead of a division by zero.
  EXPECT_DOUBLE_EQ(context_breakdown("m", 0, "x", "", "", "", "", {}, 0, "").utilization_percent,
                   0.0);
}

}  // namespace
}  // namespace zept::runtime

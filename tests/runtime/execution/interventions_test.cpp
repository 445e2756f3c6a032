/*
 * Exercises the path a candidate answer takes before a run may end. A review turns the text and
 * its context into flags, the flags pick one notice, and a nudge sends that notice back to the
 * model while iterations and nudges remain. Otherwise the text is accepted, and a settling step
 * replaces an unusable final text from the history, a summary call or a fixed sentence. The tests
 * share small helpers that turn flags and notices into short words, so that tables can state the
 * expected result.
 */
#include "runtime/execution/interventions.hpp"

#include <gtest/gtest.h>

#include "runtime/execution/turn_texts.hpp"

namespace zept::runtime::execution {
namespace {

using models::AgentMode;

// The names of the flags that are set, in the order of the log line.
std::string names(const ReplyFlags& f) {
  // Names are joined by commas without spaces, and no flag at all gives "-", so the expected
  // strings in the table must follow this exact form and order.
  std::string out;
  auto add = [&](bool set, const char* name) {
    if (set)
      out += out.empty() ? name : std::string(",") + name;
  };
  add(f.unfulfilled, "unfulfilled");
  add(f.deferral, "deferral");
  add(f.internal_only, "internal_only");
  add(f.unfulfilled_file, "unfulfilled_file");
  add(f.phantom_read, "phantom_read");
  add(f.ungrounded_file, "ungrounded_file");
  add(f.phantom_web, "phantom_web");
  add(f.ungrounded_web, "ungrounded_web");
  add(f.memory_regurgitation, "memory_regurgitation");
  add(f.degenerate, "degenerate");
  add(f.stub, "stub");
  return out.empty() ? "-" : out;
}

// Turns a notice into a one-word label by comparing its full text. An unknown text gives "?",
// which no row expects, so a new notice fails the table until it has a label here.
std::string notice_name(std::string_view notice) {
  if (notice == k_notice_data_grounding)
    return "data";
  if (notice == k_notice_web_research)
    return "web";
  if (notice == k_notice_no_memory_dumping)
    return "memory";
  if (notice == k_notice_save_to_disk)
    return "save";
  if (notice == k_notice_language)
    return "language";
  if (notice == k_notice_follow_through)
    return "finish";
  return "?";
}

// Puts an answer over the length up to which a deferral phrase counts: "Sẽ cập nhật ngay." alone
// is a deferral, but followed by this padding it is not.
const std::string k_long_padding(100, 'x');

// Sets the content and leaves the other fields at their defaults, which is enough for the summary
// calls below.
models::ModelResponse answer(std::string content) {
  models::ModelResponse response;
  response.content = std::move(content);
  return response;
}

TEST(ReviewReply, FlagsAnswersThatStoppedEarlyOrSkippedTheWork) {
  // The rows point to these vectors instead of copying them, so they must stay alive until the
  // loop has ended.
  const std::vector<std::string> read_titles{"Read file `/p/input/a.csv`"};
  const std::vector<std::string> no_titles;
  const std::vector<CallHistoryEntry> web_history{{"web.search", "{}"}};
  const std::vector<CallHistoryEntry> excel_history{{"excel_read", "{}"}};
  const std::vector<CallHistoryEntry> no_history;
  // Neighbouring rows mostly differ in one input, which shows what switches a flag off. The CSV
  // block is flagged as unfulfilled_file in Exec mode with no deliverable, but not with one
  // deliverable or in Ask mode. The sales.xlsx answer is ungrounded at iteration 0, yet passes at
  // iteration 1, in Plan mode, or with a matching read title. A web search in the call history
  // likewise clears phantom_web. Rows without flags still expect "finish", because that notice is
  // the default.
  const struct {
    std::string content;
    std::string input;
    AgentMode mode;
    std::uint32_t iteration;
    std::uint64_t deliverables;
    const std::vector<std::string>* titles;
    const std::vector<CallHistoryEntry>* history;
    std::string flags;
    std::string notice;
  } cases[] = {
      {"Here is the answer you asked for.", "hello", AgentMode::Ask, 0, 0, &no_titles, &no_history,
       "-", "finish"},
      // 17 characters, capital first letter and a full stop: lower-casing finds the phrase.
      {"Sẽ cập nhật ngay.", "hi", AgentMode::Ask, 1, 0, &no_titles, &no_history, "deferral",
       "finish"},
      {"Sẽ cập nhật ngay. " + k_long_padding, "hi", AgentMode::Ask, 1, 0, &no_titles, &no_history,
       "-", "finish"},
      {"PLEASE WAIT A MOMENT", "hi", AgentMode::Ask, 1, 0, &no_titles, &no_history, "deferral",
       "finish"},
      // Only markup: nothing to show, and a pending step, but too internal to be a stub.
      {"<plan><goal>G</goal><step>a</step><step>b</step></plan>", "hi", AgentMode::Ask, 1, 0,
       &no_titles, &no_history, "unfulfilled,internal_only", "finish"},
      {"<thought>still thinking</thought>", "hi", AgentMode::Plan, 1, 0, &no_titles, &no_history,
       "internal_only", "finish"},
      // The last step in progress is the one being answered; an earlier one is not.
      {"<plan><step status=done>a</step><step status=active>b</step></plan>Done.", "hi",
       AgentMode::Ask, 1, 0, &no_titles, &no_history, "-", "finish"},
      {"<plan><step status=active>a</step><step status=done>b</step></plan>Done.", "hi",
       AgentMode::Ask, 1, 0, &no_titles, &no_history, "unfulfilled,stub", "finish"},
      {"<plan><step>a</step><step>b</step></plan>Plan is ready.", "hi", AgentMode::Plan, 1, 0,
       &no_titles, &no_history, "-", "finish"},
      {"```csv\na,b\n1,2\n```", "Export to CSV please", AgentMode::Exec, 1, 0, &no_titles,
       &no_history, "unfulfilled_file,stub", "save"},
      {"```csv\na,b\n1,2\n```", "Export to CSV please", AgentMode::Exec, 1, 1, &no_titles,
       &no_history, "-", "finish"},
      {"```csv\na,b\n1,2\n```", "Export to CSV please", AgentMode::Ask, 1, 0, &no_titles,
       &no_history, "-", "finish"},
      {"```CSV\na,b\n```", "xuất file giúp tôi", AgentMode::Exec, 1, 0, &no_titles, &no_history,
       "-", "finish"},
      {"The totals are 5 and 7.", "Summarise the rows of sales.xlsx", AgentMode::Ask, 0, 0,
       &no_titles, &no_history, "ungrounded_file", "data"},
      {"The totals are 5 and 7.", "Summarise the rows of sales.xlsx", AgentMode::Ask, 1, 0,
       &no_titles, &no_history, "-", "finish"},
      {"The totals are 5 and 7.", "Summarise the rows of SALES.XLSX", AgentMode::Ask, 0, 0,
       &read_titles, &no_history, "-", "finish"},
      {"The totals are 5 and 7.", "Đọc các dòng trong file", AgentMode::Ask, 0, 0, &no_titles,
       &excel_history, "-", "finish"},
      {"The totals are 5 and 7.", "Summarise sales.xlsx", AgentMode::Plan, 0, 0, &no_titles,
       &no_history, "-", "finish"},
      {"<plan><step status=done>filesystem_read the ledger</step></plan>" + k_long_padding, "hi",
       AgentMode::Ask, 2, 0, &no_titles, &no_history, "phantom_read", "data"},
      {"<plan><step>Đọc file ledger</step></plan>" + k_long_padding, "hi", AgentMode::Ask, 2, 0,
       &no_titles, &no_history, "-", "finish"},
      {"<plan><step status=active>Search internet for prices</step></plan>" + k_long_padding, "hi",
       AgentMode::Ask, 2, 0, &no_titles, &no_history, "phantom_web", "web"},
      {"<plan><step status=active>Search internet for prices</step></plan>" + k_long_padding, "hi",
       AgentMode::Ask, 2, 0, &no_titles, &web_history, "-", "finish"},
      {"It says hello.", "What does https://example.org say?", AgentMode::Study, 0, 0, &no_titles,
       &no_history, "ungrounded_web", "web"},
      {"- **[project:1:note]** earlier answer", "hi", AgentMode::Ask, 1, 0, &no_titles, &no_history,
       "memory_regurgitation", "memory"},
      {"> Prior Prompt: the old question", "hi", AgentMode::Ask, 1, 0, &no_titles, &no_history,
       "memory_regurgitation", "memory"},
      {"Привет, мир", "Say hello", AgentMode::Ask, 1, 0, &no_titles, &no_history, "degenerate,stub",
       "language"},
      {"Привет, мир", "Xin chào bằng tiếng Nga", AgentMode::Ask, 1, 0, &no_titles, &no_history,
       "degenerate,stub", "language"},
      {"Привет, мир", "Скажи привет", AgentMode::Ask, 1, 0, &no_titles, &no_history, "-", "finish"},
      // Every sign at once: the data notice comes first.
      {"- **[k]** Привет", "read data.csv at https://x.org", AgentMode::Ask, 0, 0, &no_titles,
       &no_history, "ungrounded_file,ungrounded_web,memory_regurgitation,degenerate,stub", "data"},
  };
  // Both results are checked per row, since several flags can be set while one notice is sent. The
  // streamed content and input tell which row failed.
  for (const auto& c : cases) {
    // The collections are passed as addresses, so the context stays valid only while the row and
    // the vectors behind it do.
    const ReplyContext context{.input = c.input,
                               .mode = c.mode,
                               .iteration = c.iteration,
                               .deliverables_written = c.deliverables,
                               .action_titles = c.titles,
                               .call_history = c.history};
    const auto flags = review_reply(c.content, context);
    EXPECT_EQ(names(flags), c.flags) << c.content << " / " << c.input;
    EXPECT_EQ(notice_name(follow_through_notice(flags)), c.notice) << c.content;
  }
}

TEST(NudgeAllowed, NeedsAnIterationAfterThisOneAndANudgeLeft) {
  // The rows fit iteration + 1 < max together with sent < 4. With max 5, iteration 3 still has one
  // turn left to answer the nudge, while iteration 4 is the last. A max of 0 must refuse:
  // computing max - 1 in unsigned arithmetic would wrap around and allow it. The row with
  // 4294967295 covers the upper end of the range.
  const struct {
    std::uint32_t iteration, max, sent;
    bool allowed;
  } cases[] = {
      {3, 5, 0, true},   {4, 5, 0, false},   {0, 0, 0, false},          {0, 1, 0, false},
      {0, 2, 3, true},   {0, 2, 4, false},   {7, 0, 0, false},          {0, 30, 4, false},
      {28, 30, 0, true}, {29, 30, 0, false}, {0, 4294967295u, 0, true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(nudge_allowed(c.iteration, c.max, c.sent), c.allowed)
        << c.iteration << "/" << c.max << "/" << c.sent;
  }
}

TEST(AcceptedText, PlanOnlyAnswersGiveTheirFirstThought) {
  // Each flag set is built by hand, so this test does not depend on what the review would find in
  // the texts.
  ReplyFlags internal;
  internal.internal_only = true;
  ReplyFlags short_other_script;
  short_other_script.degenerate = true;
  ReplyFlags deferral;
  deferral.deferral = true;

  const std::string with_thought =
      "<plan><goal>G</goal><step status=\"done\">a</step><step status=\"active\">b</step></plan>"
      "<thought>Checking the ledger first.</thought>";
  const std::string without_thought = "<plan><goal>G</goal><step>a</step></plan>";
  EXPECT_EQ(accepted_text(with_thought, internal), "Checking the ledger first.");
  // With no thought to show, the markup itself is returned rather than an empty answer.
  EXPECT_EQ(accepted_text(without_thought, internal), without_thought);
  // A degenerate reply is treated like an internal one: the thought replaces everything, including
  // the "Привет" in front of the plan.
  EXPECT_EQ(accepted_text("Привет" + with_thought, short_other_script),
            "Checking the ledger first.");
  // The same text under another flag stays whole, so it is the flag and not the markup that
  // triggers the replacement.
  EXPECT_EQ(accepted_text(with_thought, deferral), with_thought);
}

TEST(ReviewCandidateAnswer, NudgesUntilTheLimitsThenAccepts) {
  MessageHistory history;
  std::uint32_t sent = 0;
  std::string final_text;
  // Iteration 0 of 30 leaves plenty of turns, so the nudge count is the limit that ends the loop.
  // The fields left out keep their defaults.
  const ReplyContext context{.input = "hi", .mode = AgentMode::Ask, .iteration = 0};
  // The fifth flagged answer is accepted although iterations remain.
  for (int i = 0; i < 4; ++i) {
    EXPECT_EQ(review_candidate_answer("r", "Đợi tao.", context, 30, sent, history, final_text),
              ReplyVerdict::Nudged);
  }
  EXPECT_EQ(sent, 4u);
  // Each nudge adds two messages, the rejected answer and then the notice as a user message, so 4
  // nudges give 8. The model thus sees its own reply before the objection to it.
  ASSERT_EQ(history.messages().size(), 8u);
  EXPECT_EQ(history.messages()[0].role, "assistant");
  EXPECT_FALSE(history.messages()[0].tool_calls.has_value());
  EXPECT_EQ(history.messages()[1],
            (providers::ChatMessage{"user", std::string(k_notice_follow_through), std::nullopt,
                                    std::nullopt}));
  // A nudge must not touch the final text, as the run is still open.
  EXPECT_TRUE(final_text.empty());
  EXPECT_EQ(review_candidate_answer("r", "Đợi tao.", context, 30, sent, history, final_text),
            ReplyVerdict::Accepted);
  EXPECT_EQ(final_text, "Đợi tao.");
  // Acceptance records the answer but sends no notice, hence one message more and an unchanged
  // nudge count.
  EXPECT_EQ(history.messages().size(), 9u);
  EXPECT_EQ(sent, 4u);
}

TEST(IsUsableFinalText, NeedsTextAndNoOpenThought) {
  EXPECT_TRUE(is_usable_final_text("Done."));
  // A closed thought is fine when text follows it; an unclosed one, as in the last check, means
  // that the reply broke off before an answer.
  EXPECT_TRUE(is_usable_final_text("<thought>a</thought>Done."));
  EXPECT_FALSE(is_usable_final_text(""));
  // U+3000 is a wide space that takes several bytes in UTF-8, so a blank check that looks at
  // single ASCII bytes would take it for text.
  EXPECT_FALSE(is_usable_final_text(" \n\u3000"));
  EXPECT_FALSE(is_usable_final_text("<thought>still going"));
}

// Builds the setup for the summary call with fixed names that the tests can look for in the
// request. A new fixture object is made for each test, so a cancel in one cannot reach another.
class SettleFinalText : public ::testing::Test {
 protected:
  SynthesisSetup setup(SynthesisCall call) {
    return {.run_id = "r",
            .model = "m",
            .system_prompt = "sys",
            .cancel = &m_cancel,
            .call = std::move(call)};
  }
  // The setup holds a pointer to this token, which is why it lives in the fixture and not inside
  // setup().
  CancelToken m_cancel;
  std::vector<providers::ChatRequest> m_requests;
};

TEST_F(SettleFinalText, AnOpenThoughtGivesWayToTheNewestEarlierAnswer) {
  MessageHistory history;
  push_assistant_message(history, "First answer.", std::nullopt);
  // The search runs from the newest message back. It passes the open thought at the end, the user
  // text and this older open thought, whose leading space must not hide it, before it reaches
  // "First answer."
  push_assistant_message(history, " <thought>older open", std::nullopt);
  push_user_text(history, "go on");
  push_assistant_message(history, "<thought>open", std::nullopt);
  std::string final_text = "<thought>open";
  // No summary call is supplied, so the text has to come from the history.
  EXPECT_TRUE(settle_final_text(final_text, history, setup(nullptr)));
  EXPECT_EQ(final_text, "First answer.");
  // Reusing an earlier answer adds no message to the history.
  EXPECT_EQ(history.messages().size(), 4u);
}

TEST_F(SettleFinalText, AsksForASummaryWithoutToolsAndTakesItsText) {
  MessageHistory history;
  push_user_message(history, "question");
  std::string final_text;
  // Keeps a copy of the request so that it can be inspected after the call has returned.
  auto call = [&](providers::ChatRequest request) -> Result<models::ModelResponse> {
    m_requests.push_back(request);
    return answer("The summary.");
  };
  EXPECT_TRUE(settle_final_text(final_text, history, setup(call)));
  EXPECT_EQ(final_text, "The summary.");
  // The empty history of answers leads to exactly one summary call, with no retry after a usable
  // reply.
  ASSERT_EQ(m_requests.size(), 1u);
  const auto& request = m_requests[0];
  EXPECT_EQ(request.model, "m");
  EXPECT_EQ(request.system_prompt, "sys");
  EXPECT_TRUE(request.tools.empty());
  EXPECT_EQ(request.temperature, 0.2);
  EXPECT_EQ(request.max_tokens, 1024u);
  EXPECT_FALSE(request.response_format.has_value());
  // The summary instruction comes after the user's question as the last message, so the model
  // answers it with the conversation in view.
  ASSERT_EQ(request.messages.size(), 2u);
  EXPECT_EQ(request.messages[1].content, k_final_synthesis_request);
  // The length pins the wording: an edit to the constant would pass the comparison above but fails
  // here.
  EXPECT_EQ(request.messages[1].content.size(), 187u);
}

TEST_F(SettleFinalText, AFailedSummaryFallsBackToAnyAnswerThenTheFixedText) {
  // An error and a blank reply are two ways to get no summary; both must lead on to the next
  // fallback and not end the run.
  auto failing = [](providers::ChatRequest) -> Result<models::ModelResponse> {
    return std::unexpected(AppError::provider("down"));
  };
  auto blank = [](providers::ChatRequest) -> Result<models::ModelResponse> {
    return answer("  \n");
  };
  {
    MessageHistory history;
    // This open thought is not usable at first, but once the summary has failed it is better than
    // the fixed text and is returned as it stands.
    push_assistant_message(history, "<thought>only this", std::nullopt);
    std::string final_text;
    EXPECT_TRUE(settle_final_text(final_text, history, setup(failing)));
    EXPECT_EQ(final_text, "<thought>only this");
  }
  {
    MessageHistory history;
    std::string final_text;
    // With no earlier answer and a blank summary, the fixed text is the last resort, and the
    // result is still true.
    EXPECT_TRUE(settle_final_text(final_text, history, setup(blank)));
    EXPECT_EQ(final_text, k_fallback_answer);
    EXPECT_EQ(final_text.size(), 122u);
  }
}

TEST_F(SettleFinalText, ACancelDuringTheSummaryEndsTheRun) {
  MessageHistory history;
  std::string final_text;
  auto cancelled = [&](providers::ChatRequest) -> Result<models::ModelResponse> {
    // The token fires while the call is running and the call still returns text. The false result
    // shows that the token is looked at after the call, so "partial" does not count as success.
    m_cancel.cancel();
    return answer("partial");
  };
  EXPECT_FALSE(settle_final_text(final_text, history, setup(cancelled)));
}

}  // namespace
}  // namespace zept::runtime::execution

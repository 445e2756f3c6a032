/*
 * Pins two pieces of final answer text: the plan block put together from a plan or from call
 * titles, and the removal of lines in a script the user did not write in. Both are checked as
 * plain input to exact output, so a change in spacing or line breaks fails here.
 */
#include "runtime/execution/completion_text.hpp"

#include <gtest/gtest.h>

namespace zept::runtime::execution {
namespace {

models::PlanStep step(std::uint64_t index, std::string title, models::PlanStepStatus status,
                      std::optional<std::string> thought = std::nullopt) {
  models::PlanStep made;
  made.index = index;
  made.title = std::move(title);
  made.status = status;
  made.thought = std::move(thought);
  return made;
}

TEST(PlanBlock, FromThePlanOrTheCallsMade) {
  using models::PlanStepStatus;
  models::Plan plan;
  plan.goal = "Ship it";
  // One step of each outcome: the pending "Write" comes out as completed, while the failed "Send"
  // keeps its status.
  plan.steps = {step(1, "Read", PlanStepStatus::Completed),
                step(2, "Write", PlanStepStatus::Pending, "draft first"),
                step(3, "Send", PlanStepStatus::Failed)};
  EXPECT_EQ(plan_block(plan, {"ignored"}),
            "<plan>\n  <goal>Ship it</goal>\n"
            "  <step status=\"completed\">Read</step>\n"
            "  <step status=\"completed\">Write<thought>draft first</thought></step>\n"
            "  <step status=\"failed\">Send</step>\n"
            "</plan>\n\n");
  // Without a plan the titles become numbered steps under a fixed goal, whose ampersand is written
  // unescaped.
  EXPECT_EQ(plan_block(std::nullopt, {"Read a.csv", "Write b.md"}),
            "<plan>\n  <goal>Reasoning & Task Execution</goal>\n"
            "  <step status=\"completed\">1. Read a.csv</step>\n"
            "  <step status=\"completed\">2. Write b.md</step>\n"
            "</plan>\n\n");
  EXPECT_EQ(plan_block(std::nullopt, {}), "");
}

TEST(ScriptCleanUp, DropsLinesOnlyInAScriptTheInputDoesNotUse) {
  struct Case {
    const char* input;
    const char* text;
    const char* cleaned;
  };
  // A dropped line leaves its line break behind, so "Here:", "Привет", "Done" keeps an empty
  // middle line. When something is dropped, CRLF becomes LF and the trailing break goes; untouched
  // text keeps even its outer spaces.
  const Case cases[] = {
      {"English please", "Here:\nПривет\nDone", "Here:\n\nDone"},
      {"English please", "Here:\r\nПривет мир\r\nDone\r\n", "Here:\n\nDone"},
      {"English please", "Mixed Привет line\nok", "Mixed Привет line\nok"},
      // Nothing would be left: the answer stays whole.
      {"English please", "Привет\nмир", "Привет\nмир"},
      {"Скажи привет", "Here:\nПривет\nDone", "Here:\nПривет\nDone"},
      {"English please", "  no script here  ", "  no script here  "},
  };
  for (const auto& one : cases) {
    EXPECT_EQ(clean_up_script(one.input, one.text), one.cleaned) << one.text;
  }
}

}  // namespace
}  // namespace zept::runtime::execution

/*
 * Follows a plan from the model's reply to a file on disk and back. A reply is parsed into steps,
 * rendered as Markdown and given a file name made of a slug and a hash; later the open plan file
 * is found again and its status line is changed to executed. The file tests work in temporary
 * folders and set modification times by hand, because the search prefers the newest file.
 */
#include "runtime/execution/planning.hpp"

#include <gtest/gtest.h>

#include <regex>

#include "support/file_text.hpp"
#include "support/temp_dir.hpp"
#include "test_paths.hpp"

namespace zept::runtime::execution {
namespace {

namespace fs = std::filesystem;
using models::PlanStepStatus;
using testing_support::read_file_text;
using testing_support::write_file_text;

// Flattens a plan into goal|index:title:status:thought, with "-" for a missing thought, so that
// one string comparison covers every field.
std::string steps_of(const std::optional<models::Plan>& plan) {
  if (!plan)
    return "none";
  std::string out = plan->goal;
  for (const auto& step : plan->steps) {
    out += "|" + std::to_string(step.index) + ":" + step.title + ":" +
           std::string(json::to_text(step.status)) + ":" + step.thought.value_or("-");
  }
  return out;
}

TEST(ParsePlan, ReadsTheFirstPlanAndItsSteps) {
  // A plan needs its closing tag and at least one step with text. A missing goal becomes
  // "Objective", but a blank one stays empty. The blank step is skipped without using up a number,
  // so "d" is 4. The status word is found in any attribute, as class=error shows, and completed
  // wins over failed. The trimmed thought goes to the steps in progress. In the nested row, the
  // tag "steps" is itself taken as the opening of a step, which leaves the inner tag in the title.
  const struct {
    std::string reply;
    std::string expected;
  } cases[] = {
      {"no plan here", "none"},
      {"<plan><step>a</step>", "none"},
      {"</plan><plan><step>a</step>", "none"},
      {"<plan></plan>", "none"},
      {"<plan><step status=\"done\">a</step></plan>", "Objective|1:a:completed:-"},
      {"<plan><goal> </goal><step>a</step></plan>", "|1:a:pending:-"},
      {"<plan><goal>G</goal><step status=\"done failed\">a</step><step class=error>b</step>"
       "<step state='running'>c</step><step>  </step><step status=active>d</step></plan>"
       "<thought> why </thought>",
       "G|1:a:completed:-|2:b:failed:-|3:c:in_progress:why|4:d:in_progress:why"},
      {"<plan><steps><step>x</step></steps></plan>", "Objective|1:<step>x:pending:-"},
      {"<plan><goal>A</goal><step>1</step></plan><plan><goal>B</goal></plan>", "A|1:1:pending:-"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(steps_of(parse_plan(c.reply)), c.expected) << c.reply;
}

TEST(StripPlanMarkup, RemovesElementsAndCutsAtAnUnclosedOne) {
  EXPECT_EQ(strip_plan_markup(" a<plan>x</plan>b<thought>t</thought>c "), "abc");
  EXPECT_EQ(strip_plan_markup("keep <plan> the rest"), "keep");
  EXPECT_EQ(strip_plan_markup("<plan>1</plan><plan>2</plan>x<thought>open"), "x");
  // Removing the inner plan joins the pieces around it into a new plan element, which must be
  // removed as well. One pass would leave "a<plan>y</plan>b".
  EXPECT_EQ(strip_plan_markup("a<pla<plan>x</plan>n>y</plan>b"), "ab");
}

TEST(RenderPlanMarkdown, WritesTheGoldenPlanFile) {
  models::Plan plan{"Q3 cost review",
                    {{1, "Load ledger", PlanStepStatus::Completed, std::nullopt},
                     {2, "Compare months", PlanStepStatus::InProgress, " Spikes matter most. "},
                     {3, "Write briefing", PlanStepStatus::Failed, "   "}}};
  const std::string reply =
      "<thought>t</thought>I will compare the ledgers first.<plan><step>x</step></plan>";
  std::string rendered = render_plan_markdown(plan, reply);
  // The creation time differs on each run, so it is checked for its form and then replaced by the
  // fixed time that the golden file holds.
  const std::regex stamp(R"(> \*\*Created\*\*: \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC  \n)");
  ASSERT_TRUE(std::regex_search(rendered, stamp));
  rendered = std::regex_replace(rendered, stamp, "> **Created**: 2000-01-01 00:00:00 UTC  \n");
  EXPECT_EQ(rendered, read_file_text(fs::path(ZEPT_TEST_FIXTURES) / "plans" / "golden_plan.md"));
  // A reply with nothing outside its markup gives no overview section.
  const std::string bare = render_plan_markdown(plan, "<plan>only</plan>");
  EXPECT_EQ(bare.find("Overview"), std::string::npos);
}

TEST(HasActionableSteps, NeedsTwoStepsAndOneRealOne) {
  auto plan = [](std::vector<std::string> titles) {
    // Numbers the steps from 1, taking the index from the size before the step is added.
    models::Plan p{"g", {}};
    for (auto& t : titles)
      p.steps.push_back({p.steps.size() + 1, t, PlanStepStatus::Pending, {}});
    return p;
  };
  EXPECT_FALSE(has_actionable_steps(plan({"Build the model"})));
  // Two steps are enough in number, but reading and checking input is preparation. The next check
  // shows that this also holds for upper-case Vietnamese.
  EXPECT_FALSE(has_actionable_steps(plan({"Read input files", "Kiểm tra file đầu vào"})));
  EXPECT_FALSE(has_actionable_steps(plan({"ĐỌC THƯ MỤC input", "Thinking hard"})));
  EXPECT_TRUE(has_actionable_steps(plan({"Read input", "Write the report"})));
}

TEST(Slugify, KeepsLettersAndFoldsSeparators) {
  // The limit counts characters and not bytes: 29 letters and "đ" fill 30 exactly, and "x" is cut.
  // If the cut falls just after a separator, that separator goes too, which leaves 29. ASCII
  // letters are lowered while "Đ" and "Â" keep their case; a dot vanishes without becoming a
  // separator. Text with nothing usable gives "plan".
  const struct {
    std::string_view text;
    std::size_t limit;
    std::string_view slug;
  } cases[] = {
      {"?!.,", 30, "plan"},
      {"", 30, "plan"},
      {"  --Q3  Cost__review-", 30, "q3_cost_review"},
      {"Đợi ÂU Ab", 30, "Đợi_Âu_ab"},
      {"a.b c", 30, "ab_c"},
      {"abcdefghij klmnopqrst uvwxyz0123456789", 30, "abcdefghij_klmnopqrst_uvwxyz01"},
      {"abcdefghijklmnopqrstuvwxyzabc đ", 30, "abcdefghijklmnopqrstuvwxyzabc"},
      {"abcdefghijklmnopqrstuvwxyzabcđx", 30, "abcdefghijklmnopqrstuvwxyzabcđ"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(slugify(c.text, c.limit), c.slug) << c.text;
}

TEST(PlanFileName, IsStableAndHashedWithoutAKey) {
  const auto hash = plan_text_hash("Q3 cost review");
  // Four characters keep the name short but cannot rule out collisions, so the inequality below
  // speaks for this pair of texts alone.
  EXPECT_EQ(hash.size(), 4u);
  EXPECT_EQ(plan_text_hash("Q3 cost review"), hash);
  EXPECT_NE(plan_text_hash("Q3 cost review."), hash);
  EXPECT_EQ(plan_file_name("Q3 cost review", hash), "plan_q3_cost_review_" + hash + ".md");
  // An empty goal gets the slug "plan" after the fixed "plan_" prefix, hence the doubled word.
  EXPECT_TRUE(plan_file_name("", plan_text_hash("")).starts_with("plan_plan_"));
}

TEST(FindOpenPlanFile, SkipsExecutedAndMisnamedFiles) {
  testing_support::TempDir dir;
  const auto folder = dir.path() / "plans";
  // The folder does not exist yet, which counts as having no plan and not as an error.
  EXPECT_EQ(find_open_plan_file(folder, ""), std::nullopt);
  // This file and the next three, as well as the directory made below, must each be passed over:
  // executed, no underscore after "plan", a capital letter, invalid UTF-8, not a regular file.
  write_file_text(folder / "plan_done_1.md", "> **Status**: Executed (Completed at x)");
  write_file_text(folder / "plan.md", "open");
  write_file_text(folder / "Plan_upper.md", "open");
  write_file_text(folder / "plan_bad.md", "\xff\xfe");
  write_file_text(folder / "plan_old_2.md", "> **Status**: Draft");
  write_file_text(folder / "plan_new_3.md", "> **Status**: Ready for Execution");
  fs::create_directories(folder / "plan_dir.md");
  // The two valid files are set back by 2 hours and 1 hour. The unsuitable ones stay newer, so
  // accepting one by mistake would make it win.
  fs::last_write_time(folder / "plan_old_2.md",
                      fs::file_time_type::clock::now() - std::chrono::hours(2));
  fs::last_write_time(folder / "plan_new_3.md",
                      fs::file_time_type::clock::now() - std::chrono::hours(1));
  // A name that contains the hint beats a newer file; without a match, the newest open file is
  // taken.
  EXPECT_EQ(find_open_plan_file(folder, "old"), folder / "plan_old_2.md");
  EXPECT_EQ(find_open_plan_file(folder, "missing"), folder / "plan_new_3.md");
  // A file given in place of a folder also yields nothing.
  EXPECT_EQ(find_open_plan_file(folder / "plan.md", ""), std::nullopt);
}

TEST(MarkPlanFileExecuted, ReplacesTheStatusLineInOrder) {
  testing_support::TempDir dir;
  const auto file = dir.path() / "plan_x.md";
  // The completion time changes from run to run, so the comparison replaces the whole executed
  // line by "E".
  const std::regex executed(
      R"(> \*\*Status\*\*: Executed \(Completed at \d{4}-\d{2}-\d{2} \d{2}:\d{2}:\d{2} UTC\))");
  // The forms are tried in order. All "Ready for Execution" lines are replaced first, keeping
  // their trailing spaces; a Draft line is touched only when there is none of those. With no
  // status line the new one goes above the plan heading, and without that heading the text stays
  // unchanged, which still counts as success.
  const struct {
    std::string before;
    std::string after_pattern;
  } cases[] = {
      {"a\n> **Status**: Ready for Execution  \nb\n> **Status**: Ready for Execution",
       "a\nE  \nb\nE"},
      {"> **Status**: Draft\n> **Status**: Ready for Execution", "> **Status**: Draft\nE"},
      {"> **Status**: Draft", "E"},
      {"# 📋 Implementation Plan: G\nx", "E\n\n# 📋 Implementation Plan: G\nx"},
      {"no heading at all", "no heading at all"},
  };
  for (const auto& c : cases) {
    write_file_text(file, c.before);
    ASSERT_TRUE(mark_plan_file_executed(file));
    EXPECT_EQ(std::regex_replace(read_file_text(file), executed, "E"), c.after_pattern) << c.before;
  }
  const std::string already = "> **Status**: Executed (Completed at then)";
  write_file_text(file, already);
  // Set back by 3 hours so that a new write is visible in the time stamp: the text stays the same,
  // but the file's time moves forward.
  fs::last_write_time(file, fs::file_time_type::clock::now() - std::chrono::hours(3));
  const auto before = fs::last_write_time(file);
  ASSERT_TRUE(mark_plan_file_executed(file));
  EXPECT_EQ(read_file_text(file), already);
  EXPECT_GT(fs::last_write_time(file), before);
  // A missing file counts as success, whereas one that is not valid UTF-8 is reported as a
  // failure.
  EXPECT_TRUE(mark_plan_file_executed(dir.path() / "missing.md"));
  write_file_text(file, "\xff");
  EXPECT_FALSE(mark_plan_file_executed(file));
}

}  // namespace
}  // namespace zept::runtime::execution

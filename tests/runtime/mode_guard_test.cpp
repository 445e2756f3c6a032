/*
 * Holds the mode guard to a table of tool calls: given a mode, a tool name, its arguments and the
 * project root, check_tool_mode answers with a refusal text, or with nothing when the call may
 * run. The constants and the two builders spell out the refusals in full, and the table pairs them
 * with the calls that earn them. Shell, PDF and knowledge calls are judged by mode and tool name,
 * while a file write can also depend on its target path.
 */
#include "runtime/mode_guard.hpp"

#include <gtest/gtest.h>

namespace zept::runtime {
namespace {

using models::AgentMode;

const std::string k_a1 =
    "Strict Mode Routing Violation: You are in \U0001F5E3\uFE0F ASK mode. Shell execution is not "
    "permitted in conversational mode.";
// ASK answers both filesystem_write and pdf_generate with this text; even a write into workings/
// is refused.
const std::string k_a2 =
    "Strict Mode Routing Violation: You are in \U0001F5E3\uFE0F ASK mode. Writing files or "
    "generating documents is forbidden. Please synthesize and present your answer directly in "
    "the conversation chat.";
const std::string k_a3 =
    "Strict Mode Routing Violation: You are in \U0001F5E3\uFE0F ASK mode. Storing knowledge "
    "directly to memory is not permitted. Switch to \U0001F4D6 STUDY mode if you and the user "
    "want to ingest and store research findings permanently.";
const std::string k_s1 =
    "Strict Mode Routing Violation: You are in \U0001F4D6 STUDY mode. Shell execution is not "
    "permitted. Use research tools (web.search, filesystem_read, knowledge.store) to gather and "
    "store knowledge.";
const std::string k_s2 =
    "Strict Mode Routing Violation: You are in \U0001F4D6 STUDY mode. Generating PDFs is not "
    "permitted. Switch to \u26A1 EXEC mode to produce deliverables.";
// For a relative target `rest` is what remains once a leading ./ and the leading output/ parts are
// gone: output/output/r.md and ./output/r.md both give r.md, so the advice reads workings/r.md.
std::string s3(const std::string& rest) {
  return "Strict Mode Routing Violation: You are in \U0001F4D6 STUDY mode. Writing directly to "
         "`output/` is blocked. Save research notes and summaries to `workings/" +
         rest + "` instead. Switch to \u26A1 EXEC mode to produce final deliverables.";
}
const std::string k_p1 =
    "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Shell execution is not "
    "permitted during planning. Switch to \u26A1 EXEC mode to execute the plan.";
// The advice here agrees with the write rule: a file name that starts with plan_ contains "plan"
// and so passes in PLAN mode.
const std::string k_p2 =
    "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Generating PDFs is not "
    "permitted. Write your plan to `workings/plan_<timestamp>.md` using `filesystem_write`. "
    "Switch to \u26A1 EXEC mode to produce deliverables.";
const std::string k_p3 =
    "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Storing knowledge is not "
    "permitted during planning. Use `knowledge.search` to retrieve existing knowledge, or switch "
    "to \U0001F4D6 STUDY mode to ingest new information.";
// The output/ rule comes before the plan-name rule, so output/plan.md is refused with this text
// despite its name.
const std::string k_p4 =
    "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Writing directly to "
    "`output/` is blocked. Switch to \u26A1 EXEC mode to produce and finalize deliverables.";
// `name` is the last part of the path alone: workings/Data.csv gives Data.csv. It is empty when
// the arguments hold no path, and for workings/.., whose last part names no file. A write into
// workings/ passes instead when the file name contains "plan" in either case, as in PLAN_v2.md, or
// when the file lies under workings/plans/.
std::string p5(const std::string& name) {
  return "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Dumping scratchpad "
         "files, notes, or data files (`" +
         name +
         "`) into `workings/` is blocked. In PLAN mode, formulate your plan directly in chat "
         "using `<plan>` \u2014 the system will automatically handle the plan without cluttering "
         "disk.";
}

json::Value path(std::string p) {
  return json::Value{{"path", std::move(p)}};
}

TEST(CheckToolMode, RefusesByModeToolAndTarget) {
  const std::optional<std::filesystem::path> none;
  // The test never creates this folder. Absolute targets are measured against it by whole folder
  // names, so in STUDY mode /home/u/Proj/output/r.md is refused while /home/u/Proj/outputs/r.md
  // passes.
  const std::optional<std::filesystem::path> root = std::filesystem::path("/home/u/Proj");
  const struct {
    // No mode counts as ASK, as the first row shows.
    std::optional<AgentMode> mode;
    std::string tool;
    // A write's target is taken from "path", or from "output_path" when "path" is absent, so an
    // output_path of output/x.md gives s3("x.md").
    json::Value arguments;
    std::optional<std::filesystem::path> root;
    // Empty means the call is let through.
    std::optional<std::string> expected;
  } cases[] = {
      {std::nullopt, "filesystem_write", path("workings/a.md"), none, k_a2},
      {AgentMode::Ask, "shell_execute", {}, none, k_a1},
      {AgentMode::Ask, "pdf_generate", {}, none, k_a2},
      {AgentMode::Ask, "knowledge_store", {}, none, k_a3},
      {AgentMode::Ask, "knowledge.store", {}, none, std::nullopt},
      {AgentMode::Ask, "filesystem_read", {}, none, std::nullopt},
      {AgentMode::Study, "shell_execute", {}, none, k_s1},
      {AgentMode::Study, "pdf_generate", {}, none, k_s2},
      {AgentMode::Study, "knowledge_store", {}, none, std::nullopt},
      {AgentMode::Study, "filesystem_write", path("output/output/r.md"), none, s3("r.md")},
      {AgentMode::Study, "filesystem_write", path("./output/r.md"), none, s3("r.md")},
      {AgentMode::Study, "filesystem_write", path("workings/r.md"), none, std::nullopt},
      {AgentMode::Study, "filesystem_write", path("/home/u/Proj/output/r.md"), root,
       s3("/home/u/Proj/output/r.md")},
      {AgentMode::Study, "filesystem_write", path("/home/u/Proj/outputs/r.md"), root, std::nullopt},
      {AgentMode::Study, "filesystem_write", path("output\\r.md"), root, std::nullopt},
      {AgentMode::Study, "filesystem_write", json::Value{{"output_path", "output/x.md"}}, none,
       s3("x.md")},
      {AgentMode::Study, "filesystem_write", json::Value{{"path", 1}, {"output_path", "output/x"}},
       none, std::nullopt},
      {AgentMode::Study, "filesystem_write", json::Value("output/x"), none, std::nullopt},
      {AgentMode::Plan, "shell_execute", {}, none, k_p1},
      {AgentMode::Plan, "pdf_generate", {}, none, k_p2},
      {AgentMode::Plan, "knowledge_store", {}, none, k_p3},
      {AgentMode::Plan, "knowledge_search", {}, none, std::nullopt},
      {AgentMode::Plan, "filesystem_write", path("output/plan.md"), none, k_p4},
      {AgentMode::Plan, "filesystem_write", path("workings/plans/notes.txt"), none, std::nullopt},
      {AgentMode::Plan, "filesystem_write", path("workings/PLAN_v2.md"), none, std::nullopt},
      {AgentMode::Plan, "filesystem_write", path("workings/q3_plan.md"), none, std::nullopt},
      {AgentMode::Plan, "filesystem_write", path("workings/Data.csv"), none, p5("Data.csv")},
      {AgentMode::Plan, "filesystem_write", path("/home/u/Proj/workings/plans/steps.md"), root,
       std::nullopt},
      {AgentMode::Plan, "filesystem_write", path("/home/u/Proj/workings/steps.md"), root,
       p5("steps.md")},
      {AgentMode::Plan, "filesystem_write", path("/home/u/Proj/output/plan.md"), root, k_p4},
      {AgentMode::Plan, "filesystem_write", json::Value::object(), none, p5("")},
      {AgentMode::Plan, "filesystem_write", path("workings/.."), none, p5("")},
      {AgentMode::Exec, "shell_execute", {}, none, std::nullopt},
      {AgentMode::Exec, "filesystem_write", path("output/r.md"), root, std::nullopt},
      {AgentMode::Exec, "knowledge_store", {}, none, std::nullopt},
  };
  for (const auto& c : cases) {
    // Comparing optionals checks at once whether the call is refused and with which text. The
    // label leaves out the mode, which a refusal names itself.
    EXPECT_EQ(check_tool_mode(c.mode, c.tool, c.arguments, c.root), c.expected)
        << c.tool << " " << json::dump(c.arguments);
  }
}

}  // namespace
}  // namespace zept::runtime

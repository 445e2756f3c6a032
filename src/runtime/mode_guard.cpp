/*
 * Decides whether an agent mode permits a tool call and, if not, returns the message that explains
 * the refusal. check_tool_mode first sorts the call by tool name, then applies the mode's rules;
 * the target path matters only for filesystem_write in Study and Plan mode. The path helpers
 * compare text and components without reading the disk, and accept both relative paths and
 * absolute ones under the project root.
 */
#include "runtime/mode_guard.hpp"

#include <fmt/format.h>

#include <vector>

#include "base/text.hpp"

namespace zept::runtime {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_ask_shell =
    "Strict Mode Routing Violation: You are in \U0001F5E3\uFE0F ASK mode. Shell execution is not "
    "permitted in conversational mode.";
constexpr std::string_view k_ask_write =
    "Strict Mode Routing Violation: You are in \U0001F5E3\uFE0F ASK mode. Writing files or "
    "generating documents is forbidden. Please synthesize and present your answer directly in "
    "the conversation chat.";
constexpr std::string_view k_ask_store =
    "Strict Mode Routing Violation: You are in \U0001F5E3\uFE0F ASK mode. Storing knowledge "
    "directly to memory is not permitted. Switch to \U0001F4D6 STUDY mode if you and the user "
    "want to ingest and store research findings permanently.";
constexpr std::string_view k_study_shell =
    "Strict Mode Routing Violation: You are in \U0001F4D6 STUDY mode. Shell execution is not "
    "permitted. Use research tools (web.search, filesystem_read, knowledge.store) to gather and "
    "store knowledge.";
constexpr std::string_view k_study_pdf =
    "Strict Mode Routing Violation: You are in \U0001F4D6 STUDY mode. Generating PDFs is not "
    "permitted. Switch to \u26A1 EXEC mode to produce deliverables.";
// The placeholder takes the target without its output prefix, so a refused "output/report.md" is
// answered with the suggestion `workings/report.md`. A pattern with a placeholder has to go
// through filled.
constexpr std::string_view k_study_output =
    "Strict Mode Routing Violation: You are in \U0001F4D6 STUDY mode. Writing directly to "
    "`output/` is blocked. Save research notes and summaries to `workings/{}` instead. Switch to "
    "\u26A1 EXEC mode to produce final deliverables.";
constexpr std::string_view k_plan_shell =
    "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Shell execution is not "
    "permitted during planning. Switch to \u26A1 EXEC mode to execute the plan.";
constexpr std::string_view k_plan_pdf =
    "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Generating PDFs is not "
    "permitted. Write your plan to `workings/plan_<timestamp>.md` using `filesystem_write`. "
    "Switch to \u26A1 EXEC mode to produce deliverables.";
constexpr std::string_view k_plan_store =
    "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Storing knowledge is not "
    "permitted during planning. Use `knowledge.search` to retrieve existing knowledge, or switch "
    "to \U0001F4D6 STUDY mode to ingest new information.";
constexpr std::string_view k_plan_output =
    "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Writing directly to "
    "`output/` is blocked. Switch to \u26A1 EXEC mode to produce and finalize deliverables.";
// The placeholder takes only the last component of the target, not the whole path.
constexpr std::string_view k_plan_scratch =
    "Strict Mode Routing Violation: You are in \U0001F4CB PLAN mode. Dumping scratchpad files, "
    "notes, or data files (`{}`) into `workings/` is blocked. In PLAN mode, formulate your plan "
    "directly in chat using `<plan>` \u2014 the system will automatically handle the plan without "
    "cluttering disk.";

// The "path" argument, else "output_path"; only a text counts.
std::string target_of(const json::Value& arguments) {
  if (!arguments.is_object())
    return {};
  // Presence decides, not type: a "path" that is not a text gives an empty target even when
  // "output_path" holds one.
  auto it = arguments.find("path");
  if (it == arguments.end())
    it = arguments.find("output_path");
  if (it == arguments.end() || !it->is_string())
    return {};
  return it->get<std::string>();
}

// Whether the path's components begin with all the components of `base`.
bool starts_with_components(const fs::path& path, const fs::path& base) {
  // Whole components are compared, so "/p/output2/a" does not begin with "/p/output", as it would
  // in a plain text comparison. A path shorter than the base fails.
  auto p = path.begin();
  for (auto b = base.begin(); b != base.end(); ++b) {
    if (b->empty())
      continue;  // a trailing separator of the base
    if (p == path.end() || *p != *b)
      return false;
    ++p;
  }
  return true;
}

// The last component of a slash-separated path; none for a path ending in "..".
std::optional<std::string> final_component(std::string_view target) {
  // Empty parts and "." are passed over, so "workings/notes/" gives "notes". An empty target
  // leaves last unset; comparing that with ".." is false, and it is returned as none.
  std::optional<std::string> last;
  for (const auto part : text::split(target, '/')) {
    if (part.empty() || part == ".")
      continue;
    last = std::string(part);
  }
  if (last == "..")
    return std::nullopt;
  return last;
}

// The absolute form can be recognised only with a root; without one, just the two relative
// spellings count.
bool in_output_zone(const std::string& target, const std::optional<fs::path>& root) {
  if (root && starts_with_components(fs::path(target), *root / "output"))
    return true;
  return target.starts_with("output/") || target.starts_with("./output/");
}

// A plan is known by its name in whatever folder, or by lying in the plans folder.
// "docs/Plan_v2.md" passes by its lower-cased start, "workings/q3_plan.md" by its ending, and
// "workings/plans/a.txt" by its folder.
bool is_plan_file(const std::string& target, const std::optional<fs::path>& root) {
  if (const auto name = final_component(target)) {
    const std::string lower = text::to_lower_unicode(*name);
    if (lower.starts_with("plan") || lower.ends_with("_plan.md"))
      return true;
  }
  if (target.starts_with("workings/plans/"))
    return true;
  // In a project the loop hands over paths already made absolute at the root.
  return root && starts_with_components(fs::path(target), *root / "workings" / "plans");
}

// Loops because a prefix can be repeated: "output/output/a.md" becomes "a.md". The numbers 7 and 9
// are the lengths of the two prefixes and must change with them.
std::string strip_output_prefixes(std::string_view target) {
  while (target.starts_with("output/"))
    target.remove_prefix(7);
  while (target.starts_with("./output/"))
    target.remove_prefix(9);
  return std::string(target);
}

// fmt::runtime is needed because the pattern is a parameter, not a compile-time constant. The
// value goes in as an argument, so braces in a file name are printed as they are.
std::string filled(std::string_view pattern, std::string_view value) {
  return fmt::format(fmt::runtime(pattern), value);
}

}  // namespace

// An empty result lets the call go ahead; a text is the refusal. Tools other than the four named
// here pass in every mode.
std::optional<std::string> check_tool_mode(std::optional<models::AgentMode> mode,
                                           std::string_view tool, const json::Value& arguments,
                                           const std::optional<fs::path>& project_root) {
  const bool shell = tool == "shell_execute";
  const bool write = tool == "filesystem_write";
  const bool pdf = tool == "pdf_generate";
  const bool store = tool == "knowledge_store";
  // A missing mode counts as Ask, the strictest, which refuses all four tools.
  switch (mode.value_or(models::AgentMode::Ask)) {
    case models::AgentMode::Ask:
      if (shell)
        return std::string(k_ask_shell);
      // Ask refuses every write, so the target is not looked at.
      if (write || pdf)
        return std::string(k_ask_write);
      if (store)
        return std::string(k_ask_store);
      return std::nullopt;
    case models::AgentMode::Study:
      if (shell)
        return std::string(k_study_shell);
      if (pdf)
        return std::string(k_study_pdf);
      // Study permits knowledge_store, and writes too as long as they stay out of the output zone.
      if (write) {
        const auto target = target_of(arguments);
        if (in_output_zone(target, project_root)) {
          return filled(k_study_output, strip_output_prefixes(target));
        }
      }
      return std::nullopt;
    case models::AgentMode::Plan:
      if (shell)
        return std::string(k_plan_shell);
      if (pdf)
        return std::string(k_plan_pdf);
      if (store)
        return std::string(k_plan_store);
      if (write) {
        const auto target = target_of(arguments);
        // Tested before the plan names, so "output/plan.md" is refused although its name is that
        // of a plan.
        if (in_output_zone(target, project_root))
          return std::string(k_plan_output);
        if (is_plan_file(target, project_root))
          return std::nullopt;
        // Reached by a write without a usable path too: its target is empty, and the message then
        // shows an empty name, as it does for a target ending in "..".
        return filled(k_plan_scratch, final_component(target).value_or(""));
      }
      return std::nullopt;
    // Exec restricts nothing and falls through to the permitting return below.
    case models::AgentMode::Exec:
      break;
  }
  return std::nullopt;
}

}  // namespace zept::runtime

/*
 * Turns the tagged plan in a model reply into a Plan, renders it as a Markdown plan file, and
 * later finds and marks such files. The status line ties the file functions together:
 * render_plan_markdown writes it as ready, mark_plan_file_executed replaces it, and
 * find_open_plan_file passes over files that carry the executed form. File names are linked the
 * same way, since the search accepts only the prefix and extension that plan_file_name produces.
 * Parsing is lenient: a broken step ends the list but keeps the steps before it.
 */
#include "runtime/execution/planning.hpp"

#include <fmt/chrono.h>
#include <fmt/format.h>

#include <array>
#include <chrono>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/siphash.hpp"
#include "base/text.hpp"
#include "base/time.hpp"

namespace zept::runtime::execution {

namespace {

namespace fs = std::filesystem;

// Matched as substrings of lower-cased titles, so a longer title that contains one of them is
// trivial too.
constexpr std::array<std::string_view, 8> k_trivial_step_labels{
    "read input", "inspect directory", "list files",    "check files",
    "thinking",   "thought",           "kiểm tra file", "đọc thư mục"};

// These lines are stored in plan files and searched for literally. A changed wording would leave
// existing files unrecognised.
constexpr std::string_view k_status_ready = "> **Status**: Ready for Execution";
constexpr std::string_view k_status_draft = "> **Status**: Draft";
constexpr std::string_view k_status_executed = "> **Status**: Executed";
constexpr std::string_view k_plan_heading = "# \U0001F4CB Implementation Plan:";

// The trimmed text between the first `open` and the first `close`, when both are present in
// that order.
std::optional<std::string_view> between(std::string_view text, std::string_view open,
                                        std::string_view close) {
  const auto a = text.find(open);
  const auto b = text.find(close);
  // Both searches start at the beginning, so a closing tag before the opening one gives nothing
  // even if another follows. The test also keeps the length below from wrapping around. The result
  // is a view into `text`.
  if (a == std::string_view::npos || b == std::string_view::npos || b < a + open.size()) {
    return std::nullopt;
  }
  return text::trim_unicode(text.substr(a + open.size(), b - a - open.size()));
}

// Looks for words anywhere in the opening tag, case-sensitively, and the first group that matches
// wins: a tag with both "done" and "failed" is completed. A tag without a known word is pending.
models::PlanStepStatus status_of(std::string_view tag) {
  auto has = [&](std::string_view word) { return tag.find(word) != std::string_view::npos; };
  if (has("completed") || has("done"))
    return models::PlanStepStatus::Completed;
  if (has("in_progress") || has("active") || has("running")) {
    return models::PlanStepStatus::InProgress;
  }
  if (has("failed") || has("error"))
    return models::PlanStepStatus::Failed;
  return models::PlanStepStatus::Pending;
}

// Removes every open...close element; an unclosed one cuts the text. A removal can join the
// text around it into a new opening marker, which is then removed too: the search goes on from
// just before the point of removal.
std::string strip_elements(std::string text, std::string_view open, std::string_view close) {
  std::size_t from = 0;
  while (true) {
    const auto a = text.find(open, from);
    if (a == std::string::npos)
      return text;
    const auto b = text.find(close, a);
    if (b == std::string::npos) {
      text.resize(a);
      return text;
    }
    text.erase(a, b + close.size() - a);
    // A newly joined marker must include a character from after the cut, so it starts at most its
    // length minus one before it. For "<plan>" (6 characters) and a cut at 20 the search resumes
    // at 15; for a cut at 3 it resumes at 0.
    from = a >= open.size() - 1 ? a - (open.size() - 1) : 0;
  }
}

}  // namespace

std::optional<models::Plan> parse_plan(std::string_view reply) {
  const auto plan_text = [&]() -> std::optional<std::string_view> {
    const auto a = reply.find("<plan>");
    const auto b = reply.find("</plan>");
    // 6 is the length of "<plan>". An unclosed plan counts as no plan at all.
    if (a == std::string_view::npos || b == std::string_view::npos || b < a + 6) {
      return std::nullopt;
    }
    return reply.substr(a + 6, b - a - 6);
  }();
  if (!plan_text)
    return std::nullopt;

  models::Plan plan;
  // Only a missing goal becomes "Objective"; an empty goal element stays empty.
  plan.goal = std::string(between(*plan_text, "<goal>", "</goal>").value_or("Objective"));
  // Searched in the whole reply, because the thought usually stands outside the plan element.
  const auto thought = between(reply, "<thought>", "</thought>");

  std::size_t m = 0;
  while (true) {
    const auto open = plan_text->find("<step", m);
    if (open == std::string_view::npos)
      break;
    const auto gt = plan_text->find('>', open);
    if (gt == std::string_view::npos)
      break;
    const auto tag = plan_text->substr(open, gt - open);
    const auto close = plan_text->find("</step>", gt + 1);
    if (close == std::string_view::npos)
      break;
    const auto title = text::trim_unicode(plan_text->substr(gt + 1, close - gt - 1));
    if (!title.empty()) {
      models::PlanStep step;
      // Numbered after empty titles are dropped, so indexes run from 1 to the step count without
      // gaps. plan_has_open_step depends on this to recognise the last step.
      step.index = plan.steps.size() + 1;
      step.title = std::string(title);
      step.status = status_of(tag);
      if (step.status == models::PlanStepStatus::InProgress && thought) {
        step.thought = std::string(*thought);
      }
      plan.steps.push_back(std::move(step));
    }
    // 7 is the length of "</step>".
    m = close + 7;
  }
  // Callers can rely on a returned plan having at least one step.
  if (plan.steps.empty())
    return std::nullopt;
  return plan;
}

std::string strip_plan_markup(std::string_view text) {
  std::string out = strip_elements(std::string(text), "<plan>", "</plan>");
  out = strip_elements(std::move(out), "<thought>", "</thought>");
  return std::string(text::trim_unicode(out));
}

std::string plan_time_stamp() {
  // Cut to whole seconds, since %S would print the fraction of a finer clock.
  const auto now = std::chrono::floor<std::chrono::seconds>(time::now());
  return fmt::format("{:%Y-%m-%d %H:%M:%S} UTC", now);
}

std::string render_plan_markdown(const models::Plan& plan, std::string_view reply) {
  std::string out = fmt::format("{} {}\n\n", k_plan_heading, plan.goal);
  // The two spaces before the newline are a Markdown line break; without them the quoted lines
  // would run together.
  out += std::string(k_status_ready) + "  \n";
  out += "> **Created**: " + plan_time_stamp() + "  \n";
  out += "> **Mode**: Plan Mode  \n";
  out += "> **Deliverables Target**: `output/`  \n\n";
  out += "---\n\n";
  // Empty when the reply was markup only, and the section is then left out.
  const std::string overview = strip_plan_markup(reply);
  if (!overview.empty()) {
    out += "## \U0001F4DD Overview & Strategy\n\n" + overview + "\n\n---\n\n";
  }
  out += "## \U0001F3AF Objective\n\n" + plan.goal + "\n\n";
  out += "## \U0001F680 Execution Steps\n\n";
  for (const auto& step : plan.steps) {
    // Only completed steps are ticked; a failed one looks the same as one not started.
    const bool done = step.status == models::PlanStepStatus::Completed;
    out += fmt::format("- {} **Step {}: {}**\n", done ? "[x]" : "[ ]", step.index, step.title);
    if (step.thought) {
      const auto rationale = text::trim_unicode(*step.thought);
      if (!rationale.empty())
        out += fmt::format("  *Rationale*: {}\n", rationale);
    }
  }
  out += "\n---\n\n";
  out += "### \u26A1 Execution Directive\n\n";
  out +=
      "Review the steps above. Once approved, click the **\u26A1 Build / Execute Plan** button in "
      "the viewer toolbar to commence execution in **Exec Mode**.\n";
  return out;
}

// Needs two steps or more, at least one of them not trivial: "List files" with "Fix parser"
// qualifies, "List files" with "Read input" does not.
bool has_actionable_steps(const models::Plan& plan) {
  if (plan.steps.size() <= 1)
    return false;
  for (const auto& step : plan.steps) {
    const std::string title = text::to_lower_unicode(step.title);
    bool trivial = false;
    for (const auto label : k_trivial_step_labels) {
      if (title.find(label) != std::string::npos) {
        trivial = true;
        break;
      }
    }
    if (!trivial)
      return true;
  }
  return false;
}

std::string slugify(std::string_view text_in, std::size_t limit) {
  std::string slug;
  // Starts as true so that leading separators add nothing. Runs of separators give one underscore
  // and other punctuation vanishes: "Fix -- the Bug!" becomes "fix_the_Bug" with its letters in
  // lower case, while "a.b" becomes "ab".
  bool after_separator = true;
  std::size_t pos = 0;
  while (pos < text_in.size()) {
    const std::size_t start = pos;
    const char32_t c = text::decode_utf8(text_in, pos);
    if (text::is_alphanumeric(c)) {
      if (c >= 'A' && c <= 'Z') {
        slug.push_back(static_cast<char>(c - 'A' + 'a'));
      } else {
        slug.append(text_in.substr(start, pos - start));
      }
      after_separator = false;
    } else if (c == ' ' || c == '_' || c == '-') {
      if (!after_separator) {
        slug.push_back('_');
        after_separator = true;
      }
    }
    // Counts bytes but is tested after a whole character, so no character is split and the result
    // can pass the limit slightly: 29 bytes plus a three-byte letter make 32.
    if (slug.size() >= limit)
      break;
  }
  // The limit can be reached right on an underscore, which would double the one plan_file_name
  // adds.
  while (!slug.empty() && slug.back() == '_')
    slug.pop_back();
  return slug.empty() ? "plan" : slug;
}

std::string plan_text_hash(std::string_view text) {
  auto hasher = hash::sip13();
  hash::write_text(hasher, text);
  // Keeps the low 16 bits, padded to four digits (0xABC gives "0abc"). Different texts can share a
  // value.
  return fmt::format("{:04x}", hasher.finish() & 0xFFFF);
}

std::string plan_file_name(std::string_view text, std::string_view hash) {
  return "plan_" + slugify(text, 30) + "_" + std::string(hash) + ".md";
}

std::optional<fs::path> find_open_plan_file(const fs::path& folder, std::string_view hint) {
  std::error_code error;
  if (!fs::is_directory(folder, error) || error)
    return std::nullopt;
  struct Candidate {
    fs::path path;
    std::string name;
    fs::file_time_type written;
  };
  std::vector<Candidate> candidates;
  // An error while listing ends the loop, and the candidates found so far are still used.
  fs::directory_iterator it(folder, error);
  for (; !error && it != fs::directory_iterator(); it.increment(error)) {
    std::error_code entry_error;
    // Does not follow links, so a symbolic link is never a candidate.
    const auto status = it->symlink_status(entry_error);
    if (entry_error || !fs::is_regular_file(status))
      continue;
    const std::string name = it->path().filename().string();
    if (!text::is_valid_utf8(name) || !name.starts_with("plan_") || !name.ends_with(".md")) {
      continue;
    }
    auto content = files::read_if_exists(it->path());
    if (!content || !*content || !text::is_valid_utf8(**content))
      continue;
    if ((*content)->find(k_status_executed) != std::string::npos)
      continue;
    const auto written = it->last_write_time(entry_error);
    if (entry_error)
      continue;
    candidates.push_back({it->path(), name, written});
  }
  for (const auto& candidate : candidates) {
    // A name containing the hint wins over newer files. Among several matches the first listed is
    // taken, and the listing order is unspecified.
    if (candidate.name.find(hint) != std::string::npos)
      return candidate.path;
  }
  if (candidates.empty())
    return std::nullopt;
  const Candidate* latest = &candidates.front();
  for (const auto& candidate : candidates) {
    // Strictly newer, so of two files with equal times the one listed first stays.
    if (candidate.written > latest->written)
      latest = &candidate;
  }
  return latest->path;
}

Result<void> mark_plan_file_executed(const fs::path& path) {
  std::error_code error;
  // Metadata that cannot be read (no such file) leaves nothing to mark.
  if (fs::status(path, error).type() == fs::file_type::not_found || error)
    return {};
  auto content = ZEPT_TRY(files::read_if_exists(path));
  // The file may have vanished since the check above; that too is success.
  if (!content)
    return {};
  std::string text = std::move(*content);
  if (!text::is_valid_utf8(text)) {
    return fail(AppError::plain("stream did not contain valid UTF-8"));
  }
  const std::string line =
      std::string(k_status_executed) + " (Completed at " + plan_time_stamp() + ")";
  // Ready is tried before draft, and every occurrence of the one found is replaced. A file already
  // marked keeps its first completion time.
  if (text.find(k_status_ready) != std::string::npos) {
    text = text::replace_all(text, k_status_ready, line);
  } else if (text.find(k_status_draft) != std::string::npos) {
    text = text::replace_all(text, k_status_draft, line);
  } else if (text.find(k_status_executed) == std::string::npos) {
    // A plan with no status line gets one above its heading; without that heading the text stays
    // unchanged.
    text = text::replace_all(text, k_plan_heading, line + "\n\n" + std::string(k_plan_heading));
  }
  // Written back also when unchanged, so the file's write time says when it was last marked.
  return files::write_atomically(path, text);
}

}  // namespace zept::runtime::execution

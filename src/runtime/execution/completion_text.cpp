/*
 * Shapes an answer through two independent functions that keep no state. One writes plan steps, or
 * the titles of calls made, as a tagged block to go in front of the answer. The other compares the
 * scripts of input and answer, then blanks whole lines and never parts of one.
 */
#include "runtime/execution/completion_text.hpp"

#include <fmt/format.h>

#include "base/text.hpp"

namespace zept::runtime::execution {

namespace {

bool is_cyrillic(char32_t c) {
  return c >= 0x0400 && c <= 0x04FF;
}

bool has_cyrillic(std::string_view text) {
  // decode_utf8 moves `pos` forward, so the loop has no step of its own.
  for (std::size_t pos = 0; pos < text.size();) {
    if (is_cyrillic(text::decode_utf8(text, pos)))
      return true;
  }
  return false;
}

// Empty, or only Cyrillic letters and white space.
bool is_cyrillic_only(std::string_view line) {
  for (std::size_t pos = 0; pos < line.size();) {
    const char32_t c = text::decode_utf8(line, pos);
    // One digit or punctuation mark is enough to keep a line: "Привет!" stays because of the "!".
    if (!is_cyrillic(c) && !text::is_white_space(c))
      return false;
  }
  return true;
}

}  // namespace

std::string plan_block(const std::optional<models::Plan>& plan,
                       const std::vector<std::string>& action_titles) {
  std::string block;
  if (plan) {
    block = fmt::format("<plan>\n  <goal>{}</goal>\n", plan->goal);
    for (const auto& step : plan->steps) {
      const auto* status = step.status == models::PlanStepStatus::Failed ? "failed" : "completed";
      if (step.thought) {
        block += fmt::format("  <step status=\"{}\">{}<thought>{}</thought></step>\n", status,
                             step.title, *step.thought);
      } else {
        block += fmt::format("  <step status=\"{}\">{}</step>\n", status, step.title);
      }
    }
  } else if (!action_titles.empty()) {
    block = "<plan>\n  <goal>Reasoning & Task Execution</goal>\n";
    for (std::size_t i = 0; i < action_titles.size(); ++i) {
      block += fmt::format("  <step status=\"completed\">{}. {}</step>\n", i + 1, action_titles[i]);
    }
  } else {
    // Empty, so putting it in front of an answer changes nothing.
    return block;
  }
  block += "</plan>\n\n";
  return block;
}

std::string clean_up_script(std::string_view input, std::string text) {
  if (has_cyrillic(input) || !has_cyrillic(text))
    return text;
  std::vector<std::string> lines;
  for (auto line : text::split(text, '\n')) {
    // Kept lines lose it as well, so CRLF endings become LF whenever lines are cleaned.
    if (line.ends_with('\r'))
      line.remove_suffix(1);
    // Blanked, not removed, so the breaks between the remaining lines survive.
    lines.emplace_back(is_cyrillic_only(line) ? std::string_view() : line);
  }
  std::string cleaned(text::trim_unicode(text::join(lines, "\n")));
  // An answer that was all in that script stays whole rather than becoming empty.
  if (cleaned.empty())
    return text;
  return cleaned;
}

}  // namespace zept::runtime::execution

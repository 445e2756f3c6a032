/*
 * Decides whether an answer without tool calls ends a run, and finds a text to end on when none
 * did. review_candidate_answer has review_reply turn the answer, its embedded plan, the request
 * and the tools used so far into flags; then it either accepts the answer or, while nudge_allowed
 * permits, appends it with the notice from follow_through_notice. settle_final_text is the later
 * stage: it keeps a usable text, searches older assistant messages, and only then asks the model
 * for a summary. The stages share the message history, the caller's nudge counter and final_text,
 * so each answer is appended exactly once, before the notice that refers to it.
 */
#include "runtime/execution/interventions.hpp"

#include <algorithm>
#include <array>

#include "base/log.hpp"
#include "base/text.hpp"
#include "runtime/execution/log_target.hpp"
#include "runtime/execution/planning.hpp"
#include "runtime/execution/turn_texts.hpp"

namespace zept::runtime::execution {

namespace {

using models::PlanStepStatus;

// The phrases are matched as substrings of fully lower-cased texts, so they are written in lower
// case, Vietnamese with its diacritics.
constexpr std::array<std::string_view, 9> k_deferral_phrases{
    "đợi tao",           "chờ tao",           "chờ một chút",
    "đợi một chút",      "sẽ cập nhật ngay",  "sẽ tiến hành ngay",
    "let me update now", "i will now update", "please wait a moment"};
// The trailing space in "save to " and "export to " matters: without it "save tomorrow" would
// count as a request to write a file.
constexpr std::array<std::string_view, 9> k_export_phrases{"ra csv",    "xuất csv", "ra file",
                                                           "xuất file", "tạo file", "lưu file",
                                                           "ghi file",  "save to ", "export to "};
constexpr std::array<std::string_view, 6> k_read_step_phrases{
    "excel_read", "filesystem_read", "pdf_read", "read sheet", "đọc sheet", "đọc file"};
// "sheet " and "sheet '" need the following character, so "sheets" alone does not match;
// "spreadsheet " does, because a phrase may begin inside a word.
constexpr std::array<std::string_view, 9> k_data_phrases{"sheet ",   "sheet '",    "dòng đầu",
                                                         "các dòng", "trong file", "từ file",
                                                         ".xlsx",    ".csv",       "trích xuất"};
constexpr std::array<std::string_view, 6> k_web_step_phrases{
    "web_search", "web_fetch", "fetch", "cào web", "search internet", "truy cập"};
constexpr std::array<std::string_view, 9> k_web_phrases{
    "http://",          "https://",          "trang web",          "website",      "cào web",
    "tra cứu internet", "tìm trên internet", "tìm kiếm trên mạng", "tìm trên mạng"};

// Answers shorter than these (in characters) count as short.
constexpr std::size_t k_unfulfilled_below = 60;
// Inclusive, unlike the two limits around it: an answer of exactly 99 characters can still be a
// deferral.
constexpr std::size_t k_deferral_at_most = 99;
// Also the limit below which accepted_text replaces an answer in the wrong script.
constexpr std::size_t k_stub_below = 30;

template <std::size_t N>
bool contains_any(std::string_view text, const std::array<std::string_view, N>& phrases) {
  return std::ranges::any_of(phrases, [&](std::string_view p) { return text::contains(text, p); });
}

// One letter from U+0400 to U+04FF is enough; the supplementary Cyrillic blocks are not looked at.
// The loop relies on decode_utf8 to move `pos` forward.
bool has_cyrillic(std::string_view text) {
  std::size_t pos = 0;
  while (pos < text.size()) {
    const char32_t c = text::decode_utf8(text, pos);
    if (c >= 0x0400 && c <= 0x04FF)
      return true;
  }
  return false;
}

// The tag must follow the backticks directly and in lower case, since callers pass text that was
// not lower-cased. A fence without a tag or with another language is not data.
bool has_data_fence(std::string_view text) {
  return text::contains(text, "```csv") || text::contains(text, "```html") ||
         text::contains(text, "```json");
}

// Whether a tool the run used so far, by its title or its name, contains one of the words.
bool done_before(const ReplyContext& context, std::initializer_list<std::string_view> words) {
  auto matches = [&](std::string_view name) {
    const std::string lower = text::to_lower_unicode(name);
    return std::ranges::any_of(words, [&](std::string_view w) { return text::contains(lower, w); });
  };
  // Either source is enough, and a null list merely gives no evidence. The words match inside
  // names, so "filesystem_read" counts for "read" and every tool with "excel" in its name counts
  // for "excel".
  if (context.action_titles != nullptr && std::ranges::any_of(*context.action_titles, matches)) {
    return true;
  }
  return context.call_history != nullptr &&
         std::ranges::any_of(*context.call_history,
                             [&](const CallHistoryEntry& entry) { return matches(entry.name); });
}

// A step the plan claims to be doing or to have done whose title names one of the phrases.
template <std::size_t N>
bool plan_claims(const std::optional<models::Plan>& plan,
                 const std::array<std::string_view, N>& phrases) {
  if (!plan)
    return false;
  // Pending and failed steps claim nothing, so they cannot make an answer phantom.
  return std::ranges::any_of(plan->steps, [&](const models::PlanStep& step) {
    return (step.status == PlanStepStatus::InProgress ||
            step.status == PlanStepStatus::Completed) &&
           contains_any(text::to_lower_unicode(step.title), phrases);
  });
}

// Step indexes count from 1, so `index < count` leaves out a last step in progress. With three
// steps, step 2 in progress is open (2 < 3) but step 3 is not (3 < 3 fails); a pending step is
// open at any position.
bool plan_has_open_step(const std::optional<models::Plan>& plan) {
  if (!plan)
    return false;
  const auto count = plan->steps.size();
  return std::ranges::any_of(plan->steps, [&](const models::PlanStep& step) {
    return step.status == PlanStepStatus::Pending ||
           (step.status == PlanStepStatus::InProgress && step.index < count);
  });
}

}  // namespace

// A flag added to ReplyFlags must be added here too: review_candidate_answer accepts an answer as
// soon as this is false, whatever the missing flag says.
bool ReplyFlags::any() const {
  return internal_only || unfulfilled || deferral || unfulfilled_file || phantom_read ||
         ungrounded_file || phantom_web || ungrounded_web || memory_regurgitation || degenerate ||
         stub;
}

// Works on two forms of the answer: `display`, without plan and thought markup, gives the length
// and what the user would see, while the plan and the deferral phrases are taken from the full
// content. Most grounding checks compare a claim or a request with the tools really used. Nothing
// is changed here; the caller acts on the flags.
ReplyFlags review_reply(std::string_view content, const ReplyContext& context) {
  const std::string display = strip_plan_markup(content);
  const std::size_t length = text::char_count(display);
  const auto plan = parse_plan(content);
  const std::string lower_content = text::to_lower_unicode(content);
  const std::string lower_input = text::to_lower_unicode(context.input);
  const bool planning = context.mode == models::AgentMode::Plan;
  const bool read_done = done_before(context, {"read", "excel"});
  const bool web_done = done_before(context, {"web"});

  ReplyFlags flags;
  // An entirely empty answer is not internal_only, because one of the two opening tags must be
  // present.
  flags.internal_only = display.empty() &&
                        (text::contains(content, "<plan>") || text::contains(content, "<thought>"));
  // The plan must stand in this very answer, not in an earlier turn. A pending step beside a
  // visible "Done." (5 characters) is flagged; the same plan with 60 visible characters is not.
  flags.unfulfilled = length < k_unfulfilled_below && !planning && plan_has_open_step(plan);
  // This check has no exception for Plan mode, and a phrase inside the plan or a thought counts
  // too, though only visible characters are measured.
  flags.deferral = length <= k_deferral_at_most && contains_any(lower_content, k_deferral_phrases);
  // Data pasted into the reply instead of a file: a single deliverable written in the run clears
  // the flag, and a fence inside plan or thought markup does not raise it.
  flags.unfulfilled_file = context.mode == models::AgentMode::Exec &&
                           contains_any(lower_input, k_export_phrases) &&
                           context.deliverables_written == 0 && has_data_fence(display);
  flags.phantom_read = !read_done && !planning && plan_claims(plan, k_read_step_phrases);
  // Judged by the request rather than the answer, so it is limited to iteration 0; otherwise a
  // request that mentions a file would be flagged again after every nudge until a matching tool
  // had run.
  flags.ungrounded_file = !read_done && !planning && context.iteration == 0 &&
                          contains_any(lower_input, k_data_phrases);
  flags.phantom_web = !web_done && !planning && plan_claims(plan, k_web_step_phrases);
  flags.ungrounded_web =
      !web_done && !planning && context.iteration == 0 && contains_any(lower_input, k_web_phrases);
  // The two bracket markers may stand anywhere in the text and in any order; the quoted prompt
  // marker is enough alone.
  flags.memory_regurgitation =
      (text::contains(display, "- **[") && text::contains(display, "]**")) ||
      text::contains(display, "> Prior Prompt:");
  // A single Cyrillic letter in the request switches this check off.
  flags.degenerate = has_cyrillic(display) && !has_cyrillic(context.input);
  // Must come after the flags it reads. It requires one of them, so it never changes the result of
  // any() and serves as extra detail: a visible "Готово" (6 characters) to a request without
  // Cyrillic is degenerate and also a stub.
  flags.stub = length < k_stub_below && !flags.internal_only &&
               (flags.unfulfilled || flags.unfulfilled_file || flags.degenerate);
  return flags;
}

// Only one notice is sent even when several flags are set: phantom_web together with degenerate
// gives the web notice, and the language is left for a later review. internal_only, unfulfilled,
// deferral and stub have no notice of their own and reach the last line.
std::string_view follow_through_notice(const ReplyFlags& flags) {
  if (flags.phantom_read || flags.ungrounded_file)
    return k_notice_data_grounding;
  if (flags.phantom_web || flags.ungrounded_web)
    return k_notice_web_research;
  if (flags.memory_regurgitation)
    return k_notice_no_memory_dumping;
  if (flags.unfulfilled_file)
    return k_notice_save_to_disk;
  if (flags.degenerate)
    return k_notice_language;
  return k_notice_follow_through;
}

// With a limit of 10, `last` is 9: iteration 8 may still nudge, iteration 9 may not. Without the
// test for 0 the unsigned subtraction would wrap to 4294967295 and let nearly every iteration
// through.
bool nudge_allowed(std::uint32_t iteration, std::uint32_t max_iterations,
                   std::uint32_t follow_through_count) {
  // The last iteration has no successor that could act on a nudge; a limit of 0 has none at all.
  const std::uint32_t last = max_iterations == 0 ? 0 : max_iterations - 1;
  return iteration < last && follow_through_count < k_max_follow_through;
}

std::string accepted_text(std::string_view content, const ReplyFlags& flags) {
  const bool only_markup = flags.internal_only;
  const bool short_in_other_script =
      flags.degenerate && text::char_count(strip_plan_markup(content)) < k_stub_below;
  if (only_markup || short_in_other_script) {
    // parse_plan gives a thought only to steps in progress, and the same one to each, so the first
    // found is as good as any other. With no plan or no step in progress, the raw content is
    // returned below, markup included.
    if (auto plan = parse_plan(content)) {
      for (const auto& step : plan->steps) {
        if (step.thought)
          return *step.thought;
      }
    }
  }
  return std::string(content);
}

bool is_usable_final_text(std::string_view text) {
  if (text::trim_unicode(text).empty())
    return false;
  // Only the presence of the closing tag is tested, not its position. A text that is nothing but a
  // closed thought therefore passes.
  return !text::contains(text, "<thought>") || text::contains(text, "</thought>");
}

// Returns a copy, so the caller may append to the history afterwards. Nudged answers were appended
// as well and can be found here.
std::optional<std::string> newest_assistant_text(
    const std::vector<providers::ChatMessage>& messages, bool skip_open_thoughts) {
  for (auto it = messages.rbegin(); it != messages.rend(); ++it) {
    if (it->role != "assistant")
      continue;
    const auto trimmed = text::trim_unicode(it->content);
    if (trimmed.empty())
      continue;
    // Tests only the beginning, so a message that starts with a thought is skipped even when the
    // thought is closed and an answer follows it.
    if (skip_open_thoughts && trimmed.starts_with("<thought>"))
      continue;
    return it->content;
  }
  return std::nullopt;
}

providers::ChatRequest emergency_synthesis_request(std::string model, std::string system_prompt,
                                                   std::vector<providers::ChatMessage> messages) {
  return providers::ChatRequest{
      .model = std::move(model),
      .messages = std::move(messages),
      .tools = {},
      .system_prompt = std::move(system_prompt),
      .temperature = k_synthesis_temperature,
      .max_tokens = k_synthesis_max_tokens,
      .response_format = std::nullopt,
  };
}

// `follow_through_count` belongs to the caller and must live as long as the run, since the limit
// is per run. On a nudge `final_text` stays as it was.
ReplyVerdict review_candidate_answer(std::string_view run_id, std::string content,
                                     const ReplyContext& context, std::uint32_t max_iterations,
                                     std::uint32_t& follow_through_count, MessageHistory& history,
                                     std::string& final_text) {
  const ReplyFlags flags = review_reply(content, context);
  if (!flags.any()) {
    // Copied, not moved: the history still needs the content below.
    final_text = content;
  } else if (nudge_allowed(context.iteration, max_iterations, follow_through_count)) {
    ++follow_through_count;
    log::info(k_runner_log,
              "Triggering Autonomous Follow-Through: unfulfilled steps / phantom read / grounding "
              "intervention run_id={} iteration={} unfulfilled={} deferral={} internal_only={} "
              "unfulfilled_file={} phantom_read={} ungrounded_file={} phantom_web={} "
              "ungrounded_web={} memory_regurgitation={} degenerate={} stub={}",
              run_id, context.iteration, flags.unfulfilled, flags.deferral, flags.internal_only,
              flags.unfulfilled_file, flags.phantom_read, flags.ungrounded_file, flags.phantom_web,
              flags.ungrounded_web, flags.memory_regurgitation, flags.degenerate, flags.stub);
    // The answer goes in before the notice so that the model reads the notice as a response to its
    // own words.
    push_assistant_message(history, std::move(content), std::nullopt);
    push_user_text(history, follow_through_notice(flags));
    return ReplyVerdict::Nudged;
  } else {
    final_text = accepted_text(content, flags);
  }
  // The history keeps the full answer even when accepted_text chose only a thought for the user.
  push_assistant_message(history, std::move(content), std::nullopt);
  return ReplyVerdict::Accepted;
}

bool settle_final_text(std::string& final_text, MessageHistory& history,
                       const SynthesisSetup& synthesis) {
  if (is_usable_final_text(final_text))
    return true;
  // Any older answer that does not begin with a thought wins over the model call, so the synthesis
  // runs only when none exists.
  if (auto earlier = newest_assistant_text(history.messages(), true)) {
    final_text = std::move(*earlier);
    return true;
  }

  log::info(k_runner_log, "Triggering emergency synthesis for incomplete/stuck run run_id={}",
            synthesis.run_id);
  // Stays in the history even when the call fails or none is set.
  push_user_text(history, k_final_synthesis_request);
  if (synthesis.call) {
    auto answer = synthesis.call(emergency_synthesis_request(
        std::string(synthesis.model), std::string(synthesis.system_prompt), history.messages()));
    // A failed synthesis is not the run's failure: an older text or the fallback stands in.
    if (answer && !text::trim_unicode(answer->content).empty()) {
      final_text = std::move(answer->content);
    }
  }
  // Checked after the answer is stored, so a cancelled run may still carry a new text; the caller
  // must go by the return value.
  if (synthesis.cancel != nullptr && synthesis.cancel->is_cancelled())
    return false;
  // Replaces only a blank text. Messages starting with a thought are now accepted, as the search
  // above has already ruled out better ones.
  if (text::trim_unicode(final_text).empty()) {
    final_text =
        newest_assistant_text(history.messages(), false).value_or(std::string(k_fallback_answer));
  }
  return true;
}

}  // namespace zept::runtime::execution

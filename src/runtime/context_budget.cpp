/*
 * Estimates the tokens that texts and messages take, and shortens a history that has outgrown its
 * budget. `compact_history` adds up the estimates, asks `needs_compaction`, finds the cut with
 * `compaction_split` and puts one system message of shortened lines in place of everything before
 * it. `TokenEstimator` does the counting and accepts text in pieces, carrying its word state and a
 * cut character from one `feed` to the next. The figures come from character and word counts, not
 * from a model's tokenizer.
 */
#include "runtime/context_budget.hpp"

#include <iterator>

#include "base/text.hpp"

namespace zept::runtime {

namespace {

constexpr std::string_view k_summary_heading = "[Summary of Earlier Turns in this Session]:";
constexpr std::size_t k_summary_line_chars = 140;

std::string_view role_label(std::string_view role) {
  if (role == "user")
    return "User";
  if (role == "assistant")
    return "Assistant";
  if (role == "system")
    return "System";
  if (role == "tool")
    return "Tool Output";
  return "Message";
}

// The length of the UTF-8 sequence its lead byte announces (1 for a byte that leads nothing).
std::size_t announced_length(unsigned char lead) {
  if (lead >= 0xF0 && lead <= 0xF4)
    return 4;
  // Bytes above 0xF4 also arrive here and lead nothing, hence the second test.
  if (lead >= 0xE0)
    return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2)
    return 2;
  return 1;
}

}  // namespace

void TokenEstimator::feed(std::string_view bytes) {
  // Declared outside the `if` because `bytes` views it for the rest of the call.
  std::string joined;
  if (!m_pending.empty()) {
    joined = m_pending;
    joined.append(bytes);
    bytes = joined;
    m_pending.clear();
  }
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    const auto lead = static_cast<unsigned char>(bytes[pos]);
    if (lead < 0x80) {
      // ASCII, most of every text, without a call to decode it: a session's whole history is
      // counted each run. Its white space is the tab to carriage return and the space.
      ++pos;
      ++m_chars;
      const bool space = lead == 0x20 || (lead >= 0x09 && lead <= 0x0D);
      // A word is counted at its first character, so a word split between two pieces counts once:
      // `m_in_word` is still true when the second piece begins.
      m_words += !space && !m_in_word ? 1 : 0;
      m_in_word = !space;
      continue;
    }
    // When a piece ends with 0xC3, which announces two bytes, that byte waits in `m_pending`; if
    // the next piece starts with 0xA9, the two are decoded as one character.
    if (pos + announced_length(lead) > bytes.size()) {
      // A character cut by the end of this piece: decode it with the next one.
      m_pending.assign(bytes.substr(pos));
      return;
    }
    const char32_t c = text::decode_utf8(bytes, pos);
    ++m_chars;
    const bool space = text::is_white_space(c);
    if (!space && !m_in_word)
      ++m_words;
    m_in_word = !space;
  }
}

std::uint64_t TokenEstimator::estimate() const {
  // Bytes left waiting for the rest of their character count one character each.
  std::uint64_t chars = m_chars + m_pending.size();
  // The waiting bytes add at most one word together, and none when they continue a word already
  // counted.
  std::uint64_t words = m_words + (!m_pending.empty() && !m_in_word ? 1 : 0);
  if (chars == 0)
    return 0;
  // "hello world" has 11 characters and 2 words: (11 + 4) / 5 = 3. For "a" the division gives 0,
  // which the next line raises to 1, so text that is not empty costs at least one token.
  const std::uint64_t estimate = (chars + 2 * words) / 5;
  return estimate == 0 ? 1 : estimate;
}

std::uint64_t estimate_text_tokens(std::string_view text) {
  TokenEstimator estimator;
  estimator.feed(text);
  return estimator.estimate();
}

std::uint64_t estimate_message_tokens(const providers::ChatMessage& message) {
  // Each message adds a fixed 4 and each tool call a fixed 6 to the estimates of their texts, so
  // even an empty message costs 4.
  std::uint64_t total = estimate_text_tokens(message.content) + 4;
  if (message.tool_calls) {
    for (const auto& call : *message.tool_calls) {
      total += estimate_text_tokens(call.id) + estimate_text_tokens(call.name) +
               estimate_text_tokens(json::dump(call.arguments)) + 6;
    }
  }
  return total;
}

// The line brings its own leading line break, so lines can be joined to the heading and to each
// other with nothing between them. Content of 200 characters is cut to 140 and followed by "...".
std::string history_summary_line(const providers::ChatMessage& message) {
  std::string line = "\n- ";
  line += role_label(message.role);
  line += ": ";
  // The head is cut before its line breaks are replaced (one byte for one, so the cut falls
  // where it would have): a long answer costs its first line, not its whole text.
  const auto head = text::first_chars(message.content, k_summary_line_chars);
  line += text::replace_all(head, "\n", " ");
  if (head.size() < message.content.size())
    line += "...";
  return line;
}

std::string history_summary(std::string_view lines) {
  return std::string(k_summary_heading).append(lines);
}

std::string render_history_summary(const std::vector<providers::ChatMessage>& messages) {
  if (messages.empty())
    return {};
  std::string lines;
  for (const auto& message : messages)
    lines += history_summary_line(message);
  return history_summary(lines);
}

std::size_t compaction_split(const std::vector<std::string_view>& roles,
                             const ContextBudget& budget) {
  const std::size_t count = roles.size();
  // Needs `keep_recent` to be no greater than `count`, or the unsigned subtraction wraps around.
  // `compact_history` ensures this by asking `needs_compaction` first.
  const std::size_t first_kept = count - budget.keep_recent;
  std::size_t split = first_kept;
  if (budget.keep_recent > 0) {
    // A tool result is kept with the assistant message that asked for it, unless only tool
    // results follow.
    while (split < count && roles[split] == "tool")
      ++split;
    // The cut moves forward, so results go into the summary along with their call. For user,
    // assistant, tool, tool, assistant and a `keep_recent` of 2 it moves from 3 to 4. If it
    // reaches the end, it goes back, so that the recent messages are still kept.
    if (split == count)
      split = first_kept;
  }
  return split;
}

bool needs_compaction(std::uint64_t total_tokens, std::size_t count, const ContextBudget& budget) {
  // Passing either limit is enough, so the lower one decides; a total equal to it does not count.
  // Without more than `keep_recent` messages nothing is compacted, however large the total.
  if (total_tokens <= budget.max_tokens && total_tokens <= budget.summary_threshold)
    return false;
  return count > budget.keep_recent;
}

std::optional<std::string> compact_history(std::vector<providers::ChatMessage>& history,
                                           const ContextBudget& budget) {
  std::uint64_t total = 0;
  for (const auto& message : history)
    total += estimate_message_tokens(message);
  if (!needs_compaction(total, history.size(), budget))
    return std::nullopt;
  std::vector<std::string_view> roles;
  roles.reserve(history.size());
  for (const auto& message : history)
    roles.push_back(message.role);
  // Must come before the messages are moved out below, since `roles` views their role strings.
  const std::size_t split = compaction_split(roles, budget);
  std::vector<providers::ChatMessage> older(std::make_move_iterator(history.begin()),
                                            std::make_move_iterator(history.begin() + split));
  std::string summary = render_history_summary(older);
  // The moved-from messages go first, then the summary takes their place at the front, leaving
  // `count - split + 1` messages. A later compaction treats that summary as an ordinary older
  // message and shortens it to one line.
  history.erase(history.begin(), history.begin() + split);
  history.insert(history.begin(), {"system", summary, std::nullopt, std::nullopt});
  return summary;
}

// Looks for fragments anywhere in the lowercased name, so "models/Gemini-1.5-Pro-latest" gives
// 2,000,000. A name that matches none gets 128,000.
std::uint64_t context_window_for_model(std::string_view model_name) {
  const std::string name = text::to_lower_unicode(model_name);
  auto has = [&](std::string_view pattern) { return name.find(pattern) != std::string::npos; };
  if (has("1.5-pro"))
    return 2'000'000;
  if (has("1.5-flash") || has("2.0-flash"))
    return 1'000'000;
  if (has("claude-3-5-sonnet") || has("claude-3-5-haiku"))
    return 200'000;
  return 128'000;
}

models::ContextBreakdown context_breakdown(std::string model_id, std::uint64_t context_window,
                                           std::string_view instructions, std::string_view skills,
                                           std::string_view tools, std::string_view workspace,
                                           std::string_view input,
                                           const std::vector<std::uint64_t>& file_estimates,
                                           std::uint64_t history_tokens, std::string_view memory) {
  models::ContextBreakdown b;
  b.model_id = std::move(model_id);
  b.context_window = context_window;
  b.instructions_tokens = estimate_text_tokens(instructions);
  b.skills_tokens = estimate_text_tokens(skills);
  b.tools_tokens = estimate_text_tokens(tools);
  b.workspace_tokens = estimate_text_tokens(workspace);
  b.system_tokens = b.instructions_tokens + b.skills_tokens + b.tools_tokens + b.workspace_tokens;
  b.input_tokens = estimate_text_tokens(input);
  // Files and history come as finished estimates and are only added; the texts are counted here.
  for (const auto estimate : file_estimates)
    b.file_context_tokens += estimate;
  b.history_tokens = history_tokens;
  b.memory_tokens = estimate_text_tokens(memory);
  // `system_tokens` already holds the instructions, skills, tools and workspace, so adding those
  // again would count them twice.
  b.total_tokens =
      b.system_tokens + b.input_tokens + b.file_context_tokens + b.history_tokens + b.memory_tokens;
  b.utilization_percent = models::utilization_percent(b.total_tokens, context_window);
  return b;
}

}  // namespace zept::runtime

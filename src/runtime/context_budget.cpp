#include "runtime/context_budget.hpp"

#include <algorithm>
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
  if (lead >= 0xE0)
    return lead <= 0xEF ? 3 : 1;
  if (lead >= 0xC2)
    return 2;
  return 1;
}

}  // namespace

void TokenEstimator::feed(std::string_view bytes) {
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
      m_words += !space && !m_in_word ? 1 : 0;
      m_in_word = !space;
      continue;
    }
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
  std::uint64_t words = m_words + (!m_pending.empty() && !m_in_word ? 1 : 0);
  if (chars == 0)
    return 0;
  const std::uint64_t estimate = (chars + 2 * words) / 5;
  return estimate == 0 ? 1 : estimate;
}

std::uint64_t estimate_text_tokens(std::string_view text) {
  TokenEstimator estimator;
  estimator.feed(text);
  return estimator.estimate();
}

std::uint64_t estimate_message_tokens(const providers::ChatMessage& message) {
  std::uint64_t total = estimate_text_tokens(message.content) + 4;
  if (message.tool_calls) {
    for (const auto& call : *message.tool_calls) {
      total += estimate_text_tokens(call.id) + estimate_text_tokens(call.name) +
               estimate_text_tokens(json::dump(call.arguments)) + 6;
    }
  }
  return total;
}

namespace {

void append_summary_line(std::string& out, const providers::ChatMessage& message) {
  out += "\n- ";
  out += role_label(message.role);
  out += ": ";
  // The head is cut before its line breaks are replaced (one byte for one, so the cut falls
  // where it would have): a long answer costs its first line, not its whole text, every run.
  const auto head = text::first_chars(message.content, k_summary_line_chars);
  out += text::replace_all(head, "\n", " ");
  if (head.size() < message.content.size())
    out += "...";
}

}  // namespace

std::string render_history_summary(const std::vector<providers::ChatMessage>& messages) {
  if (messages.empty())
    return {};
  std::string out(k_summary_heading);
  for (const auto& message : messages)
    append_summary_line(out, message);
  return out;
}

std::optional<std::string> compact_history(std::vector<providers::ChatMessage>& history,
                                           const ContextBudget& budget) {
  StreamedHistory streamed(budget);
  for (auto& message : history)
    streamed.add(std::move(message));
  return streamed.finish(history);
}

bool StreamedHistory::over_limits() const {
  return m_total > m_budget.max_tokens || m_total > m_budget.summary_threshold;
}

void StreamedHistory::add(providers::ChatMessage message) {
  m_total += estimate_message_tokens(message);
  m_recent.push_back(std::move(message));
  if (m_recent.size() <= m_budget.keep_recent)
    return;
  // More than the newest: the oldest of them will be summarised if the history ends above its
  // limits, which is certain once it is above them (it only grows).
  providers::ChatMessage older = std::move(m_recent.front());
  m_recent.pop_front();
  append_summary_line(m_older_lines, older);
  ++m_older_count;
  if (over_limits())
    m_older.clear();
  else
    m_older.push_back(std::move(older));
}

std::optional<std::string> StreamedHistory::finish(std::vector<providers::ChatMessage>& out) {
  out.clear();
  if (!over_limits() || m_older_count == 0) {
    out.reserve(m_older.size() + m_recent.size());
    std::move(m_older.begin(), m_older.end(), std::back_inserter(out));
    std::move(m_recent.begin(), m_recent.end(), std::back_inserter(out));
    return std::nullopt;
  }
  if (m_budget.keep_recent > 0) {
    // A tool result is kept with the assistant message that asked for it, unless only tool
    // results follow.
    std::size_t split = 0;
    while (split < m_recent.size() && m_recent[split].role == "tool")
      ++split;
    if (split == m_recent.size())
      split = 0;
    for (; split > 0; --split) {
      append_summary_line(m_older_lines, m_recent.front());
      m_recent.pop_front();
    }
  }
  std::string summary = std::string(k_summary_heading) + m_older_lines;
  out.reserve(m_recent.size() + 1);
  out.push_back({"system", summary, std::nullopt, std::nullopt});
  std::move(m_recent.begin(), m_recent.end(), std::back_inserter(out));
  return summary;
}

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
  for (const auto estimate : file_estimates)
    b.file_context_tokens += estimate;
  b.history_tokens = history_tokens;
  b.memory_tokens = estimate_text_tokens(memory);
  b.total_tokens =
      b.system_tokens + b.input_tokens + b.file_context_tokens + b.history_tokens + b.memory_tokens;
  b.utilization_percent = models::utilization_percent(b.total_tokens, context_window);
  return b;
}

}  // namespace zept::runtime

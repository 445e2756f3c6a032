#pragma once

// Keeping a run's history within a budget without a tokenizer: tokens are estimated from
// characters and words, and an oversized history has its older messages replaced by one system
// message that summarises them line by line. Pure computation; nothing here fails.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "models/profiles.hpp"
#include "providers/chat.hpp"

namespace zept::runtime {

struct ContextBudget {
  std::uint64_t max_tokens = 8000;
  // How many of the newest messages are kept verbatim.
  std::uint64_t keep_recent = 6;
  // A second, lower limit: a history above it is compacted too.
  std::uint64_t summary_threshold = 6000;
};

// max(1, (characters + 2 * words) / 5) over Unicode scalar values, words being runs of
// characters outside White_Space; the empty text is 0.
std::uint64_t estimate_text_tokens(std::string_view text);
// The content plus 4; each tool call adds its id, name and compact arguments plus 6.
std::uint64_t estimate_message_tokens(const providers::ChatMessage& message);

// "[Summary of Earlier Turns in this Session]:" and one line per message; empty for no messages.
std::string render_history_summary(const std::vector<providers::ChatMessage>& messages);

// Replaces the older messages by a leading "system" summary when the history's estimate exceeds
// either limit and it holds more than `keep_recent` messages; returns the summary text then.
std::optional<std::string> compact_history(std::vector<providers::ChatMessage>& history,
                                           const ContextBudget& budget);

// compact_history over a history read one message at a time. Only the newest `keep_recent`
// messages are held whole, and the older ones as their summary lines (and whole only while the
// history is still within both limits), so that a session of hundreds of long answers is never
// held at once.
class StreamedHistory {
 public:
  explicit StreamedHistory(ContextBudget budget = {}) : m_budget(budget) {}
  void add(providers::ChatMessage message);
  // Replaces `out` with what compact_history leaves of every message added, in order; the summary
  // text when it made one.
  std::optional<std::string> finish(std::vector<providers::ChatMessage>& out);

 private:
  bool over_limits() const;

  ContextBudget m_budget;
  std::uint64_t m_total = 0;
  std::deque<providers::ChatMessage> m_recent;
  // The messages before the newest ones: whole while within the limits, and always as lines.
  std::vector<providers::ChatMessage> m_older;
  std::string m_older_lines;
  std::size_t m_older_count = 0;
};

// The context window of a model by its name, lower-cased: "1.5-pro" 2,000,000; "1.5-flash" or
// "2.0-flash" 1,000,000; "claude-3-5-sonnet" or "claude-3-5-haiku" 200,000; else 128,000.
std::uint64_t context_window_for_model(std::string_view model_name);

// The figures of the context breakdown from its pieces. Attached files and the history come as
// their estimates, made while each was read, so that neither is held whole.
models::ContextBreakdown context_breakdown(std::string model_id, std::uint64_t context_window,
                                           std::string_view instructions, std::string_view skills,
                                           std::string_view tools, std::string_view workspace,
                                           std::string_view input,
                                           const std::vector<std::uint64_t>& file_estimates,
                                           std::uint64_t history_tokens, std::string_view memory);

// Counts characters and words of text fed in pieces, so that a file can be estimated while it is
// read. A piece may end inside a character; its bytes are kept for the next piece.
class TokenEstimator {
 public:
  void feed(std::string_view bytes);
  std::uint64_t estimate() const;

 private:
  std::uint64_t m_chars = 0;
  std::uint64_t m_words = 0;
  bool m_in_word = false;
  std::string m_pending;
};

}  // namespace zept::runtime

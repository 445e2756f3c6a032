#pragma once

// Keeping a run's history within a budget without a tokenizer: tokens are estimated from
// characters and words, and an oversized history has its older messages replaced by one system
// message that summarises them line by line. Pure computation; nothing here fails.

#include <cstddef>
#include <cstdint>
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
// The two pieces of that summary, for a history whose messages are not all held: one message's
// line ("\n- Role: " and its first 140 characters), and the heading before the lines.
std::string history_summary_line(const providers::ChatMessage& message);
std::string history_summary(std::string_view lines);

// Replaces the older messages by a leading "system" summary when the history's estimate exceeds
// either limit and it holds more than `keep_recent` messages; returns the summary text then.
std::optional<std::string> compact_history(std::vector<providers::ChatMessage>& history,
                                           const ContextBudget& budget);
// The rule of compact_history in its two parts: whether a history of `count` messages and that
// estimate is compacted, and where (the first message kept whole), from the messages' roles.
bool needs_compaction(std::uint64_t total_tokens, std::size_t count, const ContextBudget& budget);
std::size_t compaction_split(const std::vector<std::string_view>& roles,
                             const ContextBudget& budget);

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

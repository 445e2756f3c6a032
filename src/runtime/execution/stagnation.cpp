/*
 * Compares an answer's tool calls with those already handled, using the name and dumped arguments
 * as the identity of a call.
 */
#include "runtime/execution/stagnation.hpp"

#include <algorithm>

#include "runtime/execution/turn_texts.hpp"

namespace zept::runtime::execution {

CallHistoryEntry call_history_entry(const models::ToolCall& call) {
  return {call.name, json::dump(call.arguments)};
}

std::optional<std::string> stagnation_reason(const std::vector<models::ToolCall>& calls,
                                             const std::vector<CallHistoryEntry>& history,
                                             std::uint32_t consecutive_failures) {
  if (consecutive_failures >= k_failures_counted_as_stagnation) {
    return std::string(k_stagnation_consecutive_failures);
  }
  for (const auto& call : calls) {
    // Only `history` is searched: two identical calls within one answer do not match each other,
    // but either matches an earlier recorded one.
    if (std::ranges::find(history, call_history_entry(call)) != history.end()) {
      return repeated_call_reason(call.name);
    }
  }
  return std::nullopt;
}

}  // namespace zept::runtime::execution

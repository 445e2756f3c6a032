/*
 * Matches the calls of each assistant message by id to the "tool" messages directly after it, and
 * tells how much of a conversation has its final pairing. That count can serve as `from`, so a
 * growing conversation need not be matched from its start again.
 */
#include "providers/tool_pairing.hpp"

#include <algorithm>

namespace zept::providers {

std::vector<MessagePairing> pair_tool_calls(const std::vector<ChatMessage>& messages,
                                            std::size_t from) {
  std::vector<MessagePairing> pairing(messages.size());
  for (std::size_t i = from; i < messages.size(); ++i) {
    const auto& message = messages[i];
    if (message.role != "assistant" || !message.tool_calls || message.tool_calls->empty())
      continue;
    const auto& calls = *message.tool_calls;
    std::vector<bool> taken(calls.size(), false);
    for (std::size_t j = i + 1; j < messages.size() && messages[j].role == "tool"; ++j) {
      if (!messages[j].tool_call_id)
        continue;
      for (std::size_t k = 0; k < calls.size(); ++k) {
        // `taken` lets a call be answered once: when two calls share an id, the first result goes
        // to the first call and the second to the other.
        if (!taken[k] && calls[k].id == *messages[j].tool_call_id) {
          taken[k] = true;
          pairing[i].answered.push_back({k, j});
          pairing[j].answers = i;
          break;
        }
      }
    }
    // Results may come in another order than the calls.
    std::sort(pairing[i].answered.begin(), pairing[i].answered.end(),
              [](const AnsweredCall& a, const AnsweredCall& b) { return a.call < b.call; });
  }
  return pairing;
}

std::size_t pairing_settled_before(const std::vector<ChatMessage>& messages, std::size_t count) {
  std::size_t settled = std::min(count, messages.size());
  // For user, assistant, tool, tool and a count of 4 this steps back to 1: only the user message
  // is settled.
  while (settled > 0 && messages[settled - 1].role == "tool")
    --settled;
  if (settled > 0 && messages[settled - 1].role == "assistant")
    --settled;
  return settled;
}

}  // namespace zept::providers

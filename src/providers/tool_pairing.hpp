#pragma once

// Which tool calls of a conversation were answered, and by which "tool" message. The services
// accept a call only together with its result, so the converters send the complete pairs in
// their structured form: an assistant message with tool calls, followed by the "tool" messages
// whose tool call ids answer those calls. A call that no message answers is left out; a "tool"
// message that answers no call of the assistant message before it is sent as user text.

#include <cstddef>
#include <optional>
#include <vector>

#include "providers/chat.hpp"

namespace zept::providers {

struct AnsweredCall {
  std::size_t call = 0;     // index in the assistant message's tool calls
  std::size_t message = 0;  // index of the "tool" message that answers it

  bool operator==(const AnsweredCall&) const = default;
};

struct MessagePairing {
  // On an assistant message: its answered calls, in the order of its calls.
  std::vector<AnsweredCall> answered;
  // On a "tool" message that answers a call: the index of that assistant message.
  std::optional<std::size_t> answers;

  bool operator==(const MessagePairing&) const = default;
};

// One entry per message, in order. Entries before `from` are left empty: a caller that knows
// them already passes what `pairing_settled_before` gives.
std::vector<MessagePairing> pair_tool_calls(const std::vector<ChatMessage>& messages,
                                            std::size_t from = 0);

// How many of the first `count` messages keep their pairing whatever comes after the first
// `count`: all but a last assistant message and the "tool" messages after it, which later
// results can still answer.
std::size_t pairing_settled_before(const std::vector<ChatMessage>& messages, std::size_t count);

}  // namespace zept::providers

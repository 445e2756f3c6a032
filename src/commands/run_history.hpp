#pragma once

#include <vector>

#include "models/runs.hpp"
#include "providers/chat.hpp"

namespace zept::commands::runs {

// The stored messages of a conversation as the model sees them, in order: the role's text, the
// content and the tool call id are moved over; stored messages never carry tool calls.
std::vector<providers::ChatMessage> history_to_chat_messages(
    std::vector<models::MessageRecord>&& messages);

}  // namespace zept::commands::runs

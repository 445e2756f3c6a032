#pragma once

// `zept chat <profileId> [json-request] [--stream]`: one chat with a model profile, without a
// window or a run. The profile is resolved as a run would resolve it; the answer goes to
// standard output as JSON (exit code 0), a failure's display text to standard error (exit 1).
// With `--stream` each streamed item is one JSON line, written the moment it arrives.

#include <optional>
#include <string>

#include "base/error.hpp"
#include "providers/chat.hpp"

namespace zept::app {

// The request of the command line: one JSON object with the optional keys "model", "messages",
// "tools", "systemPrompt", "temperature", "maxTokens" and "responseFormat". Without a text, one
// user message "hi". The failure is Validation with the reader's message.
Result<providers::ChatRequest> read_chat_request(const std::optional<std::string>& text,
                                                 const std::string& default_model);

int run_command_line_chat(const std::string& profile_id, const std::optional<std::string>& request,
                          bool stream);

}  // namespace zept::app

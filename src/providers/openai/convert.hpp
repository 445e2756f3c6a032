#pragma once

// The OpenAI chat-completions wire format: the tool and tool-call converters, the request body
// that both calling operations send, and the mapping of a whole answer.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "models/model_answer.hpp"
#include "providers/chat.hpp"
#include "providers/tool_names.hpp"
#include "providers/tool_pairing.hpp"

namespace zept::providers::openai {

// The map of the request's offered tool names to names the service accepts.
ToolNames tool_names_for(const ChatRequest& request);

// Reasoning models take the system prompt as "developer" and no temperature. Byte for byte and
// case-sensitive on the model id.
bool is_reasoning_model(std::string_view model);

// {"type": "function", "function": the definition with its "name" replaced by its wire name}.
std::vector<json::Value> to_openai_tools(const std::vector<json::Value>& tools,
                                         const ToolNames& names = {});
// {"id", "type": "function", "function": {"name", "arguments": compact JSON text}}.
std::vector<json::Value> to_openai_tool_calls(const std::vector<models::ToolCall>& calls,
                                              const ToolNames& names = {});

// What the body holds beyond the request itself.
struct BodyOptions {
  // "stream": true and the usage of the streamed answer.
  bool stream = false;
  // The request's temperature (left out after the service refused it once).
  bool temperature = true;
};

// The texts of the messages of a client's last request as the body carries them. A run sends
// its whole history with every call and the history only grows, so the next call writes only
// the messages that are new. A kept text stands in for a message only when that message is
// equal to the one it was written from, paired with the same results, under the same tool
// names; any other message is written anew and replaces what was kept from there on. A request
// of the same growing history as the last one (its `history_id`) is not compared where it cannot
// have changed: the messages it shares with the last one, but for the last call and its results.
// Calls of one client at the same time do not wait for each other: the one that finds the texts
// in use writes its body without them.
class MessageTexts {
 public:
  MessageTexts() = default;
  MessageTexts(const MessageTexts&) = delete;
  MessageTexts& operator=(const MessageTexts&) = delete;

 private:
  friend std::string request_body_text(const ChatRequest&, const ToolNames&, const BodyOptions&,
                                       MessageTexts*);
  // The text of the message at `index`, kept or written now; valid until the next change.
  std::string_view text_of(std::size_t index, const ChatMessage& message,
                           const MessagePairing& pairing, const ToolNames& names);
  std::string_view text_at(std::size_t index) const;
  // The texts of the first `count` messages, joined by commas.
  std::string_view first_texts(std::size_t count) const;
  // Forgets the texts from `index` on.
  void drop_from(std::size_t index);

  std::mutex m_mutex;
  ToolNames m_names;
  std::vector<ChatMessage> m_messages;
  std::vector<MessagePairing> m_pairings;
  // The texts one after the other, joined by commas, and where each ends: a long history's
  // texts are then copied into the next body in one piece, not gathered from all over memory.
  std::string m_joined;
  std::vector<std::size_t> m_ends;
  // The history the kept texts were last written for.
  std::uint64_t m_history_id = 0;
  // The length of the last body written with these texts: the next is about as long.
  std::size_t m_body_size = 0;
};

// The body as JSON text, written straight from the request with its members in name order. A
// run's history grows with every call and is written again for each one, so no document tree is
// built for it, and with `kept` the messages of the client's last call are not written again.
std::string request_body_text(const ChatRequest& request, const ToolNames& names,
                              const BodyOptions& options, MessageTexts* kept = nullptr);
// Whether the body carries a temperature (reasoning models take none).
bool sends_temperature(const ChatRequest& request);

// The body of a whole-answer call as a document.
json::Value build_request_body(const ChatRequest& request, const ToolNames& names);
json::Value build_request_body(const ChatRequest& request);

// A whole answer; the calls get their offered names back, and an id when they have none.
Result<models::ModelResponse> parse_response(const json::Value& answer,
                                             const ToolNames& names = {});

// Tool arguments as the service sends them, a JSON text: {} when it does not parse.
json::Value parse_arguments(std::string_view text);
// The low 32 bits of a non-negative JSON integer, else 0.
std::uint32_t token_count(const json::Value* value);
// "call_" followed by a new random UUID.
std::string generated_call_id();

}  // namespace zept::providers::openai

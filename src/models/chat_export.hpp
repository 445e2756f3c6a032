#pragma once

// Conversations exported from a ChatGPT account, as the import reads them. Every field is
// optional; members of other names are skipped at every level. The records exist only while an
// export is imported.

#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <tuple>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/time.hpp"
#include "models/runs.hpp"

namespace zept::models {

using json::field;

struct ChatGptAuthor {
  std::optional<std::string> role{};

  static constexpr std::string_view k_name = "ChatGptAuthor";
  static constexpr auto k_fields = std::make_tuple(field("role", &ChatGptAuthor::role));
};

struct ChatGptContent {
  // Only the strings among the parts carry text.
  std::optional<std::vector<json::Value>> parts{};

  static constexpr std::string_view k_name = "ChatGptContent";
  static constexpr auto k_fields = std::make_tuple(field("parts", &ChatGptContent::parts));
};

struct ChatGptMessageItem {
  std::optional<ChatGptAuthor> author{};
  std::optional<ChatGptContent> content{};

  static constexpr std::string_view k_name = "ChatGptMessageItem";
  static constexpr auto k_fields = std::make_tuple(field("author", &ChatGptMessageItem::author),
                                                   field("content", &ChatGptMessageItem::content));
};

// One node of a conversation's mapping. Besides its message, the object form names the node's
// parent and children; they give the conversation its order. They are read when they have the
// expected types and ignored otherwise, like any member the import does not need.
struct ChatGptMappingNode {
  std::optional<ChatGptMessageItem> message{};
  std::optional<std::string> parent{};
  std::vector<std::string> children{};
};

struct ChatGptConversationItem {
  std::optional<std::string> title{};
  // The nodes under their ids.
  std::optional<std::map<std::string, ChatGptMappingNode>> mapping{};

  static constexpr std::string_view k_name = "ChatGptConversationItem";
  static constexpr auto k_fields =
      std::make_tuple(field("title", &ChatGptConversationItem::title),
                      field("mapping", &ChatGptConversationItem::mapping));
};

// Reads a whole export: a JSON array of conversation items, nested at most 127 levels deep.
json::ReadResult<std::vector<ChatGptConversationItem>> deserialize_chatgpt_conversation_list(
    std::string_view text);

// One conversation of an export, ready to be stored.
struct ImportedConversation {
  ConversationRecord conversation;
  std::vector<MessageRecord> messages;
};

// Turns the items into conversations with new ids, each with the messages that pass the import's
// rules. Messages follow the mapping's parent chain from the root (a branch after the branch
// before it, children in the order the node lists them) and get increasing times from `now`, one
// millisecond apart, so that they read back in conversation order.
std::vector<ImportedConversation> plan_chatgpt_import(
    const std::vector<ChatGptConversationItem>& items, const std::optional<std::string>& agent_id,
    Timestamp now);

}  // namespace zept::models

namespace zept::json {
template <>
struct Codec<models::ChatGptMappingNode> {
  static ReadResult<models::ChatGptMappingNode> read(const Value& value);
};
}  // namespace zept::json

#include "models/chat_export.hpp"

#include <algorithm>
#include <chrono>
#include <limits>
#include <set>
#include <unordered_map>

#include "base/text.hpp"
#include "base/uuid.hpp"

namespace zept::json {

ReadResult<models::ChatGptMappingNode> Codec<models::ChatGptMappingNode>::read(const Value& value) {
  models::ChatGptMappingNode node;
  if (value.is_array()) {
    if (value.size() != 1) {
      return std::unexpected("invalid length " + std::to_string(value.size()) + ", expected " +
                             (value.empty() ? detail::expected_struct("ChatGptMappingNode", 1)
                                            : std::string("fewer elements in array")));
    }
    auto message = json::read<std::optional<models::ChatGptMessageItem>>(value[0]);
    if (!message)
      return std::unexpected(std::move(message).error());
    node.message = std::move(*message);
    return node;
  }
  if (!value.is_object()) {
    return std::unexpected(invalid_type(value, "struct ChatGptMappingNode"));
  }
  if (auto it = value.find("message"); it != value.end()) {
    auto message = json::read<std::optional<models::ChatGptMessageItem>>(*it);
    if (!message)
      return std::unexpected(std::move(message).error());
    node.message = std::move(*message);
  }
  if (auto it = value.find("parent"); it != value.end() && it->is_string()) {
    node.parent = it->get<std::string>();
  }
  if (auto it = value.find("children"); it != value.end() && it->is_array()) {
    for (const auto& child : *it) {
      if (child.is_string())
        node.children.push_back(child.get<std::string>());
    }
  }
  return node;
}

}  // namespace zept::json

namespace zept::models {

namespace {

using Mapping = std::map<std::string, ChatGptMappingNode>;

// The node ids in conversation order: a depth-first walk from each root (a node without a parent
// in the mapping), children in the order their parent lists them, then those it does not list.
// Nodes that no root reaches (a cycle of parent links) follow in id order. The walk keeps its
// own stack, so a long conversation cannot exhaust the thread's stack.
std::vector<const std::string*> conversation_order(const Mapping& mapping) {
  std::unordered_map<std::string_view, std::vector<const std::string*>> children_of;
  std::vector<const std::string*> roots;
  for (const auto& [id, node] : mapping) {
    if (node.parent && *node.parent != id && mapping.contains(*node.parent)) {
      children_of[*node.parent].push_back(&id);
    } else {
      roots.push_back(&id);
    }
  }
  for (auto& [parent, children] : children_of) {
    // Each child's place in its parent's list (the first, when it is listed twice), looked up
    // rather than searched for, so a message with many replies costs no more than their count.
    const auto& listed = mapping.find(std::string(parent))->second.children;
    std::unordered_map<std::string_view, std::size_t> place;
    place.reserve(listed.size());
    for (std::size_t i = 0; i < listed.size(); ++i)
      place.try_emplace(listed[i], i);
    auto rank = [&](const std::string* id) {
      auto found = place.find(*id);
      return found == place.end() ? std::numeric_limits<std::size_t>::max() : found->second;
    };
    std::stable_sort(children.begin(), children.end(),
                     [&](const std::string* a, const std::string* b) { return rank(a) < rank(b); });
  }

  std::vector<const std::string*> order;
  order.reserve(mapping.size());
  std::set<std::string_view> visited;
  auto walk_from = [&](const std::string* start) {
    std::vector<const std::string*> stack{start};
    while (!stack.empty()) {
      const std::string* id = stack.back();
      stack.pop_back();
      if (!visited.insert(*id).second)
        continue;
      order.push_back(id);
      if (auto it = children_of.find(*id); it != children_of.end()) {
        stack.insert(stack.end(), it->second.rbegin(), it->second.rend());
      }
    }
  };
  for (const auto* root : roots)
    walk_from(root);
  for (const auto& [id, node] : mapping) {
    if (!visited.contains(id))
      walk_from(&id);
  }
  return order;
}

// The role and text of a node's message, when the import keeps it.
std::optional<std::pair<MessageRole, std::string>> importable_message(
    const ChatGptMappingNode& node) {
  if (!node.message || !node.message->author || !node.message->author->role)
    return std::nullopt;
  // Only the exact lower-case texts count; a stored role never falls back to "user" here.
  auto role = json::enum_from_text<MessageRole>(*node.message->author->role);
  if (!role)
    return std::nullopt;
  std::vector<std::string> pieces;
  if (node.message->content && node.message->content->parts) {
    for (const auto& part : *node.message->content->parts) {
      if (part.is_string())
        pieces.push_back(part.get<std::string>());
    }
  }
  std::string content = text::join(pieces, "\n");
  if (text::is_blank(content))
    return std::nullopt;
  return std::pair{*role, std::move(content)};
}

}  // namespace

json::ReadResult<std::vector<ChatGptConversationItem>> deserialize_chatgpt_conversation_list(
    std::string_view text) {
  // The limit refuses the 128th level; the top-level array is the first.
  return json::read_text<std::vector<ChatGptConversationItem>>(text);
}

std::vector<ImportedConversation> plan_chatgpt_import(
    const std::vector<ChatGptConversationItem>& items, const std::optional<std::string>& agent_id,
    Timestamp now) {
  std::vector<ImportedConversation> planned;
  planned.reserve(items.size());
  for (const auto& item : items) {
    ImportedConversation imported;
    imported.conversation = ConversationRecord{
        .id = uuid::v4(),
        .agent_id = agent_id,
        .project_id = std::nullopt,
        .title = item.title.value_or("Imported ChatGPT Conversation"),
        .created_at = now,
        .updated_at = now,
    };
    if (item.mapping) {
      for (const std::string* id : conversation_order(*item.mapping)) {
        auto message = importable_message(item.mapping->at(*id));
        if (!message)
          continue;
        const auto offset = std::chrono::milliseconds(imported.messages.size());
        imported.messages.push_back(MessageRecord{
            .id = uuid::v4(),
            .conversation_id = imported.conversation.id,
            .role = message->first,
            .content = std::move(message->second),
            .tool_call_id = std::nullopt,
            .metadata = json::Value(),
            .created_at = now + offset,
        });
      }
    }
    planned.push_back(std::move(imported));
  }
  return planned;
}

}  // namespace zept::models

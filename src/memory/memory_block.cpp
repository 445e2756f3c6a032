/*
 * Turns search hits into one piece of prompt text: `format_memory_block` walks the hits in order,
 * has `memory_text` render each value by its JSON shape, then cuts and frames the result. Neither
 * function keeps state between calls.
 */
#include "memory/memory_block.hpp"

#include <string_view>

#include "base/text.hpp"

namespace zept::memory {

namespace {

constexpr std::string_view k_heading = "\n\n## Relevant Long-Term Memory & Knowledge Base\n";
constexpr std::string_view k_introduction =
    "The following contextual memories were automatically retrieved based on semantic "
    "similarity to the current conversation:\n\n";
constexpr std::string_view k_usage_rule =
    "Use these memories to maintain continuity across sessions and recall factual knowledge.\n"
    "[MANDATORY USAGE RULE: These memories are passive background reference only. NEVER copy, "
    "regurgitate, or echo raw memory blocks (like `- **[key]**` or `> Prior Prompt:`) into your "
    "response. When the user asks for new information, web research, live websites, or specific "
    "file operations, you MUST use your tools (`web_search`, `web_fetch`, `excel_read`, etc.) "
    "directly rather than relying on stale memory.]";

// Each memory's text is cut to this many characters in the block: every run stores its whole
// input, and a pasted document would otherwise come back whole in every later prompt.
constexpr std::size_t k_text_chars = 2000;

// A member that is no string, such as null or a number, gives empty text, so its label stands with
// nothing after it.
std::string string_or_empty(const json::Value& value) {
  return value.is_string() ? value.get<std::string>() : std::string();
}

}  // namespace

std::string memory_text(const json::Value& value) {
  if (value.is_string())
    return value.get<std::string>();
  if (value.is_object()) {
    const json::Value* prompt = json::find_member(value, "prompt");
    const json::Value* response = json::find_member(value, "response");
    // Both members must be present, whatever their types: {"prompt":"a"} alone goes on to the
    // content test and ends as indented JSON. An object that also has "content" shows only these
    // two.
    if (prompt != nullptr && response != nullptr) {
      return "> Prior Prompt: " + string_or_empty(*prompt) +
             "\n> Prior Answer: " + string_or_empty(*response);
    }
    if (const json::Value* content = json::find_member(value, "content")) {
      return content->is_string() ? content->get<std::string>() : json::dump(*content);
    }
    return json::dump_pretty(value);
  }
  return json::dump(value);
}

std::string format_memory_block(const std::vector<memory::ScoredMemory>& hits) {
  // Without this return, a search with no hits would still add the heading and usage rule.
  if (hits.empty())
    return {};
  std::string block(k_heading);
  block += k_introduction;
  for (const auto& hit : hits) {
    block += "- **[";
    block += hit.key;
    block += "]**\n";
    // The cut counts the labels too, so a 3,000-character prior prompt leaves no room for its
    // answer.
    block += text::preview(memory_text(hit.value), k_text_chars);
    block += "\n\n";
  }
  block += k_usage_rule;
  return block;
}

}  // namespace zept::memory

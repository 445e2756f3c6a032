// How memory values read as prompt text, and the memory block byte for byte.

#include "memory/memory_block.hpp"

#include <gtest/gtest.h>

namespace zept::memory {
namespace {

TEST(MemoryText, FirstRuleThatApplies) {
  // A string reads as itself. An object with both prompt and response comes next, ahead of
  // content, and a side that is not a string reads as empty: response 5 leaves "> Prior Answer: "
  // bare. Then comes content, written as compact JSON if it is not a string. Other objects, such
  // as one with a prompt but no response, are indented with sorted keys; other values are compact
  // JSON.
  const std::pair<const char*, const char*> cases[] = {
      {R"("plain text")", "plain text"},
      {R"({"prompt": "Q", "response": "A", "content": "ignored"})",
       "> Prior Prompt: Q\n> Prior Answer: A"},
      {R"({"prompt": "Q", "response": 5})", "> Prior Prompt: Q\n> Prior Answer: "},
      {R"({"prompt": null, "response": "A"})", "> Prior Prompt: \n> Prior Answer: A"},
      {R"({"content": "the fact", "tags": ["x"]})", "the fact"},
      {R"({"content": {"b": 1, "a": [true]}})", R"({"a":[true],"b":1})"},
      {R"({"prompt": "Q", "b": 2})", "{\n  \"b\": 2,\n  \"prompt\": \"Q\"\n}"},
      {R"({"z": {"y": 1}, "a": null})", "{\n  \"a\": null,\n  \"z\": {\n    \"y\": 1\n  }\n}"},
      {"null", "null"},
      {"true", "true"},
      {"2.5", "2.5"},
      {R"([1, "two"])", R"([1,"two"])"},
  };
  for (const auto& [value, text] : cases) {
    EXPECT_EQ(memory_text(*json::parse_text(value)), text) << value;
  }
}

TEST(MemoryBlock, NoHitsGiveNothingAndHitsTheExactBlock) {
  // No hits give no heading either, so the prompt stays unchanged.
  EXPECT_EQ(format_memory_block({}), "");
  // The second key holds asterisks and its prompt a line break; both must come through unescaped.
  // The scores do not appear in the block.
  const std::vector<memory::ScoredMemory> hits = {
      {"global:k1", "V one", 0.9F},
      {"project:p:x **md**", json::Value{{"prompt", "line\nbreak"}, {"response", "R"}}, 0.5F},
  };
  const std::string expected =
      "\n\n## Relevant Long-Term Memory & Knowledge Base\n"
      "The following contextual memories were automatically retrieved based on semantic "
      "similarity to the current conversation:\n\n"
      "- **[global:k1]**\nV one\n\n"
      "- **[project:p:x **md**]**\n> Prior Prompt: line\nbreak\n> Prior Answer: R\n\n"
      "Use these memories to maintain continuity across sessions and recall factual knowledge.\n"
      "[MANDATORY USAGE RULE: These memories are passive background reference only. NEVER copy, "
      "regurgitate, or echo raw memory blocks (like `- **[key]**` or `> Prior Prompt:`) into "
      "your response. When the user asks for new information, web research, live websites, or "
      "specific file operations, you MUST use your tools (`web_search`, `web_fetch`, "
      "`excel_read`, etc.) directly rather than relying on stale memory.]";
  const std::string block = format_memory_block(hits);
  EXPECT_EQ(block, expected);
  const std::string rule_start = "Use these memories";
  // Pins the length of the closing rules, from their first words to the end of the block, apart
  // from the literal above.
  EXPECT_EQ(block.size() - block.find(rule_start), 494u);
}

// A memory's text keeps its first 2,000 characters (counted as characters, not bytes) and says
// when it was cut; the key is never cut.
TEST(MemoryBlock, CutsEachTextAtTwoThousandCharacters) {
  // Two bytes in UTF-8, so 2,500 of them are 5,000 bytes and the cut must fall after byte 4,000.
  // Counting bytes would keep only 1,000 characters.
  const std::string accented = "\u00e9";
  // The limit is inclusive: 2,000 characters stay unmarked, while 2,001 lose one and gain the
  // mark.
  const struct {
    std::string text;
    std::string shown;
  } cases[] = {
      {std::string(2000, 'a'), std::string(2000, 'a')},
      {std::string(2001, 'a'), std::string(2000, 'a') + " [\u2026]"},
      {[&] {
         std::string s;
         for (int i = 0; i < 2500; ++i)
           s += accented;
         return s;
       }(),
       [&] {
         std::string s;
         for (int i = 0; i < 2000; ++i)
           s += accented;
         return s + " [\u2026]";
       }()},
  };
  for (const auto& c : cases) {
    const std::string block = format_memory_block({{"k", c.text, 0.9F}});
    // Ending the expected text with the start of the closing rules proves that nothing more of the
    // memory follows the cut.
    const std::string entry = "- **[k]**\n" + c.shown + "\n\nUse these memories";
    EXPECT_NE(block.find(entry), std::string::npos) << c.text.size();
  }
  // A pasted megabyte in an interaction reads as its first characters.
  const std::string key(300, 'k');
  const std::string block = format_memory_block(
      {{key, json::Value{{"prompt", std::string(1 << 20, 'x')}, {"response", "short"}}, 0.9F}});
  // The label counts towards the limit: it has 16 characters, so 1,984 of the x's remain. The
  // answer "short" lies beyond the cut and is lost.
  const std::string prefix = "> Prior Prompt: ";
  EXPECT_NE(block.find("- **[" + key + "]**\n" + prefix + std::string(2000 - prefix.size(), 'x') +
                       " [\u2026]\n\n"),
            std::string::npos);
  // The bound covers the whole block, including the uncut key of 300 characters.
  EXPECT_LT(block.size(), 3000u);
}

}  // namespace
}  // namespace zept::memory

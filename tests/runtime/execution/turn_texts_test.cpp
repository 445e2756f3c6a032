/*
 * Pins the fixed notices and the small builders whose output makes up a turn. The notices are held
 * to byte counts alone, so rewording one means updating its number, while the builders' results
 * are compared with literal text.
 */
#include "runtime/execution/turn_texts.hpp"

#include <gtest/gtest.h>

namespace zept::runtime::execution {
namespace {

TEST(TurnTexts, HaveTheirSizesAndForms) {
  const struct {
    std::string_view text;
    std::size_t bytes;
  } cases[] = {
      {k_notice_follow_through, 120},   {k_notice_language, 117},
      {k_notice_save_to_disk, 296},     {k_notice_no_memory_dumping, 288},
      {k_notice_web_research, 314},     {k_notice_data_grounding, 284},
      {k_final_synthesis_request, 187},
  };
  for (const auto& c : cases)
    EXPECT_EQ(c.text.size(), c.bytes) << c.text;
  // An empty reason leaves just the fixed wording, so any real reason adds its own length to these
  // 486 bytes.
  EXPECT_EQ(stagnation_notice("").size(), 486u);

  const auto notice = stagnation_notice(k_stagnation_consecutive_failures);
  EXPECT_TRUE(notice.starts_with(
      "[System Notice: Reasoning Stagnation Detected - Consecutive tool execution failures]\n"
      "You are repeating the same action or encountering repeated errors.\n"));
  EXPECT_TRUE(notice.ends_with(
      "\n3. If you are unable to proceed, clearly explain the blockage to the user rather than "
      "looping."));
  EXPECT_EQ(repeated_call_reason("web_search"), "Repeated identical call to 'web_search'");

  const auto block = grounded_files_block("S");
  EXPECT_EQ(block,
            "## \U0001F3AF Target Grounded Files (@Mentions & Local Schemas)\nThe following "
            "authentic file structures were pre-fetched locally from disk:\n\nS\n\n[GROUNDING "
            "INSTRUCTION]: Use the exact verified sheet names, columns, and sample structure "
            "above. If extracting full rows or executing queries, use `excel_read` or "
            "`filesystem_read` targeting these verified paths.\n\n");
  // The "User request:" label appears only when a block or a context precedes the request. The
  // block is joined with no separator, "B" giving "BUser request:", so it has to bring its own
  // trailing blank line, as grounded_files_block does.
  EXPECT_EQ(user_turn("", "", "hi"), "hi");
  EXPECT_EQ(user_turn("B", "", "hi"), "BUser request:\nhi");
  EXPECT_EQ(user_turn("B", "C", "hi"), "BContext:\nC\n\nUser request:\nhi");
  EXPECT_EQ(user_turn("", "C", "hi"), "Context:\nC\n\nUser request:\nhi");
}

}  // namespace
}  // namespace zept::runtime::execution

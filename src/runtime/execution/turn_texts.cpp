/*
 * Formats conversation texts from fixed wording and the caller's parts, inserted unchanged. Output
 * of repeated_call_reason fits into stagnation_notice, and that of grounded_files_block into
 * user_turn.
 */
#include "runtime/execution/turn_texts.hpp"

#include <fmt/format.h>

namespace zept::runtime::execution {

std::string repeated_call_reason(std::string_view tool) {
  return fmt::format("Repeated identical call to '{}'", tool);
}

std::string stagnation_notice(std::string_view reason) {
  return fmt::format(
      "[System Notice: Reasoning Stagnation Detected - {}]\n"
      "You are repeating the same action or encountering repeated errors.\n"
      "DO NOT repeat the exact same call or loop over the same thought.\n"
      "Re-evaluate your approach:\n"
      "1. If a file or tool failed, try an alternative method or verify existing inputs.\n"
      "2. If you have gathered enough partial data, formulate and output your final "
      "deliverable/answer now.\n"
      "3. If you are unable to proceed, clearly explain the blockage to the user rather than "
      "looping.",
      reason);
}

// Ends with a blank line because user_turn appends its next section directly. Empty summaries
// still produce the heading and instruction, so a caller without files must pass user_turn an
// empty block instead.
std::string grounded_files_block(std::string_view summaries) {
  return fmt::format(
      "## \U0001F3AF Target Grounded Files (@Mentions & Local Schemas)\n"
      "The following authentic file structures were pre-fetched locally from disk:\n\n"
      "{}\n\n"
      "[GROUNDING INSTRUCTION]: Use the exact verified sheet names, columns, and sample "
      "structure above. If extracting full rows or executing queries, use `excel_read` or "
      "`filesystem_read` targeting these verified paths.\n\n",
      summaries);
}

std::string user_turn(std::string_view grounded_block, std::string_view context,
                      std::string_view input) {
  // Tested first because this form also takes the block; an empty block simply adds nothing before
  // "Context:".
  if (!context.empty()) {
    return fmt::format("{}Context:\n{}\n\nUser request:\n{}", grounded_block, context, input);
  }
  if (!grounded_block.empty())
    return fmt::format("{}User request:\n{}", grounded_block, input);
  // With nothing attached, the input goes out without the "User request:" label.
  return std::string(input);
}

}  // namespace zept::runtime::execution

#pragma once

// `ask_user`: a question the agent puts to the user, with two to five structured options. A run
// does not execute it: the run loop reads the call into a prompt with `parse_question_request`,
// shows it to the user and waits for the answer. The tool's own `execute` serves every other way a
// call can reach it, and says that no answer was given.

#include <string>
#include <string_view>
#include <vector>

#include "events/payloads.hpp"
#include "tools/registry.hpp"

namespace zept::tools::question {

// The options of the call's arguments, never empty: the two default options when none reads.
std::vector<events::QuestionOption> parse_question_options(const json::Value& arguments);

// The prompt for the call, with a fresh request id.
events::QuestionPrompt parse_question_request(std::string_view run_id,
                                              const json::Value& arguments);

class AskUserTool : public Tool {
 public:
  std::string name() const override { return "ask_user"; }
  std::string description() const override;
  json::Value parameters() const override;
  // Never fails and never invents an answer: a call that reaches the tool itself was not put to
  // anybody, so the model learns that it stays unanswered.
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

}  // namespace zept::tools::question

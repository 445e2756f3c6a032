#pragma once

// The tool calls of one model answer, run one after another: the repetition check first, then
// per call the project's paths filled in, the permission policy, the agent mode, the user asked
// where the policy wants a confirmation or the agent a decision, the tool itself, and its result
// handed back to the model as a "tool" message.

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "events/payloads.hpp"
#include "models/enums.hpp"
#include "models/model_answer.hpp"
#include "models/runs.hpp"
#include "runtime/execution/messages.hpp"
#include "runtime/execution/run_context.hpp"
#include "runtime/execution/stagnation.hpp"

namespace zept::storage::db {
class Database;
}
namespace zept::policy {
class PolicyEngine;
}
namespace zept::tools {
class ToolRegistry;
}

namespace zept::runtime::execution {

// What the tool calls of a run leave behind for the rest of the run: the reply review and the
// completion read it.
struct ToolProgress {
  std::vector<CallHistoryEntry> call_history;
  std::vector<std::string> action_titles;
  // One record per answer whose calls ran (the assistant message's metadata keeps them).
  std::vector<json::Value> steps;
  std::uint32_t consecutive_failures = 0;
  std::uint32_t stagnation_count = 0;
  std::uint64_t deliverables_written = 0;
};

// How a run puts a confirmation or a question to its user: `ask_*` registers the reply channel
// where the answering command finds it, tells the front end, and returns the receiving end;
// `forget_*` drops a request the run stopped waiting for, so that a late answer finds nothing.
// Without `ask_permission` a call that needs a confirmation is refused; without `ask_question`
// the question tool answers for itself; either way `no_one_to_ask`, when set, is told the tool's
// name and whether it asked a question, so that a run with nobody behind it can say why it did not
// wait.
struct UserPrompts {
  PermissionCallback ask_permission;
  std::function<void(std::string_view request_id)> forget_permission;
  QuestionCallback ask_question;
  std::function<void(std::string_view request_id)> forget_question;
  std::function<void(std::string_view tool, bool question)> no_one_to_ask;
};

// What the stage uses of its run.
struct ToolStageRun {
  std::string_view run_id;
  // The run's own model, named in the step records.
  std::string_view model_id;
  std::optional<models::AgentMode> mode;
  // Set for a run of a project: relative paths are anchored here.
  std::optional<std::filesystem::path> project_root;
  const policy::PolicyEngine* policy = nullptr;
  const tools::ToolRegistry* tools = nullptr;
  std::shared_ptr<CancelToken> cancel;
  storage::db::Database* db = nullptr;
  // Records one run event.
  std::function<void(models::RunEventType, json::Value)> record;
  const UserPrompts* prompts = nullptr;
};

enum class StageEnd {
  // The calls ran (or were refused); the next iteration begins.
  NextIteration,
  // The third stagnation: the answer was dropped and the final answer check follows.
  StagnationLimit,
  // The run was cancelled while it waited for the user: the waiting request is forgotten, the
  // call and those after it did not run, and the run ends as cancelled.
  Cancelled,
};

// Runs the answer's calls. `answer` holds the content after text tool calls were taken out. The
// error is the storage failure of a status write around a confirmation, which ends the run.
Result<StageEnd> run_tool_calls(const ToolStageRun& run, ToolProgress& progress,
                                MessageHistory& history, models::RunRecord& run_record,
                                std::uint32_t iteration, const models::ModelResponse& answer);

// The text shown for a call, by its name with "." replaced by "_".
std::string action_title(std::string_view normalized_name, const json::Value& arguments);

// The tool result of an answered question; "user_decision" sums up what the user chose.
json::Value answered_question_result(const models::UserQuestionAnswer& answer);

}  // namespace zept::runtime::execution

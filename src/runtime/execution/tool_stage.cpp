/*
 * Takes one model answer's tool calls through checking, execution and reporting. run_tool_calls
 * lets the stagnation check drop the whole answer first, then settles for each call whether it may
 * run before anything is executed. Both waits for the user follow one pattern: mark the run row,
 * ask, block on the receiver with the run's cancel token, then tell a cancellation from a closed
 * channel. A call not cut short by a cancellation or a failed status write ends in one CallResult,
 * which feeds the step record, the ToolResult event and the history alike. ToolProgress carries
 * the counters and histories from one answer to the next, so the caller must pass the same object
 * throughout a run.
 */
#include "runtime/execution/tool_stage.hpp"

#include <fmt/format.h>

#include <algorithm>

#include "base/log.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "models/builtin_tools.hpp"
#include "policy/engine.hpp"
#include "runtime/execution/log_target.hpp"
#include "runtime/execution/turn_texts.hpp"
#include "runtime/mode_guard.hpp"
#include "storage/db/runs.hpp"
#include "tools/question.hpp"
#include "tools/registry.hpp"
#include "tools/tool_text.hpp"

namespace zept::runtime::execution {

namespace {

constexpr std::string_view k_permission_denied = "permission denied";
constexpr std::string_view k_question_closed = "Question prompt was cancelled or closed.";

using models::RunEventType;

// A failed call's text, within the bound of a tool's text: a server's error may be any size.
json::Value error_result(std::string_view text) {
  return {{"error", tools::bounded_tool_text(text)}};
}

// The argument as text: absent or of another type, empty.
std::string argument_text(const json::Value& arguments, std::string_view key) {
  const json::Value* value = json::find_string_member(arguments, key);
  return value != nullptr ? value->get<std::string>() : std::string();
}

// Expects the name with dots already replaced, as run_tool_calls prepares it; the comparison is
// exact.
bool is_question_tool(std::string_view name) {
  return name == "ask_user" || name == "ask_question";
}

// A call's outcome: the value the model sees and whether it counts as failed.
struct CallResult {
  json::Value value;
  // A value returned by a tool counts as success whatever it contains; refusals, unknown tools,
  // execution errors and closed questions set this.
  bool failed = false;
};

// Answered also covers a closed channel and a run with nobody to ask; only Cancelled stops the
// stage.
enum class Wait { Answered, Cancelled };

// Stores the run row with a new status, as a confirmation needs it on disk before and after.
Result<void> store_status(const ToolStageRun& run, models::RunRecord& run_record,
                          models::RunStatus status) {
  // Changes the caller's record in place, so later writes of that record carry the new status;
  // store_question_status works on a copy instead.
  run_record.status = status;
  run_record.updated_at = time::now();
  return storage::db::runs::upsert_run(*run.db, run_record);
}

// The user's decision on a call the policy wants confirmed; `allowed` is set from the answer.
Result<Wait> confirm_with_user(const ToolStageRun& run, models::RunRecord& run_record,
                               const models::ToolCall& call, const json::Value& arguments,
                               bool& allowed) {
  ZEPT_TRY(store_status(run, run_record, models::RunStatus::AwaitingPermission));
  // Refusal is the default, so a run without a way to ask falls through with the call denied.
  allowed = false;
  if (run.prompts != nullptr && run.prompts->ask_permission) {
    const std::string request_id = uuid::v4();
    auto receiver =
        run.prompts->ask_permission(request_id, std::string(run.run_id), call.name, arguments);
    auto answer = receiver.wait(run.cancel.get());
    // Cancellation matters only when no answer came: an answer already received is honoured even
    // if the run is cancelled at the same moment.
    if (!answer && run.cancel && run.cancel->is_cancelled()) {
      if (run.prompts->forget_permission)
        run.prompts->forget_permission(request_id);
      // The Running write below is skipped, so the record still says AwaitingPermission when the
      // caller ends the run.
      return Wait::Cancelled;
    }
    // A closed channel (the request replaced, the front end gone) refuses the call.
    allowed = answer.value_or(false);
  } else if (run.prompts != nullptr && run.prompts->no_one_to_ask) {
    run.prompts->no_one_to_ask(call.name, false);
  }
  // This runs before the tool does: if the write fails, the run ends and even an allowed call is
  // not executed.
  ZEPT_TRY(store_status(run, run_record, models::RunStatus::Running));
  return Wait::Answered;
}

// Writes the waiting status into a copy of the row only: the run itself stays "running", and a
// failed write does not matter to it.
void store_question_status(const ToolStageRun& run, const models::RunRecord& run_record,
                           models::RunStatus status) {
  models::RunRecord copy = run_record;
  copy.status = status;
  copy.updated_at = time::now();
  (void)storage::db::runs::update_run(*run.db, copy);
}

// Requires run.prompts and its ask_question to be set, which question_for_user in run_tool_calls
// ensures. On Cancelled, `result` is left untouched.
Wait ask_user_question(const ToolStageRun& run, const models::RunRecord& run_record,
                       const json::Value& arguments, CallResult& result) {
  const auto prompt = tools::question::parse_question_request(run.run_id, arguments);
  store_question_status(run, run_record, models::RunStatus::AwaitingInput);
  // The event and the request below are built from the same prompt, so both carry the request_id
  // that forget_question later needs.
  run.record(RunEventType::QuestionPrompt, json::to_value(prompt));
  auto receiver = run.prompts->ask_question(prompt);
  auto answer = receiver.wait(run.cancel.get());
  if (!answer && run.cancel && run.cancel->is_cancelled()) {
    if (run.prompts->forget_question)
      run.prompts->forget_question(prompt.request_id);
    return Wait::Cancelled;
  }
  store_question_status(run, run_record, models::RunStatus::Running);
  // No answer without a cancellation means the channel closed. The model gets an error result and
  // the run goes on.
  if (!answer) {
    result = {error_result(k_question_closed), true};
    return Wait::Answered;
  }
  run.record(RunEventType::QuestionAnswered, models::user_question_answer_to_value(*answer));
  result = {answered_question_result(*answer), false};
  return Wait::Answered;
}

// The stagnation check; true when the run has stagnated too often and the answer is dropped.
bool stagnation_limit_reached(const ToolStageRun& run, ToolProgress& progress,
                              MessageHistory& history, std::uint32_t iteration,
                              const models::ModelResponse& answer) {
  // The history holds only calls of earlier answers here, because run_tool_calls appends this
  // answer's calls after the check.
  const auto reason =
      stagnation_reason(answer.tool_calls, progress.call_history, progress.consecutive_failures);
  if (!reason)
    return false;
  // Counts over the whole run: a clean turn resets consecutive_failures but not this.
  ++progress.stagnation_count;
  log::warn(k_runner_log,
            "Reasoning stagnation / loop detected. Injecting self-correction guidance run_id={} "
            "iteration={} intervention={} reason={}",
            run.run_id, iteration, progress.stagnation_count, *reason);
  run.record(RunEventType::StagnationDetected, {{"iteration", iteration},
                                                {"interventions", progress.stagnation_count},
                                                {"maxInterventions", k_max_stagnations},
                                                {"reason", *reason}});
  // Pushed before the assistant message of the same answer, and kept in the history even when that
  // answer is dropped.
  push_message(history, "system", stagnation_notice(*reason));
  // With a limit of 3, the first two detections return false and the calls still run; the third
  // returns true.
  if (progress.stagnation_count < k_max_stagnations)
    return false;
  log::warn(k_runner_log,
            "Max stagnation limit reached; breaking loop to force final emergency synthesis "
            "run_id={}",
            run.run_id);
  return true;
}

}  // namespace

// The title is also the key by which run_tool_calls lists an action once, so calls differing only
// in arguments the title omits share one entry.
std::string action_title(std::string_view name, const json::Value& arguments) {
  using models::builtin_tools::StepTitle;
  auto arg = [&](std::string_view key) { return argument_text(arguments, key); };
  const auto* tool = models::builtin_tools::find(name);
  switch (tool ? tool->step_title : StepTitle::Generic) {
    // The fallback text depends on the key being absent; a "question" that is not a string gives
    // an empty title part.
    case StepTitle::Question: {
      const std::string question = json::find_member(arguments, "question") != nullptr
                                       ? arg("question")
                                       : std::string("Clarification requested");
      return fmt::format("Ask user: `{}`", question);
    }
    case StepTitle::Shell:
      return fmt::format("Execute shell command `{}`", arg("command"));
    case StepTitle::WebFetch:
      return fmt::format("Fetch web page `{}`", arg("url"));
    case StepTitle::WebSearch:
      return fmt::format("Search internet for '{}'", arg("query"));
    case StepTitle::Calculate:
      return fmt::format("Calculate arithmetic: {}", arg("expression"));
    case StepTitle::FindFiles:
      return fmt::format("Find files matching `{}`", arg("pattern"));
    case StepTitle::WriteFile:
      return fmt::format("Write deliverable to `{}`", arg("path"));
    case StepTitle::CompilePdf:
      return fmt::format("Compile PDF deliverable at `{}`", arg("path"));
    case StepTitle::ExtractPdf:
      return fmt::format("Extract PDF content from `{}`", arg("path"));
    case StepTitle::ReadFile:
      return fmt::format("Read file `{}`", arg("path"));
    case StepTitle::ReadSpreadsheet: {
      std::string title = fmt::format("Read Excel spreadsheet `{}`", arg("path"));
      // Path "a.xlsx" with sheet "Q1" gives "Read Excel spreadsheet `a.xlsx` (sheet: Q1)"; a sheet
      // that is not a string adds nothing.
      if (json::find_string_member(arguments, "sheet") != nullptr) {
        title += fmt::format(" (sheet: {})", arg("sheet"));
      }
      return title;
    }
    case StepTitle::Generic:
    case StepTitle::Unset:
      break;
  }
  // Reached by names the built-in table does not know as well as by tools without a title form of
  // their own.
  return fmt::format("Execute tool `{}`", name);
}

json::Value answered_question_result(const models::UserQuestionAnswer& answer) {
  const std::string labels = text::join(answer.selected_labels, ", ");
  std::string decision;
  // Labels A and B alone give "Selected: A, B"; with the text "soon" they give "Selected: A, B.
  // Custom user notes: soon"; the text alone stands as "soon".
  if (!answer.custom_text) {
    decision = fmt::format("Selected: {}", labels);
  } else if (!answer.selected_labels.empty()) {
    decision = fmt::format("Selected: {}. Custom user notes: {}", labels, *answer.custom_text);
  } else {
    decision = *answer.custom_text;
  }
  // "custom_text" is present in each result, as null when the user wrote nothing, so the object
  // keeps one shape.
  return {{"status", "answered"},
          {"selected_option_ids", answer.selected_option_ids},
          {"selected_labels", answer.selected_labels},
          {"custom_text", answer.custom_text ? json::Value(*answer.custom_text) : json::Value()},
          {"user_decision", decision}};
}

Result<StageEnd> run_tool_calls(const ToolStageRun& run, ToolProgress& progress,
                                MessageHistory& history, models::RunRecord& run_record,
                                std::uint32_t iteration, const models::ModelResponse& answer) {
  // Must precede the push below: a dropped answer would otherwise leave tool calls in the history
  // that no result answers.
  if (stagnation_limit_reached(run, progress, history, iteration, answer)) {
    return StageEnd::StagnationLimit;
  }

  push_assistant_message(history, answer.content, answer.tool_calls);
  bool turn_failed = false;
  json::Value turn_records = json::Value::array();

  for (const auto& call : answer.tool_calls) {
    // Recorded before any verdict, so refused calls count as repetitions too, and with the
    // arguments as the model wrote them.
    progress.call_history.push_back(call_history_entry(call));
    // The mode check, titles and name comparisons use this form; the policy, registry, events and
    // history keep call.name.
    const std::string name = text::replace_all(call.name, ".", "_");

    // A copy, since anchoring rewrites paths: the checks, the tool and the records see the
    // anchored arguments, while the assistant message keeps the original ones.
    json::Value arguments = call.arguments;
    if (run.project_root)
      policy::anchor_path_arguments(call.name, arguments, *run.project_root);

    // A tool the run does not hold is answered at once: there is nothing to judge, and the user
    // is never asked to allow a tool that does not exist.
    const bool question_for_user =
        is_question_tool(name) && run.prompts != nullptr && run.prompts->ask_question;
    // A question the user can answer needs no registry entry, because ask_user_question handles it
    // without the registry.
    const bool held = question_for_user || run.tools->get(call.name) != nullptr;
    std::optional<std::string> mode_refusal;
    bool allowed = false;
    if (held) {
      const auto decision = run.policy->evaluate(call.name, arguments);
      run.record(RunEventType::PermissionCheck,
                 permission_check_payload(call.name, policy::to_text(decision)));

      // The mode is asked before the user: a call the mode refuses whatever the answer is never
      // put to the user for confirmation.
      mode_refusal = check_tool_mode(run.mode, name, arguments, run.project_root);
      // A Confirm decision starts as false here and becomes true only through confirm_with_user.
      allowed = decision == policy::PermissionDecision::Allow;
      if (!mode_refusal && decision == policy::PermissionDecision::Confirm) {
        // Cancelling here or in a question skips the step record and failure count below, though
        // results of earlier calls are already in the history.
        const auto wait = ZEPT_TRY(confirm_with_user(run, run_record, call, arguments, allowed));
        if (wait == Wait::Cancelled)
          return StageEnd::Cancelled;
      }
    }

    auto title = action_title(name, arguments);
    if (std::ranges::find(progress.action_titles, title) == progress.action_titles.end()) {
      progress.action_titles.push_back(std::move(title));
    }
    run.record(RunEventType::ToolCall,
               {{"arguments", arguments}, {"id", call.id}, {"name", call.name}});

    CallResult result;
    // The order picks the message: an unknown tool also has `allowed` false, and a mode refusal
    // gives its own reason instead of the plain denial.
    if (!held) {
      result = {error_result(AppError::not_found("tool " + call.name).display()), true};
    } else if (mode_refusal) {
      result = {error_result(*mode_refusal), true};
    } else if (!allowed) {
      result = {error_result(k_permission_denied), true};
    } else if (question_for_user) {
      if (ask_user_question(run, run_record, arguments, result) == Wait::Cancelled) {
        return StageEnd::Cancelled;
      }
    } else {
      // A question tool gets here only when ask_question is unavailable; the registered tool then
      // supplies the result.
      if (is_question_tool(name) && run.prompts != nullptr && run.prompts->no_one_to_ask) {
        run.prompts->no_one_to_ask(call.name, true);
      }
      auto value = run.tools->execute(call.name, arguments, tools::ToolContext{run.cancel});
      // A tool's error becomes a result for the model to react to; it does not end the stage.
      result = value ? CallResult{std::move(*value), false}
                     : CallResult{error_result(value.error().display()), true};
    }

    // The record and the event copy result.value, so both must come before push_tool_result moves
    // it away.
    turn_records.push_back({{"arguments", arguments},
                            {"id", call.id},
                            {"isError", result.failed},
                            {"name", call.name},
                            {"result", result.value},
                            {"status", result.failed ? "failed" : "completed"}});
    run.record(RunEventType::ToolResult, {{"content", result.value},
                                          {"isError", result.failed},
                                          {"name", call.name},
                                          {"toolCallId", call.id}});
    if (!result.failed && (name == "filesystem_write" || name == "pdf_generate")) {
      ++progress.deliverables_written;
    }
    push_tool_result(history, {call.id, call.name, std::move(result.value), result.failed});
    turn_failed = turn_failed || result.failed;
  }

  // `iteration` counts from zero, so iteration 0 is recorded as 1.
  progress.steps.push_back({{"iteration", iteration + 1},
                            {"model", std::string(run.model_id)},
                            {"status", turn_failed ? "failed" : "completed"},
                            {"thought", answer.content},
                            {"toolCalls", std::move(turn_records)}});
  // Counts turns, not calls: two failures among five calls add one, and a turn without failures
  // resets it. The next stagnation check reads it.
  progress.consecutive_failures = turn_failed ? progress.consecutive_failures + 1 : 0;
  return StageEnd::NextIteration;
}

}  // namespace zept::runtime::execution

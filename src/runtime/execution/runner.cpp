/*
 * Takes one run from its context to its end. `prepare` fills the single RunState in a fixed order
 * and writes the running row, then `iterate` alternates model turns with the tool-call stage or
 * the reply review until a stage asks for the final answer check or the iteration limit is
 * reached. A turn or stage that fails or is cancelled ends in `end_run`, which rewrites the row
 * `prepare` built and so must not run before it. Events go through `RunState::record`, which hands
 * one counter to all of them.
 */
#include "runtime/execution/runner.hpp"

#include <fmt/format.h>

#include <chrono>
#include <thread>

#include "base/log.hpp"
#include "base/sync.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "runtime/context_budget.hpp"
#include "runtime/execution/attachments.hpp"
#include "runtime/execution/interventions.hpp"
#include "runtime/execution/recorder.hpp"
#include "runtime/execution/run_state.hpp"
#include "runtime/execution/stored_history.hpp"
#include "runtime/execution/tool_offer.hpp"
#include "runtime/execution/turn_texts.hpp"
#include "runtime/prompt_sections.hpp"
#include "runtime/workspace_manifest.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/runs.hpp"

namespace zept::runtime::execution {

namespace {

namespace db = storage::db;
using models::RunEventType;

// Used when the request sets no limit. `prepare` overwrites RunState::max_iterations in either
// case, so changing the member's own initial value would not change a run.
constexpr std::uint32_t k_default_max_iterations = 30;
constexpr std::size_t k_memory_hits = 5;
constexpr float k_memory_min_score = 0.35f;

// Storage that refused a run's end (a full disk) would leave its row "running" until the next
// start, which then blames a restart. The end is written again each second, for as long as the
// database is open, until storage takes it. Only the row's end changes, and only while the row
// is there: a run deleted in the meantime stays deleted.
void store_end_when_storage_returns(const std::shared_ptr<db::Database>& database,
                                    models::RunRecord row) {
  // The task holds the database weakly, so waiting for storage does not keep it open. The row is
  // moved in as a copy of its own because the run's state is gone long before the task may
  // succeed.
  spawn_task([held = std::weak_ptr<db::Database>(database), row = std::move(row)] {
    for (;;) {
      std::this_thread::sleep_for(std::chrono::seconds(1));
      // This strong reference lasts for one attempt and is dropped before the next sleep.
      const auto open = held.lock();
      if (!open)
        return;
      if (db::runs::update_run(*open, row)) {
        log::info(k_runner_log, "The end of run {} is stored: {}", row.id,
                  json::to_text(row.status));
        return;
      }
    }
  });
}

bool is_blank_text(std::string_view text) {
  return text::trim_unicode(text).empty();
}

// Steps 2 to 5 of the preparation: the system prompt of every model call.
Result<std::string> assemble_system_prompt(RunState& state) {
  const auto& request = state.context.request;
  auto skills = ZEPT_TRY(load_agent_skills(state.db(), state.context.agent));
  // The order of the pieces is the order the model reads: skills, the override joined to them, the
  // mode block, then the project's parts. `retrieve_memories` later appends to the same text.
  std::string prompt = build_skills_prompt(state.context.agent, skills);
  // An override of nothing but whitespace counts as none and leaves the skills prompt as it is.
  if (request.system_prompt_override && !is_blank_text(*request.system_prompt_override)) {
    prompt = project_context_directive(prompt, *request.system_prompt_override);
  }
  prompt += mode_block(request.agent_mode);
  if (const auto& project = state.context.project) {
    prompt += sandbox_directive(*project);
    prompt += build_workspace_manifest(project->directory_path);
    if (project->template_id) {
      if (auto block = template_prompt(*project->template_id))
        prompt += *block;
    }
  }
  return prompt;
}

// Step 7: the run's conversation, created when it does not exist yet. Only a failed read ends
// the run; a failed write leaves the run with the id all the same.
Result<std::string> open_conversation(RunState& state) {
  const auto& request = state.context.request;
  std::string id;
  if (request.conversation_id && !is_blank_text(*request.conversation_id)) {
    auto existing =
        ZEPT_TRY(db::conversations::get_conversation(state.db(), *request.conversation_id));
    // An existing conversation is returned before the upsert below, so its title and times are not
    // replaced by those of this run.
    if (existing)
      return existing->id;
    // An id that is not stored yet is kept for the new row, so the caller can go on using the id
    // it sent.
    id = *request.conversation_id;
  } else {
    id = uuid::v4();
  }
  const auto now = time::now();
  // A conversation row that cannot be written leaves the run without a stored conversation; the
  // run itself goes on.
  (void)db::conversations::upsert_conversation(state.db(),
                                               models::ConversationRecord{
                                                   .id = id,
                                                   .agent_id = state.context.agent.id,
                                                   .project_id = std::nullopt,
                                                   .title = conversation_title(request.input),
                                                   .created_at = now,
                                                   .updated_at = now,
                                               });
  return id;
}

std::optional<std::string> read_conversation_project(RunState& state) {
  // A failed read counts as no project and does not end the run.
  auto conversation = db::conversations::get_conversation(state.db(), state.conversation_id);
  if (!conversation)
    return std::nullopt;
  return conversation_project(*conversation);
}

// Step 13: memories of the run's scope, appended to the system prompt.
void retrieve_memories(RunState& state) {
  auto& memory = state.context.memory;
  if (!memory)
    return;
  auto hits = memory->search_scoped(state.context.request.input, state.conversation_project_id,
                                    k_memory_hits, k_memory_min_score);
  // A failed search is treated like one without hits: the prompt stays unchanged and no event is
  // recorded.
  if (!hits || hits->empty())
    return;
  state.system_prompt += memory->format_memory_block(*hits);
  state.record(RunEventType::ContextBuild,
               json::Value{{"source", "semantic_memory"},
                           {"count", hits->size()},
                           {"projectId", state.conversation_project_id
                                             ? json::Value(*state.conversation_project_id)
                                             : json::Value(nullptr)},
                           {"memories", memory_hits_json(*hits)}});
}

// Steps 15 and 16: the stored history, oldest first, compacted. A history that cannot be read is
// none.
void load_history(RunState& state) {
  auto stored = load_stored_history(state.db(), state.conversation_id);
  StoredHistory history = stored ? std::move(*stored) : StoredHistory{};
  // The assignment replaces whatever the history held, so this must run before the user's message
  // is pushed. The lambda's return value comes back through `rewrite`, which brings the summary
  // out of the same step.
  auto summary = state.history.rewrite([&](auto& messages) {
    messages = std::move(history.messages);
    return std::move(history.summary);
  });
  if (!summary)
    return;
  log::info(k_runner_log,
            "Auto-summarized earlier conversation turns for token efficiency summary_len={}",
            summary->size());
  state.record(RunEventType::ContextBuild,
               json::Value{{"summary", "Auto-summarized earlier session history"},
                           {"summaryText", *summary}});
}

std::vector<json::Value> offered_tools(const RunState& state) {
  // Left empty without a project, which is different from a project whose three flags are all
  // false.
  std::optional<ProjectToolFlags> flags;
  if (const auto& project = state.context.project) {
    flags = ProjectToolFlags{.allow_internet = project->allow_internet,
                             .allow_shell = project->allow_shell,
                             .allow_mcp = project->allow_mcp};
  }
  return tool_definitions_for_model(state.context.tools.list(), flags, state.context.agent.tools);
}

// Everything before the first iteration. An error before the run row exists ends the loop with
// nothing stored; the loop returns it unchanged.
Result<void> prepare(RunState& state) {
  auto& context = state.context;
  const auto& request = context.request;
  state.started_at = time::now();
  // A requested 0 is kept, not replaced by the default: `iterate` then makes no regular model turn
  // and goes straight to the final text check.
  state.max_iterations = request.max_iterations.value_or(k_default_max_iterations);

  state.system_prompt = ZEPT_TRY(assemble_system_prompt(state));

  // The request wins over the profile field by field, so a run may take its temperature from one
  // and its token limit from the other. Both may stay unset.
  state.temperature = request.temperature ? request.temperature : context.profile.temperature;
  state.max_tokens = request.max_tokens ? request.max_tokens : context.profile.max_tokens;

  state.conversation_id = ZEPT_TRY(open_conversation(state));

  const auto now = time::now();
  state.run_record = models::RunRecord{
      .id = context.run_id,
      .agent_id = state.context.agent.id,
      .conversation_id = state.conversation_id,
      .project_id =
          context.project ? std::optional<std::string>(context.project->id) : std::nullopt,
      .status = models::RunStatus::Running,
      .input = request.input,
      .output = std::nullopt,
      .error = std::nullopt,
      .model_profile_id = context.profile.id,
      .created_at = now,
      .updated_at = now,
  };
  // The last step here that can return an error. The steps below absorb their failures, so an
  // error from `prepare` does not leave a row behind as running; a new fallible step after this
  // one would have to end the run through `end_run`.
  ZEPT_TRY(db::runs::upsert_run(state.db(), state.run_record));

  state.record(RunEventType::UserInput, json::Value{{"input", request.input}});
  // Must come before the memory search, which is scoped by this id.
  state.conversation_project_id = read_conversation_project(state);
  retrieve_memories(state);
  const auto preview = build_attached_context(state);
  load_history(state);
  const auto grounded = prefetch_mentioned_files(state);
  // Pushed after the stored history is loaded, so that the new request is the newest message.
  // Missing file contents become an empty string in the turn.
  push_user_message(state.history,
                    user_turn(grounded.value_or(""), context_text(preview), request.input));
  state.tool_definitions = offered_tools(state);
  return {};
}

Result<models::RunRecord> iterate(RunState& state) {
  for (;;) {
    // With a limit of 2, iterations 0 and 1 run and the third pass stops here with
    // `iterations_done` at 2. Reaching the limit is not an error: the run still gets its final
    // text check and completes.
    if (state.iterations_done >= state.max_iterations)
      break;
    // The index is zero-based while `iterations_done` counts turns begun, so during the first turn
    // they are 0 and 1.
    state.iteration = state.iterations_done;
    ++state.iterations_done;
    // Checked before the request event, so a cancel that arrived during the previous stage starts
    // no further model turn.
    if (state.context.cancel_flag && state.context.cancel_flag->is_cancelled()) {
      return std::unexpected(end_run(state, RunEnd::cancelled()));
    }
    state.record(
        RunEventType::ModelRequest,
        json::Value{{"iteration", state.iteration}, {"model", state.context.profile.model_id}});
    auto answer = run_model_turn(state);
    if (!answer)
      return std::unexpected(end_run(state, answer.error()));
    // The choice is made before either branch moves the answer away.
    auto next = answer->tool_calls.empty() ? review_reply(state, std::move(*answer))
                                           : run_tool_call_stage(state, std::move(*answer));
    if (!next)
      return std::unexpected(end_run(state, next.error()));
    if (*next == StageNext::FinalAnswerCheck)
      break;
  }
  // Reached from the limit as well as from a stage's request, so the text may still be empty, for
  // example when every turn made tool calls.
  if (!is_usable_final_text(state.final_text)) {
    auto synthesis = run_final_synthesis(state);
    if (!synthesis)
      return std::unexpected(end_run(state, synthesis.error()));
  }
  return complete_run(state);
}

}  // namespace

models::RunEvent RunState::record(models::RunEventType type, json::Value payload) {
  return record_run_event(sequence, *context.db, context.app.get(), context.run_id, type,
                          std::move(payload));
}

// Fills in the end on the run's own row and stores it before the event is recorded. A refused
// write changes neither the event nor the returned error, so the caller learns why the run ended,
// not that storing it failed.
AppError end_run(RunState& state, const RunEnd& end) {
  auto& row = state.run_record;
  row.status =
      end.how == RunEnd::How::Failed ? models::RunStatus::Failed : models::RunStatus::Cancelled;
  // A cancelled row keeps its error field empty; the status alone tells the cancel.
  if (end.how == RunEnd::How::Failed)
    row.error = end.error.display();
  row.updated_at = time::now();
  if (auto stored = db::runs::upsert_run(state.db(), row); !stored) {
    log::warn(k_runner_log, "The end of run {} could not be stored: {}", row.id,
              stored.error().display());
    store_end_when_storage_returns(state.context.db, row);
  }
  if (end.how != RunEnd::How::CancelledQuietly) {
    state.record(RunEventType::Error, json::Value{{"message", end.error.display()}});
  }
  return end.error;
}

std::string conversation_title(std::string_view input) {
  constexpr std::size_t k_whole = 50;
  constexpr std::size_t k_cut = 47;
  // Both limits count characters, not bytes. An input of 50 is kept whole; one of 51 becomes 47
  // plus three dots, again 50.
  if (character_count(input) <= k_whole)
    return std::string(input);
  return std::string(text::first_chars(input, k_cut)) + "...";
}

Result<models::RunRecord> run_agent_loop(RunContext context) {
  // A caller without a cancel flag gets a fresh token, so the later stages have one to pass on.
  if (!context.cancel_flag)
    context.cancel_flag = std::make_shared<CancelToken>();
  RunState state(std::move(context));
  // An error here returns without `end_run`, since there is no row yet to close.
  ZEPT_TRY(prepare(state));
  return iterate(state);
}

}  // namespace zept::runtime::execution

// The normal end of a run: the plan file of a PLAN run, the marking of the executed plan of an
// EXEC run, the shape of the final text, the completed row, "final_response", the messages, the
// interaction memory and the project's file list.

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "events/emit.hpp"
#include "projects/paths.hpp"
#include "runtime/execution/completion_text.hpp"
#include "runtime/execution/planning.hpp"
#include "runtime/execution/project_sync.hpp"
#include "runtime/execution/run_state.hpp"
#include "runtime/execution/streaming.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/runs.hpp"

namespace zept::runtime::execution {

namespace {

namespace fs = std::filesystem;
namespace db = storage::db;
using models::AgentMode;

// Exists only when the plan's Markdown file was written. The same values go into the final
// response event and the assistant message's metadata, so both describe one file.
struct PlanFile {
  std::string path;  // relative to the project root
  std::string goal;
  std::size_t steps = 0;
};

// Must stay in step with the text "workings/plans/", which export_plan puts in front of the file
// name and executed_plan_file searches for in the input.
fs::path plans_folder(const models::ProjectRecord& project) {
  return fs::path(project.directory_path) / "workings" / "plans";
}

// Needs both the current plan and the project to be set, as it dereferences them untested;
// complete_run checks this. On success the run's final text is replaced too. When the plan has no
// actionable steps or the write fails, nothing is returned and the final text stays as it was.
std::optional<PlanFile> export_plan(RunState& state) {
  const auto& plan = *state.current_plan;
  if (!has_actionable_steps(plan)) {
    log::info(k_runner_log,
              "Skipping plan export: incomplete plan or transient ReAct thought block");
    return std::nullopt;
  }
  const auto folder = plans_folder(*state.context.project);
  // A folder that cannot be created needs no handling here: the write below then fails and ends
  // the export.
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  fs::path path;
  std::string name;
  // An open file found for the goal's slug is written over, so planning the same goal again
  // updates that file. Otherwise a new name is made from the goal and its hash.
  if (auto open = find_open_plan_file(folder, slugify(plan.goal, 30))) {
    path = *open;
    name = file_name_text(path).value_or("plan.md");
  } else {
    name = plan_file_name(plan.goal, plan_text_hash(plan.goal));
    path = folder / name;
  }
  // The rendering gets the final text with its plan markup still in it, so this has to run before
  // the text is stripped below.
  if (!files::write_atomically(path, render_plan_markdown(plan, state.final_text)))
    return std::nullopt;
  // Built as text with forward slashes, the form in which executed_plan_file looks for it when a
  // later input names the plan.
  PlanFile written{.path = "workings/plans/" + name, .goal = plan.goal, .steps = plan.steps.size()};
  log::info(k_runner_log, "Successfully synchronized actionable plan markdown file path={}",
            written.path);
  // An answer that has nothing left once its plan markup is gone would reach the user empty; a
  // sentence giving the goal, step count and path takes its place.
  auto stripped = strip_plan_markup(state.final_text);
  state.final_text =
      !stripped.empty()
          ? std::move(stripped)
          : fmt::format(
                "I have formulated the implementation plan for **{}** ({} steps).\n\nThe "
                "blueprint has been saved to `{}`. Click **Review Plan** below to inspect "
                "all steps and commence execution.",
                written.goal, written.steps, written.path);
  return written;
}

// The plan file an EXEC run carried out: the one its input names under "workings/plans/", when
// that is a Markdown file inside the project's plans folder, else the newest open one.
std::optional<fs::path> executed_plan_file(const RunState& state, const fs::path& folder) {
  const auto& input = state.context.request.input;
  // The first occurrence counts, so of two plan paths in one input the earlier one is taken.
  const auto start = input.find("workings/plans/");
  const auto root = fs::path(state.context.project->directory_path);
  if (start == std::string::npos) {
    // In its checked form, as the one the input names.
    auto open = find_open_plan_file(folder, "");
    if (!open)
      return std::nullopt;
    auto checked = projects::check_inside_root(*open, root);
    return checked ? std::optional<fs::path>(std::move(*checked)) : std::nullopt;
  }
  // Once the input names a plan, the newest open one is no longer considered: a named file that
  // fails the checks below leaves nothing marked.
  auto target = projects::resolve_project_path(root, plan_path_cut(input, start));
  if (!target)
    return std::nullopt;
  std::error_code error;
  // Links are resolved before the comparison, so a link in the plans folder is judged by where it
  // leads. The second call overwrites an error of the first, but a failed first call leaves `real`
  // empty, and that fails the regular file test.
  const auto real = fs::canonical(*target, error);
  const auto real_folder = fs::canonical(folder, error);
  if (error || !fs::is_regular_file(real, error) || real.extension() != ".md" ||
      !paths::is_within(real, real_folder) || real == real_folder) {
    return std::nullopt;
  }
  return real;
}

// Needs a project, which complete_run has checked. A missing folder or plan ends it quietly.
void mark_executed_plan(RunState& state) {
  const auto folder = plans_folder(*state.context.project);
  std::error_code error;
  if (!fs::is_directory(folder, error))
    return;
  auto target = executed_plan_file(state, folder);
  if (!target || !fs::exists(*target, error))
    return;
  // The mark is for the user reading the plan later: the run's answer does not depend on it. The
  // file is read and written as it was checked.
  {
    const files::CheckedPathScope checked;
    (void)mark_plan_file_executed(*target);
  }
  log::info(k_runner_log, "Marked plan file as Executed path={}", target->string());
}

// Runs after the final text has its last shape, so the stored answer equals the output of the
// completed row.
void store_messages(RunState& state, const std::optional<PlanFile>& plan_file,
                    std::int64_t duration_ms) {
  // Taken once, so the question and its answer carry the same creation time.
  const auto now = time::now();
  // The run has its answer: a message that cannot be stored is missing from the conversation's
  // history, and the answer still reaches the user.
  (void)db::conversations::insert_message(
      state.db(), models::MessageRecord{.id = uuid::v4(),
                                        .conversation_id = state.conversation_id,
                                        .role = models::MessageRole::User,
                                        .content = state.context.request.input,
                                        .tool_call_id = std::nullopt,
                                        .metadata = nullptr,
                                        .created_at = now});
  json::Value metadata{{"durationMs", duration_ms},
                       {"model", state.context.profile.model_id},
                       {"profileId", state.context.profile.id},
                       {"runId", state.context.run_id},
                       {"steps", state.tool_progress.steps}};
  // "cut" and the plan keys are added only when they apply; a reader of the metadata must expect
  // them to be absent.
  if (state.final_text_cut)
    metadata["cut"] = std::string(k_cut_stalled);
  if (plan_file) {
    metadata["planFile"] = plan_file->path;
    metadata["planGoal"] = plan_file->goal;
    metadata["planStepsCount"] = plan_file->steps;
  }
  (void)db::conversations::insert_message(
      state.db(), models::MessageRecord{.id = uuid::v4(),
                                        .conversation_id = state.conversation_id,
                                        .role = models::MessageRole::Assistant,
                                        .content = state.final_text,
                                        .tool_call_id = std::nullopt,
                                        .metadata = std::move(metadata),
                                        .created_at = now});
}

void touch_conversation(RunState& state) {
  auto conversation = db::conversations::get_conversation(state.db(), state.conversation_id);
  // The first test catches a storage error, the second a conversation that does not exist.
  if (!conversation || !*conversation)
    return;
  (*conversation)->updated_at = time::now();
  // The time only orders the list of conversations.
  (void)db::conversations::upsert_conversation(state.db(), **conversation);
}

void store_interaction_memory(RunState& state) {
  auto& memory = state.context.memory;
  if (!memory)
    return;
  const auto prompt = text::trim_unicode(state.context.request.input);
  const auto response = text::trim_unicode(state.final_text);
  constexpr std::size_t k_shortest_response = 10;
  // The length is in bytes after trimming: "Ok, done." has 9 and is not remembered, a response of
  // 10 is. The response measured here is the final text, including any plan block put in front of
  // it.
  if (prompt.empty() || response.size() < k_shortest_response)
    return;
  json::Value value{{"agentId", state.context.agent.id},
                    {"prompt", prompt},
                    {"response", response},
                    {"timestamp", time::format_rfc3339(time::now())}};
  // The fresh id at the end gives each interaction an entry of its own instead of replacing the
  // agent's previous one. The prefix separates memories of a project from global ones.
  std::string key;
  if (const auto& project_id = state.conversation_project_id) {
    key = fmt::format("project:{}:interaction:{}:{}", *project_id, state.context.agent.id,
                      uuid::v4());
    value["projectId"] = *project_id;
  } else {
    key = fmt::format("global:interaction:{}:{}", state.context.agent.id, uuid::v4());
  }
  // A memory of the interaction that cannot be stored is not worth failing a finished run.
  (void)memory->store(key, std::move(value));
}

// The project id comes from the stored conversation, the folder from the run's context. A
// conversation without a project has nothing to update, and the event goes out only when the sync
// succeeded.
void sync_project(RunState& state) {
  if (!state.context.project || !state.context.app)
    return;
  auto conversation = db::conversations::get_conversation(state.db(), state.conversation_id);
  if (!conversation || !*conversation || !(*conversation)->project_id)
    return;
  const auto& project_id = *(*conversation)->project_id;
  auto files = sync_project_files(state.db(), project_id, state.context.project->directory_path);
  if (files)
    events::emit_project_files_updated(*state.context.app, project_id, *files);
}

}  // namespace

// The order matters: the plan file is written from the text before it is reshaped, the text is
// finished before the row is stored, and the row is stored before anything announces the answer.
// If that store fails, the function returns early, so there is no final response event, message or
// memory for the run.
Result<models::RunRecord> complete_run(RunState& state) {
  const auto mode = state.mode();
  const bool in_project = state.context.project.has_value();
  std::optional<PlanFile> plan_file;
  if (mode == AgentMode::Plan && in_project && state.current_plan)
    plan_file = export_plan(state);
  if (mode == AgentMode::Exec && in_project)
    mark_executed_plan(state);
  // A Plan run gets no block, and a text that already holds "<plan>" does not get a second one.
  if (mode != AgentMode::Plan && !text::contains(state.final_text, "<plan>")) {
    state.final_text =
        plan_block(state.current_plan, state.tool_progress.action_titles) + state.final_text;
  }
  state.final_text = clean_up_script(state.context.request.input, std::move(state.final_text));

  // A reference into the run state, so the state and the returned copy agree.
  auto& row = state.run_record;
  row.status = models::RunStatus::Completed;
  row.output = state.final_text;
  row.updated_at = time::now();
  // A completion that cannot be stored fails the run with the storage's error.
  if (auto stored = db::runs::upsert_run(state.db(), row); !stored)
    return std::unexpected(end_run(state, RunEnd::failed(std::move(stored).error())));

  // Takes a pointer to a PlanFile member and gives null without a file, so the event has all three
  // plan keys in either case, unlike the message metadata.
  auto optional_text = [](const std::optional<PlanFile>& file, auto member) {
    return file ? json::Value((*file).*member) : json::Value(nullptr);
  };
  json::Value final_response{{"output", state.final_text},
                             {"planFile", optional_text(plan_file, &PlanFile::path)},
                             {"planGoal", optional_text(plan_file, &PlanFile::goal)},
                             {"planStepsCount", optional_text(plan_file, &PlanFile::steps)}};
  if (state.final_text_cut)
    final_response["cut"] = std::string(k_cut_stalled);
  state.record(models::RunEventType::FinalResponse, std::move(final_response));
  const auto duration =
      std::chrono::duration_cast<std::chrono::milliseconds>(time::now() - state.started_at);
  // From here on the run counts as completed: these steps return nothing, and a failure in one
  // does not stop the next.
  store_messages(state, plan_file, duration.count());
  touch_conversation(state);
  store_interaction_memory(state);
  sync_project(state);
  return row;
}

}  // namespace zept::runtime::execution

/*
 * Estimates how full a run's next request would be, and starts runs with what they borrow from the
 * application state. The estimate settles the profile, project and agent first, because the
 * instructions, skills and workspace text depend on them, and then hands the pieces to the token
 * breakdown. A started run gets a host built from the state: database, keychain, tools, memory,
 * and callbacks that register a request before showing it to the user. Process-wide timings behind
 * a mutex are copied into the host at each start. The last part binds both operations to their
 * command names.
 */
#include "commands/runs.hpp"

#include <fmt/format.h>

#include <mutex>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "app/state_events.hpp"
#include "base/text.hpp"
#include "commands/register.hpp"
#include "events/emit.hpp"
#include "memory/store.hpp"
#include "models/builtin_catalog.hpp"
#include "runtime/context_budget.hpp"
#include "runtime/execution/attachments.hpp"
#include "runtime/execution/run_setup.hpp"
#include "runtime/execution/stored_history.hpp"
#include "runtime/prompt_sections.hpp"
#include "runtime/workspace_manifest.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/database.hpp"
#include "storage/db/models.hpp"
#include "storage/db/projects.hpp"

namespace zept::commands::runs {

namespace {

namespace db = storage::db;

constexpr std::string_view k_default_instructions =
    "You are ZEPT, a secure local-first autonomous AI agent running on the user's desktop "
    "computer.";

// Folds a failed lookup and a missing row into the same empty optional, so the estimate moves on
// to its next fallback instead of stopping.
template <class T>
std::optional<T> value_or_none(Result<std::optional<T>> result) {
  if (!result)
    return std::nullopt;
  return std::move(*result);
}

// The agent a run would use: the conversation's, the project's, the first by name, "assistant".
std::optional<models::AgentRecord> breakdown_agent(
    db::Database& database, const std::optional<std::string>& conversation_id,
    std::optional<std::string>& project_id) {
  // `project_id` is also an output: when the caller gave none, the conversation's project is
  // written into it. If that conversation belongs to project P and names no agent, the project
  // becomes P and the next step tries P's agent.
  std::optional<models::AgentRecord> agent;
  if (conversation_id) {
    if (auto conversation =
            value_or_none(db::conversations::get_conversation(database, *conversation_id))) {
      if (!project_id)
        project_id = conversation->project_id;
      if (conversation->agent_id) {
        agent = value_or_none(db::agents::get_agent(database, *conversation->agent_id));
      }
    }
  }
  // Reached also when the conversation names an agent that cannot be loaded, since only the loaded
  // record counts.
  if (!agent && project_id) {
    if (auto project = value_or_none(db::projects::get_project(database, *project_id))) {
      if (project->agent_id)
        agent = value_or_none(db::agents::get_agent(database, *project->agent_id));
    }
  }
  if (!agent) {
    if (auto agents = db::agents::list_agents(database); agents && !agents->empty()) {
      agent = std::move(agents->front());
    }
  }
  if (!agent)
    agent = value_or_none(db::agents::get_agent(database, "assistant"));
  return agent;
}

// The pieces follow the order of the stored skills, not of the agent's list, and an id the agent
// lists without a stored skill is dropped silently.
std::string skills_text(db::Database& database, const std::optional<models::AgentRecord>& agent) {
  if (!agent)
    return {};
  auto skills = db::agents::list_skills(database);
  if (!skills)
    return {};
  std::vector<std::string> pieces;
  for (const auto& skill : *skills) {
    const bool listed =
        std::find(agent->skills.begin(), agent->skills.end(), skill.id) != agent->skills.end();
    if (listed)
      pieces.push_back(fmt::format("### Skill: {}\n{}", skill.name, skill.instructions));
  }
  return text::join(pieces, "\n\n");
}

}  // namespace

models::ContextBreakdown get_context_breakdown(
    app::AppState& state, const std::optional<std::string>& project_id_argument,
    const std::optional<std::string>& conversation_id,
    const std::optional<std::string>& model_profile_id, const std::optional<std::string>& input,
    const std::optional<std::vector<std::string>>& context_paths) {
  auto& database = *state.db;
  // The profile a run falls back to last, which the curated catalog writes.
  const std::string profile_id =
      model_profile_id.value_or(std::string(models::manifest::k_last_resort_profile_id));
  // Without a stored profile the profile id itself stands in as the model name, so the context
  // window is still looked up with some text.
  std::string model_name = profile_id;
  if (auto profile = value_or_none(db::models::get_model_profile(database, profile_id))) {
    model_name = profile->model_id;
  }
  const auto window = runtime::context_window_for_model(model_name);

  // A copy, because `breakdown_agent` may fill it from the conversation; the workspace lookup
  // below relies on that having happened.
  std::optional<std::string> project_id = project_id_argument;
  const auto agent = breakdown_agent(database, conversation_id, project_id);
  const std::string skills = skills_text(database, agent);
  const std::string instructions =
      agent ? fmt::format("{}\n\n{}", agent->system_instructions, runtime::k_planning_block)
            : std::string(k_default_instructions);

  std::string workspace;
  if (project_id) {
    if (auto project = value_or_none(db::projects::get_project(database, *project_id))) {
      workspace = runtime::build_workspace_manifest(project->directory_path);
    }
  }

  // Serialized inside the callback, where the registry is lent out, and returned as text of its
  // own.
  const std::string tools = state.with_tools([](const tools::ToolRegistry& registry) {
    return "## Available Tool Definitions\n" + json::to_json_text(registry.list());
  });

  // The attached documents as the run sends them: the text the document engine makes of them.
  std::vector<std::uint64_t> files;
  if (context_paths && !context_paths->empty()) {
    const auto attached = runtime::execution::context_text(
        runtime::execution::attached_context(state.db, *context_paths));
    // All attached documents together form one text and so one entry, however many paths were
    // given.
    if (!attached.empty())
      files.push_back(runtime::estimate_text_tokens(attached));
  }

  // Counted from what the runs know of each stored message: a long session's answers are read
  // once, not at every refresh.
  std::uint64_t history_tokens = 0;
  if (conversation_id) {
    history_tokens =
        runtime::execution::stored_history_tokens(database, *conversation_id).value_or(0);
  }

  return runtime::context_breakdown(model_name, window, instructions, skills, tools, workspace,
                                    input.value_or(""), files, history_tokens, "");
}

namespace {

// Held for the copy only: a change reaches runs started afterwards, while a running one keeps the
// timings its host received.
std::mutex g_timings_mutex;
runtime::execution::RunTimings g_timings;

}  // namespace

void set_run_timings(const runtime::execution::RunTimings& timings) {
  std::lock_guard lock(g_timings_mutex);
  g_timings = timings;
}

runtime::execution::RunTimings run_timings() {
  std::lock_guard lock(g_timings_mutex);
  return g_timings;
}

// The returned callback shares ownership of the event sink but holds the state as a plain pointer,
// so the state must outlive it.
runtime::execution::PermissionCallback make_permission_callback(
    app::AppState* state, std::shared_ptr<events::EventSink> events) {
  return [state, events](const std::string& request_id, const std::string& run_id,
                         const std::string& tool, const json::Value& arguments) {
    auto [sender, receiver] = Oneshot<bool>::make();
    // Registered before the event goes out, so an answer that comes back at once finds its
    // channel. Without a state the sender stays here and is destroyed with this call.
    if (state != nullptr)
      state->register_permission_request(request_id, std::move(sender));
    if (events) {
      events::emit_permission_request(
          *events,
          events::PermissionRequest{
              .request_id = request_id, .run_id = run_id, .tool = tool, .args = arguments});
    }
    return std::move(receiver);
  };
}

runtime::execution::QuestionCallback make_question_callback(
    app::AppState* state, std::shared_ptr<events::EventSink> events) {
  return [state, events](const events::QuestionPrompt& prompt) {
    auto [sender, receiver] = Oneshot<models::UserQuestionAnswer>::make();
    if (state != nullptr)
      state->register_question(prompt.request_id, std::move(sender));
    if (events)
      events::emit_run_question(*events, prompt);
    return std::move(receiver);
  };
}

Result<models::RunRecord> start_agent_run(app::AppState& state, models::StartRunRequest request) {
  // One sink serves the host and both callbacks. The tool registry is copied inside `with_tools`,
  // so the run gets its own registry object as it was at the start.
  std::shared_ptr<events::EventSink> events = std::make_shared<app::StateEvents>(state);
  // The state outlives the run, which ends before this command returns.
  runtime::execution::RunHost host{
      .db = state.db,
      .keychain = &state.keychain,
      .tools = state.with_tools([](const tools::ToolRegistry& registry) { return registry; }),
      .memory = state.memory,
      .events = events,
      .register_run =
          [&state](std::string run_id) { return state.register_run(std::move(run_id)); },
      .unregister_run = [&state](std::string_view run_id) { state.unregister_run(run_id); },
      .permission_callback = make_permission_callback(&state, events),
      .question_callback = make_question_callback(&state, events),
      .forget_permission = [&state](std::string_view id) { state.forget_permission_request(id); },
      .forget_question = [&state](std::string_view id) { state.forget_question(id); },
      .unattended = state.unattended(),
      .timings = run_timings(),
  };
  auto run = runtime::execution::start_run(std::move(host), std::move(request));
  // Done for a failed run as well, since the result is only passed on afterwards.
  app::release_freed_memory();
  return run;
}

}  // namespace zept::commands::runs

namespace zept::commands {

void register_run_commands(app::CommandTable& table) {
  using namespace app;
  table.add("start_agent_run", RunsOn::Task, [](Call& c) {
    c.run(runs::start_agent_run, k_state, Arg<models::StartRunRequest>{"request"});
  });
  // The arguments are matched by position to the function's parameters, so their order here must
  // follow its signature; swapping two of the optional strings would still compile.
  table.add("get_context_breakdown", RunsOn::Task, [](Call& c) {
    c.run(runs::get_context_breakdown, k_state, Opt<std::string>{"projectId"},
          Opt<std::string>{"conversationId"}, Opt<std::string>{"modelProfileId"},
          Opt<std::string>{"input"}, Opt<std::vector<std::string>>{"contextPaths"});
  });
}

}  // namespace zept::commands

#include "runtime/execution/run_setup.hpp"

#include <fmt/format.h>

#include <utility>
#include <vector>

#include "base/text.hpp"
#include "base/uuid.hpp"
#include "models/builtin_catalog.hpp"
#include "policy/engine.hpp"
#include "projects/paths.hpp"
#include "providers/clients.hpp"
#include "providers/resolution.hpp"
#include "runtime/execution/runner.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/database.hpp"
#include "storage/db/policy.hpp"
#include "storage/db/projects.hpp"

namespace zept::runtime::execution {

namespace {

namespace db = storage::db;

// The project of the run: the request's, else its conversation's. A project the request names
// must exist: a mistyped id would otherwise run without the project's sandbox. A conversation's
// project that cannot be read counts as none.
Result<std::optional<models::ProjectRecord>> find_run_project(
    db::Database& database, const models::StartRunRequest& request) {
  if (request.project_id) {
    auto project = ZEPT_TRY(db::projects::get_project(database, *request.project_id));
    if (!project)
      return fail(AppError::not_found("project " + *request.project_id));
    return project;
  }
  if (!request.conversation_id)
    return std::nullopt;
  auto conversation = db::conversations::get_conversation(database, *request.conversation_id);
  if (!conversation || !*conversation || !(*conversation)->project_id)
    return std::nullopt;
  auto project = db::projects::get_project(database, *(*conversation)->project_id);
  if (!project)
    return std::nullopt;
  return std::move(*project);
}

}  // namespace

std::string choose_profile_id(db::Database& database, const models::StartRunRequest& request,
                              const std::optional<models::AgentRecord>& agent) {
  if (request.model_profile_id && !text::trim_unicode(*request.model_profile_id).empty()) {
    return *request.model_profile_id;
  }
  if (auto setting = db::policy::get_setting(database, "default_model_profile_id");
      setting && *setting && (*setting)->is_string()) {
    return (*setting)->get<std::string>();
  }
  if (agent && !agent->model_preferences.empty())
    return agent->model_preferences.front();
  return std::string(models::manifest::k_last_resort_profile_id);
}

Result<models::RunRecord> start_run(RunHost host, models::StartRunRequest request) {
  auto& database = *host.db;
  // The one read of the agent's row in the run: the profile, the fallback, the prompt and the
  // offered tools all follow it.
  auto agent = db::agents::get_agent(database, request.agent_id);
  const std::optional<models::AgentRecord> no_agent;
  const auto profile_id = choose_profile_id(database, request, agent ? *agent : no_agent);
  // The database and the credential store outlive the run, which ends before this returns.
  const ProfileResolver resolve_profile =
      [db = host.db, keychain = host.keychain](std::string_view id) -> Result<ModelChoice> {
    auto resolved = ZEPT_TRY(providers::resolve_provider(*db, *keychain, id));
    auto client = ZEPT_TRY(providers::build_client(resolved));
    return ModelChoice{.profile = std::move(resolved.profile), .provider = std::move(client)};
  };
  auto chosen = ZEPT_TRY(resolve_profile(profile_id));
  auto permissions =
      db::policy::list_permissions(database).value_or(std::vector<models::PermissionRecord>{});
  auto project = ZEPT_TRY(find_run_project(database, request));
  if (project)
    ZEPT_TRY(projects::require_project_folder(*project));
  if (!agent)
    return fail(std::move(agent).error());
  if (!*agent)
    return fail(AppError::not_found("agent " + request.agent_id));
  auto policy = project ? policy::PolicyEngine::for_project(*project, permissions)
                        : policy::PolicyEngine::from_permissions(permissions);
  const auto run_id = uuid::v4();
  auto cancel = host.register_run(run_id);
  // With nobody to answer, a wait would never end: no callbacks, so the stage refuses and the
  // question tool answers for itself, and the transport hears why.
  std::function<void(std::string_view, bool)> no_one_to_ask;
  if (host.unattended) {
    host.permission_callback = nullptr;
    host.question_callback = nullptr;
    no_one_to_ask = [unattended = host.unattended](std::string_view tool, bool question) {
      unattended(fmt::format("no one can {} {} under zept call: use the window or zept --serve",
                             question ? "answer" : "confirm", tool));
    };
  }
  RunContext context{
      .agent = std::move(**agent),
      .profile = std::move(chosen.profile),
      .app = host.events,
      .policy = std::move(policy),
      .run_id = run_id,
      .db = host.db,
      .tools = std::move(host.tools),
      .provider = std::move(chosen.provider),
      .resolve_profile = resolve_profile,
      .cancel_flag = std::move(cancel),
      .memory = std::move(host.memory),
      .permission_callback = std::move(host.permission_callback),
      .question_callback = std::move(host.question_callback),
      .forget_permission = std::move(host.forget_permission),
      .forget_question = std::move(host.forget_question),
      .no_one_to_ask = std::move(no_one_to_ask),
      .request = std::move(request),
      .project = std::move(project),
      .timings = host.timings,
  };
  auto outcome = run_agent_loop(std::move(context));
  host.unregister_run(run_id);
  return outcome;
}

}  // namespace zept::runtime::execution

/*
 * Answers which run is active, and passes cancellations, permission answers and question answers
 * on to the shared AppState. The stored rows and the live state can disagree, for example after a
 * process ended in the middle of a run, so get_active_run checks one against the other and closes
 * a run that nobody appears to be working on. The registration at the end also exposes plain
 * listings of runs and their events straight from the database.
 */
#include "commands/run_control.hpp"

#include <chrono>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/time.hpp"
#include "commands/register.hpp"
#include "storage/db/database.hpp"
#include "storage/db/runs.hpp"

namespace zept::commands {

namespace runs = storage::db::runs;

Result<std::optional<models::RunRecord>> get_active_run(
    app::AppState& state, const std::optional<std::string>& conversation_id,
    const std::optional<std::string>& project_id) {
  auto candidate = ZEPT_TRY(runs::get_active_run(*state.db, conversation_id, project_id));
  // No candidate is answered as it is, and a run that is live in this process needs no further
  // checks.
  if (!candidate || state.is_run_active(candidate->id))
    return candidate;
  // Another process of this home (a second window, the browser bridge) runs it and ends it.
  const auto owner = ZEPT_TRY(runs::get_run_owner(*state.db, candidate->id));
  // An owner equal to this process does not count, because the check above already found the run
  // not live here. Such a run, like one with no owner or a dead one, goes on to the idle test.
  if (owner && *owner != process::current_identity() && process::is_running(*owner))
    return candidate;
  // The cast drops fractions of a second, so a run idle for half a second less than the limit
  // still counts as below it and is kept.
  const auto idle =
      std::chrono::duration_cast<std::chrono::seconds>(time::now() - candidate->updated_at);
  if (idle.count() < k_stale_run_seconds)
    return candidate;
  candidate->status = models::RunStatus::Failed;
  candidate->error = std::string(k_stale_run_text);
  candidate->updated_at = time::now();
  // The stale run is answered as ended whether or not its row could be rewritten: the next look
  // finds it stale again and tries once more.
  (void)runs::update_run(*state.db, *candidate);
  return std::optional<models::RunRecord>();
}

bool cancel_agent_run(app::AppState& state, const std::string& run_id) {
  return state.cancel_run(run_id);
}

bool confirm_permission(app::AppState& state, const std::string& request_id, bool allow) {
  return state.resolve_permission(request_id, allow);
}

void register_run_control_commands(app::CommandTable& table) {
  using namespace app;
  table.add("list_runs", RunsOn::Thread,
            [](Call& c) { c.run([](AppState& s) { return runs::list_runs(*s.db); }, k_state); });
  table.add("list_conversation_runs", RunsOn::Thread, [](Call& c) {
    c.run(
        [](AppState& s, const std::string& id) { return runs::list_conversation_runs(*s.db, id); },
        k_state, Arg<std::string>{"conversationId"});
  });
  table.add("get_run_events", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s, const std::string& id) { return runs::list_run_events(*s.db, id); },
          k_state, Arg<std::string>{"runId"});
  });
  table.add("get_active_run", RunsOn::Thread, [](Call& c) {
    c.run(get_active_run, k_state, Opt<std::string>{"conversationId"},
          Opt<std::string>{"projectId"});
  });
  table.add("cancel_agent_run", RunsOn::Thread,
            [](Call& c) { c.run(cancel_agent_run, k_state, Arg<std::string>{"runId"}); });
  table.add("confirm_permission", RunsOn::Thread, [](Call& c) {
    c.run(confirm_permission, k_state, Arg<std::string>{"requestId"}, Arg<bool>{"allow"});
  });
  table.add("submit_user_answer", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s,
             models::UserQuestionAnswer answer) { return s.resolve_question(std::move(answer)); },
          k_state, Arg<models::UserQuestionAnswer>{"answer"});
  });
  // Answers true whether or not a watcher was running, since the stop itself reports nothing back
  // here.
  table.add("stop_project_watcher", RunsOn::Thread, [](Call& c) {
    c.run(
        [](AppState& state, const std::string& project_id) {
          state.stop_project_watcher(project_id);
          return true;
        },
        k_state, Arg<std::string>{"projectId"});
  });
}

}  // namespace zept::commands

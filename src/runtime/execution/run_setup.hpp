#pragma once

// The setup of one agent run from its request: the agent read once, the profile chosen and
// resolved to its client with the stored key, the project, the policy over the stored
// permissions, a copy of the tools, a fresh run id registered for its cancel and the channels to
// the user; then the run loop, and the run's registration dropped when it has ended. The run
// command reads its arguments and hands them here with what the program lends the run.

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "base/sync.hpp"
#include "events/sink.hpp"
#include "memory/memory_store.hpp"
#include "models/agents.hpp"
#include "models/runs.hpp"
#include "runtime/execution/run_context.hpp"
#include "security/keychain.hpp"
#include "tools/registry.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::runtime::execution {

// What the program lends a run: its database and credential store (both outlive the run), its
// tools as they stand, its memory store, where the run's events go, the registry of the runs
// being run (for their cancel), the channels through which a run asks the user, and the clocks.
struct RunHost {
  std::shared_ptr<storage::db::Database> db;
  const security::Keychain* keychain = nullptr;
  tools::ToolRegistry tools;
  std::shared_ptr<memory::RunMemory> memory;
  std::shared_ptr<events::EventSink> events;
  // Registers the run under its id and gives its cancel flag; `unregister_run` drops it.
  std::function<std::shared_ptr<CancelToken>(std::string run_id)> register_run;
  std::function<void(std::string_view run_id)> unregister_run;
  PermissionCallback permission_callback;
  QuestionCallback question_callback;
  std::function<void(std::string_view request_id)> forget_permission;
  std::function<void(std::string_view request_id)> forget_question;
  // Set when nobody can answer (a run from the command line): the run then asks no one, and this
  // is told each confirmation refused and each question unasked, in a line for the user.
  std::function<void(std::string_view line)> unattended;
  RunTimings timings;
};

// Runs one agent run and answers when it has ended: its completed record, or the error that
// ended it. The run is registered (so that it can be cancelled) from the moment its id exists
// until it ends; a failure before that leaves nothing behind.
Result<models::RunRecord> start_run(RunHost host, models::StartRunRequest request);

// The profile of a run: the request's (when not blank; used as given), the stored default (a
// JSON text, even an empty one), the agent's first preference, the last-resort profile.
std::string choose_profile_id(storage::db::Database& database,
                              const models::StartRunRequest& request,
                              const std::optional<models::AgentRecord>& agent);

}  // namespace zept::runtime::execution

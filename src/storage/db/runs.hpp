#pragma once

// The runs of agents, the steps each run records, the start-up sweep of interrupted runs, and the
// token and cost analytics computed from the stored model answers.

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/process_identity.hpp"
#include "models/profiles.hpp"
#include "models/runs.hpp"
#include "storage/sqlite.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::storage::db::runs {

// The error text of every run that the start-up sweep finds unfinished.
inline constexpr std::string_view k_interrupted_text =
    "Execution interrupted: Application was closed, restarted, or process terminated while "
    "running.";

// Inserts the run, or updates a stored one: status, output, error, model profile and update time
// take the new values; the project takes the new value only when one is given; agent,
// conversation, input and creation time keep their stored values. A new run is stored as run by
// this process.
Result<void> upsert_run(Database& database, const zept::models::RunRecord& run);
// Sets status, output, error and update time (the record's own) of the run with the record's id.
Result<void> update_run(Database& database, const zept::models::RunRecord& run);
// The newest unfinished run (pending, running, or waiting for a permission or an answer) of the
// conversation when one is given, else of the project (its own or its conversation's), else of
// all runs.
Result<std::optional<zept::models::RunRecord>> get_active_run(
    Database& database, const std::optional<std::string>& conversation_id,
    const std::optional<std::string>& project_id);
// Every run, newest first, each with a preview of its task (`k_task_preview_chars` characters,
// see text::preview) in place of the whole: a pasted document would otherwise travel with every
// listing. The run's own "user_input" event keeps the whole task.
inline constexpr std::size_t k_task_preview_chars = 2000;
Result<std::vector<zept::models::RunRecord>> list_runs(Database& database);
// The runs of one conversation that did not complete (failed, cancelled, or not ended yet),
// oldest first: the chat shows them among the conversation's messages, which only a completed
// run adds to.
Result<std::vector<zept::models::RunRecord>> list_conversation_runs(
    Database& database, std::string_view conversation_id);

Result<void> insert_run_event(Database& database, const zept::models::RunEvent& event);
// The events of one run in the order of their sequence numbers.
Result<std::vector<zept::models::RunEvent>> list_run_events(Database& database,
                                                            std::string_view run_id);

// The process that stored the run; none for an unknown run, and for a run stored before the
// process was recorded.
Result<std::optional<zept::process::Identity>> get_run_owner(Database& database,
                                                             std::string_view run_id);

// Marks every unfinished run whose process has ended as failed with `k_interrupted_text`: no task
// is left to finish it, nor any reply channel for a permission or an answer it waited for. Runs
// of a process still running (another window, the browser bridge, a command line call on the
// same home) are its own to end and keep their status.
Result<std::uint64_t> fail_interrupted_runs(Database& database);

// Token use and cost per model profile over all runs.
Result<zept::models::TokenAnalytics> get_token_analytics(Database& database);
// The same over the runs of one project: runs of the project itself and runs of its
// conversations. An unknown project is NotFound "Project <id> not found".
Result<zept::models::ProjectTokenAnalytics> get_project_token_analytics(
    Database& database, std::string_view project_id);
// Deletes the runs, with their events, that the analytics of the project count; every run when
// the project is absent, empty or "all".
Result<void> clear_token_analytics(Database& database,
                                   const std::optional<std::string>& project_id);
// Deletes the runs of one model profile ("unknown" or empty: runs without one), within a project
// when one is given, with their events.
Result<void> clear_model_token_analytics(Database& database, std::string_view model_id,
                                         const std::optional<std::string>& project_id);

// Row decoders; the columns are those the access functions above select, in their order.
Result<zept::models::RunRecord> map_run_row(const sqlite::Row& row);
Result<zept::models::RunEvent> map_run_event_row(const sqlite::Row& row);

}  // namespace zept::storage::db::runs

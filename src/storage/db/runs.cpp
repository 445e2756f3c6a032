/*
 * Stores runs and their events, finds unfinished runs, and derives token and cost figures from the
 * stored model answers. No totals are kept: usage_query builds the SQL that sums the event
 * payloads, and usage_by_model groups and prices the result, so clearing analytics means deleting
 * the runs and events themselves. Project figures, the active-run lookup and clearing share one
 * test of which project a run belongs to. A run row also records the process that first wrote it,
 * which fail_interrupted_runs uses to tell abandoned runs from live ones.
 */
#include "storage/db/runs.hpp"

#include <fmt/format.h>

#include <map>

#include "base/json.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "storage/db/columns.hpp"
#include "storage/db/counts.hpp"
#include "storage/db/database.hpp"
#include "storage/db/pricing.hpp"
#include "storage/db/projects.hpp"

namespace zept::storage::db::runs {

namespace {

// The owner columns are left out because RunRecord does not carry them; upsert_run writes them and
// read_owner reads them through queries of their own.
constexpr auto k_run = columns("id", "agent_id", "conversation_id", "project_id", "status", "input",
                               "output", "error", "model_profile_id", "created_at", "updated_at");

constexpr auto k_run_event =
    columns("id", "run_id", "sequence", "event_type", "payload_json", "created_at");

// Pasted into SQL after IN, so these texts must match what json::to_text writes for the statuses.
// A status missing here counts as finished: it is neither found as active nor failed as
// interrupted.
constexpr std::string_view k_unfinished =
    "('pending', 'running', 'awaiting_permission', 'awaiting_input')";

// A run belongs to a project when its own project is the project or when its conversation's is.
// Counting, listing and clearing all use this one test, so that clearing a project's figures
// brings them to zero. `r` is the run and `c` its conversation (LEFT JOIN).
constexpr std::string_view k_run_conversation_join =
    "runs r LEFT JOIN conversations c ON c.id = r.conversation_id";
// For parameter 1 this gives "(r.project_id = ?1 OR c.project_id = ?1)". The number occurs twice
// but is bound once, and the brackets let callers add further conditions with AND.
std::string belongs_to_project(int parameter) {
  return fmt::format("(r.project_id = ?{0} OR c.project_id = ?{0})", parameter);
}

bool means_every_project(const std::optional<std::string>& project_id) {
  // No project, an empty text and the word "all" mean the same. When this returns false the
  // optional holds a value, so callers may dereference it.
  return !project_id || project_id->empty() || *project_id == "all";
}

// --- Token analytics -------------------------------------------------------------------------

// The token count of a model answer under `camel` in its usage, or under `snake` only when the
// first spelling is missing. A count that is not a non-negative integer counts nothing.
std::string usage_count(std::string_view camel, std::string_view snake) {
  // Reads one path with a guard on its type and sign: 12 counts as 12, while "12", 12.5 and -3
  // count as 0. That keeps the sums free of text, fractions and negative numbers.
  auto count_at = [](std::string_view path) {
    return fmt::format(
        "CASE WHEN typeof(json_extract(e.payload_json, '{0}')) = 'integer' "
        "AND json_extract(e.payload_json, '{0}') >= 0 "
        "THEN json_extract(e.payload_json, '{0}') ELSE 0 END",
        path);
  };
  // The first spelling decides by its presence, not by its value. json_type gives the text 'null'
  // for a JSON null and SQL NULL only for a missing path, so {"inputTokens": null, "input_tokens":
  // 7} counts 0 and {"input_tokens": 7} counts 7.
  return fmt::format(
      "CASE WHEN json_type(e.payload_json, '$.usage.{0}') IS NOT NULL THEN {1} ELSE {2} END", camel,
      count_at(fmt::format("$.usage.{}", camel)), count_at(fmt::format("$.usage.{}", snake)));
}

// Sums the usage of every stored model answer per model profile of its run, with the model id of
// that profile and whether its provider is a local model server. Payloads that are not JSON are
// left out; a JSON payload without usage still counts for its profile, with zero tokens. `scope`
// joins the run and restricts the rows.
std::string usage_query(std::string_view scope) {
  // Without a scope the run is joined by LEFT JOIN, so an event whose run row is gone still
  // counts, under no profile. With a scope the run must exist, and its conversation is joined
  // because the project test names `c`. MAX merely picks the local flag, as the rows of a group
  // share one profile; it is NULL when no profile is stored.
  return fmt::format(
      "SELECT r.model_profile_id, p.model_id, SUM({0}), SUM({1}), "
      "MAX(p.provider_id IN ('ollama', 'local') OR mp.kind IN ('ollama', 'local')) "
      "FROM run_events e {2} LEFT JOIN model_profiles p ON p.id = r.model_profile_id "
      "LEFT JOIN model_providers mp ON mp.id = p.provider_id "
      "WHERE e.event_type IN ('model_response', 'ModelResponse') AND json_valid(e.payload_json) "
      "{3} GROUP BY r.model_profile_id",
      usage_count("inputTokens", "input_tokens"), usage_count("outputTokens", "output_tokens"),
      scope.empty() ? "LEFT JOIN runs r ON r.id = e.run_id"
                    : "JOIN runs r ON r.id = e.run_id "
                      "LEFT JOIN conversations c ON c.id = r.conversation_id",
      scope);
}

// What the two analytics functions share; the cost here is unrounded, and they round it once at
// the end.
struct UsageTotals {
  std::vector<zept::models::ModelTokenUsage> by_model;
  std::uint64_t input = 0;
  std::uint64_t output = 0;
  double cost = 0.0;
};

// Groups the usage rows by model key (the profile id, "unknown" for runs without one) in byte
// order of the key and prices each group by the model id of its profile. A key that names no
// stored profile is priced by the key itself. A model run on a local server costs nothing, so a
// profile of a local provider is priced at zero, not at the default rates of a paid service.
Result<UsageTotals> usage_by_model(sqlite::Connection& connection, std::string_view sql,
                                   std::optional<std::string_view> project_id) {
  // What is gathered for one key before pricing. model_id stays empty when the run's profile is
  // not stored.
  struct Sums {
    std::uint64_t input = 0;
    std::uint64_t output = 0;
    std::optional<std::string> model_id;
    bool local = false;
  };
  // The prices are read once for all groups, on the same connection as the usage rows.
  const auto prices = ZEPT_TRY(pricing::read_pricing(connection));
  auto statement = ZEPT_TRY(connection.prepare(sql));
  // Parameter 1 exists only in the project form of the query, so the caller must pass a project id
  // exactly when its SQL was built with the project test.
  if (project_id)
    ZEPT_TRY(statement.bind(1, *project_id));

  // An ordered map, so that the models come out sorted by key whatever order SQL returns the
  // groups in.
  std::map<std::string, Sums> groups;
  while (ZEPT_TRY(statement.step())) {
    const auto row = statement.row();
    const auto profile = ZEPT_TRY(row.optional_text(0));
    // SQL keeps a NULL profile and a profile literally named "unknown" as two groups. Both land on
    // the same key here, which is why the sums below are added and not assigned.
    auto& sums = groups[profile.value_or("unknown")];
    // A row without a model id leaves one that was found earlier in place.
    if (auto model_id = ZEPT_TRY(row.optional_text(1)))
      sums.model_id = std::move(model_id);
    // The sums cannot be negative, because usage_count lets only values from 0 upwards through, so
    // the cast keeps them as they are.
    sums.input += static_cast<std::uint64_t>(ZEPT_TRY(row.integer(2)));
    sums.output += static_cast<std::uint64_t>(ZEPT_TRY(row.integer(3)));
    // NULL, meaning that no profile was found, reads as not local, and the group is priced like a
    // paid model.
    sums.local = ZEPT_TRY(row.optional_integer(4)).value_or(0) != 0;
  }

  UsageTotals totals;
  for (const auto& [key, sums] : groups) {
    // The model id of the profile is what the price list knows; the key, usually a profile id,
    // stands in only when there is none.
    const double cost = sums.local ? 0.0
                                   : pricing::estimate_cost(sums.model_id.value_or(key), sums.input,
                                                            sums.output, prices);
    // Despite its name, model_id receives the group key, which is the profile id or "unknown". It
    // is the same key that clear_model_token_analytics compares with.
    totals.by_model.push_back({.model_id = key,
                               .input_tokens = sums.input,
                               .output_tokens = sums.output,
                               .total_tokens = sums.input + sums.output,
                               .estimated_cost_usd = zept::models::round_cost_usd(cost)});
    totals.input += sums.input;
    totals.output += sums.output;
    // Adds the cost before rounding, so that the rounding of many small groups does not build up
    // in the total.
    totals.cost += cost;
  }
  return totals;
}

// `chosen_runs` is a SELECT that yields run ids, and `parameters` holds its numbered values. Two
// statements run, so the caller must have a transaction open for them to take effect together.
Result<void> delete_runs_with_events(sqlite::Connection& connection, std::string_view chosen_runs,
                                     const std::vector<std::pair<int, std::string>>& parameters) {
  // Events go first because both statements evaluate the selection anew: with the runs already
  // deleted, it would find no ids and the events would stay behind.
  for (const auto* sql_form :
       {"DELETE FROM run_events WHERE run_id IN ({})", "DELETE FROM runs WHERE id IN ({})"}) {
    // The pattern is a loop variable, which fmt cannot check at compile time, hence fmt::runtime.
    // Only SQL built in this file is pasted in; values from outside are bound.
    auto statement = ZEPT_TRY(connection.prepare(fmt::format(fmt::runtime(sql_form), chosen_runs)));
    // The index is given explicitly because the numbers may have a gap: a selection may use ?2
    // without ?1.
    for (const auto& [index, value] : parameters)
      ZEPT_TRY(statement.bind(index, value));
    ZEPT_TRY(statement.run());
  }
  return {};
}

// The owner columns from column `first` on.
Result<zept::process::Identity> read_owner(const sqlite::Row& row, int first = 0) {
  // The pid must be present, so callers rule out NULL first. A missing start text becomes an empty
  // one.
  return zept::process::Identity{.pid = static_cast<int>(ZEPT_TRY(row.integer(first))),
                                 .started = ZEPT_TRY(row.optional_text(first + 1)).value_or("")};
}

}  // namespace

// Needs a row selected through k_run, in that order. conversation_id, project_id, output, error
// and model profile may be null; the other columns must be readable.
Result<zept::models::RunRecord> map_run_row(const sqlite::Row& row) {
  zept::models::RunRecord run;
  run.status = zept::models::run_status_from_db(ZEPT_TRY(row.text(k_run["status"])));
  run.id = ZEPT_TRY(row.text(k_run["id"]));
  run.agent_id = ZEPT_TRY(row.text(k_run["agent_id"]));
  run.conversation_id = ZEPT_TRY(row.optional_text(k_run["conversation_id"]));
  run.project_id = ZEPT_TRY(row.optional_text(k_run["project_id"]));
  run.input = ZEPT_TRY(row.text(k_run["input"]));
  run.output = ZEPT_TRY(row.optional_text(k_run["output"]));
  run.error = ZEPT_TRY(row.optional_text(k_run["error"]));
  run.model_profile_id = ZEPT_TRY(row.optional_text(k_run["model_profile_id"]));
  run.created_at = parse_timestamp(ZEPT_TRY(row.text(k_run["created_at"])));
  run.updated_at = parse_timestamp(ZEPT_TRY(row.text(k_run["updated_at"])));
  return run;
}

Result<zept::models::RunEvent> map_run_event_row(const sqlite::Row& row) {
  zept::models::RunEvent event;
  event.event_type =
      zept::models::run_event_type_from_db(ZEPT_TRY(row.text(k_run_event["event_type"])));
  event.id = ZEPT_TRY(row.text(k_run_event["id"]));
  event.run_id = ZEPT_TRY(row.text(k_run_event["run_id"]));
  event.sequence = ZEPT_TRY(row.integer(k_run_event["sequence"]));
  // A payload that is not valid JSON becomes a null value, so one damaged event does not make the
  // whole history of its run unreadable.
  event.payload =
      parse_json_column(ZEPT_TRY(row.text(k_run_event["payload_json"]))).value_or(json::Value());
  event.created_at = parse_timestamp(ZEPT_TRY(row.text(k_run_event["created_at"])));
  return event;
}

// Writes a run for the first time or again. On a rewrite the agent, conversation, input, creation
// time and owner of the stored row stay as they were.
Result<void> upsert_run(Database& database, const zept::models::RunRecord& run) {
  return database.with([&](sqlite::Connection& connection) {
    // COALESCE keeps a known project: a run stored under "p1" and written again without a project
    // stays under "p1", while a new project replaces it. The owner is taken from the current
    // process on insert only, so a later write from another process does not take the run over.
    return connection.run_cached(
        "INSERT INTO runs (id, agent_id, conversation_id, project_id, status, input, output, "
        "error, model_profile_id, created_at, updated_at, owner_pid, owner_started) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7, ?8, ?9, ?10, ?11, ?12, ?13) "
        "ON CONFLICT(id) DO UPDATE SET project_id = COALESCE(excluded.project_id, project_id), "
        "status = excluded.status, output = excluded.output, error = excluded.error, "
        "model_profile_id = excluded.model_profile_id, updated_at = excluded.updated_at",
        run.id, run.agent_id, run.conversation_id, run.project_id, json::to_text(run.status),
        run.input, run.output, run.error, run.model_profile_id, time::format_db(run.created_at),
        time::format_db(run.updated_at), zept::process::current_identity().pid,
        zept::process::current_identity().started);
  });
}

// The narrow counterpart of upsert_run: project, model profile and owner are left alone, and an id
// that is not stored changes nothing and still succeeds.
Result<void> update_run(Database& database, const zept::models::RunRecord& run) {
  return database.with([&](sqlite::Connection& connection) {
    return connection.run_cached(
        "UPDATE runs SET status = ?1, output = ?2, error = ?3, updated_at = ?4 WHERE id = ?5",
        json::to_text(run.status), run.output, run.error, time::format_db(run.updated_at), run.id);
  });
}

Result<std::optional<zept::models::RunRecord>> get_active_run(
    Database& database, const std::optional<std::string>& conversation_id,
    const std::optional<std::string>& project_id) {
  return database.with(
      [&](sqlite::Connection& connection) -> Result<std::optional<zept::models::RunRecord>> {
        // Added to all three queries, so when several runs are unfinished the one created last is
        // returned.
        constexpr std::string_view newest = "ORDER BY r.created_at DESC LIMIT 1";
        // The conversation takes precedence: when both ids are given, the project id is ignored.
        if (conversation_id) {
          return connection.query_one(
              fmt::format("SELECT {} FROM runs r WHERE r.conversation_id = ?1 AND "
                          "r.status IN {} {}",
                          k_run.list("r"), k_unfinished, newest),
              map_run_row, *conversation_id);
        }
        // Uses the shared project test, so a run without a project of its own is found through its
        // conversation.
        if (project_id) {
          return connection.query_one(
              fmt::format("SELECT {} FROM {} WHERE {} AND r.status IN {} {}", k_run.list("r"),
                          k_run_conversation_join, belongs_to_project(1), k_unfinished, newest),
              map_run_row, *project_id);
        }
        // With neither id given, the newest unfinished run of the whole database is the answer.
        return connection.query_one(fmt::format("SELECT {} FROM runs r WHERE r.status IN {} {}",
                                                k_run.list("r"), k_unfinished, newest),
                                    map_run_row);
      });
}

Result<std::vector<zept::models::RunRecord>> list_runs(Database& database) {
  // SQLite hands over no more of each task than the preview needs (one character more tells
  // whether it was cut); its substr counts characters, as the preview does.
  std::string columns = k_run.list("r");
  // The list names its columns with the alias, so this is the exact text to look for; it must
  // occur in the list, or the replacement has no valid position.
  const std::string_view input = "r.input";
  // The substr takes the place of the column in the list, so the number and order of columns stay
  // the same and map_run_row still finds the input at its index.
  columns.replace(columns.find(input), input.size(),
                  fmt::format("substr(r.input, 1, {})", k_task_preview_chars + 1));
  auto runs = database.with([&](sqlite::Connection& connection) {
    return connection.query_all(
        fmt::format("SELECT {} FROM runs r ORDER BY r.created_at DESC", columns), map_run_row);
  });
  if (runs) {
    // The cut to preview length happens after the query, outside the connection. These records
    // hold shortened inputs and must not be written back as full runs.
    for (auto& run : *runs)
      run.input = text::preview(run.input, k_task_preview_chars);
  }
  return runs;
}

Result<std::vector<zept::models::RunRecord>> list_conversation_runs(
    Database& database, std::string_view conversation_id) {
  return database.with([&](sqlite::Connection& connection) {
    // Leaves out completed runs only, so failed ones are listed together with unfinished ones,
    // oldest first. The status is bound through json::to_text, the same spelling that upsert_run
    // stores.
    return connection.query_all(
        fmt::format("SELECT {} FROM runs r WHERE r.conversation_id = ?1 AND r.status <> ?2 "
                    "ORDER BY r.created_at ASC",
                    k_run.list("r")),
        map_run_row, conversation_id, json::to_text(zept::models::RunStatus::Completed));
  });
}

Result<void> insert_run_event(Database& database, const zept::models::RunEvent& event) {
  // Serialised before a connection is borrowed, so a large payload does not lengthen the time it
  // is held.
  const std::string payload = json::dump(event.payload);
  return database.with([&](sqlite::Connection& connection) {
    // The sequence is the caller's to assign; list_run_events sorts by it alone and not by
    // creation time.
    return connection.run_cached(
        "INSERT INTO run_events (id, run_id, sequence, event_type, payload_json, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        event.id, event.run_id, event.sequence, json::to_text(event.event_type), payload,
        time::format_db(event.created_at));
  });
}

Result<std::vector<zept::models::RunEvent>> list_run_events(Database& database,
                                                            std::string_view run_id) {
  return database.with([&](sqlite::Connection& connection) {
    return connection.query_all(
        k_run_event.select("FROM run_events WHERE run_id = ?1 ORDER BY sequence ASC"),
        map_run_event_row, run_id);
  });
}

Result<std::optional<zept::process::Identity>> get_run_owner(Database& database,
                                                             std::string_view run_id) {
  return database.with([&](sqlite::Connection& connection) {
    // A run that is not stored and a run without an owner look the same to the caller: both give
    // an empty optional. The NULL test also lets read_owner take the pid as present.
    return connection.query_one(
        "SELECT owner_pid, owner_started FROM runs WHERE id = ?1 AND owner_pid IS NOT NULL",
        [](const sqlite::Row& row) { return read_owner(row); }, run_id);
  });
}

// Marks unfinished runs as failed when their owner no longer runs or was not recorded, and returns
// how many were changed. Runs of another live process on the same database are left alone.
Result<std::uint64_t> fail_interrupted_runs(Database& database) {
  // Taken once, so all runs failed by one call carry the same update time.
  const std::string now = time::format_db(time::now());
  return database.transaction([&](sqlite::Connection& connection) -> Result<std::uint64_t> {
    struct Unfinished {
      std::string id;
      std::optional<zept::process::Identity> owner;
    };
    // The candidates are collected in full before any update, so the rows are not changed while a
    // query over the same table is still being read.
    auto unfinished = ZEPT_TRY(connection.query_all(
        fmt::format("SELECT id, owner_pid, owner_started FROM runs WHERE status IN {}",
                    k_unfinished),
        [](const sqlite::Row& row) -> Result<Unfinished> {
          Unfinished run{.id = ZEPT_TRY(row.text(0)), .owner = std::nullopt};
          // The pid decides whether there is an owner. The owner columns start at index 1 here,
          // after the id, hence the offset.
          if (ZEPT_TRY(row.optional_integer(1)))
            run.owner = ZEPT_TRY(read_owner(row, 1));
          return run;
        }));
    std::uint64_t changed = 0;
    for (const auto& run : unfinished) {
      if (run.owner && zept::process::is_running(*run.owner))
        continue;
      // The status is tested again in the UPDATE, so a run that is no longer unfinished is neither
      // overwritten nor counted.
      changed += ZEPT_TRY(run_counting_changes(
          connection,
          fmt::format("UPDATE runs SET status = 'failed', error = ?1, updated_at = ?2 "
                      "WHERE id = ?3 AND status IN {}",
                      k_unfinished),
          k_interrupted_text, now, run.id));
    }
    return changed;
  });
}

Result<zept::models::TokenAnalytics> get_token_analytics(Database& database) {
  // An empty scope covers the whole database, and no parameter is left to bind, which is why
  // nullopt is passed below.
  static const std::string sql = usage_query("");
  return database.with([&](sqlite::Connection& connection) -> Result<zept::models::TokenAnalytics> {
    // Counts every run, including those without a model answer, so total_runs can be above zero
    // while the token figures are zero.
    const auto runs = ZEPT_TRY(query_count(connection, "SELECT COUNT(*) FROM runs"));
    auto usage = ZEPT_TRY(usage_by_model(connection, sql, std::nullopt));
    zept::models::TokenAnalytics analytics;
    analytics.total_runs = static_cast<std::uint64_t>(runs);
    analytics.total_input_tokens = usage.input;
    analytics.total_output_tokens = usage.output;
    analytics.total_tokens = usage.input + usage.output;
    // Rounds the sum of the unrounded costs, so it may differ slightly from the sum of the rounded
    // figures per model.
    analytics.estimated_cost_usd = zept::models::round_cost_usd(usage.cost);
    analytics.usage_by_model = std::move(usage.by_model);
    return analytics;
  });
}

Result<zept::models::ProjectTokenAnalytics> get_project_token_analytics(
    Database& database, std::string_view project_id) {
  // The scope is appended to an existing WHERE, so it has to begin with AND. Its parameter is
  // number 1, the one usage_by_model binds.
  static const std::string sql = usage_query("AND " + belongs_to_project(1));
  static const std::string count_sql = fmt::format("SELECT COUNT(DISTINCT r.id) FROM {} WHERE {}",
                                                   k_run_conversation_join, belongs_to_project(1));
  return database.with(
      [&](sqlite::Connection& connection) -> Result<zept::models::ProjectTokenAnalytics> {
        // The overload on the held connection is used because this code is already inside
        // Database::with. It also tells an unknown project, which is an error, from one that has
        // no runs, which gives zeros.
        auto project = ZEPT_TRY(projects::get_project(connection, project_id));
        if (!project) {
          return fail(AppError::not_found(fmt::format("Project {} not found", project_id)));
        }
        const auto runs = ZEPT_TRY(query_count(connection, count_sql, project_id));
        auto usage = ZEPT_TRY(usage_by_model(connection, sql, project_id));
        zept::models::ProjectTokenAnalytics analytics;
        // The id and name are moved out of the record; the thresholds read further down are
        // separate fields and still intact.
        analytics.project_id = std::move(project->id);
        analytics.project_name = std::move(project->name);
        analytics.total_runs = static_cast<std::uint64_t>(runs);
        analytics.total_input_tokens = usage.input;
        analytics.total_output_tokens = usage.output;
        analytics.total_tokens = usage.input + usage.output;
        analytics.total_cost_usd = zept::models::round_cost_usd(usage.cost);
        // The thresholds are passed along beside the figures; no comparison is made here.
        analytics.token_budget_warning_threshold = project->token_budget_warning_threshold;
        analytics.cost_budget_usd_threshold = project->cost_budget_usd_threshold;
        analytics.usage_by_model = std::move(usage.by_model);
        return analytics;
      });
}

// The figures are computed from runs and events, so clearing them deletes that history for good,
// unfinished runs included.
Result<void> clear_token_analytics(Database& database,
                                   const std::optional<std::string>& project_id) {
  return database.transaction([&](sqlite::Connection& connection) -> Result<void> {
    if (means_every_project(project_id)) {
      ZEPT_TRY(connection.execute("DELETE FROM run_events"));
      return connection.execute("DELETE FROM runs");
    }
    // The selection is the one the project's run count uses, so a run that belongs only through
    // its conversation is deleted as well.
    return delete_runs_with_events(
        connection,
        fmt::format("SELECT r.id FROM {} WHERE {}", k_run_conversation_join, belongs_to_project(1)),
        {{1, *project_id}});
  });
}

// `model_id` is the key shown in the usage list, a profile id or "unknown", and not the name of
// the provider's model.
Result<void> clear_model_token_analytics(Database& database, std::string_view model_id,
                                         const std::optional<std::string>& project_id) {
  std::vector<std::pair<int, std::string>> parameters;
  std::string condition;
  // The usage list gathers runs without a profile under "unknown", so that key must match NULL as
  // well as the literal word; an empty profile text is cleared along with them.
  if (model_id.empty() || model_id == "unknown") {
    condition =
        "(r.model_profile_id IS NULL OR r.model_profile_id = 'unknown' OR "
        "r.model_profile_id = '')";
  } else {
    condition = "r.model_profile_id = ?1";
    parameters.emplace_back(1, std::string(model_id));
  }
  if (!means_every_project(project_id)) {
    // Always number 2, even when the branch above used no ?1. SQLite allows such a gap, and the
    // value is bound by its explicit index.
    condition += " AND " + belongs_to_project(2);
    parameters.emplace_back(2, *project_id);
  }
  // The conversation join is kept even without a project, so that one form of the query serves
  // both cases; joining by conversation id does not change which runs match.
  const std::string chosen =
      fmt::format("SELECT r.id FROM {} WHERE {}", k_run_conversation_join, condition);
  return database.transaction([&](sqlite::Connection& connection) {
    return delete_runs_with_events(connection, chosen, parameters);
  });
}

}  // namespace zept::storage::db::runs

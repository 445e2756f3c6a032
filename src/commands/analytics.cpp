/*
 * Connects the pricing, token analytics and budget commands to the storage functions that do the
 * work. Each handler hands `Call::run` a function, the application state and descriptors of the
 * JSON arguments; the function then works on the database held in that state. Budget thresholds
 * are the one case with logic of its own, a read followed by a write of the whole project record.
 */
#include "commands/analytics.hpp"

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "storage/db/database.hpp"
#include "storage/db/models.hpp"
#include "storage/db/projects.hpp"
#include "storage/db/runs.hpp"

namespace zept::commands {

namespace runs = storage::db::runs;

Result<void> update_model_pricing(app::AppState& state, const models::ModelPricing& pricing) {
  return storage::db::models::upsert_model_pricing(*state.db, pricing);
}

Result<void> clear_model_token_analytics(app::AppState& state, const std::string& model_id,
                                         const std::optional<std::string>& project_id) {
  return runs::clear_model_token_analytics(*state.db, model_id, project_id);
}

Result<void> set_project_budget_thresholds(app::AppState& state, const std::string& project_id,
                                           std::optional<std::uint64_t> token_threshold,
                                           std::optional<double> cost_threshold) {
  // The whole record is loaded first because `update_project` takes a complete project; the fields
  // not assigned below go back with the values just read.
  auto project = ZEPT_TRY(storage::db::projects::get_project(*state.db, project_id));
  // An id that matches no project ends here as success, with nothing written.
  if (!project) return {};
  // Both fields are assigned unconditionally, so a caller that wants to change one threshold must
  // send the other again. With a token threshold of 50000 and no cost threshold, the stored cost
  // threshold becomes empty.
  project->token_budget_warning_threshold = token_threshold;
  project->cost_budget_usd_threshold = cost_threshold;
  return storage::db::projects::update_project(*state.db, *project);
}

// The descriptors after `k_state` stand in the order of the function's parameters, so a parameter
// added or moved in a function needs the same change here. The quoted names are the argument keys
// that callers send.
void register_analytics_commands(app::CommandTable& table) {
  using namespace app;
  table.add("list_model_pricing", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s) { return storage::db::models::list_model_pricing(*s.db); }, k_state);
  });
  table.add("update_model_pricing", RunsOn::Thread, [](Call& c) {
    c.run(update_model_pricing, k_state, Arg<models::ModelPricing>{"pricing"});
  });
  table.add("get_token_analytics", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s) { return runs::get_token_analytics(*s.db); }, k_state);
  });
  table.add("get_project_token_analytics", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s, const std::string& id) { return runs::get_project_token_analytics(*s.db, id); },
          k_state, Arg<std::string>{"projectId"});
  });
  // The project is optional here, and its absence reaches the storage function as an empty
  // optional; `get_project_token_analytics` above requires one.
  table.add("clear_token_analytics", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s, const std::optional<std::string>& project_id) {
      return runs::clear_token_analytics(*s.db, project_id);
    }, k_state, Opt<std::string>{"projectId"});
  });
  table.add("clear_model_token_analytics", RunsOn::Thread, [](Call& c) {
    c.run(clear_model_token_analytics, k_state, Arg<std::string>{"modelId"},
          Opt<std::string>{"projectId"});
  });
  table.add("set_project_budget_thresholds", RunsOn::Thread, [](Call& c) {
    c.run(set_project_budget_thresholds, k_state, Arg<std::string>{"projectId"},
          Opt<std::uint64_t>{"tokenThreshold"}, Opt<double>{"costThreshold"});
  });
}

}  // namespace zept::commands

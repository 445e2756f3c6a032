// The commands that are one call of a storage function on the shared database: the wrapper reads
// the arguments, and the function's result or error is the answer.

#include <cstdint>
#include <limits>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/record_list.hpp"
#include "commands/register.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/database.hpp"
#include "storage/db/memory.hpp"
#include "storage/db/models.hpp"
#include "storage/db/policy.hpp"
#include "storage/db/projects.hpp"

namespace zept::commands {

namespace db = storage::db;

namespace {

// Applies only when the caller leaves the limit out; a given limit, 0 included, takes its place.
constexpr std::uint64_t k_default_feedback_limit = 50;

}  // namespace

// Each wrapper borrows the database held by the state, and the arguments listed after `k_state`
// fill the lambda's remaining parameters in order. The quoted names are what the caller has to
// send, so renaming one here breaks the callers that still use the old name.
void register_stored_record_commands(app::CommandTable& table) {
  using namespace app;
  table.add("list_agents", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s) { return db::agents::list_agents(*s.db); }, k_state);
  });
  // `Arg` marks a value the caller must send, while `Opt` further down yields an empty optional
  // when it is left out.
  table.add("get_agent", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s, const std::string& id) { return db::agents::get_agent(*s.db, id); },
          k_state, Arg<std::string>{"agentId"});
  });
  table.add("list_skills", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s) { return db::agents::list_skills(*s.db); }, k_state);
  });
  table.add("list_model_profiles", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s) { return db::models::list_model_profiles(*s.db); }, k_state);
  });
  table.add("delete_custom_model_profile", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s,
             const std::string& id) { return db::models::delete_model_profile(*s.db, id); },
          k_state, Arg<std::string>{"profileId"});
  });
  // The projects view asks for the table form: its list of ten thousand projects is then less
  // than half as long. Without the argument the answer is the list of records.
  table.add("list_projects", RunsOn::Thread, [](Call& c) {
    c.run(
        [](AppState& s,
           std::optional<bool> as_table) -> Result<json::RecordList<models::ProjectRecord>> {
          // An error from the listing leaves the lambda here through `ZEPT_TRY`, which is why the
          // return type is spelled out: the error and the record list need one common type.
          return json::RecordList<models::ProjectRecord>{
              ZEPT_TRY(db::projects::list_projects(*s.db)), as_table.value_or(false)};
        },
        k_state, Opt<bool>{"asTable"});
  });
  table.add("list_feedback", RunsOn::Thread, [](Call& c) {
    c.run(
        [](AppState& s, std::optional<std::uint64_t> limit) {
          // The limit arrives unsigned but is handed to storage as a signed number.
          // 18446744073709551615 would turn into -1 in the cast, so it is first cut to
          // 9223372036854775807; 20 stays 20, and a missing limit becomes 50.
          const std::uint64_t wanted = limit.value_or(k_default_feedback_limit);
          const auto largest = static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max());
          return db::policy::list_feedback(*s.db,
                                           static_cast<std::int64_t>(std::min(wanted, largest)));
        },
        k_state, Opt<std::uint64_t>{"limit"});
  });
  table.add("count_project_memories", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s,
             const std::string& id) { return db::memory::count_project_memories(*s.db, id); },
          k_state, Arg<std::string>{"projectId"});
  });
  table.add("clear_project_memories", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s,
             const std::string& id) { return db::memory::delete_project_memories(*s.db, id); },
          k_state, Arg<std::string>{"projectId"});
  });
  table.add("clear_agent_memories", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s,
             const std::string& id) { return db::memory::delete_agent_memories(*s.db, id); },
          k_state, Arg<std::string>{"agentId"});
  });
  // Takes no argument, so the call is not narrowed to a project or an agent.
  table.add("clear_all_memories", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& s) { return db::memory::delete_all_memories(*s.db); }, k_state);
  });
}

}  // namespace zept::commands

/*
 * Checks the queries on runs and run events against a SQLite database: token and cost totals,
 * clearing, the start-up sweep, the choice of the active run, listing and updating. Records
 * normally go in through the access functions; the sqlite3 command line supplies what those would
 * not write, such as old spellings, foreign owners or broken values, and reads back the stored
 * columns. A shared fixture of runs and events feeds the analytics and clearing tests, so changing
 * one of its numbers changes the expected totals in several places. Many expectations compare
 * complete JSON or row text, which pins field order, rounding and time format too.
 */
#include "storage/db/runs.hpp"

#include <gtest/gtest.h>
#include <signal.h>

#include "base/uuid.hpp"
#include "storage/db/conversations.hpp"
#include "storage/db/projects.hpp"
#include "support/child_process.hpp"
#include "support/storage_fixture.hpp"
#include "support/storage_records.hpp"
#include "support/wait_for.hpp"

namespace zept::storage::db::runs {
namespace {

using models::RunStatus;
using testing_support::at;
using testing_support::ChildProcess;
using testing_support::make_conversation;
using testing_support::make_project;
using testing_support::make_run;
using testing_support::StorageTest;
using testing_support::wait_for;

// GoogleTest builds a new object for each test, so the event counter starts again at zero every
// time.
class RunsTest : public StorageTest {
 protected:
  // A failed ASSERT leaves only this helper, not the calling test, which goes on with the row
  // missing. Adding an id that exists updates its row, which the upsert test relies on.
  void add_run(const models::RunRecord& run) {
    auto stored = upsert_run(db(), run);
    ASSERT_TRUE(stored) << stored.error().display();
  }
  // The sequence comes from one counter shared by all runs of a test, so the events of a second
  // run continue the numbering and do not start at 1. The same number is passed on for the
  // creation time.
  void add_event(const std::string& run_id, models::RunEventType type, json::Value payload) {
    models::RunEvent event;
    event.id = uuid::v4();
    event.run_id = run_id;
    event.sequence = ++m_sequence;
    event.event_type = type;
    event.payload = std::move(payload);
    event.created_at = at(static_cast<int>(m_sequence));
    auto stored = insert_run_event(db(), event);
    ASSERT_TRUE(stored) << stored.error().display();
  }
  // Wraps the counts in an object under the key "usage", the place where the analytics look for
  // them.
  static json::Value usage(json::Value counts) { return json::Value{{"usage", std::move(counts)}}; }
  // Gives one id per line in id order, and an empty text when no run is left.
  std::string run_ids() { return cli("SELECT id FROM runs ORDER BY id;"); }

  // Five runs under five model keys, one project reached both directly and through a
  // conversation, and events that must and must not count.
  void add_analytics_fixture() {
    // The profile ids differ from their model ids, so the tests can tell grouping by profile from
    // pricing by model.
    cli("INSERT INTO model_providers (id, name, kind) VALUES ('test-provider', 'Test', 'openai');"
        "INSERT INTO model_profiles (id, name, provider_id, model_id) VALUES "
        "('test-mini', 'Mini', 'test-provider', 'gpt-4o-mini'),"
        "('test-o1', 'O1', 'test-provider', 'o1-mini-2024-09-12');");
    // The two thresholds have no effect on the sums; they must reappear unchanged in the project's
    // analytics.
    auto project = make_project("P", "Alpha");
    project.token_budget_warning_threshold = 5000;
    project.cost_budget_usd_threshold = 2.5;
    ASSERT_TRUE(projects::insert_project(db(), project));
    // The conversation belongs to the project, and that is the only link between run r4 and P.
    ASSERT_TRUE(conversations::upsert_conversation(db(), make_conversation("c1", "P")));

    using models::RunEventType;
    // The runs cover the kinds of key: r1 and r4 name stored profiles, r2 has none and counts as
    // "unknown", r3 has an empty one that stays a key of its own, and r5 names a profile that does
    // not exist, so its text is the key.
    add_run(make_run("r1", RunStatus::Completed, "test-mini", std::nullopt, "P"));
    add_run(make_run("r2", RunStatus::Completed));
    add_run(make_run("r3", RunStatus::Completed, ""));
    add_run(make_run("r4", RunStatus::Completed, "test-o1", "c1"));
    add_run(make_run("r5", RunStatus::Completed, "Zeta"));
    add_event("r1", RunEventType::ModelResponse,
              usage({{"inputTokens", 1000}, {"outputTokens", 500}}));
    // Usage on an event that is not a model response must not count. If it did, 999 would show up
    // in both sums of test-mini.
    add_event("r1", RunEventType::ToolCall, usage({{"inputTokens", 999}, {"outputTokens", 999}}));
    // Negative and fractional counts add zero, so r2 contributes nothing to either sum.
    add_event("r2", RunEventType::ModelResponse,
              usage({{"inputTokens", -5}, {"outputTokens", 2.5}}));
    // A present but unusable camel-case count does not fall back to the other spelling.
    add_event("r2", RunEventType::ModelResponse,
              usage({{"inputTokens", nullptr}, {"input_tokens", 70}}));
    // A model response without usage is no error and adds nothing.
    add_event("r2", RunEventType::ModelResponse, json::Value{{"content", "no usage"}});
    add_event("r3", RunEventType::ModelResponse, usage({{"inputTokens", 10}, {"outputTokens", 5}}));
    // Counts this large make the cost of r4 visible after rounding to four decimals, while those
    // of r3 and r5 round to 0.0.
    add_event("r4", RunEventType::ModelResponse,
              usage({{"inputTokens", 123456}, {"outputTokens", 654321}}));
    add_event("r5", RunEventType::ModelResponse, usage({{"inputTokens", 3}, {"outputTokens", 3}}));
    // The older event text, the snake-case spelling, a payload that is not JSON and an event
    // whose run is gone.
    cli("INSERT INTO run_events VALUES ('e-old', 'r1', 90, 'ModelResponse', "
        "'{\"usage\":{\"input_tokens\":200,\"output_tokens\":100}}', '2024-05-01T10:00:00+00:00');"
        "INSERT INTO run_events VALUES ('e-bad', 'r1', 91, 'model_response', "
        "'{\"usage\":', '2024-05-01T10:00:00+00:00');"
        "INSERT INTO run_events VALUES ('e-orphan', 'gone', 1, 'model_response', "
        "'{\"usage\":{\"inputTokens\":7}}', '2024-05-01T10:00:00+00:00');");
  }

 private:
  // Raised before use, so the first event gets 1. The rows inserted by hand for r1 use 90 and 91,
  // well beyond what the fixture reaches.
  std::int64_t m_sequence = 0;
};

// Byte order puts "" first and "Zeta" before "test-mini", since capitals sort below small letters.
// The orphan event brings 7 input tokens to "unknown" but no run, so five runs are counted. Adding
// up the rounded costs, 0.0005 + 3.0148, would give 3.0153 and not the expected 3.0154.
TEST_F(RunsTest, AnalyticsGroupByProfileInByteOrderAndPriceByTheProfilesModel) {
  add_analytics_fixture();
  auto analytics = get_token_analytics(db());
  ASSERT_TRUE(analytics) << analytics.error().display();
  // test-mini: 1200 and 600 tokens at the gpt-4o-mini prices, 0.00054; test-o1: the longest
  // contained price id "o1-mini" (not "o1"), 3.014814; the others at the default prices. The
  // total is rounded once from the unrounded sum 3.0153800.
  EXPECT_EQ(json::to_json_text(*analytics),
            "{\"totalRuns\":5,\"totalInputTokens\":124676,\"totalOutputTokens\":654929,"
            "\"totalTokens\":779605,\"estimatedCostUsd\":3.0154,\"usageByModel\":["
            "{\"modelId\":\"\",\"inputTokens\":10,\"outputTokens\":5,\"totalTokens\":15,"
            "\"estimatedCostUsd\":0.0},"
            "{\"modelId\":\"Zeta\",\"inputTokens\":3,\"outputTokens\":3,\"totalTokens\":6,"
            "\"estimatedCostUsd\":0.0},"
            "{\"modelId\":\"test-mini\",\"inputTokens\":1200,\"outputTokens\":600,"
            "\"totalTokens\":1800,\"estimatedCostUsd\":0.0005},"
            "{\"modelId\":\"test-o1\",\"inputTokens\":123456,\"outputTokens\":654321,"
            "\"totalTokens\":777777,\"estimatedCostUsd\":3.0148},"
            "{\"modelId\":\"unknown\",\"inputTokens\":7,\"outputTokens\":0,\"totalTokens\":7,"
            "\"estimatedCostUsd\":0.0}]}");
}

// Run r1 belongs to P directly and r4 through c1, which makes two runs with 1200 + 123456 = 124656
// input and 600 + 654321 = 654921 output tokens. The orphan event belongs to no project and is
// left out.
TEST_F(RunsTest, ProjectAnalyticsCountRunsOfTheProjectAndOfItsConversations) {
  add_analytics_fixture();
  auto analytics = get_project_token_analytics(db(), "P");
  ASSERT_TRUE(analytics) << analytics.error().display();
  EXPECT_EQ(json::to_json_text(*analytics),
            "{\"projectId\":\"P\",\"projectName\":\"Alpha\",\"totalRuns\":2,"
            "\"totalInputTokens\":124656,\"totalOutputTokens\":654921,\"totalTokens\":779577,"
            "\"totalCostUsd\":3.0154,\"tokenBudgetWarningThreshold\":5000,"
            "\"costBudgetUsdThreshold\":2.5,\"usageByModel\":["
            "{\"modelId\":\"test-mini\",\"inputTokens\":1200,\"outputTokens\":600,"
            "\"totalTokens\":1800,\"estimatedCostUsd\":0.0005},"
            "{\"modelId\":\"test-o1\",\"inputTokens\":123456,\"outputTokens\":654321,"
            "\"totalTokens\":777777,\"estimatedCostUsd\":3.0148}]}");

  // An unknown project is an error, not a result with zero totals.
  auto missing = get_project_token_analytics(db(), "nope");
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: Project nope not found");
}

// A model run on a local server costs nothing: its profile is priced at zero, by the local
// provider's id or its kind, even where a price row would match its model; a cloud profile of the
// same model and tokens keeps its price.
TEST_F(RunsTest, AnalyticsPriceModelsOfLocalServersAtZero) {
  // The 'ollama' provider may already be in the database, where a plain insert would fail on the
  // duplicate id; the other two ids are new and are inserted plainly.
  cli("INSERT OR IGNORE INTO model_providers (id, name, kind) VALUES ('ollama', 'Local', 'ollama');"
      "INSERT INTO model_providers (id, name, kind) VALUES ('box', 'Box', 'local'),"
      "('cloud', 'Cloud', 'openai');"
      "INSERT INTO model_profiles (id, name, provider_id, model_id) VALUES "
      "('ollama-llama', 'Llama', 'ollama', 'gpt-4o-mini'),"
      "('box-qwen', 'Qwen', 'box', 'qwen'),"
      "('cloud-mini', 'Mini', 'cloud', 'gpt-4o-mini');");
  using models::RunEventType;
  // Each profile gets its own run with identical tokens, so a difference in cost can come only
  // from provider and model.
  for (const char* profile : {"ollama-llama", "box-qwen", "cloud-mini"}) {
    const std::string run = std::string("run-") + profile;
    add_run(make_run(run, RunStatus::Completed, profile));
    add_event(run, RunEventType::ModelResponse,
              usage({{"inputTokens", 100000}, {"outputTokens", 20000}}));
  }
  auto analytics = get_token_analytics(db());
  ASSERT_TRUE(analytics) << analytics.error().display();
  // The indexes below rely on the byte order of the profile ids: box-qwen, cloud-mini,
  // ollama-llama.
  ASSERT_EQ(analytics->usage_by_model.size(), 3U);
  EXPECT_EQ(analytics->usage_by_model[0].model_id, "box-qwen");
  EXPECT_EQ(analytics->usage_by_model[0].estimated_cost_usd, 0.0);
  EXPECT_EQ(analytics->usage_by_model[1].model_id, "cloud-mini");
  // Asks only for a cost above zero, so a changed price does not break the test.
  EXPECT_GT(analytics->usage_by_model[1].estimated_cost_usd, 0.0);
  EXPECT_EQ(analytics->usage_by_model[2].model_id, "ollama-llama");
  EXPECT_EQ(analytics->usage_by_model[2].estimated_cost_usd, 0.0);
  // The local profiles add nothing, so the total must equal the cost of the cloud profile.
  EXPECT_EQ(analytics->estimated_cost_usd, analytics->usage_by_model[1].estimated_cost_usd);
}

// Deletes step by step from one fixture, so each expectation depends on what the earlier calls
// have removed.
TEST_F(RunsTest, ClearingUsesTheSameMembershipAsCounting) {
  add_analytics_fixture();
  ASSERT_TRUE(clear_token_analytics(db(), "P"));
  auto analytics = get_project_token_analytics(db(), "P");
  ASSERT_TRUE(analytics) << analytics.error().display();
  EXPECT_EQ(analytics->total_runs, 0U);
  EXPECT_TRUE(analytics->usage_by_model.empty());
  // Runs r1 and r4 are gone, the same two that the project analytics count.
  EXPECT_EQ(run_ids(), "r2\nr3\nr5\n");
  // The conversation and its messages stay.
  EXPECT_EQ(cli("SELECT id FROM conversations;"), "c1\n");

  // "unknown" takes the runs without a profile and those with an empty one.
  ASSERT_TRUE(clear_model_token_analytics(db(), "unknown", std::nullopt));
  // Only r5 remains, as r2 has no profile and r3 an empty one. Clearing therefore joins two keys
  // that the analytics list separately.
  EXPECT_EQ(run_ids(), "r5\n");
  // The events must go with their runs; left behind, they would still count as orphans under
  // "unknown".
  EXPECT_EQ(cli("SELECT count(*) FROM run_events WHERE run_id IN ('r2', 'r3');"), "0\n");

  // Model and project restrict together: r5 has the model but lies outside P, so nothing is
  // deleted and the call still succeeds.
  ASSERT_TRUE(clear_model_token_analytics(db(), "Zeta", "P"));
  EXPECT_EQ(run_ids(), "r5\n");  // not in the project
  // The text "all" in place of a project id lifts the restriction, so r5 is deleted now.
  ASSERT_TRUE(clear_model_token_analytics(db(), "Zeta", "all"));
  EXPECT_EQ(run_ids(), "");

  // The table is empty at this point, so a new run gives the last clearing something to delete.
  add_run(make_run("r6", RunStatus::Completed));
  ASSERT_TRUE(clear_token_analytics(db(), std::string("all")));
  EXPECT_EQ(run_ids(), "");
  // Even the orphan event is gone, although no run row ever led to it.
  EXPECT_EQ(cli("SELECT count(*) FROM run_events;"), "0\n");
}

// The price 'cheap' is not a number, so SQLite keeps it as text. None of the fixture's runs uses
// the model 'broken', yet the unreadable price row fails the whole result.
TEST_F(RunsTest, AnalyticsReportUnreadableRowsInsteadOfSkippingThem) {
  add_analytics_fixture();
  cli("INSERT INTO model_pricing (model_id, provider_id, input_price_per_m, output_price_per_m, "
      "updated_at) VALUES ('broken', 'x', 'cheap', 1.0, 'now');");
  auto analytics = get_token_analytics(db());
  ASSERT_FALSE(analytics);
  EXPECT_EQ(analytics.error().kind(), ErrorKind::Storage);
}

// The four unfinished states must stay first in the table, because the loop tells them from the
// finished ones by index.
TEST_F(RunsTest, StartUpSweepFailsEveryUnfinishedRunAndNoOther) {
  const std::vector<std::pair<RunStatus, std::string>> statuses = {
      {RunStatus::Pending, "failed"},
      {RunStatus::Running, "failed"},
      {RunStatus::AwaitingPermission, "failed"},
      {RunStatus::AwaitingInput, "failed"},
      {RunStatus::Completed, "completed"},
      {RunStatus::Failed, "failed"},
      {RunStatus::Cancelled, "cancelled"},
  };
  std::string expected;
  for (std::size_t i = 0; i < statuses.size(); ++i) {
    auto run = make_run("r" + std::to_string(i), statuses[i].first);
    // The sweep must keep output that a run had already produced, so every row carries some.
    run.output = "partial";
    add_run(run);
    const bool unfinished = i < 4;
    // Builds the line as sqlite3 prints it, with "|" between columns and nothing for a NULL error.
    // The run that had already failed keeps its empty error and its old time, which shows that the
    // sweep did not touch it.
    expected += run.id + "|" + statuses[i].second + "|" +
                (unfinished ? std::string(k_interrupted_text) : "") + "|partial|" +
                (unfinished ? "changed" : "2024-05-01T10:00:00+00:00") + "\n";
  }
  // Stored before the process of a run was recorded: no process claims them.
  cli("UPDATE runs SET owner_pid = NULL, owner_started = NULL;");
  auto changed = fail_interrupted_runs(db());
  ASSERT_TRUE(changed) << changed.error().display();
  EXPECT_EQ(*changed, 4U);
  // The time of the sweep cannot be predicted, so the query replaces any altered update time by
  // the word 'changed'.
  EXPECT_EQ(cli("SELECT id, status, error, output, CASE WHEN updated_at = created_at THEN "
                "updated_at ELSE 'changed' END FROM runs ORDER BY id;"),
            expected);
  // A second sweep finds nothing to do, since the first left no unfinished run.
  EXPECT_EQ(fail_interrupted_runs(db()).value(), 0U);
}

// Another process of the same home sweeps at its start: the runs of a process that still runs
// are that process's, whatever their status; a process that has ended, that died and waits to be
// reaped, or whose id now belongs to a later process, runs nothing any more.
TEST_F(RunsTest, StartUpSweepFailsOnlyRunsWhoseProcessIsGone) {
  // Started without arguments, cat runs until its input closes, so each child lives exactly as
  // long as the test wants.
  ChildProcess running("cat");
  ChildProcess dead("cat");
  ChildProcess ended("cat");
  // The identities must be taken while all three children still run; afterwards there is nothing
  // left to ask.
  const auto running_id = process::identity_of(running.pid());
  const auto dead_id = process::identity_of(dead.pid());
  const auto ended_id = process::identity_of(ended.pid());
  ASSERT_TRUE(running_id && dead_id && ended_id);
  ASSERT_EQ(::kill(dead.pid(), SIGKILL), 0);  // not reaped until the object goes
  // The signal is delivered asynchronously, so the test waits until the process no longer counts
  // as running. Sweeping earlier could still find it alive.
  ASSERT_TRUE(wait_for([&] { return !process::identity_of(dead_id->pid); }));
  // Closing the input lets cat end by itself, and waiting reaps it, so this process id is really
  // free, unlike that of the killed child.
  ended.close_input();
  ended.wait();

  struct Case {
    std::string run;
    RunStatus status;
    std::optional<process::Identity> owner;  // none: the row keeps the one upsert_run stored
    std::string after;
  };
  // The last case pairs the id of a living process with a different start mark. It must fail,
  // which shows that the process id alone does not prove ownership.
  const std::vector<Case> cases = {
      {"this-process", RunStatus::AwaitingPermission, std::nullopt, "awaiting_permission"},
      {"other-running", RunStatus::AwaitingPermission, running_id, "awaiting_permission"},
      {"other-input", RunStatus::AwaitingInput, running_id, "awaiting_input"},
      {"died", RunStatus::Running, dead_id, "failed"},
      {"ended", RunStatus::AwaitingPermission, ended_id, "failed"},
      {"id-reused", RunStatus::Running,
       process::Identity{.pid = running_id->pid, .started = "another-boot/1"}, "failed"},
  };
  std::string expected;
  for (const auto& c : cases) {
    add_run(make_run(c.run, c.status));
    // The store records the current process as owner, so a foreign owner has to be written over it
    // by SQL.
    if (c.owner) {
      cli("UPDATE runs SET owner_pid = " + std::to_string(c.owner->pid) + ", owner_started = '" +
          c.owner->started + "' WHERE id = '" + c.run + "';");
    }
    expected += c.run + "|" + c.after + "\n";
  }
  const auto stored = get_run_owner(db(), "this-process");
  // Two levels are checked: the read succeeded, and the run has an owner.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ(**stored, process::current_identity());

  auto changed = fail_interrupted_runs(db());
  ASSERT_TRUE(changed) << changed.error().display();
  // The three are "died", "ended" and "id-reused".
  EXPECT_EQ(*changed, 3U);
  std::string found;
  // Reads the runs one at a time, so the output follows the order of the case table and not that
  // of the ids.
  for (const auto& c : cases)
    found += cli("SELECT id, status FROM runs WHERE id = '" + c.run + "';");
  EXPECT_EQ(found, expected);
}

// The last argument of make_run sets the age, a higher number being newer. In c1 the newest run,
// "done" at 3, is completed, so "waiting" at 2 must win over "old" at 1.
TEST_F(RunsTest, ActiveRunIsTheNewestUnfinishedOneOfConversationOrProject) {
  ASSERT_TRUE(projects::insert_project(db(), make_project("P", "Alpha")));
  ASSERT_TRUE(conversations::upsert_conversation(db(), make_conversation("c1", "P")));
  ASSERT_TRUE(conversations::upsert_conversation(db(), make_conversation("c2", std::nullopt)));
  add_run(make_run("old", RunStatus::Running, std::nullopt, "c1", std::nullopt, 1));
  add_run(make_run("waiting", RunStatus::AwaitingInput, std::nullopt, "c1", std::nullopt, 2));
  add_run(make_run("done", RunStatus::Completed, std::nullopt, "c1", std::nullopt, 3));
  // This run is tied to P directly, though its conversation is not. At time 0 it is older than the
  // runs of c1 and must lose to them.
  add_run(make_run("own", RunStatus::Pending, std::nullopt, "c2", "P", 0));
  // The newest run overall belongs to no project, so a query for P must not return it.
  add_run(make_run("elsewhere", RunStatus::Running, std::nullopt, "c2", std::nullopt, 9));

  // Turns the result into an id; a read that finds no run gives "none", and a failed read is
  // reported as well.
  auto id_of = [&](std::optional<std::string> conversation, std::optional<std::string> project) {
    auto run = get_active_run(db(), conversation, project);
    EXPECT_TRUE(run) << run.error().display();
    return run && *run ? (*run)->id : std::string("none");
  };
  // A given conversation decides alone: the project "ignored" does not exist and still does no
  // harm.
  EXPECT_EQ(id_of("c1", "ignored"), "waiting");
  EXPECT_EQ(id_of(std::nullopt, "P"), "waiting");
  EXPECT_EQ(id_of("c2", std::nullopt), "elsewhere");
  // With neither filter the newest unfinished run of the whole table is taken.
  EXPECT_EQ(id_of(std::nullopt, std::nullopt), "elsewhere");
  EXPECT_EQ(id_of("c3", std::nullopt), "none");
}

// Runs are added out of time order, so the expected order can come only from sorting. For c1 the
// times are failed 1, cancelled 3 and going 4; "done" at 2 is left out because it completed.
TEST_F(RunsTest, ConversationRunsAreThoseThatDidNotCompleteOldestFirst) {
  ASSERT_TRUE(conversations::upsert_conversation(db(), make_conversation("c1", std::nullopt)));
  ASSERT_TRUE(conversations::upsert_conversation(db(), make_conversation("c2", std::nullopt)));
  add_run(make_run("cancelled", RunStatus::Cancelled, std::nullopt, "c1", std::nullopt, 3));
  add_run(make_run("done", RunStatus::Completed, std::nullopt, "c1", std::nullopt, 2));
  add_run(make_run("failed", RunStatus::Failed, std::nullopt, "c1", std::nullopt, 1));
  add_run(make_run("going", RunStatus::AwaitingPermission, std::nullopt, "c1", std::nullopt, 4));
  add_run(make_run("other", RunStatus::Failed, std::nullopt, "c2", std::nullopt, 0));
  // A run without a conversation must appear in none of the lists.
  add_run(make_run("loose", RunStatus::Failed, std::nullopt, std::nullopt, std::nullopt, 0));

  // A conversation without runs, here even an unknown one, gives an empty list and no error.
  const std::vector<std::pair<std::string, std::string>> cases = {
      {"c1", "failed cancelled going "}, {"c2", "other "}, {"c3", ""}};
  for (const auto& [conversation, expected] : cases) {
    auto listed = list_conversation_runs(db(), conversation);
    ASSERT_TRUE(listed) << listed.error().display();
    std::string ids;
    for (const auto& run : *listed)
      ids += run.id + " ";
    EXPECT_EQ(ids, expected) << conversation;
  }
}

// A second upsert of the same id keeps agent, conversation, project, input and creation time, and
// takes over status, output, model profile and update time.
TEST_F(RunsTest, UpsertKeepsWhatARunNeverChangesAndUpdateWritesOnlyItsFields) {
  ASSERT_TRUE(projects::insert_project(db(), make_project("P", "Alpha")));
  add_run(make_run("r", RunStatus::Running, "fast", "c", "P"));
  // The offset of 60 seconds would move both times; in the row only updated_at moves to 10:01:00.
  auto again = make_run("r", RunStatus::Completed, std::nullopt, "other", std::nullopt, 60);
  again.agent_id = "someone else";
  again.input = "changed";
  again.output = "answer";
  add_run(again);
  // The model profile goes through quote() so that NULL prints as a word and cannot be mistaken
  // for an empty text.
  EXPECT_EQ(cli("SELECT agent_id, conversation_id, project_id, status, input, output, "
                "quote(model_profile_id), created_at, updated_at FROM runs;"),
            "agent|c|P|completed|input of r|answer|NULL|2024-05-01T10:00:00+00:00|"
            "2024-05-01T10:01:00+00:00\n");

  // The update carries no output, so the stored "answer" becomes null, while the profile "ignored"
  // must not be written.
  auto update = make_run("r", RunStatus::Failed, "ignored", std::nullopt, std::nullopt, 120);
  update.error = "boom";
  ASSERT_TRUE(update_run(db(), update));
  // Updating an unknown id succeeds without creating a row, as the count of one below confirms.
  ASSERT_TRUE(update_run(db(), make_run("missing", RunStatus::Failed)));
  auto runs = list_runs(db());
  ASSERT_TRUE(runs) << runs.error().display();
  ASSERT_EQ(runs->size(), 1U);
  // The JSON form ends its times in "Z", whereas the database column holds "+00:00".
  EXPECT_EQ(json::to_json_text(runs->front()),
            "{\"id\":\"r\",\"agentId\":\"agent\",\"conversationId\":\"c\",\"projectId\":\"P\","
            "\"status\":\"failed\",\"input\":\"input of r\",\"output\":null,\"error\":\"boom\","
            "\"modelProfileId\":null,\"createdAt\":\"2024-05-01T10:00:00Z\","
            "\"updatedAt\":\"2024-05-01T10:02:00Z\"}");
}

// The list carries a preview of each task, counted in characters; the row keeps the whole.
TEST_F(RunsTest, TheListCarriesAPreviewOfEachTask) {
  // One character of two bytes, so cutting by bytes and cutting by characters give different
  // results.
  const std::string e_acute = "\xC3\xA9";
  std::string accented;
  for (std::size_t i = 0; i < k_task_preview_chars + 1; ++i)
    accented += e_acute;
  struct Case {
    std::string input;
    std::string listed;
  };
  // A text of exactly the limit stays as it is; one character more is cut to the limit and gets
  // the mark, which does not count towards it. The accented text loses just its last character, so
  // it keeps twice as many bytes as the limit has characters.
  const Case cases[] = {
      {std::string(k_task_preview_chars, 'a'), std::string(k_task_preview_chars, 'a')},
      {std::string(k_task_preview_chars + 1, 'a'),
       std::string(k_task_preview_chars, 'a') + " [\xE2\x80\xA6]"},
      {std::string(50 << 20, 'b'), std::string(k_task_preview_chars, 'b') + " [\xE2\x80\xA6]"},
      {accented, accented.substr(0, accented.size() - e_acute.size()) + " [\xE2\x80\xA6]"},
      {"", ""},
  };
  // The index goes into the id, which lets the check below find the matching case.
  for (std::size_t i = 0; i < std::size(cases); ++i) {
    auto run = make_run("r" + std::to_string(i), RunStatus::Completed, std::nullopt, std::nullopt,
                        std::nullopt, static_cast<int>(i));
    run.input = cases[i].input;
    add_run(run);
  }
  auto runs = list_runs(db());
  ASSERT_TRUE(runs) << runs.error().display();
  ASSERT_EQ(runs->size(), std::size(cases));
  for (const auto& run : *runs) {
    // The position in the list is not assumed; the number after the "r" selects the case.
    const auto& c = cases[std::stoul(run.id.substr(1))];
    EXPECT_EQ(run.input, c.listed) << run.id;
  }
  // The case at index 2 holds 50 << 20 = 52428800 characters, and the row must still have them all
  // after the list has shown only a preview.
  EXPECT_EQ(cli("SELECT length(input) FROM runs WHERE id = 'r2';"), "52428800\n");
}

// The two events added here get sequences 1 and 2. The row 'z' is inserted last with sequence 0
// and must still come first.
TEST_F(RunsTest, EventsComeBackBySequenceWithTheirStoredForms) {
  add_run(make_run("r", RunStatus::Running));
  // The keys are given as b, a and come out as a, b, both in the decoded payload and in the stored
  // column.
  add_event("r", models::RunEventType::UserInput, json::Value{{"b", 1}, {"a", "x"}});
  add_event("r", models::RunEventType::PlanUpdate, json::Value::array({1, 2}));
  cli("INSERT INTO run_events VALUES ('z', 'r', 0, 'ModelResponse', 'not json', "
      "'2024-05-01 09:00:00');");
  auto events = list_run_events(db(), "r");
  ASSERT_TRUE(events) << events.error().display();
  ASSERT_EQ(events->size(), 3U);
  EXPECT_EQ((*events)[0].id, "z");
  // The list reads the older spelling as an error event, although the analytics fixture counts the
  // same text as a model response.
  EXPECT_EQ((*events)[0].event_type, models::RunEventType::Error);
  EXPECT_TRUE((*events)[0].payload.is_null());
  // The stored time has a space and no offset and is read as UTC.
  EXPECT_EQ((*events)[0].created_at, *time::parse_rfc3339("2024-05-01T09:00:00Z"));
  EXPECT_EQ((*events)[1].sequence, 1);
  EXPECT_EQ(json::dump((*events)[1].payload), "{\"a\":\"x\",\"b\":1}");
  EXPECT_EQ(cli("SELECT payload_json FROM run_events WHERE sequence = 1;"),
            "{\"a\":\"x\",\"b\":1}\n");

  // A REAL sequence fails the row and with it the list.
  cli("UPDATE run_events SET sequence = 2.5 WHERE id = 'z';");
  // The value 2.5 cannot be held as an integer. It is not rounded, and the two readable events are
  // not returned either.
  EXPECT_FALSE(list_run_events(db(), "r"));
}

}  // namespace
}  // namespace zept::storage::db::runs

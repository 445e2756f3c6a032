// The catalog and profile commands through the invoke handler, on the database and catalog file
// of a fresh home folder.

#include <gtest/gtest.h>

#include <algorithm>
#include <cstdlib>
#include <memory>
#include <string>

#include "app/setup.hpp"
#include "app/state.hpp"
#include "models/catalog.hpp"
#include "support/file_text.hpp"
#include "support/invoke.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"

namespace zept::commands {
namespace {

using testing_support::error_of;
using testing_support::invoke_command;
using testing_support::ok_of;
using testing_support::read_file_text;
using testing_support::write_file_text;

// Parses a JSON literal of a test. The text must be valid, since the result is unwrapped without a
// fallback.
json::Value payload(std::string_view text) {
  return json::parse_text(text).value();
}

// Each test starts from a home folder on which app::setup() has run, so the database already holds
// profiles such as openai-gpt_4o. Commands go in through call(); their effects are checked from
// outside, in the database through sql() and profiles() and in the catalog file through
// catalog_text().
class CatalogCommands : public ::testing::Test {
 protected:
  void SetUp() override {
    auto state = app::setup();
    ASSERT_TRUE(state) << state.error().display();
    m_state = std::move(*state);
  }

  // A failure reported by the command itself becomes the text "error: ..." instead of going to
  // ok_of, so a table of cases can expect success and failure alike as one string.
  std::string call(std::string_view command, std::string_view args = "{}") {
    auto answer = invoke_command(m_state.get(), command, payload(args));
    if (answer.result && !*answer.result)
      return "error: " + answer.result->error();
    return ok_of(answer);
  }
  std::string sql(const std::string& statement) {
    return testing_support::run_sqlite3(m_home.database_path(), statement).output;
  }
  // Lists the matching rows as id|name, one per line in id order, whatever order they were written
  // in. The condition is pasted into the SQL as it stands, so it must be a complete expression.
  std::string profiles(const std::string& where) {
    return sql("SELECT id, name FROM model_profiles WHERE " + where + " ORDER BY id;");
  }
  std::string catalog_text() { return read_file_text(m_home.catalog_path()); }

  // Outlives m_state, because members are destroyed in reverse order of declaration.
  testing_support::TempHome m_home;
  std::unique_ptr<app::AppState> m_state;
};

TEST_F(CatalogCommands, GetModelManifestAnswersTheFileAndCreatesItOnce) {
  // With the file gone, the next call has to take the path that creates it, whether or not setup
  // wrote one.
  std::filesystem::remove(m_home.catalog_path());
  const std::string first = call("get_model_manifest");
  auto manifest = json::from_json_text<models::ModelManifest>(first);
  ASSERT_TRUE(manifest) << first;
  EXPECT_EQ(manifest->version, "1.0.0");
  EXPECT_EQ(manifest->models.size(), 16u);
  // The answer, parsed and encoded again, must equal the file's text, so the caller and the file
  // hold the same catalog.
  EXPECT_EQ(catalog_text(), models::manifest::encode_model_manifest(*manifest));
  // Later calls read the file: the same catalog, time stamp included; no state is needed.
  EXPECT_EQ(call("get_model_manifest"), first);
  EXPECT_EQ(ok_of(invoke_command(nullptr, "get_model_manifest")), first);
}

TEST_F(CatalogCommands, GetModelManifestReportsAFileThatDoesNotParseAndKeepsIt) {
  // The texts cover an empty file, valid JSON without the required fields, and JSON cut short.
  // Unlike a missing file, such a file is not replaced by the default catalog: it stays as found,
  // so whatever the user wrote in it is not lost.
  for (const std::string broken : {"", "{}", "{\"version\": \"1\""}) {
    write_file_text(m_home.catalog_path(), broken);
    const std::string answer = call("get_model_manifest");
    EXPECT_TRUE(answer.starts_with("error: validation error: Failed to parse model manifest at " +
                                   m_home.catalog_path().string() + ": "))
        << answer;
    EXPECT_EQ(catalog_text(), broken);
  }
  write_file_text(m_home.catalog_path(), "{}");
  EXPECT_NE(call("get_model_manifest").find("missing field `version`"), std::string::npos);
}

TEST_F(CatalogCommands, SaveModelManifestWritesTheCatalogAndStoresItsEnabledEntries) {
  // The two entries differ in "enabled": openai-mine leaves it out and counts as enabled,
  // google-off sets it to false. The first becomes a profile and the second does not, while the
  // file keeps both. The unknown field "extra" does not make the save fail.
  const std::string manifest = R"({"manifest": {"version": "7", "updated_at": "any text",
      "models": [
        {"id": "openai-mine", "provider_id": "openai", "model_id": "gpt-x", "name": "Mine",
         "extra": 1},
        {"id": "google-off", "provider_id": "google", "model_id": "g", "name": "Off",
         "enabled": false}]}})";
  const std::string answer = call("save_model_manifest", manifest);
  EXPECT_NE(answer.find(R"({"id":"openai-mine","name":"Mine","description":null,)"
                        R"("providerId":"openai","modelId":"gpt-x","temperature":null,)"
                        R"("maxTokens":null})"),
            std::string::npos)
      << answer;
  EXPECT_EQ(answer.find("google-off"), std::string::npos);
  // openai-gpt_4o comes from setup and is not in the saved catalog, yet it is still there: saving
  // a catalog adds its entries and does not delete this profile for being absent.
  EXPECT_EQ(profiles("id IN ('openai-mine', 'google-off', 'openai-gpt_4o')"),
            "openai-gpt_4o|GPT-4o (OpenAI)\nopenai-mine|Mine\n");
  auto stored = models::manifest::read_model_manifest_file(m_home.catalog_path());
  // Two checks in one: the read succeeded, and it gave a catalog.
  ASSERT_TRUE(stored && *stored);
  EXPECT_EQ((*stored)->updated_at, "any text");
  EXPECT_EQ((*stored)->models.size(), 2u);
  EXPECT_FALSE((*stored)->models[1].enabled);
}

TEST_F(CatalogCommands, SaveModelManifestRefusesWhatItCannotStoreAndChangesNothing) {
  struct Case {
    std::string args;
    std::string error;
  };
  // In the first case entry a is valid and stands before the bad entry b, so a save that stored
  // entries one by one would leave a behind. Being disabled does not spare b the provider check.
  // The second case shows that the manifest's own fields are spelled in snake case: updatedAt does
  // not count as updated_at.
  const Case cases[] = {
      {R"({"manifest": {"version": "2", "updated_at": "", "models": [
           {"id": "a", "provider_id": "openai", "model_id": "m", "name": "A"},
           {"id": "b", "provider_id": "nowhere", "model_id": "m", "name": "B",
            "enabled": false}]}})",
       "validation error: Unknown model provider 'nowhere' in catalog entry 'b'"},
      {R"({"manifest": {"version": "2", "updatedAt": "", "models": []}})",
       "invalid args `manifest` for command `save_model_manifest`: missing field `updated_at`"},
      {R"({})",
       "invalid args `manifest` for command `save_model_manifest`: command "
       "save_model_manifest missing required key manifest"},
  };
  // Both snapshots are taken once, before the loop, so every refusal is compared with the same
  // starting point.
  const std::string before = catalog_text();
  const std::string stored = sql("SELECT count(*) FROM model_profiles;");
  for (const auto& c : cases) {
    EXPECT_EQ(call("save_model_manifest", c.args), "error: " + c.error) << c.args;
    EXPECT_EQ(catalog_text(), before);
    EXPECT_EQ(sql("SELECT count(*) FROM model_profiles;"), stored);
  }
}

TEST_F(CatalogCommands, ResetsRenewTheCuratedProfilesAndKeepTheUsersOwn) {
  // The UPDATE has the first line to itself, so that it can be cut out and run alone further down.
  // The provider local is inserted before the profile that refers to it.
  const std::string setup_sql =
      "UPDATE model_profiles SET name = 'Edited' WHERE id IN ('openai-gpt_4o', "
      "'ollama-llama3_2_latest');\n"
      "INSERT INTO model_providers (id, name, kind, enabled) VALUES ('local', 'Local', "
      "'local', 1);\n"
      "INSERT INTO model_profiles (id, name, provider_id, model_id) VALUES "
      "('my-gpt', 'My GPT', 'openai', 'gpt-4o'), ('my-local', 'My Local', 'local', 'x');\n";
  const std::string watched =
      "id IN ('openai-gpt_4o', 'ollama-llama3_2_latest', 'my-gpt', "
      "'my-local')";

  ASSERT_EQ(sql(setup_sql), "");
  // A reset does not depend on a readable catalog: text that get_model_manifest would report as an
  // error is overwritten.
  write_file_text(m_home.catalog_path(), "not a catalog");
  const std::string manifest = call("reset_model_manifest_defaults");
  auto written = models::manifest::read_model_manifest_file(m_home.catalog_path());
  ASSERT_TRUE(written && *written) << manifest;
  // The command answers the same catalog that it wrote to the file.
  EXPECT_EQ(json::to_json_text(**written), manifest);
  EXPECT_EQ((*written)->models.size(), 16u);
  // Every curated id is written again, edits included; the user's own profiles stay.
  const std::string renewed =
      "my-gpt|My GPT\nmy-local|My Local\n"
      "ollama-llama3_2_latest|Llama 3.2 (Ollama Local)\n"
      "openai-gpt_4o|GPT-4o (OpenAI)\n";
  EXPECT_EQ(profiles(watched), renewed);

  // Runs the text up to and including the first line break, which is the UPDATE alone. The curated
  // names are edited again for the second command, while the user's rows are still there from the
  // first run and need no second insert.
  ASSERT_EQ(sql(setup_sql.substr(0, setup_sql.find('\n') + 1)), "");
  const std::string listed = call("reset_curated_model_profiles");
  EXPECT_NE(listed.find(R"("id":"my-gpt")"), std::string::npos);
  EXPECT_EQ(profiles(watched), renewed);
  // my-gpt and my-local are among the 22, so a profile lost or added by the second reset would
  // change the count.
  EXPECT_EQ(sql("SELECT count(*) FROM model_profiles;"), "22\n");
}

TEST_F(CatalogCommands, SyncSelectedModelProfilesKeepsExactlyTheSelection) {
  struct Case {
    std::string args;
    std::string answer;
  };
  // The cases run in order on one database. The first answer is sorted by name, New before Quick,
  // although fast is selected first, and the profiles from setup are gone from it. An unknown
  // provider is caught by the database's foreign key. An empty selection is valid and leaves no
  // profile.
  const Case cases[] = {
      {R"({"selectedProfiles": [
           {"id": "fast", "name": "Quick", "description": null, "providerId": "openai",
            "modelId": "gpt-4o-mini", "temperature": 0.5, "maxTokens": 100},
           {"id": "new", "name": "New", "description": "d", "providerId": "google",
            "modelId": "g", "temperature": null, "maxTokens": null}]})",
       R"([{"id":"new","name":"New","description":"d","providerId":"google","modelId":"g",)"
       R"("temperature":null,"maxTokens":null},{"id":"fast","name":"Quick","description":null,)"
       R"("providerId":"openai","modelId":"gpt-4o-mini","temperature":0.5,"maxTokens":100}])"},
      {R"({"selectedProfiles": [{"id": "x", "name": "X", "description": null,
           "providerId": "nowhere", "modelId": "m", "temperature": null, "maxTokens": null}]})",
       "error: storage error: FOREIGN KEY constraint failed"},
      {R"({"selectedProfiles": []})", "[]"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call("sync_selected_model_profiles", c.args), c.answer) << c.args;
  }
}

// A sync stands or falls whole: a delete that fails halfway leaves every profile as it was, the
// ones deleted before it and the new ones of the selection included.
TEST_F(CatalogCommands, SyncSelectedModelProfilesChangesNothingWhenOneStepFails) {
  // quote() prints a missing number as NULL, so the comparison can tell it from an empty value.
  const std::string all =
      "SELECT id, name, provider_id, model_id, quote(temperature), "
      "quote(max_tokens) FROM model_profiles ORDER BY id;";
  const std::string before = sql(all);
  // Each row ends in a line break, so this asks for at least four profiles: several deletes have
  // to go through before the one that fails.
  ASSERT_GT(std::count(before.begin(), before.end(), '\n'), 3);
  // Profiles are deleted in the order they are listed (by name), so the last one fails once the
  // others are gone.
  sql("CREATE TRIGGER keep_last BEFORE DELETE ON model_profiles "
      "WHEN OLD.name = (SELECT max(name) FROM model_profiles) "
      "BEGIN SELECT RAISE(ABORT, 'kept on purpose'); END;");
  // The selection writes fast and brand-new as well, so the failure has to undo writes along with
  // deletes.
  const auto answer = call("sync_selected_model_profiles", R"({"selectedProfiles": [
      {"id": "fast", "name": "Renamed", "description": null, "providerId": "openai",
       "modelId": "gpt-4o-mini", "temperature": 0.5, "maxTokens": 100},
      {"id": "brand-new", "name": "New", "description": null, "providerId": "openai",
       "modelId": "m", "temperature": null, "maxTokens": null}]})");
  EXPECT_EQ(answer, "error: storage error: kept on purpose");
  EXPECT_EQ(sql(all), before);

  // Without the obstacle the same sync goes through.
  sql("DROP TRIGGER keep_last;");
  // The answer holds the selected profile alone, so the deletes that were undone before have now
  // taken effect.
  EXPECT_EQ(call("sync_selected_model_profiles", R"({"selectedProfiles": [
      {"id": "fast", "name": "Renamed", "description": null, "providerId": "openai",
       "modelId": "gpt-4o-mini", "temperature": 0.5, "maxTokens": 100}]})"),
            R"([{"id":"fast","name":"Renamed","description":null,"providerId":"openai",)"
            R"("modelId":"gpt-4o-mini","temperature":0.5,"maxTokens":100}])");
}

TEST_F(CatalogCommands, CustomAndDefaultProfiles) {
  struct Case {
    std::string command;
    std::string args;
    std::string answer;
  };
  // The order matters, as the later cases read what the earlier ones set. An id of a single space,
  // or of the tab that the JSON escape gives, counts as empty. The default is read before it is
  // set and again afterwards. An id that names no profile is accepted and comes back with its
  // leading space, neither looked up nor trimmed.
  const Case cases[] = {
      {"upsert_custom_model_profile",
       R"({"profile": {"id": " ", "name": "n", "providerId": "openai", "modelId": "m"}})",
       "error: validation error: Profile ID and Model ID cannot be empty"},
      {"upsert_custom_model_profile",
       R"({"profile": {"id": "p", "name": "n", "providerId": "openai", "modelId": "\t"}})",
       "error: validation error: Profile ID and Model ID cannot be empty"},
      {"upsert_custom_model_profile",
       R"({"profile": {"id": "p", "name": "n", "providerId": "openai", "modelId": "m"}})", "null"},
      {"get_default_model_profile", "{}", R"("google-gemini_2_0_flash")"},
      {"set_default_model_profile", R"({"profileId": "  "})",
       "error: validation error: profile_id cannot be empty"},
      {"set_default_model_profile", R"({"profileId": " no-such-profile"})", "null"},
      {"get_default_model_profile", "{}", R"(" no-such-profile")"},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(call(c.command, c.args), c.answer) << c.command << " " << c.args;
  }
  EXPECT_EQ(profiles("id = 'p'"), "p|n\n");

  // Without a usable setting, the first provider with a stored key decides. The keys are given
  // as the copies older versions kept in the settings, which the credential store reads too.
  ASSERT_EQ(sql("UPDATE settings SET value_json = '\"\"' WHERE key = 'default_model_profile_id';"
                "INSERT INTO settings (key, value_json) VALUES ('sec:cred:anthropic', '\"k\"');"),
            "");
  EXPECT_EQ(call("get_default_model_profile"), R"("anthropic-claude_3_5_sonnet_20241022")");
  // The openai key is stored after the anthropic one and still wins, so the order of the providers
  // decides, not the order in which the keys arrived.
  ASSERT_EQ(sql("INSERT INTO settings (key, value_json) VALUES ('sec:cred:openai', '\"k\"');"), "");
  EXPECT_EQ(call("get_default_model_profile"), R"("openai-gpt_4o_mini")");
}

}  // namespace
}  // namespace zept::commands

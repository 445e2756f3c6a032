/*
 * Checks what opening a database seeds besides the agents: tools, providers, model profiles,
 * permissions, settings and the catalog file in the home directory. The tests follow one pattern:
 * open once, alter rows or the catalog file from outside, open again, and compare. Profiles come
 * from the catalog file plus four fixed ones and are written only while the profiles_seeded
 * setting is absent, whereas missing providers and permissions are filled in at the next opening.
 * The last two tests keep a database handle open instead, to call the reset of curated profiles
 * and the token analytics on seeded data.
 */
#include <fmt/format.h>
#include <gtest/gtest.h>

#include <array>
#include <map>

#include "models/catalog.hpp"
#include "seeding/seeding_support.hpp"
#include "storage/db/database.hpp"
#include "storage/db/runs.hpp"
#include "storage/db/seed.hpp"
#include "support/file_text.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_home.hpp"

namespace zept::storage::db {
namespace {

using testing_support::read_file_text;
using testing_support::run_sqlite3;
using testing_support::TempHome;
using testing_support::write_file_text;

// The sixteen built-in catalog ids in the order their profiles are inserted. The tests compare
// this text with rows sorted by rowid, so moving an entry in the catalog changes the expected
// result.
constexpr std::string_view k_catalog_ids =
    "google-gemini_2_0_flash,google-gemini_2_5_flash,google-gemini_1_5_pro,"
    "google-gemini_2_0_flash_lite,openai-gpt_4o_mini,openai-gpt_4o,openai-o3_mini,openai-o1,"
    "openai-chatgpt_4o_latest,anthropic-claude_3_7_sonnet_20250219,"
    "anthropic-claude_3_5_sonnet_20241022,anthropic-claude_3_5_haiku_20241022,"
    "anthropic-claude_3_opus_20240229,ollama-llama3_2_latest,ollama-qwen2_5_coder_latest,"
    "ollama-deepseek_r1_latest";

TEST(SeedDefaults, FreshHomeHoldsEveryBuiltInDefault) {
  TempHome home;
  open_once(home.database_path());
  const auto db = home.database_path();

  EXPECT_EQ(query(db, "SELECT count(*) FROM tools;"), "15\n");
  EXPECT_EQ(query(db, "SELECT * FROM model_providers ORDER BY rowid;"),
            "openai|OpenAI|openai|https://api.openai.com/v1|1\n"
            "anthropic|Anthropic|anthropic|https://api.anthropic.com|1\n"
            "google|Google|google|https://generativelanguage.googleapis.com|1\n"
            "ollama|Ollama / Local (LLaMA)|ollama|http://localhost:11434/v1|1\n");
  // Catalog profiles are inserted first and the four fixed ones after them, which makes 16 + 4 =
  // 20 rows.
  EXPECT_EQ(query(db,
                  "SELECT group_concat(id, ',') FROM (SELECT id FROM model_profiles "
                  "ORDER BY rowid);"),
            std::string(k_catalog_ids) + ",fast,reasoning,coding,long-context\n");
  EXPECT_EQ(query(db,
                  "SELECT * FROM model_profiles WHERE id IN ('fast', 'long-context', "
                  "'ollama-deepseek_r1_latest') ORDER BY id;"),
            "fast|Fast (GPT-4o Mini)|Low-latency general chat (OpenAI gpt-4o-mini)|openai|"
            "gpt-4o-mini|0.3|4096\n"
            "long-context|Long Context (Gemini 2.0 Flash)|Large context window (Google "
            "gemini-2.0-flash)|google|gemini-2.0-flash|0.2|8192\n"
            "ollama-deepseek_r1_latest|DeepSeek R1 (Ollama Local)|DeepSeek distilled reasoning "
            "model running locally|ollama|deepseek-r1:latest|0.6|8192\n");
  // Ten tools get a stored decision. There is no row for math_calculate, so the next test can
  // insert one of its own.
  EXPECT_EQ(query(db, "SELECT * FROM permissions ORDER BY rowid;"),
            "filesystem_read|read|allow\nfilesystem_glob|read|allow\npdf_read|read|allow\n"
            "pdf_generate|write|confirm\nfilesystem_write|write|confirm\n"
            "shell_execute|execute|deny\nweb_search|execute|confirm\nweb_fetch|read|confirm\n"
            "knowledge_store|write|allow\nknowledge_search|read|allow\n");
  EXPECT_EQ(query(db, "SELECT count(*) FROM skills;"), "5\n");
  EXPECT_EQ(query(db, "SELECT count(*) FROM agents;"), "5\n");
  EXPECT_EQ(query(db, "SELECT count(*) FROM agent_skills;"), "9\n");
  // This row marks the profiles as seeded; later openings look for it before they write any
  // profile.
  EXPECT_EQ(query(db, "SELECT value_json FROM settings WHERE key = 'profiles_seeded';"), "true\n");

  // The catalog file holds the built-in catalog; only its time stamp is of this run.
  auto stored = models::manifest::load_model_manifest(home.catalog_path());
  // Without this stop, a file that failed to load would be dereferenced two lines below.
  ASSERT_TRUE(stored.has_value()) << stored.error().display();
  auto builtin = models::manifest::default_model_manifest();
  // The time stamp is copied over so that the encoded texts can be compared byte for byte, which
  // also pins the layout and key order of the file.
  builtin.updated_at = stored->updated_at;
  EXPECT_EQ(read_file_text(home.catalog_path()), models::manifest::encode_model_manifest(builtin));
}

TEST(SeedDefaults, UsersDecisionsAndProvidersSurviveAndDeletedDefaultsComeBack) {
  TempHome home;
  const auto db = home.database_path();
  open_once(db);
  const auto catalog_before = read_file_text(home.catalog_path());
  // One script covers the three cases: rows edited, rows deleted, and a row added that seeding
  // does not know. The google profiles are deleted by a statement of their own, so their removal
  // does not depend on foreign keys being enforced in this sqlite3 session.
  run_sqlite3(db,
              "UPDATE permissions SET decision = 'allow' WHERE tool_name = 'shell_execute';\n"
              "UPDATE permissions SET decision = 'deny' WHERE tool_name = 'filesystem_read';\n"
              "DELETE FROM permissions WHERE tool_name = 'web_fetch';\n"
              "INSERT INTO permissions VALUES ('math_calculate', 'read', 'confirm');\n"
              "UPDATE model_providers SET base_url = 'https://proxy.example/v1', enabled = 0 "
              "WHERE id = 'openai';\n"
              "DELETE FROM model_profiles WHERE provider_id = 'google';\n"
              "DELETE FROM model_providers WHERE id = 'google';\n");

  open_once(db);

  // Only web_fetch, whose row was missing, gets its default of confirm again. The two changed
  // decisions stay, even where the user's choice is looser than the default, and so does the added
  // row.
  EXPECT_EQ(query(db,
                  "SELECT tool_name, decision FROM permissions WHERE tool_name IN "
                  "('shell_execute', 'filesystem_read', 'web_fetch', 'math_calculate') "
                  "ORDER BY tool_name;"),
            "filesystem_read|deny\nmath_calculate|confirm\nshell_execute|allow\n"
            "web_fetch|confirm\n");
  // Seeding goes by the id of the provider: google is inserted again with its defaults, while
  // openai exists and keeps both its proxy address and its disabled state.
  EXPECT_EQ(query(db,
                  "SELECT * FROM model_providers WHERE id IN ('openai', 'google') "
                  "ORDER BY id;"),
            "google|Google|google|https://generativelanguage.googleapis.com|1\n"
            "openai|OpenAI|openai|https://proxy.example/v1|0\n");
  // The profiles were seeded once; the ones the user deleted stay deleted.
  EXPECT_EQ(query(db, "SELECT count(*) FROM model_profiles WHERE provider_id = 'google';"), "0\n");
  // An existing catalog file is not rewritten on opening, not even to renew its time stamp.
  EXPECT_EQ(read_file_text(home.catalog_path()), catalog_before);
}

TEST(SeedDefaults, StoredFlagOfAnyValueSuppressesProfileSeedingAndItsAbsenceRestoresIt) {
  TempHome home;
  const auto db = home.database_path();
  open_once(db);
  // The flag is set to false rather than removed, to show that its presence counts and not its
  // value. The other statements edit, delete and add a profile, so each kind of change can be
  // followed through both openings below.
  run_sqlite3(db,
              "UPDATE settings SET value_json = 'false' WHERE key = 'profiles_seeded';\n"
              "UPDATE model_profiles SET name = 'Mine', temperature = NULL WHERE id = 'fast';\n"
              "DELETE FROM model_profiles WHERE id = 'openai-o1';\n"
              "INSERT INTO model_profiles (id, name, provider_id, model_id) "
              "VALUES ('my-own', 'My own', 'openai', 'gpt-4o');\n");
  open_once(db);
  // sqlite3 prints NULL as an empty field by default; quote() turns it into the word NULL, so it
  // can be told from an empty text.
  EXPECT_EQ(query(db, "SELECT name, quote(temperature) FROM model_profiles WHERE id = 'fast';"),
            "Mine|NULL\n");
  EXPECT_EQ(query(db, "SELECT count(*) FROM model_profiles WHERE id = 'openai-o1';"), "0\n");

  // With the row gone, the next opening seeds the profiles again as on a fresh database.
  run_sqlite3(db, "DELETE FROM settings WHERE key = 'profiles_seeded';\n");
  open_once(db);
  // Seeding again overwrites a profile that has a built-in id: the name Mine and the NULL
  // temperature are both lost.
  EXPECT_EQ(query(db, "SELECT name, temperature FROM model_profiles WHERE id = 'fast';"),
            "Fast (GPT-4o Mini)|0.3\n");
  // The count of 2 covers two outcomes: openai-o1 was deleted and is back, and my-own was added by
  // the user and is not removed.
  EXPECT_EQ(query(db,
                  "SELECT count(*) FROM model_profiles WHERE id IN ('openai-o1', "
                  "'my-own');"),
            "2\n");
  EXPECT_EQ(query(db, "SELECT value_json FROM settings WHERE key = 'profiles_seeded';"), "true\n");
}

// An edited catalog file: an entry without settings, a disabled one, one of a provider that does
// not exist, and one that takes the id of a fixed profile.
constexpr std::string_view k_edited_catalog = R"json({
  "version": "2", "updated_at": "whenever", "extra": 1,
  "models": [
    {"id": "plain", "provider_id": "openai", "model_id": "gpt-x", "name": "Plain"},
    {"id": "off", "provider_id": "openai", "model_id": "gpt-y", "name": "Off", "enabled": false},
    {"id": "nowhere-m", "provider_id": "nowhere", "model_id": "m", "name": "Nowhere"},
    {"id": "fast", "provider_id": "google", "model_id": "g", "name": "Not so fast",
     "temperature": 1.5, "max_tokens": 1},
    {"id": "after", "provider_id": "ollama", "model_id": "a:latest", "name": "After",
     "temperature": 0.7, "max_tokens": 100}
  ]
})json";

TEST(SeedDefaults, EditedCatalogIsFollowedAndAnEntryWithoutProviderIsSkipped) {
  TempHome home;
  // The file must be in place before the first opening, which would otherwise find none and write
  // the built-in catalog.
  write_file_text(home.catalog_path(), k_edited_catalog);
  const auto db = home.database_path();

  open_once(db);

  // Rowid order shows how the two sources meet. The catalog's own fast entry is inserted between
  // plain and after; the fixed profile then updates that row in place, so it keeps its position
  // but has 0.3 and 4096 instead of 1.5 and 1. The entries off and nowhere-m leave no row, and one
  // without a provider does not stop those after it.
  EXPECT_EQ(query(db,
                  "SELECT id, provider_id, model_id, quote(temperature), quote(max_tokens), "
                  "quote(description) FROM model_profiles ORDER BY rowid;"),
            "plain|openai|gpt-x|NULL|NULL|NULL\n"
            "fast|openai|gpt-4o-mini|0.3|4096|'Low-latency general chat (OpenAI gpt-4o-mini)'\n"
            "after|ollama|a:latest|0.7|100|NULL\n"
            "reasoning|anthropic|claude-3-7-sonnet-20250219|0.2|8192|'Deeper reasoning for "
            "complex tasks (Anthropic claude-3-7-sonnet)'\n"
            "coding|openai|gpt-4o|0.1|8192|'Optimized for code generation (OpenAI gpt-4o)'\n"
            "long-context|google|gemini-2.0-flash|0.2|8192|'Large context window (Google "
            "gemini-2.0-flash)'\n");
  // The text is unchanged down to the unknown key extra and an updated_at that is no time, so the
  // file was read but not encoded again.
  EXPECT_EQ(read_file_text(home.catalog_path()), k_edited_catalog);
}

TEST(SeedDefaults, CatalogFileThatDoesNotParseGivesTheBuiltInProfilesAndStays) {
  TempHome home;
  // The object is cut off after its first member, so this is a file that exists but is not valid
  // JSON.
  write_file_text(home.catalog_path(), "{\"version\": \"1.0.0\",");
  const auto db = home.database_path();

  open_once(db);

  // The fallback is the whole built-in set, 16 catalog profiles and 4 fixed ones, and opening
  // still succeeds.
  EXPECT_EQ(query(db, "SELECT count(*) FROM model_profiles;"), "20\n");
  EXPECT_EQ(read_file_text(home.catalog_path()), "{\"version\": \"1.0.0\",");
}

TEST(SeedDefaults, ResetReplacesOnlyTheCuratedProfilesOfTheNamedProviders) {
  TempHome home;
  const auto db = home.database_path();
  // The handle stays open for the reset below, while sqlite3 edits the same file through a
  // connection of its own.
  auto database = open_database(db);
  ASSERT_TRUE(database.has_value());
  // Four cases for the reset: an edited built-in profile, one the user made, and two whose ids
  // appear only in the older catalog, one of a named provider and one of ollama.
  run_sqlite3(db,
              "UPDATE model_profiles SET name = 'Edited' WHERE id = 'openai-gpt_4o';\n"
              "INSERT INTO model_profiles (id, name, provider_id, model_id) VALUES "
              "('my-gpt', 'My GPT', 'openai', 'gpt-4o'), ('gone-from-catalog', 'Old', "
              "'openai', 'o1'), ('old-llama', 'Old Llama', 'ollama', 'llama2');\n");
  // The catalog the user had before the reset still lists two old entries, disabled; the one of
  // a provider the reset does not name keeps its profile.
  models::ModelManifest previous = models::manifest::default_model_manifest();
  // Being disabled does not take an entry out of the curated set: its id still marks the stored
  // profile as one the reset may remove.
  previous.models.push_back({.id = "gone-from-catalog",
                             .provider_id = "openai",
                             .model_id = "o1",
                             .name = "Old",
                             .enabled = false});
  previous.models.push_back({.id = "old-llama",
                             .provider_id = "ollama",
                             .model_id = "llama2",
                             .name = "Old Llama",
                             .enabled = false});
  // The ids of both catalogs count as curated. With the built-in one alone, gone-from-catalog
  // would look like a profile the user made.
  const std::array<models::ModelManifest, 2> catalogs{previous,
                                                      models::manifest::default_model_manifest()};
  // Leaving out ollama is what protects old-llama, although a catalog lists it.
  const std::array<std::string_view, 3> providers{"google", "openai", "anthropic"};

  ASSERT_TRUE(reset_curated_profiles(**database, providers, catalogs).has_value());

  // The profile my-gpt is of a named provider but in neither catalog, so it stays. The edited name
  // is replaced by the built-in one, and gone-from-catalog has no row left.
  EXPECT_EQ(query(db,
                  "SELECT id, name FROM model_profiles WHERE id IN ('openai-gpt_4o', "
                  "'my-gpt', 'old-llama', 'gone-from-catalog') ORDER BY id;"),
            "my-gpt|My GPT\nold-llama|Old Llama\nopenai-gpt_4o|GPT-4o (OpenAI)\n");
  // 20 seeded and 3 inserted make 23; the reset takes away gone-from-catalog for good, which
  // leaves 22.
  EXPECT_EQ(query(db, "SELECT count(*) FROM model_profiles;"), "22\n");
}

// The seeded profiles are priced by their model with the seeded price rows: a million input and
// a million output tokens of each.
TEST(SeedDefaults, RunsArePricedByTheModelOfTheirSeededProfile) {
  TempHome home;
  const auto db = home.database_path();
  auto database = open_database(db);
  ASSERT_TRUE(database.has_value());
  std::string script;
  // The first four form two pairs that share a model, gpt-4o-mini and gpt-4o, so equal costs
  // within a pair show that the price follows the model and not the profile id.
  for (const char* profile : {"openai-gpt_4o_mini", "fast", "openai-gpt_4o", "coding",
                              "anthropic-claude_3_7_sonnet_20250219"}) {
    // The profile id fills every {0}, so fast gives run-fast with event-fast. Doubled braces come
    // out as single ones and form the JSON of the usage.
    script += fmt::format(
        "INSERT INTO runs (id, agent_id, status, input, model_profile_id, created_at, "
        "updated_at) VALUES ('run-{0}', 'assistant-agent', 'completed', 'hi', '{0}', "
        "'2024-05-01T10:00:00+00:00', '2024-05-01T10:00:00+00:00');\n"
        "INSERT INTO run_events VALUES ('event-{0}', 'run-{0}', 1, 'model_response', "
        "'{{\"usage\":{{\"inputTokens\":1000000,\"outputTokens\":1000000}}}}', "
        "'2024-05-01T10:00:00+00:00');\n",
        profile);
  }
  // A script that failed would leave runs missing, and the cost checks below would then report
  // zeros instead of the cause.
  ASSERT_EQ(run_sqlite3(db, script).status, 0);

  auto analytics = runs::get_token_analytics(**database);
  ASSERT_TRUE(analytics.has_value()) << analytics.error().display();
  std::map<std::string, double> cost;
  for (const auto& usage : analytics->usage_by_model) {
    // Despite its name, model_id carries the profile id here, which is why fast and
    // openai-gpt_4o_mini have separate entries. Looking up a key that is missing from the map
    // yields 0.0, so an absent entry fails its comparison.
    cost[usage.model_id] = usage.estimated_cost_usd;
  }
  EXPECT_DOUBLE_EQ(cost["openai-gpt_4o_mini"], 0.75);  // "gpt-4o-mini": 0.15 + 0.60
  EXPECT_DOUBLE_EQ(cost["fast"], 0.75);
  EXPECT_DOUBLE_EQ(cost["openai-gpt_4o"], 12.5);  // "gpt-4o": 2.50 + 10.00
  EXPECT_DOUBLE_EQ(cost["coding"], 12.5);
  // No price row for this model: the default prices 0.5 and 2.0.
  EXPECT_DOUBLE_EQ(cost["anthropic-claude_3_7_sonnet_20250219"], 2.5);
}

}  // namespace
}  // namespace zept::storage::db

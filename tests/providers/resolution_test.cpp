/*
 * Checks how a profile id becomes a client kind, an API key and a base address, using a real
 * database file and a file-backed keychain in a temporary folder. Tests store a provider with its
 * profile through add(), put a key in the keychain where one is wanted, then call resolve() or
 * error_of(). Both read the same m_db and m_keychain, so rows and keys pile up within a test.
 * Lookups fail in a fixed order: profile, provider, key, then kind.
 */
#include "providers/resolution.hpp"

#include <gtest/gtest.h>

#include <filesystem>

#include "storage/db/database.hpp"
#include "support/sqlite_cli.hpp"

namespace zept::providers {
namespace {

using storage::db::models::ModelProviderRecord;

class Resolution : public ::testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp writes the chosen name over the X's, so this must be a writable array and not a
    // pointer to a literal.
    char pattern[] = "/tmp/zept-resolve-XXXXXX";
    m_folder = mkdtemp(pattern);
    auto db = storage::db::open_database(m_folder + "/zept.db");
    // A fatal failure here returns from SetUp before the empty result is dereferenced below.
    ASSERT_TRUE(db) << db.error().display();
    m_db = *db;
    m_keychain =
        std::make_unique<security::Keychain>(security::file_store(m_folder + "/credentials.json"));
  }
  void TearDown() override { std::filesystem::remove_all(m_folder); }

  // A provider of that id and kind with one profile "p-<id>".
  void add(const std::string& id, const std::string& kind,
           std::optional<std::string> base_url = std::nullopt, bool enabled = true) {
    // The provider goes in first because the profile refers to it by provider_id.
    ASSERT_TRUE(storage::db::models::upsert_model_provider(
        *m_db, ModelProviderRecord{
                   .id = id, .name = id, .kind = kind, .base_url = base_url, .enabled = enabled}));
    ASSERT_TRUE(storage::db::models::upsert_model_profile(
        *m_db, models::ModelProfile{.id = "p-" + id,
                                    .name = id,
                                    .description = std::nullopt,
                                    .provider_id = id,
                                    .model_id = "m",
                                    .temperature = 0.5,
                                    .max_tokens = 100}));
  }
  Result<ResolvedProvider> resolve(const std::string& profile_id) {
    return resolve_provider(*m_db, *m_keychain, profile_id);
  }
  std::string error_of(const std::string& profile_id) {
    auto r = resolve(profile_id);
    // The marker makes an unexpected success show up as a plain text mismatch.
    return r ? "<resolved>" : r.error().display();
  }

  std::string m_folder;
  std::shared_ptr<storage::db::Database> m_db;
  std::unique_ptr<security::Keychain> m_keychain;
};

TEST_F(Resolution, ReportsWhatIsMissingInOrder) {
  EXPECT_EQ(error_of("no-such-profile"), "not found: model profile no-such-profile");

  add("gone", "openai");
  // With foreign keys off, the provider row can go while its profile stays, the state this check
  // needs. SQLite keeps that setting per connection, so m_db is not affected.
  testing_support::run_sqlite3(m_folder + "/zept.db",
                               "PRAGMA foreign_keys = OFF; DELETE FROM model_providers WHERE id = "
                               "'gone';");
  EXPECT_EQ(error_of("p-gone"), "not found: provider gone");

  add("cloud", "openai");
  EXPECT_EQ(error_of("p-cloud"), "no credential configured for provider cloud");
  // A key of nothing but spaces counts as no key.
  ASSERT_TRUE(m_keychain->set_secret("cloud", "   "));
  EXPECT_EQ(error_of("p-cloud"), "no credential configured for provider cloud");

  // The key is checked before the kind.
  add("odd", "OpenAI");
  EXPECT_EQ(error_of("p-odd"), "no credential configured for provider odd");
  // With a key stored, the check reaches the kind, which is compared with its case: "OpenAI" is
  // not "openai".
  ASSERT_TRUE(m_keychain->set_secret("odd", "sk"));
  EXPECT_EQ(error_of("p-odd"), "provider error: unsupported provider kind: OpenAI");
}

TEST_F(Resolution, ChoosesTheClientKeyAndAddressByKind) {
  struct Case {
    std::string id, kind;
    std::optional<std::string> base_url, key;
    ClientKind client;
    std::string expected_key;
    std::optional<std::string> expected_base_url;
  };
  // Without a key or an address, kind "ollama" gets the key "ollama" and the local address. The
  // fourth case gets the same from its id alone, although its kind is "openai". A stored address
  // is passed on unchanged, and the other kinds without one leave it unset.
  const Case cases[] = {
      {"c-openai", "openai", std::nullopt, "sk-o", ClientKind::OpenAi, "sk-o", std::nullopt},
      {"c-ollama", "ollama", std::nullopt, std::nullopt, ClientKind::OpenAi, "ollama",
       "http://localhost:11434/v1"},
      {"c-compat", "openai-compatible", "http://gpu:8000/v1", "sk-c", ClientKind::OpenAi, "sk-c",
       "http://gpu:8000/v1"},
      {"ollama", "openai", std::nullopt, std::nullopt, ClientKind::OpenAi, "ollama",
       "http://localhost:11434/v1"},
      {"c-anthropic", "anthropic", std::nullopt, "sk-a", ClientKind::Anthropic, "sk-a",
       std::nullopt},
      {"c-google", "google", "https://proxy.example", "g", ClientKind::Google, "g",
       "https://proxy.example"},
  };
  for (const auto& c : cases) {
    // The google provider is stored disabled and must still resolve: resolution does not look at
    // the enabled flag.
    add(c.id, c.kind, c.base_url, /*enabled=*/c.id != "c-google");
    // Cases without a key leave the keychain untouched, so the key they expect has to come from
    // the resolver.
    if (c.key) {
      ASSERT_TRUE(m_keychain->set_secret(c.id, *c.key));
    }
    auto resolved = resolve("p-" + c.id);
    ASSERT_TRUE(resolved) << c.id << ": " << resolved.error().display();
    EXPECT_EQ(resolved->client, c.client) << c.id;
    EXPECT_EQ(resolved->api_key, c.expected_key) << c.id;
    EXPECT_EQ(resolved->base_url, c.expected_base_url) << c.id;
    EXPECT_EQ(resolved->profile.id, "p-" + c.id);
    EXPECT_EQ(resolved->profile.max_tokens, 100u);
  }
}

}  // namespace
}  // namespace zept::providers

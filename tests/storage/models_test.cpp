/*
 * Tests the tables of model providers, model profiles and model prices. Profiles refer to a
 * provider by id, so a provider must be stored before any profile that names it; ModelTables
 * stores "openai" for that purpose. Price rows are already there in a fresh database, and the
 * tests rely on them. Typed functions do the ordinary writes, while exec() plants unusual values
 * and column() reads back the stored text.
 */
#include "storage/db/models.hpp"

#include <gtest/gtest.h>

#include "db_fixture.hpp"

namespace zept::storage::db {
namespace {

using models::ModelProviderRecord;
using zept::models::ModelPricing;
using zept::models::ModelProfile;

class ModelTables : public DbTest {
 protected:
  // The base set-up has to come first, since the upsert needs db(). Without the "openai" row,
  // every record built by profile() would be refused.
  void SetUp() override {
    DbTest::SetUp();
    ASSERT_TRUE(models::upsert_model_provider(db(), {"openai", "OpenAI", "openai", {}, true}));
  }
};

// Fills every optional field, so that a later upsert with empty ones can show that they are
// cleared.
ModelProfile profile(std::string id, std::string name) {
  return ModelProfile{std::move(id), std::move(name), "desc", "openai", "gpt-4o", 0.7, 4096};
}

TEST_F(ModelTables, ProfilesAndProvidersListByNameInByteOrder) {
  // The names differ in case on purpose: in byte order "Alpha" precedes "alpha", and neither may
  // hide the other.
  for (const auto& [id, name] : {std::pair{"b", "beta"}, {"a2", "alpha"}, {"a1", "Alpha"}}) {
    ASSERT_TRUE(models::upsert_model_profile(db(), profile(id, name)));
  }
  ASSERT_TRUE(models::upsert_model_provider(
      db(), {"local", "local server", "local", "http://h/v1", false}));
  ASSERT_TRUE(
      models::upsert_model_provider(db(), {"anthropic", "Anthropic", "anthropic", {}, true}));

  // joined() ends each name with a comma, hence the trailing one.
  EXPECT_EQ(joined(models::list_model_profiles(db()), &ModelProfile::name), "Alpha,alpha,beta,");
  // "local server" comes last because lower-case letters follow upper-case ones in byte order.
  EXPECT_EQ(joined(models::list_model_providers(db()), &ModelProviderRecord::name),
            "Anthropic,OpenAI,local server,");

  EXPECT_EQ(models::get_model_profile(db(), "missing").value(), std::nullopt);
  EXPECT_EQ(models::get_model_provider(db(), "missing").value(), std::nullopt);
  EXPECT_EQ(models::get_model_provider(db(), "local").value(),
            (ModelProviderRecord{"local", "local server", "local", "http://h/v1", false}));
}

TEST_F(ModelTables, UpsertsReplaceEveryColumnIncludingWithNull) {
  ASSERT_TRUE(models::upsert_model_profile(db(), profile("p", "P")));
  // Description, temperature and token limit are empty. An upsert that kept old values in place of
  // NULL would still return 0.7 and 4096 here.
  const ModelProfile bare{"p", "P2", {}, "openai", "o1", {}, {}};
  ASSERT_TRUE(models::upsert_model_profile(db(), bare));
  EXPECT_EQ(models::get_model_profile(db(), "p").value(), bare);
  EXPECT_EQ(column("SELECT count(*) FROM model_profiles"), "1");

  // Same id as the row from SetUp, so this replaces it in place, turning an enabled provider
  // without a URL into a disabled one with a URL.
  ASSERT_TRUE(models::upsert_model_provider(
      db(), {"openai", "Renamed", "openai-compatible", "http://x", false}));
  EXPECT_EQ(models::get_model_provider(db(), "openai").value(),
            (ModelProviderRecord{"openai", "Renamed", "openai-compatible", "http://x", false}));
}

TEST_F(ModelTables, ProfileOfAnUnknownProviderIsRefused) {
  auto orphan = profile("p", "P");
  // No provider has this id. The write must fail as a storage error and leave no profile behind.
  orphan.provider_id = "nobody";
  auto written = models::upsert_model_profile(db(), orphan);
  ASSERT_FALSE(written);
  EXPECT_EQ(written.error().kind(), ErrorKind::Storage);
  EXPECT_EQ(column("SELECT count(*) FROM model_profiles"), "0");
}

TEST_F(ModelTables, DeletesRemoveOnlyProfiles) {
  ASSERT_TRUE(models::upsert_model_provider(db(), {"google", "Google", "google", {}, true}));
  ASSERT_TRUE(models::upsert_model_profile(db(), profile("o1", "O1")));
  ASSERT_TRUE(models::upsert_model_profile(db(), profile("o2", "O2")));
  auto g = profile("g1", "G1");
  g.provider_id = "google";
  ASSERT_TRUE(models::upsert_model_profile(db(), g));

  // Deleting something that does not exist counts as success, for a single profile and for all
  // those of a provider.
  EXPECT_TRUE(models::delete_model_profile(db(), "absent"));
  EXPECT_TRUE(models::delete_provider_profiles(db(), "absent"));
  ASSERT_TRUE(models::delete_model_profile(db(), "o1"));
  EXPECT_EQ(column("SELECT id FROM model_profiles ORDER BY id"), "g1|o2");
  // Only the profiles of "google" go. The provider row and its prices stay, and so does o2, which
  // belongs to "openai".
  ASSERT_TRUE(models::delete_provider_profiles(db(), "google"));
  EXPECT_EQ(column("SELECT id FROM model_profiles ORDER BY id"), "o2");
  EXPECT_EQ(column("SELECT id FROM model_providers ORDER BY id"), "google|openai");
  // The test never inserted these three prices; they come with the fresh database.
  EXPECT_EQ(column("SELECT count(*) FROM model_pricing WHERE provider_id = 'google'"), "3");
}

TEST_F(ModelTables, PricesListByProviderThenModelAndMoveWithTheirProvider) {
  // The eleven prices fall into three groups by provider: three of anthropic, three of google and
  // five of openai, each sorted by model id. A change to the initial prices has to be repeated
  // here and in the count below.
  EXPECT_EQ(joined(models::list_model_pricing(db()), &ModelPricing::model_id),
            "claude-3-5-haiku-20241022,claude-3-5-sonnet-20241022,claude-3-opus-20240229,"
            "gemini-1.5-flash,gemini-1.5-pro,gemini-2.0-flash,"
            "gpt-4o,gpt-4o-mini,o1,o1-mini,o3-mini,");

  // The offset is there to be converted: 03:04:05.123 at +01:00 is stored as 02:04:05.123 in UTC,
  // milliseconds included.
  const ModelPricing moved{"gpt-4o", "azure",
                           1.0,      2.0,
                           {},       time::parse_rfc3339("2025-01-02T03:04:05.123+01:00").value()};
  // Prices are keyed by model id alone, so this moves the existing gpt-4o row from openai to azure
  // and the total stays eleven.
  ASSERT_TRUE(models::upsert_model_pricing(db(), moved));
  // Joining text with NULL gives NULL in SQL, so without coalesce the missing cached price would
  // blank the whole line.
  EXPECT_EQ(column("SELECT provider_id || ' ' || updated_at || ' ' || "
                   "coalesce(cached_input_price_per_m, 'NULL') FROM model_pricing "
                   "WHERE model_id = 'gpt-4o'"),
            "azure 2025-01-02T02:04:05.123+00:00 NULL");
  const auto prices = models::list_model_pricing(db()).value();
  ASSERT_EQ(prices.size(), 11u);
  EXPECT_EQ(prices[3], moved);  // "azure" after the three of "anthropic"
  EXPECT_EQ(prices[4].provider_id, "google");
}

// Stored values that no writer of ours produces: how each decodes.
struct ProfileRowCase {
  // The first two fields are SQL literals pasted into the statement, so a case can supply NULL or
  // quoted text as well as a number. The read values do not matter when fails is set.
  const char* temperature;
  const char* max_tokens;
  bool fails;
  std::optional<double> read_temperature;
  std::optional<std::uint32_t> read_max_tokens;
};

// Built on DbTest directly, so there is no "openai" provider and the test inserts its own.
class ProfileRows : public DbTest, public ::testing::WithParamInterface<ProfileRowCase> {};

TEST_P(ProfileRows, Decode) {
  exec("INSERT INTO model_providers (id, name, kind) VALUES ('x', 'X', 'openai')");
  exec(std::string("INSERT INTO model_profiles (id, name, provider_id, model_id, temperature, "
                   "max_tokens) VALUES ('p', 'P', 'x', 'm', ") +
       GetParam().temperature + ", " + GetParam().max_tokens + ")");
  auto read = models::get_model_profile(db(), "p");
  if (GetParam().fails) {
    ASSERT_FALSE(read);
    EXPECT_EQ(read.error().kind(), ErrorKind::Storage);
    // One row that cannot be decoded fails the whole list, not only the read of that profile.
    EXPECT_FALSE(models::list_model_profiles(db()));
    return;
  }
  ASSERT_TRUE(read) << read.error().display();
  EXPECT_EQ((*read)->temperature, GetParam().read_temperature);
  EXPECT_EQ((*read)->max_tokens, GetParam().read_max_tokens);
}

// 4294967295 is the largest 32-bit value and is kept. One more would wrap to 0 if only the low
// bits were read, and -1 would become 4294967295, so both read as empty instead. Text in either
// column, or a fraction in the token limit, is an error.
INSTANTIATE_TEST_SUITE_P(Cases, ProfileRows,
                         ::testing::Values(ProfileRowCase{"1", "4096", false, 1.0, 4096u},
                                           ProfileRowCase{"NULL", "NULL", false, {}, {}},
                                           ProfileRowCase{"0.25", "4294967295", false, 0.25,
                                                          4294967295u},
                                           // Out of range reads as no limit, never as the low bits.
                                           ProfileRowCase{"0.5", "4294967296", false, 0.5, {}},
                                           ProfileRowCase{"0.5", "-1", false, 0.5, {}},
                                           ProfileRowCase{"'warm'", "1", true, {}, {}},
                                           ProfileRowCase{"1", "'many'", true, {}, {}},
                                           ProfileRowCase{"1", "1.5", true, {}, {}}));

TEST_F(ModelTables, ProviderFlagsAndPriceRowsDecodeByTheColumnRules) {
  // Any stored number other than zero is expected to count as enabled, so 2 reads as true. Text in
  // the same column makes the read fail instead of picking a value.
  exec("INSERT INTO model_providers (id, name, kind, enabled) VALUES ('two', 'T', 'k', 2)");
  EXPECT_TRUE(models::get_model_provider(db(), "two").value()->enabled);
  exec("UPDATE model_providers SET enabled = 'yes' WHERE id = 'two'");
  EXPECT_FALSE(models::get_model_provider(db(), "two"));

  // Price times without an offset, as SQLite writes them, read as UTC.
  exec(
      "UPDATE model_pricing SET updated_at = '2024-02-03 04:05:06', input_price_per_m = 3 "
      "WHERE model_id = 'o1'");
  auto prices = models::list_model_pricing(db()).value();
  auto o1 = std::find_if(prices.begin(), prices.end(), [](auto& p) { return p.model_id == "o1"; });
  ASSERT_NE(o1, prices.end());
  EXPECT_EQ(time::format_db(o1->updated_at), "2024-02-03T04:05:06+00:00");
  EXPECT_EQ(o1->input_price_per_m, 3.0);

  // As with profiles, a single undecodable price makes the whole list fail.
  exec("UPDATE model_pricing SET input_price_per_m = 'x' WHERE model_id = 'o1'");
  EXPECT_FALSE(models::list_model_pricing(db()));
}

}  // namespace
}  // namespace zept::storage::db

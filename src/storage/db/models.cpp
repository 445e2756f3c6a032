/*
 * Reads and writes the provider, profile and price rows through a Database, which lends its
 * connection to a lambda for each operation. Queries take their column list from a shared column
 * set, and the row decoders look up positions in that same set, so the SELECT text and the
 * decoding stay in step. The INSERT statements spell out their columns by hand and must be changed
 * along with the sets. Errors travel back as Result values, with ZEPT_TRY leaving a function at
 * the first failure.
 */
#include "storage/db/models.hpp"

#include <algorithm>
#include <limits>

namespace zept::storage::db::models {

namespace {

constexpr auto k_profile =
    columns("id", "name", "description", "provider_id", "model_id", "temperature", "max_tokens");

constexpr auto k_provider = columns("id", "name", "kind", "base_url", "enabled");

// Takes a connection instead of the Database so that a single upsert and the transaction in
// replace_model_profiles can share one statement. The provider row must exist first, because
// provider_id is a foreign key.
Result<void> upsert_model_profile_on(sqlite::Connection& c,
                                     const zept::models::ModelProfile& profile) {
  return c.run(
      "INSERT INTO model_profiles (id, name, description, provider_id, model_id, temperature, "
      "max_tokens) VALUES (?1, ?2, ?3, ?4, ?5, ?6, ?7) "
      "ON CONFLICT(id) DO UPDATE SET name = excluded.name, description = excluded.description, "
      "provider_id = excluded.provider_id, model_id = excluded.model_id, "
      "temperature = excluded.temperature, max_tokens = excluded.max_tokens",
      profile.id, profile.name, profile.description, profile.provider_id, profile.model_id,
      profile.temperature, profile.max_tokens);
}

}  // namespace

Result<zept::models::ModelProfile> map_model_profile_row(const sqlite::Row& row) {
  zept::models::ModelProfile profile;
  profile.id = ZEPT_TRY(row.text(k_profile["id"]));
  profile.name = ZEPT_TRY(row.text(k_profile["name"]));
  profile.description = ZEPT_TRY(row.optional_text(k_profile["description"]));
  profile.provider_id = ZEPT_TRY(row.text(k_profile["provider_id"]));
  profile.model_id = ZEPT_TRY(row.text(k_profile["model_id"]));
  profile.temperature = ZEPT_TRY(row.optional_real(k_profile["temperature"]));
  // A stored limit outside the field's range reads as no limit rather than as its low bits,
  // which would turn -1 into four billion and 2^32 into zero.
  if (auto max_tokens = ZEPT_TRY(row.optional_integer(k_profile["max_tokens"]));
      max_tokens && *max_tokens >= 0 && *max_tokens <= std::numeric_limits<std::uint32_t>::max()) {
    // The range check makes this cast lossless: 4294967295 is kept, while 4294967296 never gets
    // here and leaves the field unset.
    profile.max_tokens = static_cast<std::uint32_t>(*max_tokens);
  }
  return profile;
}

Result<ModelProviderRecord> map_model_provider_row(const sqlite::Row& row) {
  ModelProviderRecord provider;
  provider.id = ZEPT_TRY(row.text(k_provider["id"]));
  provider.name = ZEPT_TRY(row.text(k_provider["name"]));
  provider.kind = ZEPT_TRY(row.text(k_provider["kind"]));
  provider.base_url = ZEPT_TRY(row.optional_text(k_provider["base_url"]));
  provider.enabled = ZEPT_TRY(row.flag(k_provider["enabled"]));
  return provider;
}

Result<zept::models::ModelPricing> map_model_pricing_row(const sqlite::Row& row) {
  zept::models::ModelPricing pricing;
  pricing.model_id = ZEPT_TRY(row.text(k_model_pricing["model_id"]));
  pricing.provider_id = ZEPT_TRY(row.text(k_model_pricing["provider_id"]));
  pricing.input_price_per_m = ZEPT_TRY(row.real(k_model_pricing["input_price_per_m"]));
  pricing.output_price_per_m = ZEPT_TRY(row.real(k_model_pricing["output_price_per_m"]));
  // This column is nullable, so a missing cached price stays distinct from a price of 0.0.
  pricing.cached_input_price_per_m =
      ZEPT_TRY(row.optional_real(k_model_pricing["cached_input_price_per_m"]));
  pricing.updated_at = parse_timestamp(ZEPT_TRY(row.text(k_model_pricing["updated_at"])));
  return pricing;
}

// The outer Result carries a failure and the inner optional tells whether a row was found. The id
// is the primary key, so at most one row matches.
Result<std::optional<zept::models::ModelProfile>> get_model_profile(Database& database,
                                                                    std::string_view id) {
  return database.with([&](sqlite::Connection& c) {
    return c.query_one(k_profile.select("FROM model_profiles WHERE id = ?1"), map_model_profile_row,
                       id);
  });
}

Result<std::optional<ModelProviderRecord>> get_model_provider(Database& database,
                                                              std::string_view id) {
  return database.with([&](sqlite::Connection& c) {
    return c.query_one(k_provider.select("FROM model_providers WHERE id = ?1"),
                       map_model_provider_row, id);
  });
}

// Byte order puts "Zeta" before "alpha". Names are not unique, and profiles sharing one come in no
// fixed order.
Result<std::vector<zept::models::ModelProfile>> list_model_profiles(Database& database) {
  return database.with([](sqlite::Connection& c) {
    return c.query_all(k_profile.select("FROM model_profiles ORDER BY name"),
                       map_model_profile_row);
  });
}

Result<std::vector<ModelProviderRecord>> list_model_providers(Database& database) {
  return database.with([](sqlite::Connection& c) {
    return c.query_all(k_provider.select("FROM model_providers ORDER BY name"),
                       map_model_provider_row);
  });
}

// This order is not the stored order that first-match pricing depends on: gpt-4o-mini is seeded
// before gpt-4o, but here gpt-4o comes first.
Result<std::vector<zept::models::ModelPricing>> list_model_pricing(Database& database) {
  return database.with([](sqlite::Connection& c) {
    return c.query_all(
        k_model_pricing.select("FROM model_pricing ORDER BY provider_id ASC, model_id ASC"),
        map_model_pricing_row);
  });
}

Result<void> upsert_model_profile(Database& database, const zept::models::ModelProfile& profile) {
  return database.with([&](sqlite::Connection& c) { return upsert_model_profile_on(c, profile); });
}

// With a, b and c stored and b and d kept, the upserts give a, b, c and d, and the deletions then
// remove a and c. An empty list deletes every profile. If an id occurs twice in the list, the
// later entry wins.
Result<void> replace_model_profiles(Database& database,
                                    const std::vector<zept::models::ModelProfile>& kept) {
  return database.transaction([&](sqlite::Connection& c) -> Result<void> {
    for (const auto& profile : kept)
      ZEPT_TRY(upsert_model_profile_on(c, profile));
    // Rows are collected into a vector before the first DELETE, so the loop does not walk a query
    // whose table is changing.
    const auto stored = ZEPT_TRY(
        c.query_all(k_profile.select("FROM model_profiles ORDER BY name"), map_model_profile_row));
    for (const auto& profile : stored) {
      // Only ids are compared, since the upserts have already brought the other columns of kept
      // rows up to date.
      const bool keep = std::ranges::any_of(
          kept, [&](const zept::models::ModelProfile& p) { return p.id == profile.id; });
      if (!keep)
        ZEPT_TRY(c.run("DELETE FROM model_profiles WHERE id = ?1", profile.id));
    }
    return {};
  });
}

Result<void> upsert_model_provider(Database& database, const ModelProviderRecord& provider) {
  return database.with([&](sqlite::Connection& c) {
    return c.run(
        "INSERT INTO model_providers (id, name, kind, base_url, enabled) "
        "VALUES (?1, ?2, ?3, ?4, ?5) "
        "ON CONFLICT(id) DO UPDATE SET name = excluded.name, kind = excluded.kind, "
        "base_url = excluded.base_url, enabled = excluded.enabled",
        provider.id, provider.name, provider.kind, provider.base_url, provider.enabled);
  });
}

// The conflict key is model_id alone, so a model has one price row, and saving it under another
// provider overwrites the first. Updating in place also keeps the row's position in stored order,
// which first-match pricing relies on; INSERT OR REPLACE would delete the row and add it again
// under a new rowid.
Result<void> upsert_model_pricing(Database& database, const zept::models::ModelPricing& pricing) {
  return database.with([&](sqlite::Connection& c) {
    return c.run(
        "INSERT INTO model_pricing (model_id, provider_id, input_price_per_m, "
        "output_price_per_m, cached_input_price_per_m, updated_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6) "
        "ON CONFLICT(model_id) DO UPDATE SET provider_id = excluded.provider_id, "
        "input_price_per_m = excluded.input_price_per_m, "
        "output_price_per_m = excluded.output_price_per_m, "
        "cached_input_price_per_m = excluded.cached_input_price_per_m, "
        "updated_at = excluded.updated_at",
        pricing.model_id, pricing.provider_id, pricing.input_price_per_m,
        pricing.output_price_per_m, pricing.cached_input_price_per_m,
        time::format_db(pricing.updated_at));
  });
}

// Projects and runs hold model_profile_id as plain text without a foreign key, so they can still
// name a profile after it is deleted.
Result<void> delete_model_profile(Database& database, std::string_view id) {
  return database.with(
      [&](sqlite::Connection& c) { return c.run("DELETE FROM model_profiles WHERE id = ?1", id); });
}

// The provider's own row stays. Its foreign key has no ON DELETE action, so profiles have to be
// gone before their provider can be deleted.
Result<void> delete_provider_profiles(Database& database, std::string_view provider_id) {
  return database.with([&](sqlite::Connection& c) {
    return c.run("DELETE FROM model_profiles WHERE provider_id = ?1", provider_id);
  });
}

}  // namespace zept::storage::db::models

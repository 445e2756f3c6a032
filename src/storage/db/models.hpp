#pragma once

// The model tables: providers (which client to build and where it connects), profiles (a
// provider, a model id and its settings) and prices per million tokens.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/profiles.hpp"
#include "storage/db/columns.hpp"
#include "storage/db/database.hpp"

namespace zept::storage::db::models {

// One row of `model_providers`. It never leaves the back end.
struct ModelProviderRecord {
  std::string id;
  std::string name;
  std::string kind;
  std::optional<std::string> base_url;
  bool enabled = true;

  bool operator==(const ModelProviderRecord&) const = default;
};

// The columns of a price row, in the order `map_model_pricing_row` reads them.
inline constexpr auto k_model_pricing =
    columns("model_id", "provider_id", "input_price_per_m", "output_price_per_m",
            "cached_input_price_per_m", "updated_at");

// Row decoders. Profiles: id, name, description, provider_id, model_id, temperature, max_tokens.
// Providers: id, name, kind, base_url, enabled. Prices: the columns of `k_model_pricing`.
Result<zept::models::ModelProfile> map_model_profile_row(const sqlite::Row& row);
Result<ModelProviderRecord> map_model_provider_row(const sqlite::Row& row);
Result<zept::models::ModelPricing> map_model_pricing_row(const sqlite::Row& row);

Result<std::optional<zept::models::ModelProfile>> get_model_profile(Database& database,
                                                                     std::string_view id);
Result<std::optional<ModelProviderRecord>> get_model_provider(Database& database,
                                                              std::string_view id);
// Ordered by name (byte order).
Result<std::vector<zept::models::ModelProfile>> list_model_profiles(Database& database);
Result<std::vector<ModelProviderRecord>> list_model_providers(Database& database);
// Ordered by provider id, then model id.
Result<std::vector<zept::models::ModelPricing>> list_model_pricing(Database& database);

// Each upsert inserts the row or replaces every column but the key of a stored one. A profile
// whose provider has no row is refused by the foreign key.
Result<void> upsert_model_profile(Database& database, const zept::models::ModelProfile& profile);
Result<void> upsert_model_provider(Database& database, const ModelProviderRecord& provider);
Result<void> upsert_model_pricing(Database& database, const zept::models::ModelPricing& pricing);

// In one transaction: upserts every profile of `kept`, then deletes every stored profile that is
// not among them. A failing step leaves the profiles as they were.
Result<void> replace_model_profiles(Database& database,
                                    const std::vector<zept::models::ModelProfile>& kept);

// Deleting what does not exist succeeds.
Result<void> delete_model_profile(Database& database, std::string_view id);
Result<void> delete_provider_profiles(Database& database, std::string_view provider_id);

}  // namespace zept::storage::db::models

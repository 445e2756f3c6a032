#pragma once

// The price lookup of the token analytics: which row of `model_pricing` prices a model, and what
// a number of tokens costs at that price.

#include <cstdint>
#include <span>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/profiles.hpp"
#include "storage/sqlite.hpp"

namespace zept::storage::db::pricing {

// Prices used when no row of the list prices the model, in US dollars per million tokens.
inline constexpr double k_default_input_price_per_m = 0.5;
inline constexpr double k_default_output_price_per_m = 2.0;

// The estimated cost in US dollars of `input_tokens` and `output_tokens` of the model `model_key`.
// The price row is the first whose model id equals the key ignoring ASCII case; failing that, the
// row with the longest model id contained in the key (ignoring ASCII case, earlier rows winning
// ties), so that "gpt-4o-mini-2024" takes the price of "gpt-4o-mini" and not of "gpt-4o"
// whatever the order of the list; failing that, the default prices. A row with an empty model id
// prices nothing: it would otherwise be contained in every key. Never fails.
double estimate_cost(std::string_view model_key, std::uint64_t input_tokens,
                     std::uint64_t output_tokens,
                     std::span<const zept::models::ModelPricing> pricing);

// The whole price list in the table's stored order. A row that cannot be read fails the read.
Result<std::vector<zept::models::ModelPricing>> read_pricing(sqlite::Connection& connection);

}  // namespace zept::storage::db::pricing

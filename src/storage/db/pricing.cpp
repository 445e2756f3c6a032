/*
 * Picks the price row for a model key and turns token counts into dollars. estimate_cost asks
 * find_price for a row and falls back to the default prices when there is none; read_pricing
 * supplies the list, on the caller's connection. The order of that list matters only between ids
 * of equal length.
 */
#include "storage/db/pricing.hpp"

#include "base/text.hpp"
#include "storage/db/database.hpp"
#include "storage/db/models.hpp"

namespace zept::storage::db::pricing {

namespace {

bool equals_ignoring_ascii_case(std::string_view a, std::string_view b) {
  if (a.size() != b.size())
    return false;
  for (std::size_t i = 0; i < a.size(); ++i) {
    // Only A to Z are shifted, by 32 ('G' 71 to 'g' 103); bytes of multi-byte characters compare
    // as they are.
    auto lower = [](char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; };
    if (lower(a[i]) != lower(b[i]))
      return false;
  }
  return true;
}

// The result points into the caller's span, so it is valid only as long as that list is; null
// means that no row fits.
const zept::models::ModelPricing* find_price(std::string_view model_key,
                                             std::span<const zept::models::ModelPricing> pricing) {
  // An exact id would win the second pass too, being as long as the key. Finding it here avoids
  // lowering every id.
  for (const auto& row : pricing) {
    if (!row.model_id.empty() && equals_ignoring_ascii_case(row.model_id, model_key))
      return &row;
  }
  const std::string key = text::to_lower_ascii(model_key);
  const zept::models::ModelPricing* best = nullptr;
  for (const auto& row : pricing) {
    if (row.model_id.empty())
      continue;
    // Skipping equal lengths keeps the earlier row on a tie, and skipping shorter ones saves the
    // search.
    if (best && row.model_id.size() <= best->model_id.size())
      continue;
    if (key.find(text::to_lower_ascii(row.model_id)) != std::string::npos)
      best = &row;
  }
  return best;
}

}  // namespace

double estimate_cost(std::string_view model_key, std::uint64_t input_tokens,
                     std::uint64_t output_tokens,
                     std::span<const zept::models::ModelPricing> pricing) {
  double input_price = k_default_input_price_per_m;
  double output_price = k_default_output_price_per_m;
  if (const auto* row = find_price(model_key, pricing)) {
    input_price = row->input_price_per_m;
    output_price = row->output_price_per_m;
  }
  // At the default prices, 2,000,000 input and 500,000 output tokens cost 2.0 * 0.5 + 0.5 * 2.0 =
  // 2.0 dollars.
  return static_cast<double>(input_tokens) / 1000000.0 * input_price +
         static_cast<double>(output_tokens) / 1000000.0 * output_price;
}

Result<std::vector<zept::models::ModelPricing>> read_pricing(sqlite::Connection& connection) {
  // No ORDER BY: the stored order is the order the rows were written in.
  return connection.query_all(db::models::k_model_pricing.select("FROM model_pricing"),
                              db::models::map_model_pricing_row);
}

}  // namespace zept::storage::db::pricing

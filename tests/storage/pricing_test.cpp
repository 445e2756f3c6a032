#include "storage/db/pricing.hpp"

#include <gtest/gtest.h>

#include <vector>

namespace zept::storage::db::pricing {
namespace {

zept::models::ModelPricing price(const char* model_id, double input, double output) {
  zept::models::ModelPricing pricing;
  pricing.model_id = model_id;
  pricing.provider_id = "p";
  pricing.input_price_per_m = input;
  pricing.output_price_per_m = output;
  return pricing;
}

TEST(EstimateCost, ExactThenLongestContainedThenDefaultPrices) {
  // The seeded order: the shorter "gpt-4o" and "o1" stand after and before their longer kin.
  const std::vector<zept::models::ModelPricing> seeded = {
      price("o1", 15.0, 60.0), price("gpt-4o", 2.5, 10.0), price("gpt-4o-mini", 0.15, 0.6),
      price("o1-mini", 1.1, 4.4), price("", 100.0, 100.0)};
  struct Case {
    std::string key;
    double input_price;
    double output_price;
  };
  const std::vector<Case> cases = {
      {"GPT-4O", 2.5, 10.0},                  // exact, ignoring case
      {"gpt-4o-mini-2024-07-18", 0.15, 0.6},  // longest contained, whatever the order
      {"My-O1-Mini-Tuned", 1.1, 4.4},
      {"o1-preview", 15.0, 60.0},
      {"openai-gpt4o-mini", 0.5, 2.0},  // nothing contained: defaults, not the empty id
      {"unknown", 0.5, 2.0},
      {"", 0.5, 2.0},
  };
  for (const auto& c : cases) {
    EXPECT_DOUBLE_EQ(estimate_cost(c.key, 1000000, 1000000, seeded), c.input_price + c.output_price)
        << c.key;
  }
  EXPECT_DOUBLE_EQ(estimate_cost("x", 1000000, 1000000, {}), 2.5);
  EXPECT_DOUBLE_EQ(estimate_cost("o1", 0, 0, seeded), 0.0);
  EXPECT_DOUBLE_EQ(estimate_cost("o1", 500000, 250000, seeded), 7.5 + 15.0);
}

}  // namespace
}  // namespace zept::storage::db::pricing

/*
 * Checks the JSON form of model profiles, prices, provider records and token usage, together with
 * two rounding helpers. Writing puts members in declared order and shows absent optional values as
 * null; reading takes an object or a full-length array and yields a record or an error naming the
 * fault. Case tables cover the number, length and member rules of the profile reader. Times are
 * read with an offset and written in UTC.
 */
#include "models/profiles.hpp"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "support/read_cases.hpp"

namespace zept::models {
namespace {

TEST(ModelProfileJson, WritesAbsentSettingsAsNull) {
  ModelProfile bare{"p1", "GPT", std::nullopt, "openai", "gpt-4o", std::nullopt, std::nullopt};
  EXPECT_EQ(json::to_json_text(bare),
            R"({"id":"p1","name":"GPT","description":null,"providerId":"openai",)"
            R"("modelId":"gpt-4o","temperature":null,"maxTokens":null})");
  // A whole temperature keeps its decimal point, 2.0, while maxTokens is an integer and has none.
  ModelProfile full{"p2", "Claude", "fast", "anthropic", "claude", 2.0, 4096};
  EXPECT_EQ(json::to_json_text(full),
            R"({"id":"p2","name":"Claude","description":"fast","providerId":"anthropic",)"
            R"("modelId":"claude","temperature":2.0,"maxTokens":4096})");
}

using testing_support::ReadCase;

class ModelProfileRead : public testing::TestWithParam<ReadCase> {};

TEST_P(ModelProfileRead, AcceptsOrRefuses) {
  testing_support::expect_read_case<ModelProfile>(GetParam());
}

// Appends members to a profile that already has its four required ones, so extra must be a string
// literal that starts with its own comma. The commas inside a raw string do not split the macro
// argument, because the whole literal is one token.
#define PROFILE(extra) R"({"id":"p","name":"n","providerId":"openai","modelId":"m")" extra "}"

// The maxTokens cases stand on both sides of the 32-bit limit: 4294967295 is accepted and
// 4294967296 is not. A number out of range is an invalid value, while one with a decimal point is
// an invalid type, even 4096.0. Optional members may be missing from an object, yet an array has
// to hold seven elements, with null for the absent ones; six and eight both fail.
INSTANTIATE_TEST_SUITE_P(
    Cases, ModelProfileRead,
    testing::Values(
        ReadCase{PROFILE(R"(,"maxTokens":4096)"), ""},
        ReadCase{PROFILE(R"(,"maxTokens":4294967295)"), ""},
        ReadCase{PROFILE(R"(,"maxTokens":4096.0)"),
                 "invalid type: floating point `4096.0`, expected u32"},
        ReadCase{PROFILE(R"(,"maxTokens":4096.5)"),
                 "invalid type: floating point `4096.5`, expected u32"},
        ReadCase{PROFILE(R"(,"maxTokens":-1)"), "invalid value: integer `-1`, expected u32"},
        ReadCase{PROFILE(R"(,"maxTokens":4294967296)"),
                 "invalid value: integer `4294967296`, expected u32"},
        ReadCase{PROFILE(R"(,"temperature":"hot")"), "invalid type: string \"hot\", expected f64"},
        ReadCase{PROFILE(R"(,"extra":[1,2],"description":null)"), ""},
        ReadCase{R"({"id":"p","name":"n","provider_id":"openai","modelId":"m"})",
                 "missing field `providerId`"},
        ReadCase{R"({"id":"p","id":"q","name":"n","providerId":"o","modelId":"m"})",
                 "duplicate field `id`"},
        ReadCase{R"({"id":null,"name":"n","providerId":"o","modelId":"m"})",
                 "invalid type: null, expected a string"},
        ReadCase{R"(["p","n",null,"o","m",null,null])", ""},
        ReadCase{R"(["p","n",null,"o","m",null])",
                 "invalid length 6, expected struct ModelProfile with 7 elements"},
        ReadCase{R"(["p","n",null,"o","m",null,null,1])",
                 "invalid length 8, expected fewer elements in array"},
        ReadCase{R"("p")", "invalid type: string \"p\", expected struct ModelProfile"},
        ReadCase{"null", "invalid type: null, expected struct ModelProfile"}));

#undef PROFILE

// Unlike maxTokens, which refuses a float, temperature accepts the integer 1. It is held as a
// floating-point value, so writing it back gives 1.0 and the text differs from what was read.
TEST(ModelProfileJson, ReadsWholeTemperatureAndWritesItBackAsFloat) {
  auto record = json::from_json_text<ModelProfile>(R"(["p","n",null,"o","m",1,null])");
  ASSERT_TRUE(record) << record.error().display();
  EXPECT_EQ(record->temperature, 1.0);
  EXPECT_FALSE(record->description);
  EXPECT_FALSE(record->max_tokens);
  EXPECT_EQ(json::to_json_text(*record),
            R"({"id":"p","name":"n","description":null,"providerId":"o","modelId":"m",)"
            R"("temperature":1.0,"maxTokens":null})");
}

// The offset is applied and then dropped: 12:00 at +02:00 becomes 10:00Z. Fractions of three, six
// and nine digits must come back with the same digits, and a whole second gets no fraction. Prices
// follow the float rule, so 10 is written as 10.0.
TEST(ModelPricingJson, ConvertsOffsetsToUtcAndWritesFractionOnlyWhenPresent) {
  struct Case {
    const char* updated_at;
    const char* written;
  };
  for (const auto& c : {Case{"2025-01-01T12:00:00+02:00", "2025-01-01T10:00:00Z"},
                        Case{"2025-01-01T10:00:00.250Z", "2025-01-01T10:00:00.250Z"},
                        Case{"2025-01-01T10:00:00.000001Z", "2025-01-01T10:00:00.000001Z"},
                        Case{"2025-01-01T10:00:00.000000001Z", "2025-01-01T10:00:00.000000001Z"}}) {
    auto record = json::from_json_text<ModelPricing>(
        std::string(R"({"modelId":"gpt-4o","providerId":"openai","inputPricePerM":2.5,)"
                    R"("outputPricePerM":10,"updatedAt":")") +
        c.updated_at + "\"}");
    ASSERT_TRUE(record) << record.error().display();
    EXPECT_EQ(json::to_json_text(*record),
              std::string(R"({"modelId":"gpt-4o","providerId":"openai","inputPricePerM":2.5,)"
                          R"("outputPricePerM":10.0,"cachedInputPricePerM":null,"updatedAt":")") +
                  c.written + "\"}");
  }
}

TEST(ModelPricingJson, RefusesMissingTimeAndTextThatIsNoTime) {
  auto missing = json::from_json_text<ModelPricing>(
      R"({"modelId":"m","providerId":"p","inputPricePerM":1,"outputPricePerM":2})");
  ASSERT_FALSE(missing);
  // display() puts "validation error: " before the reader's message, so texts compared with it
  // need that prefix.
  EXPECT_EQ(missing.error().display(), "validation error: missing field `updatedAt`");
  EXPECT_FALSE(json::from_json_text<ModelPricing>(
      R"({"modelId":"m","providerId":"p","inputPricePerM":1,"outputPricePerM":2,)"
      R"("updatedAt":"yesterday"})"));
  // A time from the front end names its offset; only stored texts may leave it out.
  EXPECT_FALSE(json::from_json_text<ModelPricing>(
      R"({"modelId":"m","providerId":"p","inputPricePerM":1,"outputPricePerM":2,)"
      R"("updatedAt":"2025-01-01T12:00:00"})"));
  // The letters are lenient where the offset is not: a space may replace the T, and a lowercase z
  // counts as UTC.
  EXPECT_TRUE(json::from_json_text<ModelPricing>(
      R"({"modelId":"m","providerId":"p","inputPricePerM":1,"outputPricePerM":2,)"
      R"("updatedAt":"2025-01-01 12:00:00z"})"));
  // Five elements fail on length before the missing time can be named. The null for the cached
  // price cannot be left out either, since it holds the place before updatedAt.
  auto short_array = json::from_json_text<ModelPricing>(R"(["m","p",1,2,null])");
  ASSERT_FALSE(short_array);
  EXPECT_EQ(short_array.error().display(),
            "validation error: invalid length 5, expected struct ModelPricing with 6 elements");
  EXPECT_TRUE(json::from_json_text<ModelPricing>(R"(["m","p",1,2,0.5,"2025-01-01T00:00:00Z"])"));
}

TEST(UsageRecordsJson, WriteDeclaredOrderWithNullsAndEmptyLists) {
  EXPECT_EQ(json::to_json_text(TokenAnalytics{}),
            R"({"totalRuns":0,"totalInputTokens":0,"totalOutputTokens":0,"totalTokens":0,)"
            R"("estimatedCostUsd":0.0,"usageByModel":[]})");
  // Values are given by position, so a field inserted into the struct shifts those after it. JSON
  // has no NaN, so the unknown cost is written as null and the text stays valid. The token
  // threshold is absent while the cost threshold is set, which shows that the two are written
  // separately.
  ProjectTokenAnalytics project{
      "pr",   "Books",
      2,      10,
      5,      15,
      0.0123, std::nullopt,
      2.5,    {{"unknown", 10, 5, 15, std::numeric_limits<double>::quiet_NaN()}}};
  EXPECT_EQ(json::to_json_text(project),
            R"({"projectId":"pr","projectName":"Books","totalRuns":2,"totalInputTokens":10,)"
            R"("totalOutputTokens":5,"totalTokens":15,"totalCostUsd":0.0123,)"
            R"("tokenBudgetWarningThreshold":null,"costBudgetUsdThreshold":2.5,"usageByModel":[)"
            R"({"modelId":"unknown","inputTokens":10,"outputTokens":5,"totalTokens":15,)"
            R"("estimatedCostUsd":null}]})");
  EXPECT_EQ(json::to_json_text(
                ProviderModel{"openai:gpt", "openai", "gpt", "GPT", std::nullopt, 128000, true}),
            R"({"id":"openai:gpt","providerId":"openai","modelId":"gpt","name":"GPT",)"
            R"("description":null,"contextWindow":128000,"isFlagship":true})");
  EXPECT_EQ(
      json::to_json_text(std::vector<ProviderCredentialStatus>{
          {"openai", true, std::nullopt}, {"ollama", false, "http://127.0.0.1:11434/v1"}}),
      R"([{"providerId":"openai","configured":true,"endpoint":null},)"
      R"({"providerId":"ollama","configured":false,"endpoint":"http://127.0.0.1:11434/v1"}])");
}

// The values 1 to 7 run from instructions to history in declared order, so two swapped members
// would show up in the text. Input tokens, 5, must land after workspace, 4, and before file
// context, 6.
TEST(UsageRecordsJson, ContextBreakdownPutsInputBetweenWorkspaceAndFiles) {
  ContextBreakdown breakdown{"gpt", 128000, 10, 1, 2, 3, 4, 5, 6, 7, 0, 28, 0.0};
  EXPECT_EQ(json::to_json_text(breakdown),
            R"({"modelId":"gpt","contextWindow":128000,"systemTokens":10,"instructionsTokens":1,)"
            R"("skillsTokens":2,"toolsTokens":3,"workspaceTokens":4,"inputTokens":5,)"
            R"("fileContextTokens":6,"historyTokens":7,"memoryTokens":0,"totalTokens":28,)"
            R"("utilizationPercent":0.0})");
}

// 3 of 2000 is 0.15 percent and becomes 0.2, and 1 of 2000 is 0.05 and becomes 0.1. A window of
// zero gives 0.0 instead of a division by zero. Going over the window is reported as it is, so
// 256000 of 128000 gives 200.0.
TEST(UsageFigures, UtilizationHasOneDecimalRoundedHalfAwayAndNoCap) {
  struct Case {
    std::uint64_t total, window;
    double percent;
  };
  for (const auto& c :
       {Case{1234, 128000, 1.0}, Case{64000, 128000, 50.0}, Case{5, 0, 0.0},
        Case{256000, 128000, 200.0}, Case{1, 2000, 0.1}, Case{3, 2000, 0.2}, Case{0, 100, 0.0}}) {
    EXPECT_EQ(utilization_percent(c.total, c.window), c.percent) << c.total << "/" << c.window;
  }
}

// 0.00125 is 12.5 units of the fourth decimal and goes up to 13, giving 0.0013; rounding half to
// even would give 0.0012. The negative case shows that halves move away from zero and not simply
// upward. Amounts below half a unit, such as 0.00004, vanish.
TEST(UsageFigures, CostsHaveFourDecimalsRoundedHalfAway) {
  EXPECT_EQ(round_cost_usd(1.23456), 1.2346);
  EXPECT_EQ(round_cost_usd(0.00125), 0.0013);
  EXPECT_EQ(round_cost_usd(-0.00125), -0.0013);
  EXPECT_EQ(round_cost_usd(0.00004), 0.0);
  EXPECT_EQ(json::format_double(round_cost_usd(3.0)), "3.0");
  // NaN equals nothing, itself included, so it needs isnan in place of EXPECT_EQ. It must pass
  // through rounding unchanged in kind, which lets the writer show it as null.
  EXPECT_TRUE(std::isnan(round_cost_usd(std::nan(""))));
}

}  // namespace
}  // namespace zept::models

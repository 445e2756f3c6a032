#pragma once

// Model profiles, prices and token-use figures: what the front end, storage and the run loop pass
// between them about which model answers and what it costs. Only `ModelProfile` and
// `ModelPricing` are ever read back from JSON (command arguments); `json::read<ModelProfile>` and
// `json::read<ModelPricing>` take the object form or the array form of exactly 7 and 6 elements.
// Every record is written with `json::to_json_text`, members in declared order, absent values as
// null.

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "base/time.hpp"

namespace zept::models {

using json::field;

// A usable model: a provider, the provider's model id and default generation settings.
struct ModelProfile {
  std::string id;
  std::string name;
  std::optional<std::string> description;
  std::string provider_id;
  std::string model_id;
  std::optional<double> temperature;
  std::optional<std::uint32_t> max_tokens;

  bool operator==(const ModelProfile&) const = default;

  static constexpr std::string_view k_name = "ModelProfile";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &ModelProfile::id), field("name", &ModelProfile::name),
      field("description", &ModelProfile::description),
      field("providerId", &ModelProfile::provider_id), field("modelId", &ModelProfile::model_id),
      field("temperature", &ModelProfile::temperature),
      field("maxTokens", &ModelProfile::max_tokens));
};

// The price of one model in US dollars per million tokens.
struct ModelPricing {
  std::string model_id;
  std::string provider_id;
  double input_price_per_m = 0.0;
  double output_price_per_m = 0.0;
  std::optional<double> cached_input_price_per_m;
  Timestamp updated_at{};

  bool operator==(const ModelPricing&) const = default;

  static constexpr std::string_view k_name = "ModelPricing";
  static constexpr auto k_fields = std::make_tuple(
      field("modelId", &ModelPricing::model_id), field("providerId", &ModelPricing::provider_id),
      field("inputPricePerM", &ModelPricing::input_price_per_m),
      field("outputPricePerM", &ModelPricing::output_price_per_m),
      field("cachedInputPricePerM", &ModelPricing::cached_input_price_per_m),
      field("updatedAt", &ModelPricing::updated_at));
};

// One model of a provider's own model listing.
struct ProviderModel {
  std::string id;
  std::string provider_id;
  std::string model_id;
  std::string name;
  std::optional<std::string> description;
  std::optional<std::uint32_t> context_window;
  bool is_flagship = false;

  static constexpr std::string_view k_name = "ProviderModel";
  static constexpr auto k_fields = std::make_tuple(
      field("id", &ProviderModel::id), field("providerId", &ProviderModel::provider_id),
      field("modelId", &ProviderModel::model_id), field("name", &ProviderModel::name),
      field("description", &ProviderModel::description),
      field("contextWindow", &ProviderModel::context_window),
      field("isFlagship", &ProviderModel::is_flagship));
};

// Whether a provider is ready to use. A local server's stored address goes with it, so that a
// settings page can show the address it will use even while the server does not answer; other
// providers have none.
struct ProviderCredentialStatus {
  std::string provider_id;
  bool configured = false;
  std::optional<std::string> endpoint{};

  static constexpr std::string_view k_name = "ProviderCredentialStatus";
  static constexpr auto k_fields =
      std::make_tuple(field("providerId", &ProviderCredentialStatus::provider_id),
                      field("configured", &ProviderCredentialStatus::configured),
                      field("endpoint", &ProviderCredentialStatus::endpoint));
};

// Token use and cost of one group of runs; `model_id` is the key the runs are grouped by.
struct ModelTokenUsage {
  std::string model_id;
  std::uint64_t input_tokens = 0;
  std::uint64_t output_tokens = 0;
  std::uint64_t total_tokens = 0;
  double estimated_cost_usd = 0.0;

  static constexpr std::string_view k_name = "ModelTokenUsage";
  static constexpr auto k_fields =
      std::make_tuple(field("modelId", &ModelTokenUsage::model_id),
                      field("inputTokens", &ModelTokenUsage::input_tokens),
                      field("outputTokens", &ModelTokenUsage::output_tokens),
                      field("totalTokens", &ModelTokenUsage::total_tokens),
                      field("estimatedCostUsd", &ModelTokenUsage::estimated_cost_usd));
};

// Token use and cost of every stored run.
struct TokenAnalytics {
  std::uint64_t total_runs = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_tokens = 0;
  double estimated_cost_usd = 0.0;
  std::vector<ModelTokenUsage> usage_by_model;

  static constexpr std::string_view k_name = "TokenAnalytics";
  static constexpr auto k_fields =
      std::make_tuple(field("totalRuns", &TokenAnalytics::total_runs),
                      field("totalInputTokens", &TokenAnalytics::total_input_tokens),
                      field("totalOutputTokens", &TokenAnalytics::total_output_tokens),
                      field("totalTokens", &TokenAnalytics::total_tokens),
                      field("estimatedCostUsd", &TokenAnalytics::estimated_cost_usd),
                      field("usageByModel", &TokenAnalytics::usage_by_model));
};

// Token use and cost of one project, with its budget thresholds. The cost member is
// "totalCostUsd" here, unlike `TokenAnalytics`.
struct ProjectTokenAnalytics {
  std::string project_id;
  std::string project_name;
  std::uint64_t total_runs = 0;
  std::uint64_t total_input_tokens = 0;
  std::uint64_t total_output_tokens = 0;
  std::uint64_t total_tokens = 0;
  double total_cost_usd = 0.0;
  std::optional<std::uint64_t> token_budget_warning_threshold;
  std::optional<double> cost_budget_usd_threshold;
  std::vector<ModelTokenUsage> usage_by_model;

  static constexpr std::string_view k_name = "ProjectTokenAnalytics";
  static constexpr auto k_fields = std::make_tuple(
      field("projectId", &ProjectTokenAnalytics::project_id),
      field("projectName", &ProjectTokenAnalytics::project_name),
      field("totalRuns", &ProjectTokenAnalytics::total_runs),
      field("totalInputTokens", &ProjectTokenAnalytics::total_input_tokens),
      field("totalOutputTokens", &ProjectTokenAnalytics::total_output_tokens),
      field("totalTokens", &ProjectTokenAnalytics::total_tokens),
      field("totalCostUsd", &ProjectTokenAnalytics::total_cost_usd),
      field("tokenBudgetWarningThreshold", &ProjectTokenAnalytics::token_budget_warning_threshold),
      field("costBudgetUsdThreshold", &ProjectTokenAnalytics::cost_budget_usd_threshold),
      field("usageByModel", &ProjectTokenAnalytics::usage_by_model));
};

// The estimated tokens of the next prompt, part by part, against the model's context size.
struct ContextBreakdown {
  std::string model_id;
  std::uint64_t context_window = 0;
  std::uint64_t system_tokens = 0;
  std::uint64_t instructions_tokens = 0;
  std::uint64_t skills_tokens = 0;
  std::uint64_t tools_tokens = 0;
  std::uint64_t workspace_tokens = 0;
  std::uint64_t input_tokens = 0;
  std::uint64_t file_context_tokens = 0;
  std::uint64_t history_tokens = 0;
  std::uint64_t memory_tokens = 0;
  std::uint64_t total_tokens = 0;
  double utilization_percent = 0.0;

  static constexpr std::string_view k_name = "ContextBreakdown";
  static constexpr auto k_fields =
      std::make_tuple(field("modelId", &ContextBreakdown::model_id),
                      field("contextWindow", &ContextBreakdown::context_window),
                      field("systemTokens", &ContextBreakdown::system_tokens),
                      field("instructionsTokens", &ContextBreakdown::instructions_tokens),
                      field("skillsTokens", &ContextBreakdown::skills_tokens),
                      field("toolsTokens", &ContextBreakdown::tools_tokens),
                      field("workspaceTokens", &ContextBreakdown::workspace_tokens),
                      field("inputTokens", &ContextBreakdown::input_tokens),
                      field("fileContextTokens", &ContextBreakdown::file_context_tokens),
                      field("historyTokens", &ContextBreakdown::history_tokens),
                      field("memoryTokens", &ContextBreakdown::memory_tokens),
                      field("totalTokens", &ContextBreakdown::total_tokens),
                      field("utilizationPercent", &ContextBreakdown::utilization_percent));
};

// A cost in US dollars as shown in the analytics: 4 decimals, halves away from zero.
double round_cost_usd(double cost);

// `total_tokens` as a percentage of `context_window` with one decimal; 0 for an empty window and
// not capped at 100, so an overfull prompt shows as such.
double utilization_percent(std::uint64_t total_tokens, std::uint64_t context_window);

}  // namespace zept::models

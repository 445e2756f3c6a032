#pragma once

// Model prices, token analytics and the budget thresholds of projects.

#include <cstdint>
#include <optional>
#include <string>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/profiles.hpp"

namespace zept::commands {

Result<void> update_model_pricing(app::AppState& state, const models::ModelPricing& pricing);
Result<void> clear_model_token_analytics(app::AppState& state, const std::string& model_id,
                                         const std::optional<std::string>& project_id);
// Replaces both thresholds (an absent one clears it); an unknown project is no error. The
// project's update time stays.
Result<void> set_project_budget_thresholds(app::AppState& state, const std::string& project_id,
                                           std::optional<std::uint64_t> token_threshold,
                                           std::optional<double> cost_threshold);

}  // namespace zept::commands

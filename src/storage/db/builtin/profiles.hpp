#pragma once

// The four task profiles written after the catalog's profiles. Being written last, they replace a
// catalog entry that happens to carry one of their ids.

#include <array>
#include <cstdint>
#include <string_view>

namespace zept::storage::db::builtin {

struct FixedProfile {
  std::string_view id;
  std::string_view name;
  std::string_view description;
  std::string_view provider_id;
  std::string_view model_id;
  double temperature;
  std::uint32_t max_tokens;
};

inline constexpr std::array<FixedProfile, 4> k_fixed_profiles{{
    {"fast", "Fast (GPT-4o Mini)", "Low-latency general chat (OpenAI gpt-4o-mini)", "openai",
     "gpt-4o-mini", 0.3, 4096},
    {"reasoning", "Reasoning (Claude 3.7 Sonnet)",
     "Deeper reasoning for complex tasks (Anthropic claude-3-7-sonnet)", "anthropic",
     "claude-3-7-sonnet-20250219", 0.2, 8192},
    {"coding", "Coding (GPT-4o)", "Optimized for code generation (OpenAI gpt-4o)", "openai",
     "gpt-4o", 0.1, 8192},
    {"long-context", "Long Context (Gemini 2.0 Flash)",
     "Large context window (Google gemini-2.0-flash)", "google", "gemini-2.0-flash", 0.2, 8192},
}};

}  // namespace zept::storage::db::builtin

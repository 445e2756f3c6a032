#pragma once

// The model providers every database starts with. Seeding writes one only where its id has no row,
// so an address or enabled flag that the user changed survives every start.

#include <array>
#include <string_view>

namespace zept::storage::db::builtin {

struct DefaultProvider {
  std::string_view id;
  std::string_view name;
  std::string_view kind;  // selects the client that serves the provider
  std::string_view base_url;
};

// In the order they are written. OpenAI's address carries the API version path; the Anthropic and
// Gemini clients add their own request paths to a bare host. The local server speaks the
// OpenAI-compatible API under "/v1".
inline constexpr std::array<DefaultProvider, 4> k_default_providers{{
    {"openai", "OpenAI", "openai", "https://api.openai.com/v1"},
    {"anthropic", "Anthropic", "anthropic", "https://api.anthropic.com"},
    {"google", "Google", "google", "https://generativelanguage.googleapis.com"},
    {"ollama", "Ollama / Local (LLaMA)", "ollama", "http://localhost:11434/v1"},
}};

}  // namespace zept::storage::db::builtin

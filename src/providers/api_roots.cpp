#include "providers/api_roots.hpp"

#include <cstdlib>

namespace zept::providers {

namespace {

std::string root_from(std::string_view variable, std::string_view public_root) {
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr || *value == '\0') return std::string(public_root);
  return std::string(without_trailing_slashes(value));
}

}  // namespace

std::string_view without_trailing_slashes(std::string_view address) {
  while (address.ends_with('/')) address.remove_suffix(1);
  return address;
}

std::string openai_api_root() { return root_from(k_openai_root_variable, "https://api.openai.com"); }

std::string anthropic_api_root() {
  return root_from(k_anthropic_root_variable, "https://api.anthropic.com");
}

std::string google_api_root() {
  return root_from(k_google_root_variable, "https://generativelanguage.googleapis.com");
}

std::string brave_api_root() { return root_from(k_brave_root_variable, "https://api.search.brave.com"); }

std::string tavily_api_root() { return root_from(k_tavily_root_variable, "https://api.tavily.com"); }

}  // namespace zept::providers

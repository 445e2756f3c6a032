#pragma once

// The roots of the public model services: scheme, host and an optional port, no path. Each is a
// configuration value read from the environment (ZEPT_OPENAI_API_ROOT, ZEPT_ANTHROPIC_API_ROOT,
// ZEPT_GOOGLE_API_ROOT), its trailing "/" removed; unset or empty, the public service. They
// serve the clients built without a base address, the clients whose base address is the public
// service's (the seeded provider rows), and the model listings.

#include <string>
#include <string_view>

namespace zept::providers {

inline constexpr std::string_view k_openai_root_variable = "ZEPT_OPENAI_API_ROOT";
inline constexpr std::string_view k_anthropic_root_variable = "ZEPT_ANTHROPIC_API_ROOT";
inline constexpr std::string_view k_google_root_variable = "ZEPT_GOOGLE_API_ROOT";
// The web search services, read the same way.
inline constexpr std::string_view k_brave_root_variable = "ZEPT_BRAVE_API_ROOT";
inline constexpr std::string_view k_tavily_root_variable = "ZEPT_TAVILY_API_ROOT";

std::string openai_api_root();
std::string anthropic_api_root();
std::string google_api_root();
std::string brave_api_root();
std::string tavily_api_root();

// The address with a public service's root (scheme and host, in any case) replaced by that
// service's configured root, its path kept; an address of any other host comes back as it was.
std::string with_service_root(std::string address);

// The text without its trailing "/" characters.
std::string_view without_trailing_slashes(std::string_view address);

}  // namespace zept::providers

/*
 * Resolves the base addresses of the public services, letting an environment variable override the
 * built-in one. The variable is read again on each request for a root, with nothing cached. The
 * same lookup serves clients without an address and the rewriting of addresses that name a public
 * model service.
 */
#include "providers/api_roots.hpp"

#include <cstdlib>

#include "base/text.hpp"

namespace zept::providers {

namespace {

constexpr std::string_view k_openai_public = "https://api.openai.com";
constexpr std::string_view k_anthropic_public = "https://api.anthropic.com";
constexpr std::string_view k_google_public = "https://generativelanguage.googleapis.com";

std::string root_from(std::string_view variable, std::string_view public_root) {
  // `getenv` needs a terminated string, which a view does not promise, hence the copy.
  const char* value = std::getenv(std::string(variable).c_str());
  if (value == nullptr || *value == '\0')
    return std::string(public_root);
  return std::string(without_trailing_slashes(value));
}

}  // namespace

// The result is a view into the argument and is valid only as long as that text. An address of
// slashes alone becomes empty.
std::string_view without_trailing_slashes(std::string_view address) {
  while (address.ends_with('/'))
    address.remove_suffix(1);
  return address;
}

std::string openai_api_root() {
  return root_from(k_openai_root_variable, k_openai_public);
}

std::string anthropic_api_root() {
  return root_from(k_anthropic_root_variable, k_anthropic_public);
}

std::string google_api_root() {
  return root_from(k_google_root_variable, k_google_public);
}

std::string brave_api_root() {
  return root_from(k_brave_root_variable, "https://api.search.brave.com");
}

std::string tavily_api_root() {
  return root_from(k_tavily_root_variable, "https://api.tavily.com");
}

std::string with_service_root(std::string address) {
  struct Service {
    std::string_view public_root;
    std::string (*root)();
  };
  for (const Service service :
       {Service{k_openai_public, openai_api_root}, Service{k_anthropic_public, anthropic_api_root},
        Service{k_google_public, google_api_root}}) {
    // Scheme and host are compared without regard to case, as addresses define them; the path
    // keeps its own. The root must end where the host does: "https://api.openai.com.example" is
    // another host.
    if (address.size() < service.public_root.size() ||
        text::to_lower_ascii(std::string_view(address).substr(0, service.public_root.size())) !=
            service.public_root) {
      continue;
    }
    const std::string_view rest = std::string_view(address).substr(service.public_root.size());
    if (!rest.empty() && rest.front() != '/' && rest.front() != '?' && rest.front() != '#') {
      continue;
    }
    return service.root() + std::string(rest);
  }
  return address;
}

}  // namespace zept::providers

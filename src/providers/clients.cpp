/*
 * Turns a resolved profile into a ready model client. build_client picks the client class, and
 * client_of constructs it, gives an OpenAI client its extra settings and checks the address before
 * handing the client out. The check works on the address text alone: it reads scheme and host,
 * looks up no name and opens no connection. When it refuses, the caller gets the error and the new
 * client is dropped.
 */
#include "providers/clients.hpp"

#include <fmt/format.h>

#include <charconv>
#include <type_traits>

#include "base/text.hpp"
#include "providers/anthropic/anthropic_provider.hpp"
#include "providers/api_roots.hpp"
#include "providers/google/google_provider.hpp"
#include "providers/openai/openai_provider.hpp"

namespace zept::providers {

namespace {

// The host of an address, without user information, port, path or query.
std::string_view host_of(std::string_view address) {
  auto scheme_end = address.find("://");
  std::string_view rest =
      scheme_end == std::string_view::npos ? address : address.substr(scheme_end + 3);
  // Path, query and fragment go first, so an '@' or ':' inside them is not taken for part of the
  // host. After the scheme, "me@box:8080/v1" becomes "me@box:8080", then "box:8080", then "box".
  rest = rest.substr(0, rest.find_first_of("/?#"));
  if (auto at = rest.rfind('@'); at != std::string_view::npos)
    rest.remove_prefix(at + 1);
  // An IPv6 host has colons of its own, so it is cut at the bracket: "[::1]:8080" gives "[::1]",
  // brackets kept, the form check_key_transport compares with.
  if (rest.starts_with('[')) {
    auto close = rest.find(']');
    return close == std::string_view::npos ? rest : rest.substr(0, close + 1);
  }
  return rest.substr(0, rest.find(':'));
}

bool is_loopback_ipv4(std::string_view host) {
  auto parts = text::split(host, '.');
  if (parts.size() != 4)
    return false;
  for (std::size_t i = 0; i < parts.size(); ++i) {
    unsigned value = 0;
    auto [end, error] = std::from_chars(parts[i].data(), parts[i].data() + parts[i].size(), value);
    // from_chars stops at the first character that is not a digit, so the end is compared too;
    // otherwise "1x" would count as 1.
    if (parts[i].empty() || error != std::errc() || end != parts[i].data() + parts[i].size() ||
        value > 255) {
      return false;
    }
    if (i == 0 && value != 127)
      return false;
  }
  return true;
}

}  // namespace

Result<void> check_key_transport(std::string_view provider_id, std::string_view address) {
  // An empty address reaches no host; the HTTP client reports it.
  if (address.empty())
    return {};
  // An address without a scheme leaves the scheme empty, which matches neither accepted case and
  // is refused.
  auto scheme_end = address.find("://");
  std::string scheme = scheme_end == std::string_view::npos
                           ? std::string()
                           : text::to_lower_ascii(address.substr(0, scheme_end));
  std::string_view host = host_of(address);
  if (scheme == "https")
    return {};
  if (scheme == "http" &&
      (text::to_lower_ascii(host) == "localhost" || is_loopback_ipv4(host) || host == "[::1]")) {
    return {};
  }
  return fail(AppError::provider(
      fmt::format("refusing to send the API key of {} to {} without TLS (use an https address)",
                  provider_id, host)));
}

namespace {

template <class Client>
Result<std::shared_ptr<LlmProvider>> client_of(const ResolvedProvider& resolved,
                                               net::Limits limits) {
  auto base_url = resolved.base_url;
  if (base_url)
    base_url = with_service_root(std::move(*base_url));
  auto client = std::make_shared<Client>(resolved.api_key, std::move(base_url), limits);
  // Compiled for the OpenAI client alone, so the other client classes need not have these setters.
  if constexpr (std::is_same_v<Client, openai::OpenAiProvider>) {
    // A local or compatible server's failures name that server, as its profile does.
    if (resolved.provider.id != "openai" && !resolved.provider.name.empty())
      client->set_service_name(resolved.provider.name);
    client->set_keyless(is_local_provider(resolved.provider));
  }
  if (!is_local_provider(resolved.provider)) {
    // The client is asked for its address, so a root it filled in itself is checked as well.
    ZEPT_TRY(check_key_transport(resolved.provider.id, client->base_url()));
  }
  return std::shared_ptr<LlmProvider>(std::move(client));
}

}  // namespace

Result<std::shared_ptr<LlmProvider>> build_client(const ResolvedProvider& resolved,
                                                  net::Limits limits) {
  switch (resolved.client) {
    case ClientKind::OpenAi:
      return client_of<openai::OpenAiProvider>(resolved, limits);
    case ClientKind::Anthropic:
      return client_of<anthropic::AnthropicProvider>(resolved, limits);
    case ClientKind::Google:
      return client_of<google::GoogleProvider>(resolved, limits);
  }
  return fail(AppError::provider("unsupported provider kind: " + resolved.provider.kind));
}

}  // namespace zept::providers

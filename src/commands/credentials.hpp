#pragma once

// The commands that store and remove the keys of model providers and web-search services, set
// the address of a local model server, test a profile's connection, tell which providers are
// ready, and list the models a provider offers. Keys are stored trimmed and never reach a log
// line, an error text or a result.

#include <optional>
#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/profiles.hpp"

namespace zept::commands::credentials {

// Which web-search keys are stored, and which service the web tools use.
struct SearchCredentialStatus {
  bool tavily = false;
  bool brave = false;
  std::string active;

  bool operator==(const SearchCredentialStatus&) const = default;

  static constexpr std::string_view k_name = "SearchCredentialStatus";
  static constexpr auto k_fields =
      std::make_tuple(json::field("tavily", &SearchCredentialStatus::tavily),
                      json::field("brave", &SearchCredentialStatus::brave),
                      json::field("active", &SearchCredentialStatus::active));
};

// Stores the key of "tavily" or "brave" and registers the web tools with it at once.
Result<void> set_search_credential(app::AppState& state, const std::string& provider_id,
                                   const std::string& api_key);
// Removes the key and the web tools; the other service's stored key, if any, serves them again.
Result<void> delete_search_credential(app::AppState& state, const std::string& provider_id);
SearchCredentialStatus search_credential_status(app::AppState& state);

// A provider's key, or for "local" and "ollama" the address of the local server (its row is
// created or updated, and the placeholder key stored).
Result<void> set_provider_credential(app::AppState& state, const std::string& provider_id,
                                     const std::string& value);
// Removes the key; for "local" and "ollama" also the provider's profiles (the row stays).
Result<void> delete_provider_credential(app::AppState& state, const std::string& provider_id);

// One tiny request through the profile; the model's answer unchanged.
Result<std::string> test_provider_connection(app::AppState& state, const std::string& profile_id);
// Every provider by name: a local server answered its probe, or a key is stored; a local
// server's entry also carries its stored address (none when it was never set). With `probe`
// false a local server counts as set up once its address was saved, and nothing is sent to it:
// for pickers that only mark what cannot run, without a request to the server on every view.
Result<std::vector<models::ProviderCredentialStatus>> provider_credential_status(
    app::AppState& state, std::optional<bool> probe = std::nullopt);
Result<std::vector<models::ProviderModel>> fetch_provider_models(app::AppState& state,
                                                                 const std::string& provider_id);

// The address stored for a local server: a scheme when it has none, "/v1" when it has no path.
// An address that reaches no server (a scheme other than http or https, no host, a colon with no
// port, a port outside 1 to 65535) is refused with what is wrong with it.
Result<std::string> local_server_address(std::string_view value);

}  // namespace zept::commands::credentials

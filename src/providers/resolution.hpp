#pragma once

// Turns the id of a model profile into what a model client needs: which client speaks to the
// provider, the API key, the base address, and the stored profile and provider. Every call reads
// the database and the credential store afresh, so a key stored or deleted a moment earlier
// counts at once. Resolution changes nothing.

#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "models/profiles.hpp"
#include "security/keychain.hpp"
#include "storage/db/models.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::providers {

// The wire protocol of the client: the OpenAI one also serves local and compatible servers.
enum class ClientKind { OpenAi, Anthropic, Google };

struct ResolvedProvider {
  ClientKind client = ClientKind::OpenAi;
  std::string api_key;
  // Absent: the client's own default address.
  std::optional<std::string> base_url;
  models::ModelProfile profile;
  storage::db::models::ModelProviderRecord provider;
};

// The local model server on this machine, spoken to with the OpenAI protocol.
inline constexpr std::string_view k_local_base_url = "http://localhost:11434/v1";
// Sent as the key of a local provider that has none; it is no secret.
inline constexpr std::string_view k_local_api_key = "ollama";

// Kinds "local", "ollama" and "openai-compatible", and the provider id "ollama", need no key.
bool is_local_provider(const storage::db::models::ModelProviderRecord& provider);
// The stored address; else the local server's for a local provider; else none.
std::optional<std::string> default_local_base_url(const std::optional<std::string>& stored,
                                                  bool local);
std::string default_local_api_key();

// Failures: NotFound "model profile {id}", NotFound "provider {provider id}", Plain "no credential
// configured for provider {id}" (checked before the kind), Provider "unsupported provider kind:
// {kind}", and storage failures unchanged.
Result<ResolvedProvider> resolve_provider(storage::db::Database& database,
                                          const security::Keychain& keychain,
                                          std::string_view profile_id);

}  // namespace zept::providers

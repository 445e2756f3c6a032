/*
 * Looks up a model profile, then the provider it names, then that provider's key, and joins them
 * into one `ResolvedProvider`. The first failure ends the resolution. A provider that counts as
 * local may lack a key and gets a fallback address if its client speaks the OpenAI protocol.
 */
#include "providers/resolution.hpp"

#include "storage/db/database.hpp"

namespace zept::providers {

// The id counts apart from the kind: a provider with id "ollama" and kind "anthropic" needs no
// key, yet gets the Anthropic client.
bool is_local_provider(const storage::db::models::ModelProviderRecord& provider) {
  return provider.kind == "local" || provider.kind == "ollama" ||
         provider.kind == "openai-compatible" || provider.id == "ollama";
}

std::optional<std::string> default_local_base_url(const std::optional<std::string>& stored,
                                                  bool local) {
  // Only presence is tested, so a stored empty address is returned too.
  if (stored)
    return stored;
  if (local)
    return std::string(k_local_base_url);
  return std::nullopt;
}

std::string default_local_api_key() {
  return std::string(k_local_api_key);
}

Result<ResolvedProvider> resolve_provider(storage::db::Database& database,
                                          const security::Keychain& keychain,
                                          std::string_view profile_id) {
  auto profile = ZEPT_TRY(storage::db::models::get_model_profile(database, profile_id));
  if (!profile)
    return fail(AppError::not_found("model profile " + std::string(profile_id)));
  auto provider = ZEPT_TRY(storage::db::models::get_model_provider(database, profile->provider_id));
  if (!provider)
    return fail(AppError::not_found("provider " + profile->provider_id));

  const bool local = is_local_provider(*provider);
  // The key is looked at before the kind, so an unknown kind without a key reports the key.
  auto secret = ZEPT_TRY(keychain.get_secret(provider->id));
  if (!secret && !local) {
    return fail(AppError::plain("no credential configured for provider " + provider->id));
  }

  ResolvedProvider resolved;
  // A stored key wins over the placeholder for local providers as well.
  resolved.api_key = secret ? std::move(*secret) : default_local_api_key();
  const std::string& kind = provider->kind;
  if (kind == "openai" || kind == "ollama" || kind == "local" || kind == "openai-compatible") {
    resolved.client = ClientKind::OpenAi;
    resolved.base_url = default_local_base_url(provider->base_url, local);
  } else if (kind == "anthropic") {
    resolved.client = ClientKind::Anthropic;
    resolved.base_url = provider->base_url;
  } else if (kind == "google") {
    resolved.client = ClientKind::Google;
    resolved.base_url = provider->base_url;
  } else {
    return fail(AppError::provider("unsupported provider kind: " + kind));
  }
  // The moves come last because `kind` refers into `provider` and is read by the branches and the
  // failure text above.
  resolved.profile = std::move(*profile);
  resolved.provider = std::move(*provider);
  return resolved;
}

}  // namespace zept::providers

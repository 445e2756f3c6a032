#pragma once

// The models each service offers, as catalog-style records: one listing per service, each with
// its own request, filter, display names, flagship marks and context sizes, and ids formed as
// the catalog forms them ("openai-gpt_4o_mini"), so that a listed model and its catalog entry
// share one id. The cloud listings are bounded (connect 15 s, 60 s in all), check the status
// before reading the body, and send a key only over TLS or to this machine.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "models/profiles.hpp"
#include "net/client.hpp"

namespace zept::providers::listing {

// Every character of `replaced` becomes "_".
std::string normalized_model_id(std::string_view model_id, std::string_view replaced);

// Flagship models first, then by name in byte order; equal ones keep their order.
void sort_models(std::vector<models::ProviderModel>& models);

http::Limits cloud_limits();
// The local server's requests: 4 s each.
http::Limits local_limits();

// GET {root}/v1/models with the key as a bearer token. Failures: a refused plain-http root,
// the client's text, "OpenAI ListModels {status}: {body}", the decode text.
Result<std::vector<models::ProviderModel>> list_openai_models(std::string_view api_key,
                                                              std::string_view root,
                                                              const http::Limits& limits);

// GET {root}/v1beta/models with the key in "x-goog-api-key". Failures as for OpenAI, with
// "Google ListModels".
Result<std::vector<models::ProviderModel>> list_google_models(std::string_view api_key,
                                                              std::string_view root,
                                                              const http::Limits& limits);

// GET {root}/v1/models with "x-api-key" and "anthropic-version". A rejected key (401, 403) and a
// refused plain-http root fail; every other failure, and an empty listing, give the four
// built-in models.
Result<std::vector<models::ProviderModel>> list_anthropic_models(std::string_view api_key,
                                                                 std::string_view root,
                                                                 const http::Limits& limits);
std::vector<models::ProviderModel> anthropic_fallback_models();

// The local server at the base address (the default local one when none is stored): its tags
// at "{root}/api/tags", the root being the base without its trailing "/v1" and "/"; else the
// OpenAI-compatible listing at "{base}/models". Fails with the "Cannot reach Ollama at {root}
// ..." text when neither gives a model. No key is sent.
Result<std::vector<models::ProviderModel>> list_local_models(const std::optional<std::string>& base,
                                                             const http::Limits& limits);

// The base address without every trailing "/v1", then without every trailing "/".
std::string local_server_root(std::string_view base);

}  // namespace zept::providers::listing

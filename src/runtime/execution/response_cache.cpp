/*
 * Computes a key from a chat request and uses it to read and write stored answers. Lookup and
 * store both test is_cacheable before they touch the database, then derive the key from the
 * request they are given. The request must therefore be unchanged between the two calls, or the
 * answer lands under a key the first lookup did not use. The temperature is not part of the key,
 * so otherwise equal requests at 0 and 0.05 share one entry.
 */
#include "runtime/execution/response_cache.hpp"

#include "base/siphash.hpp"
#include "runtime/execution/streaming.hpp"
#include "storage/db/caches.hpp"

namespace zept::runtime::execution {

std::string response_cache_key(const providers::ChatRequest& request) {
  // The texts go to the hash one after the other; the joined byte string is never built.
  auto hasher = hash::sip13();
  hash::write_text(hasher, request.model);
  if (request.system_prompt)
    hash::write_text(hasher, *request.system_prompt);
  for (const auto& message : request.messages) {
    hash::write_text(hasher, message.role);
    hash::write_text(hasher, message.content);
    // A message without an id still writes a text here, so each message contributes at least three
    // texts.
    hash::write_text(hasher, message.tool_call_id.value_or(""));
    if (message.tool_calls) {
      for (const auto& call : *message.tool_calls) {
        hash::write_text(hasher, call.id);
        hash::write_text(hasher, call.name);
        hash::write_text(hasher, json::dump(call.arguments));
      }
    }
  }
  for (const auto& tool : request.tools)
    hash::write_text(hasher, json::dump(tool));
  if (request.max_tokens)
    hash::write_text(hasher, std::to_string(*request.max_tokens));
  return hash::hex16(hasher.finish());
}

bool is_cacheable(const providers::ChatRequest& request) {
  // Written so that NaN fails the test.
  return request.temperature && *request.temperature <= 0.1;
}

Result<std::optional<models::ModelResponse>> lookup_cached_response(
    storage::db::Database& database, const providers::ChatRequest& request) {
  if (!is_cacheable(request))
    return std::nullopt;
  // A failed read leaves as an error, while a missing or unreadable row gives an empty optional,
  // so the caller can tell database trouble from a miss.
  const auto stored =
      ZEPT_TRY(storage::db::caches::get_response_cache(database, response_cache_key(request)));
  if (!stored)
    return std::nullopt;
  auto response = models::deserialize_model_response(*stored);
  if (!response)
    return std::nullopt;
  return std::move(*response);
}

Result<void> store_cached_response(storage::db::Database& database,
                                   const providers::ChatRequest& request,
                                   const models::ModelResponse& response) {
  if (!is_cacheable(request))
    return {};
  // A stored partial answer could be served again to later requests with the same key.
  if (response.finish_reason == k_stalled_finish_reason)
    return {};
  std::string text;
  models::serialize_model_response(response, text);
  return storage::db::caches::put_response_cache(database, response_cache_key(request),
                                                 request.model, text);
}

}  // namespace zept::runtime::execution

/*
 * Asks each provider which models it offers and turns the answers into ProviderModel records. The
 * cloud listings check the address before they send the key, then fetch and filter; the local one
 * sends no key and tries two endpoints in turn. Failures are treated differently: OpenAI and
 * Google report them, Anthropic falls back to a built-in list except for a refused address or a
 * rejected key, and the local listing fails when neither endpoint gives a model. The lists come
 * back in the order received, and sort_models is a separate step for the caller.
 */
#include "providers/model_listing.hpp"

#include <fmt/format.h>

#include <algorithm>
#include <array>
#include <limits>

#include "net/status.hpp"
#include "providers/anthropic/anthropic_provider.hpp"
#include "providers/api_roots.hpp"
#include "providers/clients.hpp"
#include "providers/google/google_provider.hpp"
#include "providers/resolution.hpp"

namespace zept::providers::listing {

namespace {

using namespace std::chrono_literals;
using json::find_member;
using json::find_string_member;
using models::ProviderModel;

// These context sizes are assigned by provider or model name, because the code reads no size from
// the OpenAI, Anthropic and local listings. Google's listing gives its own limit per model.
constexpr std::uint32_t k_openai_context = 128'000;
constexpr std::uint32_t k_reasoning_context = 200'000;
constexpr std::uint32_t k_anthropic_context = 200'000;
constexpr std::uint32_t k_local_context = 32'768;
constexpr int k_google_max_pages = 20;

bool contains(std::string_view text, std::string_view part) {
  return text.find(part) != std::string_view::npos;
}

std::string replace_all(std::string text, std::string_view from, std::string_view to) {
  // The search goes on after the inserted text, so a replacement that contains the searched text
  // is not replaced again. The searched text must not be empty: it would match at every step and
  // the loop would not end.
  for (std::size_t at = 0; (at = text.find(from, at)) != std::string::npos; at += to.size()) {
    text.replace(at, from.size(), to);
  }
  return text;
}

// The members of an array under that key, none when there is no such array.
const json::Value* array_member(const json::Value& value, std::string_view key) {
  const json::Value* member = find_member(value, key);
  return member != nullptr && member->is_array() ? member : nullptr;
}

// A GET sent through the shared post function. It passes no cancel token, so the limits are what
// ends a request that hangs.
Result<net::Response> get(std::string url, std::vector<std::string> headers,
                          const net::Limits& limits) {
  return net::post(net::Request{.url = std::move(url),
                                .headers = std::move(headers),
                                .body = {},
                                .method = net::Request::Method::Get},
                   limits, nullptr);
}

// The whole answer of a listing whose failures are reported: status first, then the body.
Result<json::Value> listing_answer(std::string_view service, std::string url,
                                   std::vector<std::string> headers, const net::Limits& limits) {
  auto answer = ZEPT_TRY(get(std::move(url), std::move(headers), limits));
  if (!net::is_success(answer.status)) {
    return fail(
        net::status_error(std::string(service) + " ListModels", answer.status, answer.body));
  }
  return net::parse_body(answer.body);
}

// Gives none for a value that does not fit, instead of wrapping it: 1048576 is kept, while
// 4294967296, -1 and 1.5 give none.
std::optional<std::uint32_t> count_of(const json::Value* value) {
  if (value == nullptr || !value->is_number_integer())
    return std::nullopt;
  // Unsigned values are tested as such first, since one above the signed 64-bit range would turn
  // negative if read as int64.
  if (value->is_number_unsigned()) {
    auto count = value->get<std::uint64_t>();
    if (count > std::numeric_limits<std::uint32_t>::max())
      return std::nullopt;
    return static_cast<std::uint32_t>(count);
  }
  auto count = value->get<std::int64_t>();
  if (count < 0 || count > std::numeric_limits<std::uint32_t>::max())
    return std::nullopt;
  return static_cast<std::uint32_t>(count);
}

ProviderModel model(std::string provider_id, std::string prefix, std::string_view replaced,
                    std::string model_id, std::string name, std::optional<std::string> description,
                    std::optional<std::uint32_t> context, bool flagship) {
  // The id is built from model_id before model_id is moved from. Designated initializers run in
  // the order written, so this one must stay ahead of the move.
  return ProviderModel{.id = prefix + normalized_model_id(model_id, replaced),
                       .provider_id = std::move(provider_id),
                       .model_id = std::move(model_id),
                       .name = std::move(name),
                       .description = std::move(description),
                       .context_window = context,
                       .is_flagship = flagship};
}

ProviderModel openai_model(const std::string& id) {
  // "o1-preview" gets 200000 tokens and is a flagship; "o3" gets the same size but is none, as
  // only its "o3-mini" names count; "gpt-4o" is a flagship with 128000, while a dated "gpt-4o-..."
  // is not, because that name must match exactly.
  const bool reasoning = contains(id, "o1") || contains(id, "o3");
  const bool flagship =
      id == "gpt-4o" || id == "gpt-4o-mini" || id.starts_with("o3-mini") || id.starts_with("o1");
  return model("openai", "openai-", ".:-", id, "OpenAI " + id, "OpenAI model " + id,
               reasoning ? k_reasoning_context : k_openai_context, flagship);
}

// An id needs a known beginning and none of the excluded words anywhere: "gpt-4o" passes,
// "gpt-4o-realtime-preview" fails on its word, and "whisper-1" already fails on its beginning.
bool is_chat_model(std::string_view id) {
  static constexpr std::array<std::string_view, 4> k_prefixes{"gpt-", "o1", "o3", "chatgpt-"};
  static constexpr std::array<std::string_view, 7> k_excluded{
      "realtime", "audio", "instruct", "embedding", "tts", "whisper", "dall-e"};
  return std::ranges::any_of(k_prefixes, [&](auto p) { return id.starts_with(p); }) &&
         std::ranges::none_of(k_excluded, [&](auto word) { return contains(id, word); });
}

ProviderModel anthropic_model(std::string id, std::string name, std::string description,
                              bool flagship) {
  // Dashes and dots are replaced, so "claude-3-opus-20240229" gets the id
  // "anthropic-claude_3_opus_20240229".
  return model("anthropic", "anthropic-", "-.", std::move(id), std::move(name),
               std::move(description), k_anthropic_context, flagship);
}

// Used for the models of both local endpoints, so those of an OpenAI-compatible server get the
// "ollama" provider id too. "llama3.2:1b" becomes "ollama-llama3_2_1b". Every local model is a
// flagship, so among themselves they sort by name alone.
ProviderModel local_model(std::string id, std::string name, std::string description) {
  return model("ollama", "ollama-", ".:-", std::move(id), std::move(name), std::move(description),
               k_local_context, true);
}

// The local server's answer, or none when it cannot be had.
std::optional<json::Value> local_answer(std::string url, const net::Limits& limits) {
  auto answer = get(std::move(url), {}, limits);
  // A failed request, a bad status and an unreadable body all end as none, which lets
  // list_local_models go on to its next endpoint. The reason is lost here.
  if (!answer || !net::is_success(answer->status))
    return std::nullopt;
  auto value = net::parse_body(answer->body);
  if (!value)
    return std::nullopt;
  return std::move(*value);
}

// The models of one page of the Google listing that can generate content.
void append_google_models(const json::Value& answer, std::vector<ProviderModel>& out) {
  const json::Value* listed = array_member(answer, "models");
  if (listed == nullptr)
    return;
  for (const auto& element : *listed) {
    const json::Value* methods = array_member(element, "supportedGenerationMethods");
    // A model that does not list this method, or lists no methods, cannot answer a chat request
    // and is left out.
    if (methods == nullptr ||
        std::ranges::find(*methods, json::Value("generateContent")) == methods->end()) {
      continue;
    }
    const json::Value* name = find_string_member(element, "name");
    // A view into the answer, which must stay alive while it is used; the record gets its own
    // copy.
    std::string_view model_id = name ? std::string_view(name->get_ref<const std::string&>()) : "";
    while (model_id.starts_with("models/"))
      model_id.remove_prefix(7);
    // "gemini-" must go before the dashes become spaces, or it would no longer match.
    // "gemini-1.5-pro" becomes "1.5-pro", then "1.5 pro", and is shown as "Gemini 1.5 pro
    // (Google)".
    const std::string shown =
        replace_all(replace_all(std::string(model_id), "gemini-", ""), "-", " ");
    const json::Value* description = find_string_member(element, "description");
    out.push_back(model("google", "google-", "-.", std::string(model_id),
                        fmt::format("Gemini {} (Google)", shown),
                        description ? std::optional(description->get<std::string>()) : std::nullopt,
                        count_of(find_member(element, "inputTokenLimit")),
                        contains(model_id, "flash") || contains(model_id, "pro")));
  }
}

}  // namespace

// Replaces each listed character with one underscore, so the length stays the same. It cannot be
// undone, since "a.b" and "a-b" can both give "a_b"; the record therefore keeps the provider's own
// id in model_id.
std::string normalized_model_id(std::string_view model_id, std::string_view replaced) {
  std::string out(model_id);
  for (char& c : out) {
    if (replaced.find(c) != std::string_view::npos)
      c = '_';
  }
  return out;
}

void sort_models(std::vector<ProviderModel>& models) {
  // Flagships come first, then names in byte order, where "Z" stands before "a". The sort is
  // stable, so models equal in both keep the order of the listing.
  std::ranges::stable_sort(models, [](const ProviderModel& a, const ProviderModel& b) {
    if (a.is_flagship != b.is_flagship)
      return a.is_flagship;
    return a.name < b.name;
  });
}

net::Limits cloud_limits() {
  // The two limits not named keep their defaults; a listing is read as a whole answer, which comes
  // under the total limit.
  return net::Limits{.connect = 15s, .total = 60s};
}

// Short, because a local server answers quickly or is not running. list_local_models may send two
// requests, so with these limits it waits about eight seconds at most.
net::Limits local_limits() {
  return net::Limits{.connect = 4s, .total = 4s};
}

Result<std::vector<ProviderModel>> list_openai_models(std::string_view api_key,
                                                      std::string_view root,
                                                      const net::Limits& limits) {
  // Comes first, so that a refused address ends the listing before the key is put into a header.
  ZEPT_TRY(check_key_transport("openai", root));
  auto answer = ZEPT_TRY(listing_answer("OpenAI", std::string(root) + "/v1/models",
                                        {"Authorization: Bearer " + std::string(api_key)}, limits));
  std::vector<ProviderModel> out;
  // A good answer without a "data" array gives an empty list and no failure.
  if (const json::Value* data = array_member(answer, "data")) {
    for (const auto& element : *data) {
      const json::Value* id = find_string_member(element, "id");
      if (id == nullptr || !is_chat_model(id->get_ref<const std::string&>()))
        continue;
      out.push_back(openai_model(id->get<std::string>()));
    }
  }
  return out;
}

Result<std::vector<ProviderModel>> list_google_models(std::string_view api_key,
                                                      std::string_view root,
                                                      const net::Limits& limits) {
  ZEPT_TRY(check_key_transport("google", root));
  std::vector<ProviderModel> out;
  // The service lists its models a page at a time; each page names the next. A bound on the
  // pages keeps a server that always names one more from holding the listing for ever.
  std::string page_token;
  for (int page = 0; page < k_google_max_pages; ++page) {
    std::string url = std::string(root) + "/v1beta/models";
    // The first request has no token. The token is the server's own text and may hold characters
    // such as '+', '/' or '=', so it is encoded before it goes into the query.
    if (!page_token.empty())
      url += "?pageToken=" + google::encode_path_segment(page_token);
    // A failure on a later page fails the whole listing, and the models gathered so far are
    // dropped.
    auto answer = ZEPT_TRY(listing_answer("Google", std::move(url),
                                          {"x-goog-api-key: " + std::string(api_key)}, limits));
    append_google_models(answer, out);
    const json::Value* next = find_string_member(answer, "nextPageToken");
    // A missing or empty token marks the last page. When the page bound ends the loop instead, the
    // models of the pages read so far are returned as a success.
    if (next == nullptr || next->get_ref<const std::string&>().empty())
      break;
    page_token = next->get<std::string>();
  }
  return out;
}

// What list_anthropic_models returns when the service gives it nothing to list. The ids are sent
// to the service as written, so each must be one that it knows.
std::vector<ProviderModel> anthropic_fallback_models() {
  return {
      anthropic_model("claude-3-7-sonnet-20250219", "Claude 3.7 Sonnet (Anthropic)",
                      "State-of-the-art hybrid reasoning & coding model", true),
      anthropic_model("claude-3-5-haiku-20241022", "Claude 3.5 Haiku (Anthropic)",
                      "Ultra-fast responsive model for low-latency tasks", true),
      anthropic_model("claude-3-opus-20240229", "Claude 3 Opus (Anthropic)",
                      "Powerful deep reasoning model for research", true),
      anthropic_model("claude-3-haiku-20240307", "Claude 3 Haiku (Anthropic)",
                      "Fast and compact model", false),
  };
}

Result<std::vector<ProviderModel>> list_anthropic_models(std::string_view api_key,
                                                         std::string_view root,
                                                         const net::Limits& limits) {
  ZEPT_TRY(check_key_transport("anthropic", root));
  std::vector<ProviderModel> out;
  // The result is kept whole, without ZEPT_TRY, because a failed request must lead to the built-in
  // list and not out of this function.
  auto answer = get(std::string(root) + "/v1/models",
                    {"x-api-key: " + std::string(api_key),
                     "anthropic-version: " + std::string(anthropic::k_api_version)},
                    limits);
  // A rejected key is reported: the built-in list would look like a working one.
  if (answer && (answer->status == 401 || answer->status == 403)) {
    return fail(net::status_error("Anthropic ListModels", answer->status, answer->body));
  }
  if (answer && net::is_success(answer->status)) {
    if (auto value = net::parse_body(answer->body)) {
      if (const json::Value* data = array_member(*value, "data")) {
        for (const auto& element : *data) {
          const json::Value* id = find_string_member(element, "id");
          if (id == nullptr)
            continue;
          const json::Value* display = find_string_member(element, "display_name");
          const std::string& model_id = id->get_ref<const std::string&>();
          // A model without a display name is shown by its id.
          out.push_back(anthropic_model(
              model_id, (display ? display->get<std::string>() : model_id) + " (Anthropic)",
              "Anthropic model " + model_id,
              contains(model_id, "sonnet") || contains(model_id, "opus")));
        }
      }
    }
  }
  // Reached with an empty list after a failed request, another bad status, an unreadable body or
  // an answer without a usable entry.
  if (out.empty())
    out = anthropic_fallback_models();
  return out;
}

// Ollama's own endpoints sit beside "/v1" and not under it, so "box:11434/v1" must become
// "box:11434" before "/api/tags" is added.
std::string local_server_root(std::string_view base) {
  while (base.ends_with("/v1"))
    base.remove_suffix(3);
  return std::string(without_trailing_slashes(base));
}

Result<std::vector<ProviderModel>> list_local_models(const std::optional<std::string>& stored,
                                                     const net::Limits& limits) {
  // Both forms are needed: the root for Ollama's own listing and the error text, the base as
  // stored for the compatible listing. The default address stands in when none is stored; a stored
  // empty one is used as it is.
  const std::string base = stored.value_or(std::string(k_local_base_url));
  const std::string root = local_server_root(base);
  std::vector<ProviderModel> out;
  if (auto tags = local_answer(root + "/api/tags", limits)) {
    if (const json::Value* listed = array_member(*tags, "models")) {
      for (const auto& element : *listed) {
        const json::Value* name = find_string_member(element, "name");
        if (name == nullptr)
          continue;
        const std::string& model_id = name->get_ref<const std::string&>();
        out.push_back(local_model(model_id, model_id + " (Ollama Local)",
                                  "Locally hosted model via Ollama (" + model_id + ")"));
      }
    }
  }
  // Also runs when Ollama answers but has no models. It uses the base with its "/v1", so
  // "box:8000/v1" is asked for "box:8000/v1/models".
  if (out.empty()) {
    // An OpenAI-compatible server lists its models beside its chat address.
    if (auto listed =
            local_answer(std::string(without_trailing_slashes(base)) + "/models", limits)) {
      if (const json::Value* data = array_member(*listed, "data")) {
        for (const auto& element : *data) {
          const json::Value* id = find_string_member(element, "id");
          if (id == nullptr)
            continue;
          const std::string& model_id = id->get_ref<const std::string&>();
          out.push_back(
              local_model(model_id, model_id + " (Local)", "Locally hosted model " + model_id));
        }
      }
    }
  }
  if (out.empty()) {
    // One text covers both cases, since local_answer does not tell an unreachable server from one
    // that gave no usable answer.
    return fail(AppError::provider(fmt::format(
        "Cannot reach Ollama at {} or no models installed. Please make sure Ollama is running "
        "('ollama serve') and pull a model (e.g. 'ollama pull llama3.2').",
        root)));
  }
  return out;
}

}  // namespace zept::providers::listing

/*
 * Manages what the app needs to reach model providers and web-search services: secrets go to the
 * keychain, while a local server's address goes to its database row. Input is trimmed and checked
 * before anything is stored, and changes to a search key are carried over to the tool registry in
 * the same call. The status, test and model-listing commands read that stored state back and may
 * contact a server. Local providers take their own path throughout, because they are identified by
 * an address and hold just a placeholder key.
 */
#include "commands/credentials.hpp"

#include <fmt/format.h>

#include <charconv>
#include <chrono>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "base/text.hpp"
#include "commands/register.hpp"
#include "net/client.hpp"
#include "net/status.hpp"
#include "providers/api_roots.hpp"
#include "providers/clients.hpp"
#include "providers/model_listing.hpp"
#include "providers/resolution.hpp"
#include "storage/db/models.hpp"
#include "tools/registry.hpp"

namespace zept::commands::credentials {

namespace {

using namespace std::chrono_literals;
namespace db = storage::db;

// The name given to a local provider's row when saving its address creates that row; an existing
// row keeps its own.
constexpr std::string_view k_local_provider_name = "Ollama / Local (LLaMA)";
constexpr std::string_view k_connection_prompt = "Respond with the single word: ok";
constexpr std::uint32_t k_connection_max_tokens = 100;
// Used both as the connect limit and as the limit for the whole request, so one unreachable server
// holds up a status listing for about this long at most.
constexpr std::chrono::milliseconds k_probe_limit = 600ms;

// Tests the provider's id, which the commands receive as an argument; is_local_kind tests the kind
// stored in its row. A row may have the id "local" and the kind "ollama".
bool is_local_id(std::string_view provider_id) {
  return provider_id == "local" || provider_id == "ollama";
}

bool is_local_kind(std::string_view kind) {
  return kind == "local" || kind == "ollama";
}

// U+0000 to U+001F and U+007F: a key holding one would break or add a header line.
bool has_control_character(std::string_view text) {
  // The cast matters where char is signed: a UTF-8 byte such as 0xC3 would be -61 there, fall
  // below 0x20, and make ordinary accented text look like a control character.
  return std::ranges::any_of(text, [](char c) {
    auto byte = static_cast<unsigned char>(c);
    return byte < 0x20 || byte == 0x7F;
  });
}

// A keychain that cannot be read counts as holding no key, so callers get a plain yes or no and no
// error.
bool has_key(app::AppState& state, std::string_view provider_id) {
  auto key = state.keychain.get_secret(provider_id);
  return key && key->has_value();
}

// The local server answers its tag listing within the probe's limit.
bool local_server_answers(const std::optional<std::string>& base) {
  // A provider without a stored address is probed at the default local one.
  const std::string root = providers::listing::local_server_root(
      base.value_or(std::string(providers::k_local_base_url)));
  auto answer = net::post(net::Request{.url = root + "/api/tags",
                                       .headers = {},
                                       .body = {},
                                       .method = net::Request::Method::Get},
                          net::Limits{.connect = k_probe_limit, .total = k_probe_limit}, nullptr);
  // No answer within the limit and an answer with an error status both count as not running.
  return answer && net::is_success(answer->status);
}

}  // namespace

namespace {

// What is wrong with the host and port of an address ("host", "host:port", "[v6]:port"), or
// nothing: a host, and after a colon a port from 1 to 65535.
std::optional<std::string> authority_problem(std::string_view authority) {
  // The port stays unset when there is no colon, which is allowed, and is set but empty for
  // "host:", which is refused further down.
  std::string_view host = authority;
  std::optional<std::string_view> port;
  if (authority.starts_with('[')) {
    const auto close = authority.find(']');
    if (close == std::string_view::npos)
      return "the address's IPv6 host has no closing \"]\"";
    // The brackets stay part of the host, so the colon check below can tell "[::1]" from a bare
    // IPv6 address.
    host = authority.substr(0, close + 1);
    std::string_view rest = authority.substr(close + 1);
    if (!rest.empty()) {
      if (rest.front() != ':')
        return "the address has text after its IPv6 host that is not a port";
      port = rest.substr(1);
    }
  } else if (const auto colon = authority.rfind(':'); colon != std::string_view::npos) {
    // Splitting at the last colon leaves any earlier ones in the host, where they are caught:
    // "::1" becomes host ":" and port "1", and is refused for having more than one colon.
    host = authority.substr(0, colon);
    port = authority.substr(colon + 1);
  }
  // Checked before the port, so ":8080" is reported as lacking a host even though its port is
  // fine.
  if (host.empty() || host == "[]")
    return "the address names no host";
  if (host.find(':') != std::string_view::npos && !host.starts_with('['))
    return "the address has more than one colon after its host (an IPv6 host goes in [ ])";
  if (!port)
    return std::nullopt;
  if (port->empty())
    return "the address has a colon after its host but no port number";
  unsigned value = 0;
  auto [end, error] = std::from_chars(port->data(), port->data() + port->size(), value);
  // The end check refuses "80a", where parsing stops early at the letter; the range check refuses
  // 0 and 70000, which parse well; a number too big for the type sets the error.
  if (error != std::errc() || end != port->data() + port->size() || value < 1 || value > 65535)
    return fmt::format("the port \"{}\" is not a number from 1 to 65535", *port);
  return std::nullopt;
}

}  // namespace

// Normalises in a fixed order: trim, settle the scheme, check host and port, then settle the path.
// For example, "localhost:1234" first gains the http scheme, passes the check with port 1234, and
// ends with "/v1".
Result<std::string> local_server_address(std::string_view value) {
  std::string address(text::trim_unicode(value));
  // The outer blanks are already trimmed, so a blank found here lies inside the address.
  if (address.find_first_of(" \t") != std::string::npos)
    return fail(AppError::validation("The server address must not contain spaces."));
  const auto scheme_end = address.find("://");
  if (scheme_end == std::string::npos) {
    address = "http://" + address;
  } else {
    // Compared and stored in lower case; the text after the scheme keeps its case, since paths can
    // be case-sensitive.
    const std::string scheme = text::to_lower_ascii(address.substr(0, scheme_end));
    if (scheme != "http" && scheme != "https") {
      return fail(AppError::validation(
          fmt::format("The server address must begin with http:// or https://, not {}://.",
                      address.substr(0, scheme_end))));
    }
    address = scheme + address.substr(scheme_end);
  }
  // The search cannot fail: both branches above leave "://" in the address, so adding 3 lands on
  // the first character of the host.
  const auto authority = address.find("://") + 3;
  // A query or fragment ends the host just as a slash does, so "host?x" is not read as a host name
  // containing a question mark.
  const auto path = address.find_first_of("/?#", authority);
  const std::string_view host_and_port = std::string_view(address).substr(
      authority, path == std::string::npos ? std::string::npos : path - authority);
  if (auto problem = authority_problem(host_and_port)) {
    return fail(AppError::validation(
        fmt::format("The server address {} cannot be used: {}.", address, *problem)));
  }
  // Such servers answer their chat requests under "/v1"; an address without a path means it.
  if (path == std::string::npos)
    return address + "/v1";
  // A lone trailing slash counts as no path and is replaced, which avoids "//v1". Anything longer,
  // such as "/api", is returned untouched.
  if (path == address.size() - 1 && address[path] == '/')
    return address.substr(0, path) + "/v1";
  return address;
}

Result<void> set_search_credential(app::AppState& state, const std::string& provider_id,
                                   const std::string& api_key) {
  if (provider_id != "tavily" && provider_id != "brave") {
    return fail(AppError::validation("provider_id must be 'tavily' or 'brave'"));
  }
  // This trimmed copy is what gets checked, stored and handed to the web tools, so all three
  // agree.
  const std::string key(text::trim_unicode(api_key));
  if (key.empty())
    return fail(AppError::validation("api_key must not be empty"));
  if (has_control_character(key)) {
    return fail(AppError::validation("api_key must not contain control characters"));
  }
  // Stored before the tools change: if the keychain refuses the key, the tools stay as they were.
  ZEPT_TRY(state.keychain.set_secret(provider_id, key));
  state.with_tools(
      [&](tools::ToolRegistry& tools) { tools::register_web_tools(tools, provider_id, key); });
  return {};
}

Result<void> delete_search_credential(app::AppState& state, const std::string& provider_id) {
  // A failed deletion returns here with the web tools still registered.
  ZEPT_TRY(state.keychain.delete_secret(provider_id));
  state.with_tools([](tools::ToolRegistry& tools) {
    // Both tools are dropped first, so that with no search key left they stay absent after the
    // step below.
    tools.unregister("web_search");
    tools.unregister("web_fetch");
  });
  // As at the next start: the first service that still has a key serves the web tools.
  app::register_stored_web_tools(state);
  return {};
}

SearchCredentialStatus search_credential_status(app::AppState& state) {
  SearchCredentialStatus status{
      .tavily = has_key(state, "tavily"), .brave = has_key(state, "brave"), .active = "none"};
  // Tavily takes precedence: with both keys stored the answer is "tavily", with neither it stays
  // "none".
  if (status.tavily) {
    status.active = "tavily";
  } else if (status.brave) {
    status.active = "brave";
  }
  return status;
}

Result<void> set_provider_credential(app::AppState& state, const std::string& provider_id,
                                     const std::string& value) {
  const std::string trimmed(text::trim_unicode(value));
  if (trimmed.empty())
    return fail(AppError::validation("Value must not be empty"));
  if (has_control_character(trimmed)) {
    return fail(AppError::validation("Value must not contain control characters"));
  }
  // For other providers the value is a key and the work ends here; for a local id the same value
  // is an address and goes through the steps below.
  if (!is_local_id(provider_id))
    return state.keychain.set_secret(provider_id, trimmed);

  // Checked before the row is read or written, so a refused address leaves the stored one in
  // place.
  const std::string address = ZEPT_TRY(local_server_address(trimmed));
  // An existing row is reused so that its name, kind and enabled flag survive; only a missing row
  // gets the defaults.
  auto row = ZEPT_TRY(db::models::get_model_provider(*state.db, provider_id));
  db::models::ModelProviderRecord provider =
      row ? std::move(*row)
          : db::models::ModelProviderRecord{.id = provider_id,
                                            .name = std::string(k_local_provider_name),
                                            .kind = "ollama",
                                            .base_url = std::nullopt,
                                            .enabled = true};
  provider.base_url = address;
  // The row is written before the placeholder key, so a failed write does not newly mark the
  // provider as configured.
  ZEPT_TRY(db::models::upsert_model_provider(*state.db, provider));
  // The placeholder marks the provider as configured; the server itself needs no key.
  (void)state.keychain.set_secret(provider_id, providers::k_local_api_key);
  return {};
}

Result<void> delete_provider_credential(app::AppState& state, const std::string& provider_id) {
  if (is_local_id(provider_id)) {
    // The local provider's profiles go with its placeholder key when they can; what the command
    // answers is the key's deletion.
    (void)db::models::delete_provider_profiles(*state.db, provider_id);
  }
  return state.keychain.delete_secret(provider_id);
}

// Resolving the profile, building its client and sending the request can each fail, and the first
// failure becomes the command's answer. Success therefore shows that the whole chain works; the
// reply's wording is not compared with the prompt.
Result<std::string> test_provider_connection(app::AppState& state, const std::string& profile_id) {
  auto resolved = ZEPT_TRY(providers::resolve_provider(*state.db, state.keychain, profile_id));
  auto client = ZEPT_TRY(providers::build_client(resolved));
  providers::ChatRequest request;
  request.model = resolved.profile.model_id;
  request.messages = {providers::ChatMessage{.role = "user",
                                             .content = std::string(k_connection_prompt),
                                             .tool_call_id = std::nullopt,
                                             .tool_calls = std::nullopt}};
  request.max_tokens = k_connection_max_tokens;
  auto answer = ZEPT_TRY(client->complete(std::move(request)));
  return std::move(answer.content);
}

Result<std::vector<models::ProviderCredentialStatus>> provider_credential_status(
    app::AppState& state, std::optional<bool> probe) {
  std::vector<models::ProviderCredentialStatus> statuses;
  // Failing to list the providers ends the command; a local server that does not answer merely
  // yields an entry that is not configured.
  for (const auto& provider : ZEPT_TRY(db::models::list_model_providers(*state.db))) {
    bool configured = false;
    std::optional<std::string> endpoint;
    if (is_local_kind(provider.kind)) {
      // Leaving out the probe flag means probing. With it false, the placeholder key stored along
      // with the address decides.
      configured = probe.value_or(true) ? local_server_answers(provider.base_url)
                                        : has_key(state, provider.id);
      endpoint = provider.base_url;
    } else {
      // Unlike has_key, this passes a keychain failure on, so the caller gets an error and not a
      // list that shows the provider as lacking a key.
      auto key = ZEPT_TRY(state.keychain.get_secret(provider.id));
      configured = key && !text::is_blank(*key);
    }
    // The endpoint is set in the local branch alone, so providers that use a key carry none.
    statuses.push_back(
        {.provider_id = provider.id, .configured = configured, .endpoint = std::move(endpoint)});
  }
  return statuses;
}

Result<std::vector<models::ProviderModel>> fetch_provider_models(app::AppState& state,
                                                                 const std::string& provider_id) {
  namespace listing = providers::listing;
  auto key = ZEPT_TRY(state.keychain.get_secret(provider_id));
  const bool usable = key && !text::is_blank(*key);
  // Past this check a provider that is not local has a key that is present and not blank, which is
  // what lets the cloud branches below dereference it.
  if (!usable && !is_local_id(provider_id)) {
    return fail(AppError::validation("No API key configured for provider " + provider_id));
  }
  // Stays empty when a key is stored for an id that matches none of the branches, so the answer is
  // then an empty list.
  std::vector<models::ProviderModel> found;
  if (provider_id == "openai") {
    found = ZEPT_TRY(
        listing::list_openai_models(*key, providers::openai_api_root(), listing::cloud_limits()));
  } else if (provider_id == "anthropic") {
    found = ZEPT_TRY(listing::list_anthropic_models(*key, providers::anthropic_api_root(),
                                                    listing::cloud_limits()));
  } else if (provider_id == "google") {
    found = ZEPT_TRY(
        listing::list_google_models(*key, providers::google_api_root(), listing::cloud_limits()));
  } else if (is_local_id(provider_id)) {
    // A local provider that was never saved has no row; the listing is then called without an
    // address.
    auto row = ZEPT_TRY(db::models::get_model_provider(*state.db, provider_id));
    found = ZEPT_TRY(
        listing::list_local_models(row ? row->base_url : std::nullopt, listing::local_limits()));
  }
  listing::sort_models(found);
  return found;
}

}  // namespace zept::commands::credentials

namespace zept::commands {

// Commands that may contact a model provider or local server are registered with RunsOn::Task, the
// others with RunsOn::Thread.
void register_credential_commands(app::CommandTable& table) {
  using namespace app;
  table.add("set_search_credential", RunsOn::Thread, [](Call& c) {
    c.run(credentials::set_search_credential, k_state, Arg<std::string>{"providerId"},
          Arg<std::string>{"apiKey"});
  });
  table.add("delete_search_credential", RunsOn::Thread, [](Call& c) {
    c.run(credentials::delete_search_credential, k_state, Arg<std::string>{"providerId"});
  });
  table.add("search_credential_status", RunsOn::Thread,
            [](Call& c) { c.run(credentials::search_credential_status, k_state); });
  table.add("set_provider_credential", RunsOn::Thread, [](Call& c) {
    // The argument is called "apiKey" for local providers too, where it carries the server
    // address.
    c.run(credentials::set_provider_credential, k_state, Arg<std::string>{"providerId"},
          Arg<std::string>{"apiKey"});
  });
  table.add("delete_provider_credential", RunsOn::Thread, [](Call& c) {
    c.run(credentials::delete_provider_credential, k_state, Arg<std::string>{"providerId"});
  });
  table.add("test_provider_connection", RunsOn::Task, [](Call& c) {
    c.run(credentials::test_provider_connection, k_state, Arg<std::string>{"profileId"});
  });
  table.add("provider_credential_status", RunsOn::Task, [](Call& c) {
    c.run(credentials::provider_credential_status, k_state, Opt<bool>{"probe"});
  });
  table.add("fetch_provider_models", RunsOn::Task, [](Call& c) {
    c.run(credentials::fetch_provider_models, k_state, Arg<std::string>{"providerId"});
  });
}

}  // namespace zept::commands

/*
 * Swaps MCP header values between their real form, kept in the credential store, and the mask
 * shown elsewhere. Both resolve functions go through fill_masks, which reads the store when a
 * value is masked. A change to the store hands back the former secret, so that a caller whose next
 * step fails can undo it with restore_secret. The move of clear values at setup chains these steps
 * for each stored row.
 */
#include "app/mcp_headers.hpp"

#include <fmt/format.h>

#include "base/json.hpp"
#include "base/log.hpp"
#include "security/secret_store.hpp"
#include "storage/db/mcp.hpp"

namespace zept::app::mcp_headers {

namespace {

constexpr std::string_view k_log_target = "zept_lib::commands::mcp";

std::string account_of(std::string_view id) {
  return "mcp:" + std::string(id);
}

AppError no_stored_value(std::string_view name) {
  return AppError::validation(
      fmt::format("MCP header '{}' has no stored value; enter it again", name));
}

// The stored map of the server; none when nothing is stored.
Result<std::optional<Headers>> read_secret(app::AppState& state, std::string_view id) {
  // A failed read returns its error here, while a successful read that finds no entry gives none
  // below.
  const auto read = ZEPT_TRY(state.keychain.secret_store()->read(account_of(id)));
  if (!read)
    return std::optional<Headers>();
  Headers headers;
  // Text that is not a JSON object yields an empty map rather than an error; a masked header then
  // fails in fill_masks as having no stored value. Members that are not strings are skipped.
  if (auto parsed = json::parse_text(*read); parsed && parsed->is_object()) {
    for (const auto& [name, value] : parsed->items()) {
      if (value.is_string())
        headers[name] = value.get<std::string>();
    }
  }
  return std::optional<Headers>(std::move(headers));
}

// The comparison is with the whole mask, so a value that merely contains bullets counts as a real
// one.
bool has_mask(const std::optional<Headers>& headers) {
  if (!headers)
    return false;
  for (const auto& [name, value] : *headers) {
    if (value == k_mask)
      return true;
  }
  return false;
}

// Each masked value replaced by the stored one.
Result<std::optional<Headers>> fill_masks(app::AppState& state, std::string_view id,
                                          const std::optional<Headers>& headers) {
  // An empty map and a missing one both come back as none, which write_secret takes as a request
  // to delete the entry.
  if (!headers || headers->empty())
    return std::optional<Headers>();
  // Without a masked value the store is not read, so clear values resolve even where the store
  // cannot answer.
  if (!has_mask(headers))
    return headers;
  auto stored = ZEPT_TRY(read_secret(state, id));
  // The result follows the names in the given headers. With A=x and B=y stored, the input A=mask,
  // B=z gives A=x, B=z; a stored name that the input lacks is left out.
  Headers filled;
  for (const auto& [name, value] : *headers) {
    if (value != k_mask) {
      filled[name] = value;
      continue;
    }
    if (!stored)
      return fail(no_stored_value(name));
    auto found = stored->find(name);
    if (found == stored->end())
      return fail(no_stored_value(name));
    filled[name] = found->second;
  }
  return std::optional<Headers>(std::move(filled));
}

}  // namespace

models::McpServerConfig masked(models::McpServerConfig config) {
  if (config.headers) {
    for (auto& [name, value] : *config.headers)
      value = std::string(k_mask);
  }
  return config;
}

Result<std::optional<Headers>> resolve_for_save(app::AppState& state,
                                                const models::McpServerConfig& config) {
  return fill_masks(state, config.id, config.headers);
}

Result<std::optional<Headers>> resolve_stored(app::AppState& state,
                                              const models::McpServerConfig& config) {
  return fill_masks(state, config.id, config.headers);
}

// The outer result tells whether the store calls succeeded; the inner optional is the raw text
// stored before, or none if there was no entry. The new map replaces the old one whole, so callers
// must resolve masks first, or the mask itself would be stored as the value.
Result<std::optional<std::string>> write_secret(app::AppState& state, std::string_view id,
                                                const std::optional<Headers>& headers) {
  auto store = state.keychain.secret_store();
  // Read before any change, because this text is what a rollback needs.
  auto previous = store->read(account_of(id));
  // A server without headers has no secret to keep: it saves even where no store answers.
  if (!previous && (!headers || headers->empty()))
    return std::optional<std::string>();
  if (!previous)
    return fail(std::move(previous).error());
  if (!headers || headers->empty()) {
    ZEPT_TRY(store->remove(account_of(id)));
    return *previous;
  }
  json::Value map = json::Value::object();
  for (const auto& [name, value] : *headers)
    map[name] = value;
  ZEPT_TRY(store->write(account_of(id), json::dump(map)));
  return *previous;
}

// The text goes back exactly as it was read, without parsing. None means that the server had no
// entry, so the one written since is removed.
void restore_secret(app::AppState& state, std::string_view id,
                    const std::optional<std::string>& previous) {
  auto store = state.keychain.secret_store();
  // Putting the earlier secret back is the best left to do after a failed change: a failure
  // here leaves the store as the first failure left it, and that one is answered.
  if (previous) {
    (void)store->write(account_of(id), *previous);
  } else {
    (void)store->remove(account_of(id));
  }
}

// A failed read counts as success here, as does a missing entry; an error can come from the
// removal itself.
Result<void> delete_secret(app::AppState& state, std::string_view id) {
  auto store = state.keychain.secret_store();
  // Nothing to delete where nothing could have been stored.
  if (auto read = store->read(account_of(id)); !read || !*read)
    return {};
  return store->remove(account_of(id));
}

void move_clear_values_into_store(app::AppState& state) {
  auto rows = storage::db::mcp::list_mcp_servers(*state.db);
  if (!rows)
    return;
  for (const auto& row : *rows) {
    if (!row.headers || row.headers->empty())
      continue;
    bool clear = false;
    // One clear value is enough to process the row; a fully masked row is skipped without touching
    // the store.
    for (const auto& [name, value] : *row.headers)
      clear = clear || value != k_mask;
    if (!clear)
      continue;
    // Values already in the store stand for masked ones; clear values replace them.
    auto values = fill_masks(state, row.id, row.headers);
    if (!values) {
      log::warn(k_log_target,
                "Could not move the header values of MCP server {} into the "
                "credential store: {}",
                row.name, values.error().display());
      continue;
    }
    // The store is written before the row is masked: in the other order, a failed write would
    // leave the mask in the row and the real values nowhere.
    auto previous = write_secret(state, row.id, *values);
    if (!previous) {
      log::warn(k_log_target,
                "Could not move the header values of MCP server {} into the "
                "credential store: {}",
                row.name, previous.error().display());
      continue;
    }
    // If the masked row cannot be saved, the row still holds its clear values and the store gets
    // back its former content, so a later setup can try again.
    if (auto rewritten = storage::db::mcp::upsert_mcp_server(*state.db, masked(row)); !rewritten) {
      restore_secret(state, row.id, *previous);
    }
  }
}

}  // namespace zept::app::mcp_headers

#pragma once

// The header values of MCP servers are secrets: the credential store keeps them, as one JSON
// object of name to value under the account "mcp:<server id>", and everything else (the table,
// backups, the answers to the front end) holds each value as a mask.

#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/mcp.hpp"

namespace zept::app::mcp_headers {

// Eight U+2022 BULLET.
inline constexpr std::string_view k_mask = "\u2022\u2022\u2022\u2022\u2022\u2022\u2022\u2022";

using Headers = std::map<std::string, std::string>;

// The configuration with every header value shown as the mask.
models::McpServerConfig masked(models::McpServerConfig config);

// What a save of `config` stores: the real values (a masked value takes the stored one), or an
// error when a masked header has no stored value or the store cannot be read.
Result<std::optional<Headers>> resolve_for_save(app::AppState& state,
                                                const models::McpServerConfig& config);
// The values a stored configuration connects with: masked values come from the store.
Result<std::optional<Headers>> resolve_stored(app::AppState& state,
                                              const models::McpServerConfig& config);

// Writes the secret of the server (none: deletes it); returns the secret it replaced, for a
// rollback.
Result<std::optional<std::string>> write_secret(app::AppState& state, std::string_view id,
                                                const std::optional<Headers>& headers);
// Puts back what `write_secret` replaced.
void restore_secret(app::AppState& state, std::string_view id,
                    const std::optional<std::string>& previous);
Result<void> delete_secret(app::AppState& state, std::string_view id);

// Moves the clear-text header values of stored rows into the store and masks the rows. A row
// whose values cannot be moved stays as it is, with a warning naming the server.
void move_clear_values_into_store(app::AppState& state);

}  // namespace zept::app::mcp_headers

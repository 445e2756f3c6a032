#pragma once

// Named settings held as JSON, user feedback, and the stored permission of each tool.

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "base/json.hpp"
#include "models/agents.hpp"
#include "models/enums.hpp"
#include "models/projects.hpp"
#include "storage/db/database.hpp"

namespace zept::storage::db::policy {

// --- Settings ------------------------------------------------------------------------------------

// Absent when the key has no row; a stored text that is not JSON is a Validation error.
Result<std::optional<json::Value>> get_setting(Database& database, std::string_view key);
// Stores the value as compact JSON, replacing a stored one. Credentials never live in this
// table: a key beginning with "sec:cred:" is refused.
Result<void> set_setting(Database& database, std::string_view key, const json::Value& value);
Result<void> delete_setting(Database& database, std::string_view key);

// --- Feedback ------------------------------------------------------------------------------------

// Row decoder: id, rating, category, message, contact, created_at. A rating outside 0 to 255
// reads as absent.
Result<zept::models::FeedbackRecord> map_feedback_row(const sqlite::Row& row);

// The newest entries first, at most `limit` of them: 0 gives none, a negative limit all.
Result<std::vector<zept::models::FeedbackRecord>> list_feedback(Database& database,
                                                                std::int64_t limit);
// Adds an entry; an id that exists already is refused.
Result<void> insert_feedback(Database& database, const zept::models::FeedbackRecord& feedback);

// --- Permissions ---------------------------------------------------------------------------------

// The decisions a permission may hold.
inline constexpr std::string_view k_decision_allow = "allow";
inline constexpr std::string_view k_decision_confirm = "confirm";
inline constexpr std::string_view k_decision_deny = "deny";

// Row decoder: tool_name, level, decision. An unknown level reads as the most restrictive one.
Result<zept::models::PermissionRecord> map_permission_row(const sqlite::Row& row);

// Ordered by tool name (byte order).
Result<std::vector<zept::models::PermissionRecord>> list_permissions(Database& database);
// Stores the permission of a tool, replacing level and decision of a stored one. The decision
// must be "allow", "confirm" or "deny" (any letter case; stored in lower case).
Result<void> upsert_permission(Database& database, std::string_view tool_name,
                               zept::models::PermissionLevel level, std::string_view decision);
// Stores the permission only when the tool has none, so the user's own decision always stays;
// true when it was written. The decision rule is that of `upsert_permission`.
Result<bool> insert_permission_if_missing(Database& database, std::string_view tool_name,
                                          zept::models::PermissionLevel level,
                                          std::string_view decision);

}  // namespace zept::storage::db::policy

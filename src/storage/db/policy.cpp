/*
 * Reads and writes three tables: settings as JSON text, user_feedback, and permissions. Every
 * access function runs a single statement on a connection borrowed through Database::with. Both
 * permission writers pass the decision through checked_decision first, so an unknown word is
 * refused before the table is touched. The constant column lists build the SELECTs and also give
 * the row decoders their indexes, which keeps the two in step.
 */
#include "storage/db/policy.hpp"

#include <fmt/format.h>

#include "base/text.hpp"
#include "storage/db/columns.hpp"

namespace zept::storage::db::policy {

namespace {

// Compared byte for byte, so only this exact lower-case spelling at the start of a key is refused
// by set_setting.
constexpr std::string_view k_credential_prefix = "sec:cred:";

// map_feedback_row finds its columns by name in this list, and list_feedback selects by it. The
// INSERT in insert_feedback spells the columns out itself, so a new column has to be added there
// too.
constexpr auto k_feedback = columns("id", "rating", "category", "message", "contact", "created_at");

constexpr auto k_permission = columns("tool_name", "level", "decision");

// Returns the lower-case form that is stored: "Allow" becomes "allow". Nothing is trimmed, so "
// allow" with a leading space is refused.
Result<std::string> checked_decision(std::string_view decision) {
  std::string lower = text::to_lower_ascii(decision);
  if (lower == k_decision_allow || lower == k_decision_confirm || lower == k_decision_deny) {
    return lower;
  }
  // The message quotes the decision as the caller wrote it, not the lowered copy.
  return fail(AppError::validation(
      fmt::format("unknown permission decision \"{}\": expected \"allow\", \"confirm\" or \"deny\"",
                  decision)));
}

}  // namespace

// --- Settings ------------------------------------------------------------------------------------

Result<std::optional<json::Value>> get_setting(Database& database, std::string_view key) {
  auto stored = ZEPT_TRY(database.with([&](sqlite::Connection& c) {
    return c.query_one(
        "SELECT value_json FROM settings WHERE key = ?1",
        [](const sqlite::Row& row) { return row.text(0); }, key);
  }));
  // No row is a success with an empty optional. A stored JSON null is different: it comes back as
  // a present value that holds null.
  if (!stored) {
    return std::optional<json::Value>();
  }
  // The text is parsed after the connection has been given back, so a large value does not keep it
  // busy.
  return std::optional<json::Value>(ZEPT_TRY(json::parse_text(*stored)));
}

Result<void> set_setting(Database& database, std::string_view key, const json::Value& value) {
  // The check stands before any write, so a refused key leaves the table unchanged.
  if (key.starts_with(k_credential_prefix)) {
    return fail(
        AppError::validation("credentials are kept in the credential store, not in settings"));
  }
  const std::string text = json::dump(value);
  // A single statement inserts or replaces, so there is no gap between looking for the key and
  // writing it.
  return database.with([&](sqlite::Connection& c) {
    return c.run(
        "INSERT INTO settings (key, value_json) VALUES (?1, ?2) "
        "ON CONFLICT(key) DO UPDATE SET value_json = excluded.value_json",
        key, text);
  });
}

// A key without a row is no error: the DELETE then matches nothing and succeeds.
Result<void> delete_setting(Database& database, std::string_view key) {
  return database.with(
      [&](sqlite::Connection& c) { return c.run("DELETE FROM settings WHERE key = ?1", key); });
}

// --- Feedback ------------------------------------------------------------------------------------

Result<zept::models::FeedbackRecord> map_feedback_row(const sqlite::Row& row) {
  zept::models::FeedbackRecord feedback;
  // A rating outside the field's range reads as absent rather than as its low bits.
  if (auto rating = ZEPT_TRY(row.optional_integer(k_feedback["rating"]));
      rating && *rating >= 0 && *rating <= 255) {
    // The range test above makes this narrowing exact: 255 is kept, while 256, whose low byte is
    // 0, leaves the rating empty.
    feedback.rating = static_cast<std::uint8_t>(*rating);
  }
  feedback.id = ZEPT_TRY(row.text(k_feedback["id"]));
  feedback.category = ZEPT_TRY(row.text(k_feedback["category"]));
  feedback.message = ZEPT_TRY(row.text(k_feedback["message"]));
  feedback.contact = ZEPT_TRY(row.optional_text(k_feedback["contact"]));
  feedback.created_at = parse_timestamp(ZEPT_TRY(row.text(k_feedback["created_at"])));
  return feedback;
}

Result<std::vector<zept::models::FeedbackRecord>> list_feedback(Database& database,
                                                                std::int64_t limit) {
  return database.with([&](sqlite::Connection& c) {
    // The limit is bound as a parameter and the sort happens before the cut, so the rows left out
    // are the oldest.
    return c.query_all(k_feedback.select("FROM user_feedback ORDER BY created_at DESC LIMIT ?1"),
                       map_feedback_row, limit);
  });
}

Result<void> insert_feedback(Database& database, const zept::models::FeedbackRecord& feedback) {
  return database.with([&](sqlite::Connection& c) {
    // There is no ON CONFLICT clause here, unlike in the settings and permission writers, so an
    // entry once stored is not overwritten by a second insert.
    return c.run(
        "INSERT INTO user_feedback (id, rating, category, message, contact, created_at) "
        "VALUES (?1, ?2, ?3, ?4, ?5, ?6)",
        feedback.id, feedback.rating, feedback.category, feedback.message, feedback.contact,
        time::format_db(feedback.created_at));
  });
}

// --- Permissions ---------------------------------------------------------------------------------

Result<zept::models::PermissionRecord> map_permission_row(const sqlite::Row& row) {
  zept::models::PermissionRecord permission;
  permission.tool_name = ZEPT_TRY(row.text(k_permission["tool_name"]));
  // The level is decoded from its text by permission_level_from_db, while the decision below is
  // taken as stored, without running checked_decision again.
  permission.level =
      zept::models::permission_level_from_db(ZEPT_TRY(row.text(k_permission["level"])));
  permission.decision = ZEPT_TRY(row.text(k_permission["decision"]));
  return permission;
}

Result<std::vector<zept::models::PermissionRecord>> list_permissions(Database& database) {
  return database.with([](sqlite::Connection& c) {
    return c.query_all(k_permission.select("FROM permissions ORDER BY tool_name"),
                       map_permission_row);
  });
}

Result<void> upsert_permission(Database& database, std::string_view tool_name,
                               zept::models::PermissionLevel level, std::string_view decision) {
  const auto checked = ZEPT_TRY(checked_decision(decision));
  return database.with([&](sqlite::Connection& c) {
    // tool_name is the conflict key, so a tool has one row; a second call for it changes level and
    // decision together.
    return c.run(
        "INSERT INTO permissions (tool_name, level, decision) VALUES (?1, ?2, ?3) "
        "ON CONFLICT(tool_name) DO UPDATE SET level = excluded.level, "
        "decision = excluded.decision",
        tool_name, json::to_text(level), checked);
  });
}

// Unlike upsert_permission, this leaves a stored row untouched, even when its level or decision
// differs from the arguments.
Result<bool> insert_permission_if_missing(Database& database, std::string_view tool_name,
                                          zept::models::PermissionLevel level,
                                          std::string_view decision) {
  const auto checked = ZEPT_TRY(checked_decision(decision));
  return database.with([&](sqlite::Connection& c) -> Result<bool> {
    ZEPT_TRY(
        c.run("INSERT INTO permissions (tool_name, level, decision) VALUES (?1, ?2, ?3) "
              "ON CONFLICT(tool_name) DO NOTHING",
              tool_name, json::to_text(level), checked));
    // An INSERT that ends in DO NOTHING changes 0 rows and a real one changes 1. The count belongs
    // to the latest statement on the connection, so it is read here, before anything else can run
    // on it.
    return c.changes() > 0;
  });
}

}  // namespace zept::storage::db::policy

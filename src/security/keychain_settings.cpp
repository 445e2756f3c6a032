/*
 * Reduces settings lookups to plain answers: a failed lookup, a missing row and a value that is
 * not a JSON string all become false or nothing.
 */
#include "security/keychain_settings.hpp"

#include "security/keychain.hpp"
#include "storage/db/database.hpp"
#include "storage/db/policy.hpp"

namespace zept::security {

bool file_store_chosen_by_setting(storage::db::Database& database) {
  auto chosen = storage::db::policy::get_setting(database, k_store_setting);
  // Tested from the outside in: the lookup, the presence of a value, its JSON type, and only then
  // the text, which must be exactly "file".
  return chosen && *chosen && (*chosen)->is_string() && (*chosen)->get<std::string>() == "file";
}

std::optional<std::string> read_settings_copy(storage::db::Database& database,
                                              std::string_view key) {
  auto value = storage::db::policy::get_setting(database, key);
  if (!value || !*value || !(*value)->is_string())
    return std::nullopt;
  return (*value)->get<std::string>();
}

void delete_setting_row(storage::db::Database& database, std::string_view key) {
  // Removing the row is tidying: the callers go on whether or not it went.
  (void)storage::db::policy::delete_setting(database, key);
}

}  // namespace zept::security

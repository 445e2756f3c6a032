#pragma once

// What the credential store reads from and removes in the settings table: the store choice and
// the copies of keys that older versions kept there. Failures count as "nothing there".

#include <optional>
#include <string>
#include <string_view>

namespace zept::storage::db {
class Database;
}

namespace zept::security {

// True when the setting "credential_store" holds the JSON string "file".
bool file_store_chosen_by_setting(storage::db::Database& database);
// The JSON string stored under that key, if any.
std::optional<std::string> read_settings_copy(storage::db::Database& database,
                                              std::string_view key);
void delete_setting_row(storage::db::Database& database, std::string_view key);

}  // namespace zept::security

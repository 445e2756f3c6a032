#include "security/keychain_settings.hpp"

namespace zept::security {

// The settings table joins with the storage of settings; until then there is nothing to read.
bool file_store_chosen_by_setting(storage::db::Database&) { return false; }

std::optional<std::string> read_settings_copy(storage::db::Database&, std::string_view) {
  return std::nullopt;
}

void delete_setting_row(storage::db::Database&, std::string_view) {}

}  // namespace zept::security

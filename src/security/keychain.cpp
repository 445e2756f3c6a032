/*
 * Finds, saves and removes provider keys across three places: a persistent store, copies in the
 * settings table, and a cache in memory. A lookup tries them in that order and stops at the first
 * value that is not blank; a settings copy found on the way is offered to the store. Saving and
 * removing go to the store first and touch the other two only once that has succeeded. One mutex
 * guards the database handle and another the cache. store() may lock the database mutex itself, so
 * it must not be called with that mutex held.
 */
#include "security/keychain.hpp"

#include <cstdlib>
#include <mutex>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "security/keychain_settings.hpp"

namespace zept::security {

namespace {

constexpr std::string_view k_target = "zept_lib::security::keychain";

// Existing entries are found only under this exact form, so a changed prefix would hide them:
// "openai" becomes "provider:openai".
std::string account_of(std::string_view provider_id) {
  return "provider:" + std::string(provider_id);
}

std::string settings_key_of(std::string_view provider_id) {
  return "sec:cred:" + std::string(provider_id);
}

bool file_store_chosen_by_environment() {
  const char* chosen = std::getenv(std::string(k_store_variable).c_str());
  // The match is exact: "File" does not count. A value other than "file" leaves the choice to the
  // setting; it does not rule the file store out.
  return chosen != nullptr && std::string_view(chosen) == "file";
}

}  // namespace

void Keychain::attach_database(std::shared_ptr<storage::db::Database> database) {
  std::lock_guard lock(m_database_mutex);
  m_database = std::move(database);
}

std::shared_ptr<storage::db::Database> Keychain::database() const {
  std::lock_guard lock(m_database_mutex);
  return m_database;
}

std::shared_ptr<SecretStore> Keychain::store() const {
  if (m_fixed_store)
    return m_fixed_store;
  bool file = file_store_chosen_by_environment();
  if (!file) {
    // The setting is read only when the environment did not decide. The local pointer keeps the
    // database alive during the query, even if attach_database() replaces it meanwhile.
    if (auto db = database())
      file = file_store_chosen_by_setting(*db);
  }
  if (file) {
    // One store per file, shared by all its users; the file follows the home folder of the
    // moment, so a changed home gets its own.
    static std::mutex stores_mutex;
    static std::map<std::string, std::shared_ptr<SecretStore>, std::less<>> stores;
    const std::string path = (paths::data_directory() / "credentials.json").string();
    std::lock_guard lock(stores_mutex);
    // A new path gets a null entry here, filled under the same lock, so two threads cannot make
    // two stores for one file.
    auto& files = stores[path];
    if (!files)
      files = file_store(path);
    return files;
  }
  return reachable_secret_service_store();
}

void Keychain::cache_put(const std::string& account, const std::string& secret) const {
  std::lock_guard lock(m_cache_mutex);
  m_cache.insert_or_assign(account, secret);
}

std::optional<std::string> Keychain::take_settings_copy(SecretStore& target,
                                                        const std::string& provider_id,
                                                        const std::string& account) const {
  // Held until the return, across the store's write as well, so a slow store delays everyone who
  // needs the database handle.
  std::lock_guard lock(m_database_mutex);
  if (!m_database)
    return std::nullopt;
  auto found = read_settings_copy(*m_database, settings_key_of(provider_id));
  // A blank copy counts as none: its row stays and the store is not written.
  if (!found || text::is_blank(*found))
    return std::nullopt;
  const std::string& secret = *found;
  // The copy moves into the store; the row goes only once the store holds the key, so that a
  // store that cannot take it loses nothing.
  if (auto stored = target.write(account, secret); stored) {
    delete_setting_row(*m_database, settings_key_of(provider_id));
    log::info(k_target, "Moved the stored credential of {} into the {}", provider_id,
              target.name());
  } else {
    log::warn(k_target, "Failed to store secret in {} for {}: {}", target.name(), provider_id,
              stored.error().text());
  }
  // Cached even when the store refused the key, so this process can use it; the row is then still
  // there for a later attempt.
  cache_put(account, secret);
  return secret;
}

void Keychain::delete_settings_copy(const std::string& provider_id) const {
  std::lock_guard lock(m_database_mutex);
  if (m_database)
    delete_setting_row(*m_database, settings_key_of(provider_id));
}

Result<std::optional<std::string>> Keychain::get_secret(std::string_view provider_id) const {
  const std::string id(provider_id);
  const std::string account = account_of(id);
  auto target = store();
  auto read = target->read(account);
  if (!read && target->is_absent()) {
    // Every start reads the search keys; where no store exists, saying so once is enough.
    static std::once_flag said;
    std::call_once(said,
                   [&] { log::debug(k_target, "No keyring to read: {}", read.error().text()); });
  } else if (!read) {
    // A failed read does not end the lookup: the settings copy, then the cache, may still answer.
    log::warn(k_target, "Keyring read error for {}: {}", id, read.error().text());
  } else if (*read && !text::is_blank(**read)) {
    cache_put(account, **read);
    return std::move(*read);
  }
  if (auto copy = take_settings_copy(*target, id, account))
    return copy;
  // Locked only now because take_settings_copy() locks the same mutex through cache_put(). A key
  // cached earlier is still served here when, for example, the keyring has stopped answering.
  std::lock_guard lock(m_cache_mutex);
  auto it = m_cache.find(account);
  if (it == m_cache.end() || text::is_blank(it->second))
    return std::optional<std::string>();
  return std::optional<std::string>(it->second);
}

Result<void> Keychain::set_secret(std::string_view provider_id, std::string_view secret) const {
  const std::string id(provider_id);
  const std::string account = account_of(id);
  auto target = store();
  if (auto stored = target->write(account, secret); !stored) {
    log::warn(k_target, "Failed to store secret in {} for {}: {}", target->name(), id,
              stored.error().text());
    return fail(std::move(stored).error());
  }
  log::info(k_target, "Stored secret in {} for {}", target->name(), id);
  cache_put(account, std::string(secret));
  // A copy left behind could come back as the key once the store had none.
  delete_settings_copy(id);
  return {};
}

Result<void> Keychain::delete_secret(std::string_view provider_id) const {
  const std::string id(provider_id);
  const std::string account = account_of(id);
  // A failure returns from here, with the settings copy and the cache as they were.
  ZEPT_TRY(store()->remove(account));
  // Without this the next get_secret() would find the copy and move the deleted key back into the
  // store.
  delete_settings_copy(id);
  std::lock_guard lock(m_cache_mutex);
  m_cache.erase(account);
  return {};
}

}  // namespace zept::security

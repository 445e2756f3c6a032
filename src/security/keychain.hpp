#pragma once

// The credential store of the application: API keys of model providers and web-search services,
// addressed by provider id. Keys persist in the Secret Service (service "zept", account
// "provider:<id>"), or in the file store when the user chose it, and are cached in memory. A copy
// found in the settings table ("sec:cred:<id>", written by older versions) is moved into the
// store and deleted; nothing here ever writes a secret into the database or a log line.

#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"
#include "security/secret_store.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::security {

// The environment variable and the setting that choose the file store ("file").
inline constexpr std::string_view k_store_variable = "ZEPT_CREDENTIAL_STORE";
inline constexpr std::string_view k_store_setting = "credential_store";

class Keychain {
 public:
  // Chooses the store at every operation: the file store when chosen, else the Secret Service.
  Keychain() = default;
  // Always uses the given store.
  explicit Keychain(std::shared_ptr<SecretStore> store) : m_fixed_store(std::move(store)) {}

  // The database that holds the settings copies (and the store choice); replaces an earlier one.
  void attach_database(std::shared_ptr<storage::db::Database> database);

  // The key of the provider; a stored value that is empty or white space counts as none. A
  // failing store is logged and passed over, never reported.
  Result<std::optional<std::string>> get_secret(std::string_view provider_id) const;
  // Stores the key unchanged. Fails, with a text that says how to start a Secret Service, when
  // the store cannot keep it.
  Result<void> set_secret(std::string_view provider_id, std::string_view secret) const;
  // Removes the key everywhere; a key that was not stored is no failure.
  Result<void> delete_secret(std::string_view provider_id) const;

  // The store chosen now, for secrets kept under accounts of their own ("mcp:<server id>"),
  // whose read failures the caller reports.
  std::shared_ptr<SecretStore> secret_store() const { return store(); }

 private:
  std::shared_ptr<SecretStore> store() const;
  std::shared_ptr<storage::db::Database> database() const;
  std::optional<std::string> take_settings_copy(SecretStore& target, const std::string& provider_id,
                                                const std::string& account) const;
  void delete_settings_copy(const std::string& provider_id) const;
  void cache_put(const std::string& account, const std::string& secret) const;

  std::shared_ptr<SecretStore> m_fixed_store;
  // Lock order: the database handle before the cache.
  mutable std::mutex m_database_mutex;
  std::shared_ptr<storage::db::Database> m_database;
  mutable std::mutex m_cache_mutex;
  mutable std::map<std::string, std::string, std::less<>> m_cache;
};

}  // namespace zept::security

#pragma once

// Where secrets persist: the Secret Service of the desktop session, or, when the user chose it, a
// file readable by the user alone. An entry is addressed by the service "zept" and an account
// "provider:<id>". Failures are Plain, with texts that say what went wrong and what to do about
// it.

#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zept::security {

inline constexpr std::string_view k_service_name = "zept";

class SecretStore {
 public:
  virtual ~SecretStore() = default;
  // What the log lines call the store: "OS keychain" or "credential file {path}".
  virtual std::string name() const = 0;
  // The stored secret, nothing when the entry does not exist, or the failure.
  virtual Result<std::optional<std::string>> read(std::string_view account) = 0;
  // Creates or replaces the entry.
  virtual Result<void> write(std::string_view account, std::string_view secret) = 0;
  // Removes the entry; a missing entry is no failure.
  virtual Result<void> remove(std::string_view account) = 0;
  // True when there is no store at all (no session bus to find one on): its failures are the
  // machine's setting, not a fault of the moment.
  virtual bool is_absent() const { return false; }
};

// What every failure of the Secret Service ends with: what to start, or how to choose the file.
inline constexpr std::string_view k_secret_service_how_to_start =
    "no Secret Service answered on the session bus. Start one inside a D-Bus session (for "
    "example `gnome-keyring-daemon --unlock --components=secrets`, or KeePassXC with its Secret "
    "Service integration), or choose the file store ~/.zept/credentials.json by setting "
    "ZEPT_CREDENTIAL_STORE=file";

// The Secret Service over the session bus (libsecret).
std::shared_ptr<SecretStore> secret_service_store();
// The Secret Service when it can be reached: where no session bus can be found (no address in
// the environment, no bus socket of the user, no display to start one on), a store that fails at
// once, without loading the desktop libraries.
std::shared_ptr<SecretStore> reachable_secret_service_store();
// A JSON file of accounts and secrets, created with mode 0600 and replaced atomically.
std::shared_ptr<SecretStore> file_store(std::string path);

}  // namespace zept::security

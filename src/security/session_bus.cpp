// Whether the Secret Service can be reached at all, decided from the environment alone. The
// credential store is read at every start (the web tools' keys); where no session bus exists, as
// under a service manager or over ssh, asking libsecret would load GLib and the desktop libraries
// only to learn that, on every command.

#include <sys/stat.h>

#include <cstdlib>
#include <memory>
#include <string>

#include "security/secret_store.hpp"

namespace zept::security {

namespace {

bool is_set(const char* name) {
  const char* value = std::getenv(name);
  return value != nullptr && *value != '\0';
}

// The places the session bus is looked for: the address variable, the user's bus socket, and a
// display on which D-Bus can start one.
bool session_bus_may_answer() {
  if (is_set("DBUS_SESSION_BUS_ADDRESS") || is_set("DISPLAY"))
    return true;
  const char* runtime = std::getenv("XDG_RUNTIME_DIR");
  if (runtime == nullptr || *runtime == '\0')
    return false;
  struct stat status {};
  return ::stat((std::string(runtime) + "/bus").c_str(), &status) == 0 && S_ISSOCK(status.st_mode);
}

class NoSessionBus final : public SecretStore {
 public:
  // It stands in for the Secret Service, which is what the user chose.
  std::string name() const override { return "OS keychain"; }
  Result<std::optional<std::string>> read(std::string_view) override {
    return fail(refusal("reading"));
  }
  Result<void> write(std::string_view, std::string_view) override {
    return fail(refusal("storing"));
  }
  Result<void> remove(std::string_view) override { return fail(refusal("removing")); }
  bool is_absent() const override { return true; }

 private:
  static AppError refusal(std::string_view what) {
    return AppError::plain("credential store: " + std::string(what) +
                           " failed: no session bus (DBUS_SESSION_BUS_ADDRESS is not set and there "
                           "is no display to start one on); " +
                           std::string(k_secret_service_how_to_start));
  }
};

}  // namespace

std::shared_ptr<SecretStore> reachable_secret_service_store() {
  if (session_bus_may_answer())
    return secret_service_store();
  static auto none = std::make_shared<NoSessionBus>();
  return none;
}

}  // namespace zept::security

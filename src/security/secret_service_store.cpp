/*
 * Keeps each secret as one Secret Service entry, using libsecret's synchronous calls, which block
 * the calling thread until the service answers. Each operation copies its string views into
 * terminated strings, makes one call and turns a GError into an AppError through failure(). The
 * class has no data members, so one shared instance serves all callers.
 */
#include <libsecret/secret.h>

#include <string>

#include "security/secret_store.hpp"

namespace zept::security {

namespace {

// Entries are found by their two attributes alone, so that an entry made by another client
// (secret-tool store service zept account provider:openai) is found as well.
const SecretSchema* schema() {
  // The null name ends the attribute list. Static storage keeps the returned pointer valid after
  // the function ends.
  static const SecretSchema s = {"org.zept.Credential",
                                 SECRET_SCHEMA_DONT_MATCH_NAME,
                                 {
                                     {"service", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {"account", SECRET_SCHEMA_ATTRIBUTE_STRING},
                                     {nullptr, SECRET_SCHEMA_ATTRIBUTE_STRING},
                                 },
                                 0,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr,
                                 nullptr};
  return &s;
}

// Takes ownership of the error, which the caller must not use afterwards; null is allowed and
// reads as "unknown error". With "reading" and the message "timed out" the text starts "credential
// store: reading failed: timed out; ".
AppError failure(std::string_view what, GError* error) {
  std::string text = "credential store: ";
  text += what;
  text += " failed: ";
  text += error != nullptr && error->message != nullptr ? error->message : "unknown error";
  text += "; ";
  text += k_secret_service_how_to_start;
  if (error != nullptr)
    g_error_free(error);
  return AppError::plain(std::move(text));
}

class SecretServiceStore final : public SecretStore {
 public:
  std::string name() const override { return "OS keychain"; }

  Result<std::optional<std::string>> read(std::string_view account) override {
    const std::string acc(account);
    GError* error = nullptr;
    // The attributes are name and value pairs ended by a null pointer. k_service_name.data() can
    // serve as a C string because it views a whole string literal.
    gchar* secret =
        secret_password_lookup_sync(schema(), nullptr, &error, "service", k_service_name.data(),
                                    "account", acc.c_str(), nullptr);
    if (error != nullptr)
      return fail(failure("reading", error));
    // Null without an error means that no entry matched, which is why the error is tested first.
    if (secret == nullptr)
      return std::optional<std::string>();
    std::string value(secret);
    // The buffer belongs to libsecret and is wiped as it is freed, so the value is copied out
    // before this.
    secret_password_free(secret);
    return std::optional<std::string>(std::move(value));
  }

  Result<void> write(std::string_view account, std::string_view secret) override {
    const std::string acc(account);
    const std::string value(secret);
    // The label is what keyring programs display, such as "zept provider:openai"; lookups go by
    // the attributes and ignore it.
    const std::string label = std::string(k_service_name) + " " + acc;
    GError* error = nullptr;
    gboolean stored = secret_password_store_sync(
        schema(), SECRET_COLLECTION_DEFAULT, label.c_str(), value.c_str(), nullptr, &error,
        "service", k_service_name.data(), "account", acc.c_str(), nullptr);
    // A false result without an error also counts as a failure.
    if (error != nullptr || !stored)
      return fail(failure("storing", error));
    return {};
  }

  Result<void> remove(std::string_view account) override {
    const std::string acc(account);
    GError* error = nullptr;
    // False without an error means that there was nothing to remove.
    secret_password_clear_sync(schema(), nullptr, &error, "service", k_service_name.data(),
                               "account", acc.c_str(), nullptr);
    if (error != nullptr)
      return fail(failure("removing", error));
    return {};
  }
};

}  // namespace

std::shared_ptr<SecretStore> secret_service_store() {
  // Built on the first call; the language makes this initialization happen once even when threads
  // race.
  static auto store = std::make_shared<SecretServiceStore>();
  return store;
}

}  // namespace zept::security

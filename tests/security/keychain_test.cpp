#include "security/keychain.hpp"

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/json.hpp"
#include "storage/db/database.hpp"
#include "storage/db/policy.hpp"
#include "support/run_shell.hpp"
#include "support/sqlite_cli.hpp"
#include "test_paths.hpp"

namespace zept::security {
namespace {

using testing_support::run_shell;

class TemporaryFolder {
 public:
  TemporaryFolder() {
    char pattern[] = "/tmp/zept-keys-XXXXXX";
    m_path = mkdtemp(pattern);
  }
  ~TemporaryFolder() { std::filesystem::remove_all(m_path); }
  const std::string& path() const { return m_path; }

 private:
  std::string m_path;
};

std::optional<std::string> secret_of(const Keychain& keychain, std::string_view id) {
  auto secret = keychain.get_secret(id);
  EXPECT_TRUE(secret) << secret.error().display();
  return secret ? *secret : std::nullopt;
}

// The behaviour of the credential store over any store: what is kept, what counts as no key,
// and what a second credential store over the same place sees.
void check_store_round_trip(const std::shared_ptr<SecretStore>& store) {
  Keychain keychain(store);
  EXPECT_EQ(secret_of(keychain, "never-stored"), std::nullopt);

  ASSERT_TRUE(keychain.set_secret("openai", "sk-one"));
  EXPECT_EQ(secret_of(keychain, "openai"), "sk-one");
  EXPECT_EQ(secret_of(Keychain(store), "openai"), "sk-one");
  EXPECT_EQ(secret_of(keychain, "OpenAI"), std::nullopt);

  // A key is stored unchanged; one of white space alone counts as none.
  ASSERT_TRUE(keychain.set_secret("anthropic", "  sk-two "));
  EXPECT_EQ(secret_of(Keychain(store), "anthropic"), "  sk-two ");
  ASSERT_TRUE(keychain.set_secret("brave", "   "));
  EXPECT_EQ(secret_of(keychain, "brave"), std::nullopt);

  ASSERT_TRUE(keychain.delete_secret("openai"));
  EXPECT_EQ(secret_of(keychain, "openai"), std::nullopt);
  EXPECT_EQ(secret_of(Keychain(store), "openai"), std::nullopt);
  EXPECT_TRUE(keychain.delete_secret("never-stored"));
}

TEST(FileSecretStore, KeepsKeysInAFileOnlyTheUserCanRead) {
  TemporaryFolder folder;
  const std::string path = folder.path() + "/.zept/credentials.json";
  check_store_round_trip(file_store(path));
  struct stat info {};
  ASSERT_EQ(stat(path.c_str(), &info), 0);
  EXPECT_EQ(info.st_mode & 0777, 0600u);
  EXPECT_EQ(run_shell("cat " + path),
            "{\n  \"provider:anthropic\": \"  sk-two \",\n"
            "  \"provider:brave\": \"   \"\n}");
}

TEST(FileSecretStore, LeavesADamagedFileAsItIs) {
  TemporaryFolder folder;
  const std::string path = folder.path() + "/credentials.json";
  run_shell("printf 'not json' > " + path);
  Keychain keychain(file_store(path));
  auto stored = keychain.set_secret("openai", "sk");
  ASSERT_FALSE(stored);
  EXPECT_NE(stored.error().display().find("is not a JSON object"), std::string::npos);
  EXPECT_EQ(run_shell("cat " + path), "not json");
}

TEST(Keychain, MovesASettingsCopyIntoTheStore) {
  TemporaryFolder folder;
  auto db = storage::db::open_database(folder.path() + "/zept.db");
  ASSERT_TRUE(db) << db.error().display();
  auto store = file_store(folder.path() + "/credentials.json");
  // Older versions wrote these rows; this program refuses to, so they are made by hand.
  auto put_copy = [&](const std::string& id, const std::string& value_json) {
    testing_support::run_sqlite3(folder.path() + "/zept.db",
                                 "INSERT OR REPLACE INTO settings (key, value_json) VALUES "
                                 "('sec:cred:" +
                                     id + "', '" + value_json + "');");
  };
  put_copy("google", "\"g-key\"");
  put_copy("brave", "5");
  put_copy("tavily", "\"   \"");

  Keychain keychain(store);
  keychain.attach_database(*db);
  EXPECT_EQ(secret_of(keychain, "google"), "g-key");
  EXPECT_EQ(secret_of(keychain, "brave"), std::nullopt);
  EXPECT_EQ(secret_of(keychain, "tavily"), std::nullopt);
  // The copy is gone from the database and the store holds the key.
  EXPECT_EQ(storage::db::policy::get_setting(**db, "sec:cred:google").value(), std::nullopt);
  EXPECT_EQ(secret_of(Keychain(store), "google"), "g-key");

  // Storing or deleting a key removes a settings copy of that id.
  put_copy("openai", "\"old\"");
  ASSERT_TRUE(keychain.set_secret("openai", "new"));
  EXPECT_EQ(storage::db::policy::get_setting(**db, "sec:cred:openai").value(), std::nullopt);
  put_copy("openai", "\"old\"");
  ASSERT_TRUE(keychain.delete_secret("openai"));
  EXPECT_EQ(storage::db::policy::get_setting(**db, "sec:cred:openai").value(), std::nullopt);
}

TEST(Keychain, WithoutASecretServiceStoringFailsAndSaysWhatToDo) {
  if (std::getenv("ZEPT_TEST_SECRET_SERVICE") != nullptr)
    GTEST_SKIP();
  // No bus answers at this address, whatever the machine runs.
  setenv("DBUS_SESSION_BUS_ADDRESS", "unix:path=/nonexistent/zept-test-bus", 1);
  unsetenv(std::string(k_store_variable).c_str());
  Keychain keychain;
  auto stored = keychain.set_secret("openai", "sk-secret-value");
  ASSERT_FALSE(stored);
  const std::string text = stored.error().display();
  EXPECT_NE(text.find("gnome-keyring-daemon --unlock --components=secrets"), std::string::npos)
      << text;
  EXPECT_NE(text.find("ZEPT_CREDENTIAL_STORE=file"), std::string::npos) << text;
  EXPECT_EQ(text.find("sk-secret-value"), std::string::npos);
  // Nothing was kept, so nothing claims to be stored.
  EXPECT_EQ(secret_of(keychain, "openai"), std::nullopt);
}

// Where no session bus can be found, the store fails at once with the same advice, without
// asking libsecret; a bus socket of the user's is enough for libsecret to be asked.
TEST(Keychain, WithoutASessionBusTheSecretServiceFailsAtOnce) {
  if (std::getenv("ZEPT_TEST_SECRET_SERVICE") != nullptr)
    GTEST_SKIP();
  struct Saved {
    std::string name;
    std::optional<std::string> value;
  };
  std::vector<Saved> saved;
  for (const char* name : {"DBUS_SESSION_BUS_ADDRESS", "DISPLAY", "XDG_RUNTIME_DIR"}) {
    const char* value = std::getenv(name);
    saved.push_back({name, value != nullptr ? std::optional<std::string>(value) : std::nullopt});
    unsetenv(name);
  }
  TemporaryFolder runtime;
  setenv("XDG_RUNTIME_DIR", runtime.path().c_str(), 1);

  const std::string no_bus = "no session bus";
  auto read = reachable_secret_service_store()->read("provider:openai");
  ASSERT_FALSE(read);
  const std::string& refusal = read.error().text();
  EXPECT_NE(refusal.find(no_bus), std::string::npos) << refusal;
  EXPECT_NE(refusal.find("ZEPT_CREDENTIAL_STORE=file"), std::string::npos) << refusal;
  auto stored = reachable_secret_service_store()->write("provider:openai", "sk-never-kept");
  ASSERT_FALSE(stored);
  EXPECT_EQ(stored.error().text().find("sk-never-kept"), std::string::npos)
      << stored.error().text();

  // A socket where the user's bus would be, with nobody behind it: libsecret is asked, and its
  // own failure comes back.
  const int fd = ::socket(AF_UNIX, SOCK_STREAM, 0);
  sockaddr_un address{};
  address.sun_family = AF_UNIX;
  const std::string bus = runtime.path() + "/bus";
  std::snprintf(address.sun_path, sizeof address.sun_path, "%s", bus.c_str());
  ASSERT_EQ(::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address), 0);
  auto asked = reachable_secret_service_store()->read("provider:openai");
  ::close(fd);
  ASSERT_FALSE(asked);
  EXPECT_EQ(asked.error().text().find(no_bus), std::string::npos) << asked.error().text();

  for (const auto& [name, value] : saved) {
    if (value) {
      setenv(name.c_str(), value->c_str(), 1);
    } else {
      unsetenv(name.c_str());
    }
  }
}

// A store that fails as a real keyring may: a locked collection, a daemon that went away.
class FailingStore final : public SecretStore {
 public:
  std::string name() const override { return "OS keychain"; }
  Result<std::optional<std::string>> read(std::string_view) override {
    return fail(AppError::plain("the collection is locked"));
  }
  Result<void> write(std::string_view, std::string_view) override {
    return fail(AppError::plain("the collection is locked"));
  }
  Result<void> remove(std::string_view) override { return {}; }
};

// Where there is no session bus, every start reads the search keys from a store that cannot
// exist: that is one debug line, not a warning per key. A store that exists and fails still
// warns.
TEST(Keychain, AMissingStoreIsOneDebugLineAndAFailingOneWarns) {
  TemporaryFolder home;
  const std::string start = "cd '" + home.path() +
                            "' && env -u DBUS_SESSION_BUS_ADDRESS -u DISPLAY -u "
                            "ZEPT_CREDENTIAL_STORE XDG_RUNTIME_DIR='" +
                            home.path() + "' HOME='" + home.path() + "' ";
  for (const char* command : {"call get_runtime_status", "tool system_info '{}'"}) {
    const std::string quiet =
        run_shell(start + ZEPT_BINARY + " " + command + " 2>&1 >/dev/null | grep -c Keyring");
    EXPECT_EQ(quiet, "0\n") << command;
    const std::string debug = run_shell(start + "ZEPT_LOG=zept_lib::security=debug " + ZEPT_BINARY +
                                        " " + command + " 2>&1 >/dev/null");
    std::size_t lines = 0;
    for (std::size_t at = debug.find("No keyring to read: "); at != std::string::npos;
         at = debug.find("No keyring to read: ", at + 1)) {
      ++lines;
    }
    EXPECT_EQ(lines, 1u) << command << "\n" << debug;
    EXPECT_NE(debug.find(" DEBUG "), std::string::npos) << debug;
  }

  testing::internal::CaptureStderr();
  const auto read = Keychain(std::make_shared<FailingStore>()).get_secret("brave");
  const std::string log = testing::internal::GetCapturedStderr();
  ASSERT_TRUE(read);
  EXPECT_EQ(*read, std::nullopt);
  EXPECT_NE(log.find("Keyring read error for brave: the collection is locked"), std::string::npos)
      << log;
  EXPECT_NE(log.find(" WARN "), std::string::npos) << log;
}

TEST(Keychain, TheEnvironmentChoosesTheFileStore) {
  TemporaryFolder home;
  const char* previous = std::getenv("HOME");
  const std::string previous_home = previous != nullptr ? previous : "";
  setenv("HOME", home.path().c_str(), 1);
  setenv(std::string(k_store_variable).c_str(), "file", 1);
  Keychain keychain;
  EXPECT_TRUE(keychain.set_secret("openai", "sk-file"));
  EXPECT_NE(run_shell("cat " + home.path() + "/.zept/credentials.json").find("sk-file"),
            std::string::npos);
  unsetenv(std::string(k_store_variable).c_str());
  // The log names the store the key went to.
  const std::string logged =
      run_shell("HOME='" + home.path() +
                "' ZEPT_CREDENTIAL_STORE=file NO_COLOR=1 " ZEPT_BINARY
                " call set_provider_credential '{\"providerId\":\"ollama\",\"apiKey\":\"k-1\"}' "
                "2>&1 >/dev/null");
  EXPECT_NE(logged.find("Stored secret in credential file " + home.path() +
                        "/.zept/credentials.json for ollama"),
            std::string::npos)
      << logged;
  EXPECT_EQ(logged.find("OS keychain"), std::string::npos) << logged;
  setenv("HOME", previous_home.c_str(), 1);
}

// Runs under tests/security/with_secret_service.sh (ctest "keychain_secret_service").
TEST(SecretService, StoresWhereOtherClientsFindIt) {
  if (std::getenv("ZEPT_TEST_SECRET_SERVICE") == nullptr) {
    GTEST_SKIP() << "needs the Secret Service session of with_secret_service.sh";
  }
  check_store_round_trip(secret_service_store());
  Keychain keychain;
  ASSERT_TRUE(keychain.set_secret("openai", "sk-from-zept"));
  EXPECT_EQ(run_shell("secret-tool lookup service zept account provider:openai"), "sk-from-zept");
  run_shell(
      "printf 'sk-from-tool' | secret-tool store --label=x service zept account "
      "provider:google");
  EXPECT_EQ(secret_of(Keychain(), "google"), "sk-from-tool");
  ASSERT_TRUE(keychain.delete_secret("openai"));
  EXPECT_EQ(run_shell("secret-tool lookup service zept account provider:openai"), "");
}

}  // namespace
}  // namespace zept::security

// The update commands as a user meets them: `zept call` and `zept --serve` of a copy of the
// program in a folder of the test's own, against a fake update server over real HTTPS.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <httplib.h>
#include <poll.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <map>
#include <sstream>

#include "base/json.hpp"
#include "support/minisign_keys.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"

namespace zept {
namespace {

using testing_support::MinisignKeys;
using testing_support::run_shell;
using testing_support::release_manifest;
using testing_support::read_file_text;
using testing_support::UpdateReply;
using testing_support::x86_64_package;

struct Outcome {
  int rc = -1;
  std::string out;
  std::string err;
  // The event lines of standard error, in order.
  std::vector<json::Value> events() const {
    std::vector<json::Value> found;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      if (!line.starts_with("{\"event\":")) continue;
      if (auto parsed = json::parse_text(line)) found.push_back(std::move(*parsed));
    }
    return found;
  }
};

class UpdateCommandsTest : public ::testing::Test {
 protected:
  void SetUp() override {
    std::filesystem::create_directories(bin());
    std::filesystem::copy_file(ZEPT_BINARY, program());
    environment["HOME"] = home.path().string();
    environment["ZEPT_UPDATER_ENDPOINT"] = server.url("/alpha/latest.json");
    environment["ZEPT_UPDATER_PUBKEY"] = keys.public_key();
    environment["ZEPT_UPDATER_CA_FILE"] = server.ca_file();
  }

  std::filesystem::path bin() const { return home.path() / "bin"; }
  std::filesystem::path program() const { return bin() / "zept"; }

  std::string environment_words() const {
    std::string words;
    for (const auto& [name, value] : environment) words += name + "='" + value + "' ";
    return words;
  }

  Outcome call(const std::string& command, const std::string& prefix = "") {
    const auto out = home.path() / "out";
    const auto err = home.path() / "err";
    const std::string rc = run_shell(prefix + "env " + environment_words() + program().string() +
                                     " call " + command + " >" + out.string() + " 2>" +
                                     err.string() + "; echo $?");
    return {std::stoi(rc), read_file_text(out), read_file_text(err)};
  }

  testing_support::TempDir home;
  testing_support::UpdateServer server;
  MinisignKeys keys;
  std::map<std::string, std::string> environment;
};

TEST_F(UpdateCommandsTest, CheckForUpdatesAnswersAsTheServerSays) {
  const std::string up_to_date =
      R"({"available":false,"currentVersion":"0.3.3","targetVersion":null,"releaseNotes":null,"publishedAt":null})"
      "\n";
  struct Case {
    const char* what;
    UpdateReply reply;
    std::string endpoint;  // empty: the server's manifest
    int rc;
    std::string answer;    // stdout when rc is 0, the last stderr line otherwise
    std::string log_line;  // a line stderr holds
  };
  const Case cases[] = {
      {"same version", UpdateReply::whole(release_manifest("0.3.3")), "", 0, up_to_date,
       "INFO zept_lib::commands::updater: ZEPT is up to date (version: 0.3.3)"},
      {"no content", UpdateReply::whole("", 204), "", 0, up_to_date, "ZEPT is up to date"},
      {"lower, not for this platform",
       UpdateReply::whole(R"({"version":"0.3.2","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
       "", 0, up_to_date, "ZEPT is up to date"},
      {"newer, not for this platform",
       UpdateReply::whole(R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
       "", 1,
       "Check update failed: None of the fallback platforms `[\"linux-x86_64\"]` were found in the "
       "response `platforms` object",
       "WARN zept_lib::commands::updater: Failed to check for updates: None of the fallback"},
      {"newer",
       UpdateReply::whole(release_manifest("0.4.0", "https://x/p", "s",
                                   R"("notes":"Faster runs","pub_date":"2025-06-01T09:05:03.120Z",)")),
       "", 0,
       R"({"available":true,"currentVersion":"0.3.3","targetVersion":"0.4.0","releaseNotes":"Faster runs","publishedAt":"2025-06-01 9:05:03.12 +00:00:00"})"
       "\n",
       "INFO zept_lib::commands::updater: New version available: 0.4.0 (current: 0.3.3)"},
      {"not published", UpdateReply::whole("", 404), "", 1,
       "No release manifest (latest.json) found on GitHub Releases. Ensure a release is published "
       "and not in draft state.",
       "Failed to check for updates: Could not fetch a valid release JSON from the remote"},
      {"not https", UpdateReply::whole(release_manifest("0.4.0")), "http://127.0.0.1:1/alpha/latest.json", 1,
       "Updater unavailable: the update endpoint must use https: http://127.0.0.1:1/alpha/latest.json",
       "WARN zept_lib::commands::updater: Failed to initialize app updater: the update endpoint"},
  };
  for (const auto& c : cases) {
    server.set("/alpha/latest.json", c.reply);
    environment["ZEPT_UPDATER_ENDPOINT"] =
        c.endpoint.empty() ? server.url("/alpha/latest.json") : c.endpoint;
    auto outcome = call("check_for_updates");
    EXPECT_EQ(outcome.rc, c.rc) << c.what << "\n" << outcome.err;
    if (c.rc == 0) {
      EXPECT_EQ(outcome.out, c.answer) << c.what;
    } else {
      EXPECT_TRUE(outcome.err.ends_with(c.answer + "\n")) << c.what << "\n" << outcome.err;
    }
    EXPECT_NE(outcome.err.find(c.log_line), std::string::npos) << c.what << "\n" << outcome.err;
  }

  // A server whose certificate nothing trusts: the system's store is used, and refuses it.
  server.set("/alpha/latest.json", UpdateReply::whole(release_manifest("0.4.0")));
  environment["ZEPT_UPDATER_ENDPOINT"] = server.url("/alpha/latest.json");
  environment.erase("ZEPT_UPDATER_CA_FILE");
  auto untrusted = call("check_for_updates");
  EXPECT_EQ(untrusted.rc, 1);
  EXPECT_NE(untrusted.err.find("Check update failed: request to " + server.url("/alpha/latest.json") +
                               " failed: "),
            std::string::npos)
      << untrusted.err;
}

TEST_F(UpdateCommandsTest, DownloadAndInstallReplacesTheProgramThatRan) {
  const std::string package = x86_64_package();
  struct Case {
    const char* what;
    UpdateReply reply;
    bool sized;
  };
  const Case cases[] = {
      {"announced size", UpdateReply::whole(package), true},
      {"no size", UpdateReply::with(UpdateReply::Body::Chunked, package), false},
  };
  for (const auto& c : cases) {
    std::filesystem::remove(program());
    std::filesystem::copy_file(ZEPT_BINARY, program());
    server.set("/alpha/latest.json",
               UpdateReply::whole(release_manifest("0.4.0", server.url("/pkg"), keys.sign(package))));
    server.set("/pkg", c.reply);
    auto outcome = call("download_and_install_update");
    ASSERT_EQ(outcome.rc, 0) << c.what << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, "null\n");
    EXPECT_TRUE(read_file_text(program()) == package) << c.what;
    EXPECT_EQ(std::filesystem::directory_iterator(bin())->path(), program());
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bin()), {}), 1) << c.what;

    auto events = outcome.events();
    ASSERT_GE(events.size(), 3u) << c.what;
    std::uint64_t last = 0;
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i]["event"], "app:update-progress") << c.what;
      const auto& payload = events[i]["payload"];
      const std::uint64_t downloaded = payload["downloadedBytes"].get<std::uint64_t>();
      EXPECT_GT(downloaded, last) << c.what;
      last = downloaded;
      if (c.sized) {
        EXPECT_EQ(payload["totalBytes"], package.size());
        EXPECT_DOUBLE_EQ(payload["percent"].get<double>(),
                         std::min(100.0, static_cast<double>(downloaded) /
                                             static_cast<double>(package.size()) * 100.0));
      } else {
        EXPECT_TRUE(payload["totalBytes"].is_null());
        EXPECT_TRUE(payload["percent"].is_null());
      }
    }
    EXPECT_EQ(last, package.size()) << c.what;
    if (c.sized) {
      EXPECT_EQ(events[events.size() - 2]["payload"]["percent"], 100.0);
    }
    EXPECT_EQ(events.back().dump(), R"({"event":"app:update-ready","payload":null})");
    for (const char* line : {"Starting download for update: v0.4.0",
                             "Update download completed, extracting and verifying signature...",
                             "Update v0.4.0 installed successfully in-place"}) {
      EXPECT_NE(outcome.err.find(line), std::string::npos) << line;
    }
  }
  for (const auto& seen : server.seen()) {
    if (seen.path == "/pkg") {
      EXPECT_EQ(seen.accept, "application/octet-stream");
    }
  }
}

TEST_F(UpdateCommandsTest, DownloadAndInstallLeavesTheProgramOnFailure) {
  const std::string package = x86_64_package();
  std::string changed = package;
  changed[1000] ^= 0x01;
  MinisignKeys other;
  const std::string original = read_file_text(program());
  struct Case {
    const char* what;
    std::string manifest;
    std::string package;
    std::string answer;
  };
  const Case cases[] = {
      {"signed by another key", release_manifest("0.4.0", server.url("/pkg"), other.sign(package)), package,
       "Failed to install update: The signature verification failed"},
      {"changed after signing", release_manifest("0.4.0", server.url("/pkg"), keys.sign(package)), changed,
       "Failed to install update: The signature verification failed"},
      {"no newer release", release_manifest("0.3.3", server.url("/pkg"), keys.sign(package)), package,
       "validation error: No update available to install"},
      {"server error", release_manifest("0.4.0", server.url("/missing"), keys.sign(package)), package,
       "Failed to install update: `Download request failed with status: 404 Not Found`"},
  };
  for (const auto& c : cases) {
    server.set("/alpha/latest.json", UpdateReply::whole(c.manifest));
    server.set("/pkg", UpdateReply::whole(c.package));
    auto outcome = call("download_and_install_update");
    EXPECT_EQ(outcome.rc, 1) << c.what;
    EXPECT_TRUE(outcome.err.ends_with(c.answer + "\n")) << c.what << "\n" << outcome.err;
    EXPECT_TRUE(read_file_text(program()) == original) << c.what;
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bin()), {}), 1) << c.what;
    if (std::string(c.what) == "no newer release") {
      EXPECT_TRUE(outcome.events().empty());
    }
  }
}

TEST_F(UpdateCommandsTest, DownloadAndInstallRefusesAReadOnlyFolder) {
  const std::string package = x86_64_package();
  server.set("/alpha/latest.json",
             UpdateReply::whole(release_manifest("0.4.0", server.url("/pkg"), keys.sign(package))));
  server.set("/pkg", UpdateReply::whole(package));
  const std::string original = read_file_text(program());
  std::string prefix;
  if (geteuid() == 0) {
    // Permission bits do not stop the super-user, so the folder is mounted read-only in a mount
    // namespace of the call's own.
    if (run_shell("unshare -m --propagation private true 2>/dev/null && echo yes") != "yes\n") {
      GTEST_SKIP() << "no mount namespace for a read-only folder";
    }
    prefix = "unshare -m --propagation private sh -c 'mount --bind -o ro " + bin().string() + " " +
             bin().string() + " && exec \"$0\" \"$@\"' ";
  } else {
    std::filesystem::permissions(bin(), std::filesystem::perms(0555));
  }
  auto outcome = call("download_and_install_update", prefix);
  std::filesystem::permissions(bin(), std::filesystem::perms(0755));
  EXPECT_EQ(outcome.rc, 1);
  EXPECT_NE(outcome.err.find("Failed to install update: cannot create the update file in " +
                             bin().string() + ": "),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(read_file_text(program()) == original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bin()), {}), 1);
}

}  // namespace
}  // namespace zept

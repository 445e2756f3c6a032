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
#include <optional>
#include <sstream>
#include <stdexcept>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "base/json.hpp"
#include "storage/db/database.hpp"
#include "support/invoke.hpp"
#include "support/minisign_keys.hpp"
#include "support/run_shell.hpp"
#include "support/temp_dir.hpp"
#include "support/update_server.hpp"
#include "test_paths.hpp"

namespace zept {
namespace {

using testing_support::MinisignKeys;
using testing_support::read_file_text;
using testing_support::release_manifest;
using testing_support::run_shell;
using testing_support::UpdateReply;
using testing_support::x86_64_package;

// What one finished run left behind. The exit code starts at -1, a value no shell status takes, so
// an Outcome that was never filled cannot pass for a successful run.
struct Outcome {
  int rc = -1;
  std::string out;
  std::string err;
  // The event lines of standard error, in order.
  std::vector<json::Value> events() const {
    std::vector<json::Value> found;
    std::istringstream lines(err);
    for (std::string line; std::getline(lines, line);) {
      // Log lines share standard error with the events, so only lines with this exact beginning
      // count. A line that begins so but does not parse is dropped without a word, which is why
      // the tests check the number or order of events as well.
      if (!line.starts_with("{\"event\":"))
        continue;
      if (auto parsed = json::parse_text(line))
        found.push_back(std::move(*parsed));
    }
    return found;
  }
};

// `zept --serve` of the program copy as a child process, its standard output read line by line.
class ServeProcess {
 public:
  // Forks and runs the program with its standard output on a pipe and its standard error appended
  // to the log file. The map is the child's whole environment: unlike call(), nothing of the
  // test's own environment is passed on.
  ServeProcess(const std::filesystem::path& program, const std::map<std::string, std::string>& env,
               const std::filesystem::path& error_log) {
    // Everything the child needs is prepared before the fork: after it, only plain system calls.
    std::vector<std::string> words;
    // All words are in place before the next loop takes pointers into them. Adding a word later
    // could move the strings and leave those pointers dangling.
    for (const auto& [name, value] : env)
      words.push_back(name + "=" + value);
    std::vector<char*> envp;
    for (auto& word : words)
      envp.push_back(word.data());
    // execve finds the end of the list by this null pointer.
    envp.push_back(nullptr);
    std::string path = program.string(), flag = "--serve", log = error_log.string();
    char* argv[] = {path.data(), flag.data(), nullptr};
    int fds[2];
    // Close-on-exec shuts both pipe ends when the child starts the program. The copy that dup2
    // puts on descriptor 1 does not inherit the flag, so standard output alone stays connected.
    if (pipe2(fds, O_CLOEXEC) != 0)
      throw std::runtime_error("pipe");
    m_pid = fork();
    if (m_pid == 0) {
      dup2(fds[1], 1);
      // When the log cannot be opened, the child simply keeps the test's standard error.
      int err = open(log.c_str(), O_WRONLY | O_CREAT | O_APPEND, 0600);
      if (err >= 0)
        dup2(err, 2);
      execve(path.c_str(), argv, envp.data());
      // Reached only when execve failed. _exit skips the exit handlers and the stdio buffers
      // copied from the test process, which would otherwise run or be written twice.
      _exit(127);
    }
    // The parent must give up its write end. While any write end is open, read() reports no end of
    // file, and next_line() would sit out its full minute after the child died.
    close(fds[1]);
    m_out = fds[0];
  }
  ~ServeProcess() {
    // The pid is -1 when fork failed, and kill(-1) would signal every process this user may
    // signal.
    if (m_pid > 0) {
      kill(m_pid, SIGTERM);
      // Waiting here reaps the child and makes sure it has ended before the fixture's folder and
      // server are destroyed.
      waitpid(m_pid, nullptr, 0);
    }
    close(m_out);
  }

  pid_t pid() const { return m_pid; }
  // With WNOHANG, waitpid returns at once: 0 while the child still runs, its pid once it has
  // ended. The test for a positive pid comes first because waitpid(-1) would ask about any child.
  bool running() const { return m_pid > 0 && waitpid(m_pid, nullptr, WNOHANG) == 0; }

  // The next line of standard output, or nothing when none came within a generous minute.
  std::optional<std::string> next_line() {
    // Set once for the whole line, so output that trickles in without a line break does not extend
    // the wait.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    while (true) {
      // The buffer is searched before the pipe is read, because one read can bring several lines.
      // After a chunk "a\nb\n" this call returns "a" and leaves "b\n" for the next one.
      if (auto end = m_buffer.find('\n'); end != std::string::npos) {
        std::string line = m_buffer.substr(0, end);
        m_buffer.erase(0, end + 1);
        return line;
      }
      const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
          deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0)
        return std::nullopt;
      pollfd poll_fd{m_out, POLLIN, 0};
      // Both a timeout and an interrupted poll go round again; the check of the remaining time
      // above decides whether to give up.
      if (poll(&poll_fd, 1, static_cast<int>(left.count())) <= 0)
        continue;
      char chunk[4096];
      const ssize_t n = read(m_out, chunk, sizeof chunk);
      // End of file or a read error. An unfinished last line stays in the buffer and is not
      // returned.
      if (n <= 0)
        return std::nullopt;
      m_buffer.append(chunk, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t m_pid = -1;
  int m_out = -1;
  std::string m_buffer;
};

// The port and token of a bridge address line "http://127.0.0.1:<port>/?token=<token>".
struct BridgeAddress {
  // Stays 0 when the line could not be parsed, so callers check for a port above 0 before they use
  // the address.
  int port = 0;
  std::string token;
};
BridgeAddress parse_address(const std::string& line) {
  const std::string prefix = "http://127.0.0.1:";
  if (!line.starts_with(prefix))
    return {};
  const auto slash = line.find('/', prefix.size());
  const auto token = line.find("token=");
  if (slash == std::string::npos || token == std::string::npos)
    return {};
  return {std::stoi(line.substr(prefix.size(), slash - prefix.size())), line.substr(token + 6)};
}

// Sends one command with an empty argument object, proving itself by the token in the header. The
// result is false when no HTTP response came at all, so tests check it before they look at the
// status. The long read timeout leaves room for a command that downloads and installs before it
// answers.
httplib::Result post_command(const BridgeAddress& address, const std::string& command) {
  httplib::Client client("127.0.0.1", address.port);
  client.set_read_timeout(std::chrono::seconds(120));
  return client.Post(("/ipc/" + command).c_str(), {{"X-Zept-Token", address.token}}, "{}",
                     "application/json");
}

// Each test gets a fresh fixture: its own home folder, server, signing keys and program copy. The
// environment map is what ties them together, and a test may change it between calls, since call()
// reads it anew each time.
class UpdateCommandsTest : public ::testing::Test {
 protected:
  // The folder must exist before the program is copied into it. The variables then point the copy
  // at this test's server, public key and certificate authority, and HOME keeps its data below the
  // test's folder.
  void SetUp() override {
    std::filesystem::create_directories(bin());
    copy_program();
    environment["HOME"] = home.path().string();
    environment["ZEPT_UPDATER_ENDPOINT"] = server.url("/alpha/latest.json");
    environment["ZEPT_UPDATER_PUBKEY"] = keys.public_key();
    environment["ZEPT_UPDATER_CA_FILE"] = server.ca_file();
  }

  std::filesystem::path bin() const { return home.path() / "bin"; }
  std::filesystem::path program() const { return bin() / "zept"; }

  // The built program: its executable and the modules it loads from beside it.
  static std::vector<std::filesystem::path> built_files() {
    // The executable is always the first element; package_of() counts on that when it takes the
    // modules from index 1 on.
    std::vector<std::filesystem::path> files{ZEPT_BINARY};
    for (const auto& entry : std::filesystem::directory_iterator(files[0].parent_path())) {
      const auto name = entry.path().filename().string();
      if (name.starts_with("libzept_") && name.ends_with(".so"))
        files.push_back(entry.path());
    }
    return files;
  }
  // Signed, to match the type of std::distance, which the tests compare it with.
  static std::ptrdiff_t file_count() { return static_cast<std::ptrdiff_t>(built_files().size()); }

  // A copy of the whole program in bin(), as an installation holds it.
  void copy_program() const {
    for (const auto& file : built_files()) {
      // copy_file refuses an existing target, so the old file goes first. After an update the
      // executable's place may hold a link, and remove takes away the link itself, not the file it
      // leads to. Other entries, such as a versions folder, are left alone.
      std::filesystem::remove(bin() / file.filename());
      std::filesystem::copy_file(file, bin() / file.filename());
    }
  }

  // The update package that brings `executable`: the executable alone for a program of one file,
  // else a tar archive of it and of the program's modules.
  std::string package_of(const std::string& executable) const {
    const auto files = built_files();
    if (files.size() == 1)
      return executable;
    // Staged in a separate folder, so that building a package never changes bin(), whose entries
    // the tests count.
    testing_support::TempDir stage;
    // The unnamed stream is destroyed at the end of this statement, which writes everything out
    // before tar reads the file.
    std::ofstream(stage.path() / "zept", std::ios::binary) << executable;
    std::string names = " zept";
    for (std::size_t i = 1; i < files.size(); ++i) {
      std::filesystem::copy_file(files[i], stage.path() / files[i].filename());
      names += " " + files[i].filename().string();
    }
    const auto path = home.path() / "package.tar";
    std::filesystem::remove(path);
    // With -C the files are stored under their bare names, such as "zept", rather than under the
    // path of the staging folder.
    run_shell("tar --format=ustar -cf " + path.string() + " -C " + stage.path().string() + names);
    return read_file_text(path);
  }

  // Gives NAME='value' words for the shell. The quotes keep it from splitting or expanding a
  // value, though a value must not hold a single quote itself. The trailing space lets the program
  // path follow directly.
  std::string environment_words() const {
    std::string words;
    for (const auto& [name, value] : environment)
      words += name + "='" + value + "' ";
    return words;
  }

  // Runs one command to its end. Both streams go to files, so the text run_shell returns is only
  // what echo prints: "0\n" becomes 0. The files lie in home rather than bin(), which keeps the
  // entry counts of bin() undisturbed, and each call overwrites those of the last. The prefix goes
  // before "env" and can wrap the whole command.
  Outcome call(const std::string& command, const std::string& prefix = "") {
    const auto out = home.path() / "out";
    const auto err = home.path() / "err";
    const std::string rc =
        run_shell(prefix + "env " + environment_words() + program().string() + " call " + command +
                  " >" + out.string() + " 2>" + err.string() + "; echo $?");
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
  // The two manifests without this platform differ only in their version: 0.3.2 counts as up to
  // date, while 0.4.0 is an error, so the version decides before the platform is looked up. The
  // "newer" case also pins the date format: "09:05:03.120Z" comes back as "9:05:03.12 +00:00:00",
  // without the hour's leading zero and the fraction's trailing one.
  const Case cases[] = {
      {"same version", UpdateReply::whole(release_manifest("0.3.3")), "", 0, up_to_date,
       "INFO zept_lib::commands::updater: ZEPT is up to date (version: 0.3.3)"},
      {"no content", UpdateReply::whole("", 204), "", 0, up_to_date, "ZEPT is up to date"},
      {"lower, not for this platform",
       UpdateReply::whole(
           R"({"version":"0.3.2","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
       "", 0, up_to_date, "ZEPT is up to date"},
      {"newer, not for this platform",
       UpdateReply::whole(
           R"({"version":"0.4.0","platforms":{"windows-x86_64":{"url":"u","signature":"s"}}})"),
       "", 1,
       "Check update failed: None of the fallback platforms `[\"linux-x86_64\"]` were found in the "
       "response `platforms` object",
       "WARN zept_lib::commands::updater: Failed to check for updates: None of the fallback"},
      {"newer",
       UpdateReply::whole(
           release_manifest("0.4.0", "https://x/p", "s",
                            R"("notes":"Faster runs","pub_date":"2025-06-01T09:05:03.120Z",)")),
       "", 0,
       R"({"available":true,"currentVersion":"0.3.3","targetVersion":"0.4.0","releaseNotes":"Faster runs","publishedAt":"2025-06-01 9:05:03.12 +00:00:00"})"
       "\n",
       "INFO zept_lib::commands::updater: New version available: 0.4.0 (current: 0.3.3)"},
      {"not published", UpdateReply::whole("", 404), "", 1,
       "No release manifest (latest.json) found on GitHub Releases. Ensure a release is published "
       "and not in draft state.",
       "Failed to check for updates: Could not fetch a valid release JSON from the remote"},
      {"not https", UpdateReply::whole(release_manifest("0.4.0")),
       "http://127.0.0.1:1/alpha/latest.json", 1,
       "Updater unavailable: the update endpoint must use https: "
       "http://127.0.0.1:1/alpha/latest.json",
       "WARN zept_lib::commands::updater: Failed to initialize app updater: the update endpoint"},
  };
  for (const auto& c : cases) {
    server.set("/alpha/latest.json", c.reply);
    // Set anew in every round, so that an endpoint given by one case does not reach the next.
    environment["ZEPT_UPDATER_ENDPOINT"] =
        c.endpoint.empty() ? server.url("/alpha/latest.json") : c.endpoint;
    auto outcome = call("check_for_updates");
    EXPECT_EQ(outcome.rc, c.rc) << c.what << "\n" << outcome.err;
    if (c.rc == 0) {
      EXPECT_EQ(outcome.out, c.answer) << c.what;
    } else {
      // Log lines come before the answer on standard error, so only its end is compared.
      EXPECT_TRUE(outcome.err.ends_with(c.answer + "\n")) << c.what << "\n" << outcome.err;
    }
    EXPECT_NE(outcome.err.find(c.log_line), std::string::npos) << c.what << "\n" << outcome.err;
  }

  // A server whose certificate nothing trusts: the system's store is used, and refuses it.
  server.set("/alpha/latest.json", UpdateReply::whole(release_manifest("0.4.0")));
  // The last case left its plain http endpoint in the environment.
  environment["ZEPT_UPDATER_ENDPOINT"] = server.url("/alpha/latest.json");
  environment.erase("ZEPT_UPDATER_CA_FILE");
  auto untrusted = call("check_for_updates");
  EXPECT_EQ(untrusted.rc, 1);
  EXPECT_NE(untrusted.err.find("Check update failed: request to " +
                               server.url("/alpha/latest.json") + " failed: "),
            std::string::npos)
      << untrusted.err;
}

TEST_F(UpdateCommandsTest, DownloadAndInstallReplacesTheProgramThatRan) {
  const std::string executable = x86_64_package();
  const std::string package = package_of(executable);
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
    // The round before has replaced the program, so each case starts again from the built one.
    copy_program();
    // The signature covers the package as it is downloaded, which for a program with modules is
    // the archive and not the executable inside.
    server.set("/alpha/latest.json", UpdateReply::whole(release_manifest(
                                         "0.4.0", server.url("/pkg"), keys.sign(package))));
    server.set("/pkg", c.reply);
    auto outcome = call("download_and_install_update");
    ASSERT_EQ(outcome.rc, 0) << c.what << "\n" << outcome.err;
    EXPECT_EQ(outcome.out, "null\n");
    // Compared inside EXPECT_TRUE, because EXPECT_EQ would print both binaries on a mismatch.
    EXPECT_TRUE(read_file_text(program()) == executable) << c.what;
    // Counts direct entries only; a folder counts as one, whatever it holds.
    const auto count = [](const std::filesystem::path& folder) {
      return std::distance(std::filesystem::directory_iterator(folder), {});
    };
    if (file_count() == 1) {
      EXPECT_EQ(count(bin()), 1) << c.what;
    } else {
      // The new version in a folder of its own, started by the link in the executable's place;
      // the old files beside it are gone.
      EXPECT_EQ(std::filesystem::read_symlink(program()), "versions/0.4.0/zept") << c.what;
      // The two entries are the link and the versions folder.
      EXPECT_EQ(count(bin()), 2) << c.what;
      EXPECT_EQ(count(bin() / "versions" / "0.4.0"), file_count()) << c.what;
    }

    auto events = outcome.events();
    // At least two progress events and the closing ready event, so that the growth of the byte
    // count is really put to the test.
    ASSERT_GE(events.size(), 3u) << c.what;
    std::uint64_t last = 0;
    // Stops before the last event, which is the ready event and is checked after the loop.
    for (std::size_t i = 0; i + 1 < events.size(); ++i) {
      ASSERT_EQ(events[i]["event"], "app:update-progress") << c.what;
      const auto& payload = events[i]["payload"];
      const std::uint64_t downloaded = payload["downloadedBytes"].get<std::uint64_t>();
      // Starting from 0, this demands that the first event already reports some bytes and that
      // each later one reports more.
      EXPECT_GT(downloaded, last) << c.what;
      last = downloaded;
      if (c.sized) {
        EXPECT_EQ(payload["totalBytes"], package.size());
        // An exact comparison of doubles: it holds only while both sides divide first and multiply
        // by 100 afterwards, since another order may round differently.
        EXPECT_EQ(payload["percent"].get<double>(),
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
  const std::string package = package_of(x86_64_package());
  std::string changed = package;
  // Flips one bit and keeps the length, so the size cannot give the change away. The package must
  // be longer than 1000 bytes.
  changed[1000] ^= 0x01;
  // A second key pair makes well-formed signatures that do not belong to the public key in the
  // environment.
  MinisignKeys other;
  const std::string original = read_file_text(program());
  struct Case {
    const char* what;
    std::string manifest;
    std::string package;
    std::string answer;
  };
  // Each case breaks one thing and leaves the rest valid. In "server error" the signature is right
  // but nothing was set at /missing, so the download itself must fail.
  const Case cases[] = {
      {"signed by another key", release_manifest("0.4.0", server.url("/pkg"), other.sign(package)),
       package, "Failed to install update: The signature verification failed"},
      {"changed after signing", release_manifest("0.4.0", server.url("/pkg"), keys.sign(package)),
       changed, "Failed to install update: The signature verification failed"},
      {"no newer release", release_manifest("0.3.3", server.url("/pkg"), keys.sign(package)),
       package, "validation error: No update available to install"},
      {"server error", release_manifest("0.4.0", server.url("/missing"), keys.sign(package)),
       package, "Failed to install update: `Download request failed with status: 404 Not Found`"},
  };
  for (const auto& c : cases) {
    server.set("/alpha/latest.json", UpdateReply::whole(c.manifest));
    server.set("/pkg", UpdateReply::whole(c.package));
    auto outcome = call("download_and_install_update");
    EXPECT_EQ(outcome.rc, 1) << c.what;
    EXPECT_TRUE(outcome.err.ends_with(c.answer + "\n")) << c.what << "\n" << outcome.err;
    EXPECT_TRUE(read_file_text(program()) == original) << c.what;
    // An unchanged count shows that no partly written or temporary file stayed beside the program.
    EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bin()), {}), file_count())
        << c.what;
    // Without a newer release the command stops before any download, so not even a progress event
    // may appear.
    if (std::string(c.what) == "no newer release") {
      EXPECT_TRUE(outcome.events().empty());
    }
  }
}

TEST_F(UpdateCommandsTest, DownloadAndInstallRefusesAReadOnlyFolder) {
  const std::string package = package_of(x86_64_package());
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
    // sh -c takes the words after its script as $0, $1 and so on. Here $0 is "env" and "$@" holds
    // the variables, the program and its arguments, so exec runs the original command line once
    // the mount is in place. The mount exists only in that namespace, and bin() stays writable
    // outside it.
    prefix = "unshare -m --propagation private sh -c 'mount --bind -o ro " + bin().string() + " " +
             bin().string() + " && exec \"$0\" \"$@\"' ";
  } else {
    std::filesystem::permissions(bin(), std::filesystem::perms(0555));
  }
  auto outcome = call("download_and_install_update", prefix);
  // Write permission has to be back before the fixture is destroyed, because entries cannot be
  // removed from a folder without it.
  std::filesystem::permissions(bin(), std::filesystem::perms(0755));
  EXPECT_EQ(outcome.rc, 1);
  EXPECT_NE(outcome.err.find("Failed to install update: cannot create the update file in " +
                             bin().string() + ": "),
            std::string::npos)
      << outcome.err;
  EXPECT_TRUE(read_file_text(program()) == original);
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(bin()), {}), file_count());
}

TEST_F(UpdateCommandsTest, RestartUnderZeptCallEmptiesTheWriteAheadLogAndExits) {
  ServeProcess serving(program(), environment, home.path() / "serve.err");
  // The first line is the bridge address; waiting for it makes sure the server is up before
  // another process uses the same home.
  ASSERT_TRUE(serving.next_line()) << read_file_text(home.path() / "serve.err");
  const auto wal = home.path() / ".zept" / "zept.db-wal";
  // Another process writes through the log, which the server's open connection keeps.
  ASSERT_EQ(call("reset_curated_model_profiles").rc, 0);
  // A precondition: if the log were already empty here, its zero length after the restart would
  // prove nothing.
  ASSERT_GT(std::filesystem::file_size(wal), 0u);
  auto outcome = call("restart_app");
  EXPECT_EQ(outcome.rc, 0) << outcome.err;
  EXPECT_EQ(outcome.out, "null\n");
  EXPECT_NE(outcome.err.find("INFO zept_lib::commands::updater: Gracefully restarting ZEPT for "
                             "update installation..."),
            std::string::npos);
  // file_size throws for a missing file, so this also shows that the log was cut to zero length
  // and not deleted.
  EXPECT_EQ(std::filesystem::file_size(wal), 0u);
  // The restart concerned only the process of the call; the server next to it must live on.
  EXPECT_TRUE(serving.running());
}

TEST_F(UpdateCommandsTest, RestartThroughTheBridgeStartsTheInstalledProgramInTheSameProcess) {
  // The update is the program itself, so the restarted process can answer again; what tells the
  // new file from the old is its inode.
  const std::string package = package_of(read_file_text(program()));
  server.set("/alpha/latest.json",
             UpdateReply::whole(release_manifest("0.4.0", server.url("/pkg"), keys.sign(package))));
  server.set("/pkg", UpdateReply::whole(package));

  ServeProcess serving(program(), environment, home.path() / "serve.err");
  auto first = serving.next_line();
  ASSERT_TRUE(first) << read_file_text(home.path() / "serve.err");
  const auto before = parse_address(*first);
  ASSERT_GT(before.port, 0) << *first;

  auto installed = post_command(before, "download_and_install_update");
  ASSERT_TRUE(installed) << read_file_text(home.path() / "serve.err");
  ASSERT_EQ(installed->status, 200) << installed->body;
  EXPECT_EQ(installed->body, "null");
  const std::string process_exe = "/proc/" + std::to_string(serving.pid()) + "/exe";
  // stat follows the link in /proc to the file the process was started from, even after another
  // file has taken its path.
  struct stat running {
  }, on_disk{};
  ASSERT_EQ(stat(process_exe.c_str(), &running), 0);
  ASSERT_EQ(stat(program().c_str(), &on_disk), 0);
  // The running process keeps its old file's inode in use, so the new file cannot have been given
  // the same number by chance.
  EXPECT_NE(running.st_ino, on_disk.st_ino) << "the old program still runs until the restart";

  // The restart never answers: the process is replaced, and its socket with it.
  (void)post_command(before, "restart_app");
  // Standard output survives the exec, so the restarted program's address line arrives through the
  // same pipe and the same ServeProcess.
  auto second = serving.next_line();
  ASSERT_TRUE(second) << read_file_text(home.path() / "serve.err");
  const auto after = parse_address(*second);
  ASSERT_GT(after.port, 0) << *second;
  // The child has not ended since the fork, so its pid is unchanged and the /proc path built
  // earlier is still the right one.
  EXPECT_TRUE(serving.running());
  ASSERT_EQ(stat(process_exe.c_str(), &running), 0);
  EXPECT_EQ(running.st_ino, on_disk.st_ino) << "the same process now runs the installed file";

  // Goes to the newly printed address with its token, to show that the restarted program really
  // serves commands.
  auto status = post_command(after, "get_runtime_status");
  ASSERT_TRUE(status);
  EXPECT_EQ(status->status, 200);
  // Nothing of the old process came through the restart but standard input, output and error:
  // its listening socket is gone, so the old address refuses connections instead of holding
  // them unanswered.
  httplib::Client old_address("127.0.0.1", before.port);
  old_address.set_connection_timeout(std::chrono::seconds(30));
  auto refused = old_address.Get("/");
  EXPECT_FALSE(refused);
  EXPECT_EQ(refused.error(), httplib::Error::Connection);
  const std::string log = read_file_text(home.path() / "serve.err");
  EXPECT_NE(log.find("Gracefully restarting ZEPT for update installation..."), std::string::npos);
}

TEST(RestartApp, CancelsTheActiveRunsAndWaitsForThemBeforeRestarting) {
  testing_support::TempDir dir;
  auto db = storage::db::open_database(dir.file("zept.db"));
  ASSERT_TRUE(db) << db.error().display();
  app::AppState state(*db, tools::ToolRegistry{});
  std::vector<std::thread> runs;
  for (const char* id : {"run-1", "run-2"}) {
    // Registering makes the run count as active until unregister_run() is called with the same id.
    // The thread takes its own copies of the flag and the id, because both change with the next
    // round of the loop.
    auto flag = state.register_run(id);
    // A run ends once it sees its flag, as the run loop does at its next step.
    runs.emplace_back([&state, flag, id] {
      // The run is taken off the list only when the wait reports true. The limit of 60 seconds
      // lets the thread end, and join() return, even if no cancellation comes; the run then stays
      // registered and the count below gives it away.
      if (flag->sleep_until(deadline_after(std::chrono::seconds(60))))
        state.unregister_run(id);
    });
  }
  // A count that two runs cannot produce, so the check below also fails when the restarter was
  // never called.
  std::size_t active_at_restart = 99;
  // Stands in for the real restart, which would replace the test process. It notes how many runs
  // are still active at that moment, then fails with a text of its own, which must come back as
  // the command's answer.
  state.set_restarter([&]() -> Result<void> {
    active_at_restart = state.active_run_count();
    return fail(AppError::plain("not restarted in a test"));
  });
  auto answer = testing_support::invoke_command(&state, "restart_app", json::Value::object(),
                                                std::chrono::seconds(60));
  EXPECT_EQ(testing_support::error_of(answer), "not restarted in a test");
  EXPECT_EQ(active_at_restart, 0u);
  // The threads hold a reference to state, so they must end before it is destroyed; destroying a
  // thread that was not joined would also terminate the test program.
  for (auto& run : runs)
    run.join();
}

}  // namespace
}  // namespace zept

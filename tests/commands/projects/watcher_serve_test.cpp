// The project watcher through the real `zept --serve`, beside `inotifywait -m -r` on the same
// folder: a burst of writes gives one "project:files-updated" on the event stream, and twenty
// starts and stops leave no inotify descriptor and no thread of the process behind.

#include <gtest/gtest.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>

#include "base/sync.hpp"
#include "support/file_text.hpp"
#include "support/loopback_client.hpp"
#include "support/serve_process.hpp"
#include "support/sqlite_cli.hpp"
#include "support/temp_dir.hpp"

namespace zept::testing_support {
namespace {

namespace fs = std::filesystem;
constexpr auto k_generous = std::chrono::seconds(60);

std::size_t count_entries(const fs::path& folder, const std::string& link_text = {}) {
  std::size_t n = 0;
  std::error_code error;
  for (const auto& entry : fs::directory_iterator(folder, error)) {
    if (link_text.empty() || fs::read_symlink(entry.path(), error).string() == link_text)
      ++n;
  }
  return n;
}

class WatcherServe : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(m_serve.wait_for_address());
    m_root = fs::canonical(m_home.path()) / "project";
    auto created =
        post("create_project", R"({"name":"P","directoryPath":")" + m_root.string() + "\"}");
    ASSERT_EQ(created.status, 200) << created.body;
    m_id = created.body.substr(created.body.find("\"id\":\"") + 6, 36);
    ASSERT_EQ(post("scaffold_project_directory", R"({"directoryPath":")" + m_root.string() + "\"}")
                  .status,
              200);
  }
  HttpAnswer post(const std::string& command, const std::string& body) {
    LoopbackConnection client(m_serve.port);
    client.send(post_request(m_serve.port, "/ipc/" + command, m_serve.token, body));
    return client.read_answer(k_generous).value_or(HttpAnswer{});
  }
  std::string project_body() const { return R"({"projectId":")" + m_id + "\"}"; }

  TempDir m_home;
  ServeProcess m_serve{m_home.path()};
  fs::path m_root;
  std::string m_id;
};

TEST_F(WatcherServe, ABurstOfWritesGivesOneEvent) {
  LoopbackConnection events(m_serve.port);
  ASSERT_TRUE(
      events.send("GET /events HTTP/1.1\r\nHost: 127.0.0.1:" + std::to_string(m_serve.port) +
                  "\r\nX-Zept-Token: " + m_serve.token + "\r\n\r\n"));
  ASSERT_TRUE(events.read_until("\r\n\r\n", 1, k_generous));

  // inotifywait beside it, to show the writes reach the kernel's notifications; it says on
  // standard error when its watches are set.
  const fs::path peer_log = m_home.path() / "inotifywait.log";
  const fs::path peer_errors = m_home.path() / "inotifywait.err";
  const std::string peer_command = "exec inotifywait -m -r -e close_write --format '%w%f' '" +
                                   m_root.string() + "' > '" + peer_log.string() + "' 2> '" +
                                   peer_errors.string() + "'";
  const pid_t peer = ::fork();
  if (peer == 0) {
    ::execl("/bin/sh", "sh", "-c", peer_command.c_str(), static_cast<char*>(nullptr));
    ::_exit(127);
  }
  const Deadline ready = deadline_after(k_generous);
  while (read_file_text(peer_errors).find("Watches established") == std::string::npos &&
         Clock::now() < ready) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }

  EXPECT_EQ(post("start_project_watcher", project_body()).body, "true");
  EXPECT_EQ(post("start_project_watcher", R"({"projectId":"nope"})").body,
            "\"not found: Project not found: nope\"");

  for (int i = 0; i < 5; ++i)
    write_file_text(m_root / "input/a.md", std::to_string(i));
  auto burst = events.read_until("project:files-updated", 1, k_generous);
  ASSERT_TRUE(burst);
  EXPECT_NE(burst->find("input/a.md"), std::string::npos);
  write_file_text(m_root / "input/marker.md", "m");
  auto marked = events.read_until("project:files-updated", 2, k_generous);
  ASSERT_TRUE(marked);
  // Had the burst given two events, the second would not be the one listing the marker.
  const std::string second = marked->substr(marked->rfind("project:files-updated"));
  EXPECT_NE(second.find("input/marker.md"), std::string::npos);
  EXPECT_NE(read_file_text(peer_log).find((m_root / "input/a.md").string()), std::string::npos);

  ::kill(peer, SIGTERM);
  int status = 0;
  ::waitpid(peer, &status, 0);
}

TEST_F(WatcherServe, StartsAndStopsLeaveNothingBehind) {
  const fs::path proc = "/proc/" + std::to_string(m_serve.pid());
  // A first start and stop, so that lazily made threads of the server exist before counting.
  ASSERT_EQ(post("start_project_watcher", project_body()).body, "true");
  ASSERT_EQ(post("stop_project_watcher", project_body()).body, "true");
  const std::size_t descriptors = count_entries(proc / "fd", "anon_inode:inotify");
  const std::size_t threads = count_entries(proc / "task");
  for (int i = 0; i < 20; ++i) {
    ASSERT_EQ(post("start_project_watcher", project_body()).body, "true");
    ASSERT_EQ(post("stop_project_watcher", project_body()).body, "true");
  }
  EXPECT_EQ(count_entries(proc / "fd", "anon_inode:inotify"), descriptors);
  // A task command's own thread may still be on its way out after it answered.
  const Deadline settled = deadline_after(k_generous);
  while (count_entries(proc / "task") > threads && Clock::now() < settled) {
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  EXPECT_EQ(count_entries(proc / "task"), threads);
}

}  // namespace
}  // namespace zept::testing_support

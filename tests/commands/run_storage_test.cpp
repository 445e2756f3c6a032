// A run whose storage fails under it: the home folder on a small file system of its own, filled
// while the model answers, so that SQLite meets a real full disk.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/mount.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <thread>

#include "support/agent_run_fixture.hpp"

namespace zept::commands::runs {
namespace {

using namespace std::chrono_literals;
namespace openai = testing_support::openai;

// The home folder becomes a 64 MiB tmpfs before the application is set up in it. Mounting needs
// the right to mount; without it the tests are skipped.
class FullDiskRunTest : public testing_support::AgentRunTest {
 protected:
  void SetUp() override {
    if (::mount("tmpfs", home.path().c_str(), "tmpfs", 0, "size=64m") != 0)
      GTEST_SKIP() << "cannot mount a tmpfs here: " << std::strerror(errno);
    m_mounted = true;
    AgentRunTest::SetUp();
    // The answer is held back while the disk is filled, which takes its time on a busy machine:
    // the fixture's short wait for a piece would end the stream first.
    runtime::execution::RunTimings timings;
    timings.stream = {.open = 60s, .whole = 60s, .piece = 120s};
    commands::runs::set_run_timings(timings);
  }
  ~FullDiskRunTest() override {
    // The database is still open (the fixture closes it after this); a lazy unmount lets it go
    // when the last file on it is closed.
    if (m_mounted)
      ::umount2(home.path().c_str(), MNT_DETACH);
  }

  // Writes a file until the file system has no room left.
  void fill_disk() {
    const auto filler = home.path() / "filler";
    const int fd = ::open(filler.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    ASSERT_GE(fd, 0);
    const std::string block(1 << 16, 'f');
    while (::write(fd, block.data(), block.size()) > 0) {
    }
    const std::string byte(1, 'f');
    while (::write(fd, byte.data(), 1) > 0) {
    }
    ::close(fd);
  }

  std::optional<models::RunRecord> stored_run(const std::string& id) {
    auto runs = storage::db::runs::list_runs(database());
    if (!runs)
      return std::nullopt;
    for (auto& run : *runs) {
      if (run.id == id)
        return run;
    }
    return std::nullopt;
  }

 private:
  bool m_mounted = false;
};

// The answer is bigger than the room the write-ahead log already holds, so storing the finished
// run needs the disk to grow; the disk is filled while the answer is held back.
TEST_F(FullDiskRunTest, ARunWhoseEndCannotBeStoredIsStoredFailedWhenStorageReturns) {
  auto answer = openai::stream_text({std::string(12 << 20, 'a')});
  for (auto& chunk : answer.chunks)
    chunk.gated = true;
  server->script("model-a", {answer});

  testing_support::Answer reply;
  std::thread run([&] { reply = start(request("write a long answer")); });
  ASSERT_TRUE(server->wait_for_requests(1, 60s));
  fill_disk();
  server->release();
  run.join();

  const std::string refusal = "storage error: database or disk is full";
  ASSERT_EQ(testing_support::error_of(reply), refusal);
  // The run that the answer names: the only one in the database.
  auto runs = storage::db::runs::list_runs(database());
  ASSERT_TRUE(runs);
  ASSERT_EQ(runs->size(), 1u);
  const std::string id = runs->front().id;

  std::filesystem::remove(home.path() / "filler");
  std::optional<models::RunRecord> stored;
  const auto deadline = std::chrono::steady_clock::now() + 60s;
  while (std::chrono::steady_clock::now() < deadline) {
    stored = stored_run(id);
    if (stored && stored->status != models::RunStatus::Running)
      break;
    std::this_thread::sleep_for(50ms);
  }
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->status, models::RunStatus::Failed);
  EXPECT_EQ(stored->error, refusal);
  // Nothing of the answer is lost with it.
  EXPECT_GE(stored->output.value_or("").size(), std::size_t{12 << 20});
}

}  // namespace
}  // namespace zept::commands::runs

// The project watcher on real folders with real inotify: bursts collapse into one rebuild after
// the quiet period, a change that never pauses still shows within the longest postponement,
// folders made after the start are watched, reads give nothing, and stopping leaves no thread
// and no descriptor behind. Waits end on the events themselves, each with a generous deadline.

#include <dirent.h>
#include <gtest/gtest.h>
#include <sys/eventfd.h>
#include <sys/inotify.h>
#include <unistd.h>

#include <condition_variable>
#include <filesystem>
#include <functional>
#include <mutex>
#include <thread>

#include "base/sync.hpp"
#include "projects/watcher/inotify.hpp"
#include "projects/watcher/project_watcher.hpp"
#include "storage/db/projects.hpp"
#include "support/file_text.hpp"
#include "support/project_commands.hpp"
#include "support/recording_sink.hpp"
#include "support/storage_fixture.hpp"

namespace zept::projects::watcher {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using testing_support::write_file_text;

constexpr auto k_generous = std::chrono::seconds(60);

struct Update {
  Clock::time_point at;
  std::vector<std::string> paths;
};

// Keeps every index the watcher hands over and lets a test wait for the next one.
class Updates {
 public:
  FilesUpdated callback() {
    return [this](std::string_view, const std::vector<models::ProjectFileRecord>& files) {
      Update update{Clock::now(), {}};
      for (const auto& file : files)
        update.paths.push_back(file.relative_path);
      std::lock_guard lock(m_mutex);
      m_updates.push_back(std::move(update));
      m_changed.notify_all();
    };
  }
  // The update after the `index`-th, waiting for it; none when the deadline passes.
  std::optional<Update> wait(std::size_t index) {
    std::unique_lock lock(m_mutex);
    if (!m_changed.wait_for(lock, k_generous, [&] { return m_updates.size() > index; }))
      return std::nullopt;
    return m_updates[index];
  }
  std::size_t count() {
    std::lock_guard lock(m_mutex);
    return m_updates.size();
  }

 private:
  std::mutex m_mutex;
  std::condition_variable m_changed;
  std::vector<Update> m_updates;
};

bool lists(const Update& update, const std::string& path) {
  return std::find(update.paths.begin(), update.paths.end(), path) != update.paths.end();
}

class Watcher : public testing_support::StorageTest {
 protected:
  void SetUp() override {
    StorageTest::SetUp();
    m_root = fs::canonical(m_dir.path()) / "project";
    fs::create_directories(m_root / "input");
    models::ProjectRecord project{.id = "p", .name = "P", .directory_path = m_root.string()};
    ASSERT_TRUE(storage::db::projects::insert_project(db(), project));
  }
  std::shared_ptr<ProjectWatcher> start(const fs::path& root) {
    auto watcher = spawn_project_watcher(m_updates.callback(), shared_db(), "p", root.string());
    EXPECT_TRUE(watcher) << watcher.error().text();
    return watcher.value_or(nullptr);
  }
  std::shared_ptr<storage::db::Database> shared_db() {
    return std::shared_ptr<storage::db::Database>(&db(), [](storage::db::Database*) {});
  }

  testing_support::TempDir m_dir;
  fs::path m_root;
  Updates m_updates;
};

TEST_F(Watcher, ABurstGivesOneRebuildAfterTheQuietPeriod) {
  auto watcher = start(m_root);
  Clock::time_point last_write;
  for (int i = 0; i < 5; ++i) {
    write_file_text(m_root / "input/a.md", "version " + std::to_string(i));
    last_write = Clock::now();
  }
  auto first = m_updates.wait(0);
  ASSERT_TRUE(first);
  EXPECT_GE(first->at - last_write, k_quiet_period);
  EXPECT_EQ(first->paths, std::vector<std::string>{"input/a.md"});

  // Had the burst given a second rebuild, it would come before the one of this marker.
  write_file_text(m_root / "input/marker.md", "m");
  auto next = m_updates.wait(1);
  ASSERT_TRUE(next);
  EXPECT_TRUE(lists(*next, "input/marker.md"));
}

TEST_F(Watcher, WatchesFoldersMadeAfterTheStart) {
  auto watcher = start(m_root);
  fs::create_directories(m_root / "workings/new/deeper");
  ASSERT_TRUE(m_updates.wait(0));
  write_file_text(m_root / "workings/new/deeper/late.md", "x");
  auto update = m_updates.wait(1);
  ASSERT_TRUE(update);
  EXPECT_TRUE(lists(*update, "workings/new/deeper/late.md"));
}

TEST_F(Watcher, ChangesThatNeverPauseStillShowWithinTheLongestPostponement) {
  auto watcher = start(m_root);
  constexpr int k_writes = 80;
  int writes = 0;
  const Clock::time_point first_write = Clock::now();
  std::thread writer([&] {
    // A log written every 100 ms for 8 s, until the first rebuild comes: without a bound on the
    // postponement it would come only after the last write.
    for (; writes < k_writes && m_updates.count() == 0; ++writes) {
      write_file_text(m_root / "workings/log.txt",
                      std::string(static_cast<std::size_t>(writes), 'x'));
      std::this_thread::sleep_for(100ms);
    }
  });
  auto update = m_updates.wait(0);
  writer.join();
  ASSERT_TRUE(update);
  EXPECT_LT(writes, k_writes);
  EXPECT_GE(update->at - first_write, k_quiet_period);
}

TEST_F(Watcher, StoppingWithAPendingRebuildDropsIt) {
  auto watcher = start(m_root);
  write_file_text(m_root / "input/a.md", "a");
  watcher.reset();  // joins the threads: nothing can come after this
  EXPECT_EQ(m_updates.count(), 0u);
}

// The first update that lists `path`, after the `from`-th; none when the deadline passes first.
std::optional<Update> update_listing(Updates& updates, const std::string& path,
                                     std::size_t from = 0) {
  for (std::size_t i = from;; ++i) {
    auto update = updates.wait(i);
    if (!update || lists(*update, path))
      return update;
  }
}

TEST_F(Watcher, ARootMissingAtTheStartIsFollowedOnceItIsThere) {
  const fs::path root = m_root / "later";
  auto watcher = spawn_project_watcher(m_updates.callback(), shared_db(), "p", root.string());
  ASSERT_TRUE(watcher) << watcher.error().text();
  fs::create_directories(root / "input");
  write_file_text(root / "input/late.md", "x");
  EXPECT_TRUE(update_listing(m_updates, "input/late.md"));
}

// The folder of an open project goes (moved away, or deleted) and comes back: the index first
// shows it gone, then the watcher follows the folder at its path again, without a new start.
TEST_F(Watcher, FollowsTheFolderAgainOnceItIsBack) {
  struct Case {
    const char* name;
    std::function<void(const fs::path& root, const fs::path& aside)> lose;
    std::function<void(const fs::path& root, const fs::path& aside)> bring_back;
  };
  const std::vector<Case> cases = {
      {"moved away and back", [](auto& root, auto& aside) { fs::rename(root, aside); },
       [](auto& root, auto& aside) { fs::rename(aside, root); }},
      {"deleted and made anew", [](auto& root, auto&) { fs::remove_all(root); },
       [](auto& root, auto&) { fs::create_directories(root / "input"); }},
      {"deleted with its parent", [](auto& root, auto&) { fs::remove_all(root.parent_path()); },
       [](auto& root, auto&) { fs::create_directories(root / "input"); }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    const fs::path root = m_root / "holder" / "folder";
    const fs::path aside = m_root / "aside";
    fs::create_directories(root / "input");
    write_file_text(root / "input/a.md", "a");
    models::ProjectRecord project{.id = "p", .name = "P", .directory_path = root.string()};
    ASSERT_TRUE(storage::db::projects::update_project(db(), project));
    Updates updates;
    auto watcher = spawn_project_watcher(updates.callback(), shared_db(), "p", root.string());
    ASSERT_TRUE(watcher) << watcher.error().text();

    c.lose(root, aside);
    auto gone = updates.wait(0);
    ASSERT_TRUE(gone);
    EXPECT_TRUE(gone->paths.empty());

    c.bring_back(root, aside);
    write_file_text(root / "input/back.md", "b");
    ASSERT_TRUE(update_listing(updates, "input/back.md", 1));
    // Changes go on showing, in folders made after the return too.
    const std::size_t seen = updates.count();
    fs::create_directories(root / "workings/new");
    write_file_text(root / "workings/new/later.md", "c");
    EXPECT_TRUE(update_listing(updates, "workings/new/later.md", seen));
    watcher->reset();
    fs::remove_all(m_root / "holder");
    fs::remove_all(aside);
  }
}

TEST(InotifyTree, AsksForChangesOnlyAndWatchesNoLinkedFolder) {
  testing_support::TempDir dir;
  const fs::path root = fs::canonical(dir.path());
  write_file_text(root / "a.txt", "a");
  fs::create_directories(root / "sub");
  fs::create_directory_symlink("/etc", root / "linked");
  auto tree = InotifyTree::create();
  ASSERT_TRUE(tree);
  ASSERT_TRUE(tree->watch_tree(root));
  EXPECT_EQ(tree->watch_count(), 2u);  // the root and "sub", not "/etc"

  const int stop = ::eventfd(0, EFD_CLOEXEC);
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<std::uint32_t> masks;
  std::thread reader([&] {
    tree->run(stop, [&](std::uint32_t mask) {
      std::lock_guard lock(mutex);
      masks.push_back(mask);
      changed.notify_all();
    });
  });
  for (int i = 0; i < 5; ++i)
    (void)testing_support::read_file_text(root / "a.txt");
  fs::create_directory(root / "marker");
  {
    std::unique_lock lock(mutex);
    // Events arrive in order: anything the reads gave would come before the marker.
    ASSERT_TRUE(changed.wait_for(lock, k_generous, [&] { return !masks.empty(); }));
    EXPECT_EQ(masks.front(), static_cast<std::uint32_t>(IN_CREATE | IN_ISDIR));
  }
  const std::uint64_t one = 1;
  ASSERT_EQ(::write(stop, &one, sizeof one), static_cast<ssize_t>(sizeof one));
  reader.join();
  ::close(stop);
}

std::size_t count_entries(const std::string& folder, const std::string& link_text = {}) {
  std::size_t n = 0;
  for (const auto& entry : fs::directory_iterator(folder)) {
    if (link_text.empty()) {
      ++n;
      continue;
    }
    std::error_code error;
    if (fs::read_symlink(entry.path(), error).string() == link_text)
      ++n;
  }
  return n;
}

TEST_F(Watcher, StoppingLeavesNoDescriptorAndNoThread) {
  const std::size_t descriptors = count_entries("/proc/self/fd", "anon_inode:inotify");
  const std::size_t threads = count_entries("/proc/self/task");
  for (int i = 0; i < 20; ++i) {
    auto watcher = start(m_root);
    EXPECT_EQ(count_entries("/proc/self/fd", "anon_inode:inotify"), descriptors + 1);
    EXPECT_EQ(count_entries("/proc/self/task"), threads + 2);
  }
  EXPECT_EQ(count_entries("/proc/self/fd", "anon_inode:inotify"), descriptors);
  EXPECT_EQ(count_entries("/proc/self/task"), threads);
}

class WatcherCommand : public testing_support::ProjectCommandsTest {};

TEST_F(WatcherCommand, StartingTwiceLeavesOneWatcher) {
  auto sink = std::make_shared<testing_support::RecordingSink>();
  m_state->set_event_sink(sink);
  const std::string id = make_project();
  EXPECT_EQ(testing_support::ok_of(call("start_project_watcher", {{"projectId", id}})), "true");
  EXPECT_EQ(testing_support::ok_of(call("start_project_watcher", {{"projectId", id}})), "true");
  const auto wait_for = [&](std::size_t count) {
    const Deadline deadline = deadline_after(k_generous);
    while (sink->events().size() < count && Clock::now() < deadline)
      std::this_thread::sleep_for(10ms);
    return sink->events();
  };
  write_file_text(m_root / "input/a.md", "a");
  auto events = wait_for(1);
  ASSERT_EQ(events.size(), 1u);
  EXPECT_EQ(events[0].name, "project:files-updated");
  EXPECT_NE(events[0].payload.find("\"projectId\":\"" + id + "\""), std::string::npos);
  write_file_text(m_root / "input/marker.md", "m");
  events = wait_for(2);
  ASSERT_GE(events.size(), 2u);
  EXPECT_NE(events[1].payload.find("input/marker.md"), std::string::npos);

  EXPECT_EQ(testing_support::error_of(call("start_project_watcher", {{"projectId", "nope"}})),
            "not found: Project not found: nope");
  EXPECT_EQ(testing_support::ok_of(call("stop_project_watcher", {{"projectId", id}})), "true");
}

}  // namespace
}  // namespace zept::projects::watcher

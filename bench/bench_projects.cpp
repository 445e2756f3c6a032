// Times the project workspace beside peers on the same tree and files: the index rebuild of
// 20,000 files in 1,000 folders (first and unchanged second pass, as every opening of the project
// runs one) beside `find -printf` on the same tree, the time
// from one write to its rebuild beside the time inotifywait takes to report the same write, the
// rebuilds of 1,000 writes spread over 2 s, get_project_detail of the unchanged project beside
// find, resolve_project_path per call, the Base64 preview of a 20 MiB file and the Base64
// routines beside coreutils, and the id lookup among 100 projects of 1,000 files each. Runs under
// a home folder of its own.
//
//   bench_projects

#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "app/state.hpp"
#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/sync.hpp"
#include "base/uuid.hpp"
#include "commands/projects/projects.hpp"
#include "projects/paths.hpp"
#include "projects/watcher/project_watcher.hpp"
#include "projects/watcher/resync.hpp"
#include "storage/db/database.hpp"
#include "storage/db/projects.hpp"
#include "tools/registry.hpp"

namespace {

using namespace zept;
namespace fs = std::filesystem;
using Seconds = std::chrono::duration<double>;

// The work hands its results back through what it captures, so a caller can keep a value made
// inside the timed stretch.
double seconds_of(const std::function<void()>& work) {
  const auto start = Clock::now();
  work();
  return Seconds(Clock::now() - start).count();
}

// The time includes starting the shell and the program. A failing command is reported on stderr,
// but its time is still returned and enters the caller's figures.
double shell_seconds(const std::string& command) {
  return seconds_of([&] {
    if (std::system(command.c_str()) != 0)
      std::fprintf(stderr, "failed: %s\n", command.c_str());
  });
}

// An existing file is truncated and rewritten. The temporary stream closes before the function
// returns, and that close is the event inotifywait waits for in bench_watcher.
void write_text(const fs::path& path, const std::string& text) {
  fs::create_directories(path.parent_path());
  std::ofstream(path, std::ios::binary) << text;
}

void add_project(storage::db::Database& db, const std::string& id, const fs::path& root) {
  models::ProjectRecord project{.id = id, .name = id, .directory_path = root.string()};
  if (!storage::db::projects::insert_project(db, project))
    std::fprintf(stderr, "insert failed\n");
}

// The time from a write to its rebuild, and the rebuilds of a long run of writes.
void bench_watcher(std::shared_ptr<storage::db::Database> db, const fs::path& root) {
  // The watcher's callback captures these three by reference. They are declared before the watcher
  // so that they are destroyed after it.
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<Clock::time_point> updates;
  auto watcher = projects::watcher::spawn_project_watcher(
      [&](std::string_view, const std::vector<models::ProjectFileRecord>&) {
        std::lock_guard lock(mutex);
        updates.push_back(Clock::now());
        changed.notify_all();
      },
      db, "watched", root.string());
  if (!watcher) {
    std::fprintf(stderr, "watcher: %s\n", watcher.error().text().c_str());
    return;
  }
  // The count is the total since the watcher was started, not since the last call. The condition
  // is tested before sleeping, so an update that came earlier is not missed. The wait ends after
  // 60 s even when the count was not reached.
  const auto wait_for = [&](std::size_t count) {
    std::unique_lock lock(mutex);
    changed.wait_for(lock, std::chrono::seconds(60), [&] { return updates.size() >= count; });
  };
  double latency = 0;
  // Each write waits for its own update before the next is made, so that two writes do not merge
  // into one rebuild: round 2 waits for the third update. Each round adds a fifth of its latency,
  // so the sum is the mean.
  for (int i = 0; i < 5; ++i) {
    const auto written = Clock::now();
    write_text(root / "input/one.md", "write " + std::to_string(i));
    wait_for(static_cast<std::size_t>(i) + 1);
    std::lock_guard lock(mutex);
    latency += Seconds(updates.back() - written).count() / 5;
  }
  std::printf(
      "write to files-updated event: %.1f ms (quiet period 300 ms + rebuild; target +50 ms)\n",
      latency * 1e3);

  // Without its monitor option inotifywait exits after the first matching event, so the end of the
  // child process marks the moment of its report.
  const std::string wait_command =
      "inotifywait -q -e close_write '" + (root / "input").string() + "' >/dev/null 2>&1";
  pid_t child = fork();
  if (child == 0) {
    execl("/bin/sh", "sh", "-c", wait_command.c_str(), static_cast<char*>(nullptr));
    // Reached only when the shell could not be started. _exit skips the exit handlers and the
    // stdio buffers copied from the parent, which would otherwise be flushed twice.
    _exit(127);
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(500));  // let inotifywait set its watch
  const auto written = Clock::now();
  write_text(root / "input/one.md", "peer");
  int status = 0;
  waitpid(child, &status, 0);
  std::printf("inotifywait reports the same write: %.1f ms\n",
              Seconds(Clock::now() - written).count() * 1e3);
  // The watcher sees the peer's write too. Waiting for this sixth update, after the five of the
  // latency loop, keeps it out of the count that follows.
  wait_for(6);

  std::size_t before = 0;
  {
    std::lock_guard lock(mutex);
    before = updates.size();
  }
  const auto start = Clock::now();
  for (int i = 0; i < 1000; ++i) {
    write_text(root / "workings/log.txt", std::to_string(i));
    // The deadlines are counted from the start, so a slow write does not push back all the later
    // ones. The last, for i = 999, falls at 1.998 s.
    std::this_thread::sleep_until(start + std::chrono::microseconds(2000 * i));
  }
  const auto last_write = Clock::now();
  // The first wait ensures a rebuild has been seen, unless it times out. The 800 ms after it
  // exceed the 300 ms quiet period, which leaves time for the rebuild that follows the last write.
  wait_for(before + 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(800));
  // Held to the end of the function. As it is declared after the watcher, it is released before
  // the watcher is destroyed.
  std::lock_guard lock(mutex);
  std::size_t during = 0;
  for (std::size_t i = before; i < updates.size(); ++i)
    during += updates[i] <= last_write ? 1 : 0;
  std::printf(
      "1,000 writes over %.2f s: %zu rebuilds during the writes, %zu in all (at most one per 2 "
      "s)\n",
      Seconds(last_write - start).count(), during, updates.size() - before);
}

}  // namespace

int main() {
  char pattern[] = "/tmp/zept-bench-projects-XXXXXX";
  if (mkdtemp(pattern) == nullptr)
    return 1;
  const fs::path home = pattern;
  // Set before the database is opened, so that code looking up the home folder finds the temporary
  // one.
  setenv("HOME", home.c_str(), 1);
  auto opened = storage::db::open_database((home / "zept.db").string());
  if (!opened)
    return 1;
  std::shared_ptr<storage::db::Database> db = std::move(*opened);

  const fs::path root = home / "tree";
  // The remainder by 3 spreads the folders over the three zones: 334 in input and 333 in each of
  // the others. Folder 0 lands in input, which makes the input/f0/file1.md that is resolved
  // further down.
  for (int folder = 0; folder < 1000; ++folder) {
    const fs::path dir = root /
                         (folder % 3 == 0   ? "input"
                          : folder % 3 == 1 ? "workings"
                                            : "output") /
                         ("f" + std::to_string(folder));
    for (int file = 0; file < 20; ++file)
      write_text(dir / ("file" + std::to_string(file) + ".md"), "x");
  }
  add_project(*db, "tree", root);
  std::size_t count = 0;
  // The project has no file rows yet, so this pass has to record every file. It must run before
  // the loop below, whose passes are meant to find nothing changed.
  const double first = seconds_of(
      [&] { count = projects::watcher::resync_project_files(*db, "tree", root.string())->size(); });
  // The unchanged pass and find, each the median of five, side by side.
  std::vector<double> seconds;
  std::vector<double> finds;
  // The two commands alternate, so a busy moment on the machine tends to touch both and not just
  // one side of the ratio.
  for (int round = 0; round < 5; ++round) {
    seconds.push_back(seconds_of(
        [&] { (void)projects::watcher::resync_project_files(*db, "tree", root.string()); }));
    finds.push_back(shell_seconds("find '" + root.string() + "' -printf '%s %p\\n' >/dev/null"));
  }
  std::sort(seconds.begin(), seconds.end());
  std::sort(finds.begin(), finds.end());
  const double second = seconds[2];
  const double find = finds[2];
  std::printf(
      "resync of %zu files in 1,000 folders: %.0f ms first, %.0f ms unchanged (median of 5); "
      "find -printf: %.0f ms; unchanged / find %.1f (target at most 3)\n",
      count, first * 1e3, second * 1e3, find * 1e3, second / find);
  {
    // The command that opens the project: its unchanged resync, the detail split by zone and the
    // answer written as JSON, beside find, side by side.
    app::AppState state(db, tools::ToolRegistry{});
    std::vector<double> details;
    std::vector<double> peers;
    std::size_t bytes = 0;
    for (int round = 0; round < 5; ++round) {
      details.push_back(seconds_of([&] {
        const auto detail = commands::projects::get_project_detail(state, "tree");
        // Writing the JSON happens inside the timed work, so it counts towards the figure. A
        // failed call leaves the size at 0.
        bytes = detail ? json::to_json_text(*detail).size() : 0;
      }));
      peers.push_back(shell_seconds("find '" + root.string() + "' -printf '%s %p\\n' >/dev/null"));
    }
    std::sort(details.begin(), details.end());
    std::sort(peers.begin(), peers.end());
    std::printf(
        "get_project_detail of the unchanged %zu-file project (%.1f MB answer): %.0f ms; find "
        "-printf: %.0f ms; ratio %.2f (target at most 2; medians of 5, side by side)\n",
        count, bytes / 1e6, details[2] * 1e3, peers[2] * 1e3, details[2] / peers[2]);
  }

  const int calls = 100000;
  const double resolve = seconds_of([&] {
    for (int i = 0; i < calls; ++i)
      (void)projects::resolve_project_path(root, "input/f0/file1.md");
  });
  // Seconds over all calls become microseconds for one: 0.5 s over 100,000 calls prints as 5.00
  // us.
  std::printf("resolve_project_path: %.2f us per call\n", resolve / calls * 1e6);

  const std::string big(20 * 1024 * 1024, 'z');
  write_text(home / "big.bin", big);
  std::string encoded;
  const double encode = seconds_of([&] { encoded = base64::encode(big); });
  const double decode = seconds_of([&] { (void)base64::decode_lenient(encoded); });
  write_text(home / "big.b64", encoded);
  const double peer_encode =
      shell_seconds("base64 -w0 '" + (home / "big.bin").string() + "' >/dev/null");
  const double peer_decode =
      shell_seconds("base64 -d '" + (home / "big.b64").string() + "' >/dev/null");
  // 20 MiB is 20,971,520 bytes, hence 20.97 MB. Base64 writes four characters for each three bytes
  // begun, 27,962,028 in all, hence 28.0. Encoding speeds count the raw bytes and decoding speeds
  // the encoded text. These constants must change with the size of the test data.
  std::printf(
      "encode_base64 of 20 MiB: %.0f ms (%.0f MB/s; base64: %.0f MB/s); "
      "decode_base64_lenient: %.0f MB/s (base64 -d: %.0f MB/s)\n",
      encode * 1e3, 20.97 / encode, 20.97 / peer_encode, 28.0 / decode, 28.0 / peer_decode);
  // The preview's read and encoding of the file, as the command makes them, beside coreutils
  // reading and encoding the same file, side by side.
  std::vector<double> previews;
  std::vector<double> peers;
  for (int round = 0; round < 5; ++round) {
    previews.push_back(seconds_of([&] {
      const auto bytes = files::read_regular_file(home / "big.bin");
      if (bytes)
        (void)base64::encode(*bytes);
    }));
    peers.push_back(shell_seconds("base64 -w0 '" + (home / "big.bin").string() + "' >/dev/null"));
  }
  std::sort(previews.begin(), previews.end());
  std::sort(peers.begin(), peers.end());
  std::printf(
      "read_project_file_base64 of 20 MiB: read and encode %.0f ms, %.0f MB/s (target < 300 "
      "ms); base64 -w0: %.0f ms, %.0f MB/s (medians of 5, side by side)\n",
      previews[2] * 1e3, 20.97 / previews[2], peers[2] * 1e3, 20.97 / peers[2]);

  // Overwritten for each project, so it ends as the id of the last file of p99, the last one
  // stored.
  std::string wanted;
  for (int p = 0; p < 100; ++p) {
    const std::string id = "p" + std::to_string(p);
    add_project(*db, id, home / id);
    std::vector<models::ProjectFileRecord> files;
    // Only database records are made here; the lookup needs no files on disk.
    for (int f = 0; f < 1000; ++f) {
      files.push_back(
          models::ProjectFileRecord{.id = uuid::v4(),
                                    .project_id = id,
                                    .relative_path = "input/" + std::to_string(f) + ".md"});
    }
    wanted = files.back().id;
    (void)storage::db::projects::replace_project_files(*db, id, files);
  }
  const double lookup = seconds_of([&] {
    for (int i = 0; i < 1000; ++i)
      (void)projects::find_project_file(*db, wanted);
  });
  // The total is for 1,000 lookups, so multiplying the seconds by 1e3 gives microseconds for one:
  // 0.05 s prints as 50.0 us.
  std::printf("find_project_file among 100 projects of 1,000 files: %.1f us per lookup\n",
              lookup * 1e3);

  // The input folder has to exist before bench_watcher starts, and the project's id must match the
  // one given to the watcher there.
  fs::create_directories(home / "watched/input");
  add_project(*db, "watched", home / "watched");
  bench_watcher(db, home / "watched");

  std::error_code ignored;
  // The overload with an error code does not throw when a file cannot be removed, so a failed
  // clean-up does not spoil a finished run.
  fs::remove_all(home, ignored);
  return 0;
}

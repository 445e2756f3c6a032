// Times the local tools on generated data: the file search returning 100 matches and walking
// 100,000 files without a match, shell_execute of `true`, filesystem_read of the first 64 KiB of
// a 1 GiB sparse file, and the memory held while `yes` prints for 5 s under the output cap.

#include <sys/resource.h>

#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/json.hpp"
#include "tools/filesystem/glob.hpp"
#include "tools/filesystem/read.hpp"
#include "tools/filesystem/shell_execute.hpp"

namespace {

using Clock = std::chrono::steady_clock;

double ms_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// ru_maxrss is a high-water mark, in KiB on Linux, and never falls during the run, so each reading
// also includes the peaks of all earlier steps. RUSAGE_SELF leaves child processes out: memory
// held by the spawned `yes` itself does not count, just what this process keeps of its output.
long peak_kib() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

int main() {
  using namespace zept;
  namespace fs = std::filesystem;
  // mkdtemp overwrites the six X in place, so the template must be a writable string, and root is
  // taken from it afterwards.
  std::string pattern = (fs::temp_directory_path() / "zept-local-bench-XXXXXX").string();
  if (mkdtemp(pattern.data()) == nullptr)
    return 1;
  const fs::path root = pattern;
  const tools::ToolContext context;

  for (int folder = 0; folder < 100; ++folder) {
    const fs::path dir = root / "tree" / ("d" + std::to_string(folder));
    fs::create_directories(dir);
    for (int file = 0; file < 1000; ++file)
      std::ofstream(dir / ("f" + std::to_string(file) + ".dat"));
  }
  const tools::filesystem::FilesystemGlobTool glob;
  auto start = Clock::now();
  auto found = glob.execute(
      {{"pattern", "*.dat"}, {"directory", (root / "tree").string()}, {"max_results", 100}},
      context);
  const double hundred_ms = ms_since(start);
  start = Clock::now();
  auto none =
      glob.execute({{"pattern", "*.nothing"}, {"directory", (root / "tree").string()}}, context);
  const double walk_ms = ms_since(start);
  // All 100,000 files match "*.dat", so a matchCount of exactly 100 shows that max_results took
  // effect. The check waits until both searches have been timed.
  if (!found || !none || (*found)["matchCount"] != 100)
    return 1;

  const tools::filesystem::ShellExecuteTool shell;
  constexpr int k_runs = 200;
  start = Clock::now();
  for (int i = 0; i < k_runs; ++i) {
    if (!shell.execute({{"command", "true"}}, context))
      return 1;
  }
  const double true_ms = ms_since(start) / k_runs;

  const fs::path sparse = root / "sparse.bin";
  {
    // The temporary stream closes at the end of the statement, so the empty file exists when
    // resize_file, which cannot create one, extends it to 2^30 bytes without writing data.
    std::ofstream(sparse) << "";
    fs::resize_file(sparse, 1ull << 30);
  }
  // Taken right before the read, because the peak cannot drop: growth from here to after_read
  // belongs to the read.
  const long before_read = peak_kib();
  const tools::filesystem::FilesystemReadTool read;
  start = Clock::now();
  auto taken = read.execute({{"path", sparse.string()}}, context);
  const double read_ms = ms_since(start);
  if (!taken || (*taken)["truncated"] != true)
    return 1;
  const long after_read = peak_kib();

  start = Clock::now();
  // `yes` never ends by itself. Whether the call comes back with a result or an error, the outcome
  // is printed and the run goes on.
  auto flood = shell.execute({{"command", "yes"}, {"timeout_secs", 5}}, context);
  const double yes_ms = ms_since(start);
  const long after_yes = peak_kib();
  fs::remove_all(root);

  std::printf("filesystem_glob, 100 matches of 100,000 files: %.1f ms\n", hundred_ms);
  std::printf("filesystem_glob, walk of 100,000 files without a match: %.1f ms\n", walk_ms);
  std::printf("shell_execute true: %.2f ms per call (%d calls)\n", true_ms, k_runs);
  std::printf(
      "filesystem_read, first 64 KiB of a 1 GiB sparse file: %.2f ms, peak memory %ld KiB "
      "(before %ld KiB)\n",
      read_ms, after_read, before_read);
  // The string returned by display() lives until the end of this full expression, so its c_str()
  // stays valid while printf runs.
  std::printf("shell_execute yes for 5 s (%s): %.0f ms, peak memory %ld KiB\n",
              flood ? "finished" : flood.error().display().c_str(), yes_ms, after_yes);
  return 0;
}

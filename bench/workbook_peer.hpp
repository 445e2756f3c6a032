#pragma once

// What the office and analytics benchmarks share: timing, the peak memory of one piece of work,
// whole processes side by side, the large workbook written by openpyxl in write-only mode, and
// openpyxl's own read of it.

#include <fmt/format.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <functional>
#include <string>
#include <utility>
#include <vector>

namespace zept::bench {

using Clock = std::chrono::steady_clock;

inline double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

inline long status_kib(const char* field) {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with(field))
      return std::atol(line.c_str() + std::string_view(field).size());
  }
  return 0;
}

// Runs `work` (which returns a line about what it did) in a child process of its own and gives
// its time and the peak resident memory it added there, in KiB, so that memory an earlier piece
// of work left to the allocator does not hide the next one's peak. Work that must first set
// itself up calls the `restart` it is given once it is ready to be measured.
struct Measured {
  double ms = 0;
  long peak_kib = 0;
  std::string detail;
};
template <class Work>
Measured measure(Work&& work) {
  int channel[2];
  if (::pipe(channel) != 0)
    std::exit(1);
  std::fflush(nullptr);
  const pid_t child = ::fork();
  if (child == 0) {
    ::close(channel[0]);
    long before = status_kib("VmRSS:");
    auto start = Clock::now();
    const std::function<void()> restart = [&] {
      std::ofstream("/proc/self/clear_refs") << "5";
      before = status_kib("VmRSS:");
      start = Clock::now();
    };
    const std::string detail = work(restart);
    const double ms = milliseconds_since(start);
    const std::string report = fmt::format("{} {} {}", ms, status_kib("VmHWM:") - before, detail);
    if (::write(channel[1], report.data(), report.size()) < 0)
      ::_exit(1);
    ::_exit(0);
  }
  ::close(channel[1]);
  std::string report;
  char buffer[4096];
  for (ssize_t got; (got = ::read(channel[0], buffer, sizeof buffer)) > 0;)
    report.append(buffer, static_cast<std::size_t>(got));
  ::close(channel[0]);
  int status = 0;
  ::waitpid(child, &status, 0);
  Measured measured;
  int used = 0;
  if (std::sscanf(report.c_str(), "%lf %ld %n", &measured.ms, &measured.peak_kib, &used) < 2) {
    std::fprintf(stderr, "a measured piece of work failed\n");
    std::exit(1);
  }
  measured.detail = report.substr(static_cast<std::size_t>(used));
  return measured;
}

// The folder named on the command line (created when missing), else a new temporary one.
inline std::filesystem::path bench_folder(int argc, char** argv, const std::string& name) {
  if (argc > 1) {
    std::filesystem::create_directories(argv[1]);
    return argv[1];
  }
  std::string pattern = "/tmp/zept-" + name + "-XXXXXX";
  if (::mkdtemp(pattern.data()) == nullptr) {
    std::perror("mkdtemp");
    std::exit(1);
  }
  return pattern;
}

inline void run_or_exit(const std::string& command) {
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
}

// Two whole processes timed side by side: each round runs one and then the other, so that both
// see the same load, and the medians of their wall times are taken.
struct SideBySide {
  double ours_ms = 0;
  double peer_ms = 0;
};
inline SideBySide whole_processes(const std::string& ours, const std::string& peer, int rounds) {
  std::vector<double> ours_ms, peer_ms;
  for (int round = 0; round < rounds; ++round) {
    for (auto [command, times] : {std::pair{&ours, &ours_ms}, std::pair{&peer, &peer_ms}}) {
      const auto start = Clock::now();
      run_or_exit(*command + " >/dev/null 2>&1");
      times->push_back(milliseconds_since(start));
    }
  }
  const auto median = [](std::vector<double>& times) {
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
  };
  return {median(ours_ms), median(peer_ms)};
}

// `zept tool excel_read` of a workbook as a user runs it: a whole process, under a home of its
// own whose database the first call (not counted) creates.
inline std::string excel_read_command(const std::filesystem::path& zept,
                                      const std::filesystem::path& home,
                                      const std::filesystem::path& workbook) {
  return fmt::format("HOME='{}' '{}' tool excel_read '{{\"path\": \"{}\"}}' --yes", home.string(),
                     zept.string(), workbook.string());
}

// Ten columns of mixed kinds (numbers, shared texts, dates, booleans) and a header row.
inline void write_openpyxl_workbook(const std::filesystem::path& path, int rows) {
  if (std::filesystem::exists(path))
    return;
  std::fprintf(stderr, "writing %s with openpyxl (%d rows)...\n", path.c_str(), rows);
  const std::filesystem::path script = path.string() + ".py";
  std::ofstream(script) << R"(import datetime, sys
import openpyxl
book = openpyxl.Workbook(write_only=True)
sheet = book.create_sheet('Data')
sheet.append(['id', 'customer', 'amount', 'quantity', 'day', 'region', 'paid', 'rate', 'code', 'note'])
start = datetime.date(2020, 1, 1)
regions = ['North', 'South', 'East', 'West']
for n in range(1, int(sys.argv[2]) + 1):
    sheet.append([n, 'Customer %d' % (n % 977), n * 1.25, n % 50, start + datetime.timedelta(days=n % 1500),
                  regions[n % 4], n % 3 == 0, (n % 100) / 100.0, 'C%05d' % (n % 20000), 'note %d' % n])
book.save(sys.argv[1])
)";
  run_or_exit(fmt::format("/usr/bin/python3 '{}' '{}' {}", script.string(), path.string(), rows));
  std::filesystem::remove(script);
}

// openpyxl's read-only load with iter_rows(values_only=True) over every sheet, timed inside the
// interpreter (its start and imports left out), with the interpreter's peak memory.
struct PeerFigures {
  double ms = 0;
  long peak_kib = 0;
  long rows = 0;
};
inline PeerFigures openpyxl_read(const std::filesystem::path& path) {
  const std::string command = fmt::format(
      "/usr/bin/python3 -c \"import resource, sys, time\nimport openpyxl\nstart = "
      "time.monotonic()\n"
      "book = openpyxl.load_workbook(sys.argv[1], read_only=True)\nrows = 0\n"
      "for sheet in book.worksheets:\n    for row in sheet.iter_rows(values_only=True):\n        "
      "rows += 1\n"
      "print((time.monotonic() - start) * 1000, "
      "resource.getrusage(resource.RUSAGE_SELF).ru_maxrss, rows)\" '{}'",
      path.string());
  PeerFigures figures;
  FILE* pipe = popen(command.c_str(), "r");
  if (pipe == nullptr ||
      std::fscanf(pipe, "%lf %ld %ld", &figures.ms, &figures.peak_kib, &figures.rows) != 3) {
    std::fprintf(stderr, "openpyxl read failed\n");
    std::exit(1);
  }
  pclose(pipe);
  return figures;
}

}  // namespace zept::bench

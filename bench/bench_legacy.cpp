// Times the readers of the legacy office formats beside the programs that read the same files:
// - read_spreadsheet of a 65,000-row, 10-column workbook written by LibreOffice Calc as xls
// (against
//   python3-xlrd reading every cell), as ods (against python3-odf walking its cells) and as xlsb
//   written by SheetJS (against SheetJS readFile under node);
// - the text of a 500-page Word 97 document written by LibreOffice Writer;
// - the time and peak memory of an ods whose one row of 16384 values repeats 1,048,576 times.
// The files are made by bench/legacy_peers.py (LibreOffice, node with tests/support/office_peers
// installed by `npm ci`). The peers' figures are their reading alone, without their start.
// Usage: bench_legacy [folder for the files; default: a new temporary folder, removed at the end]

#include <fmt/format.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "documents/adapters/office/legacy_text.hpp"
#include "documents/adapters/office/workbook_file.hpp"
#include "workbook_peer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zept;
using bench::bench_folder;
using bench::Clock;
using bench::milliseconds_since;

const fs::path k_helper = fs::path(ZEPT_SOURCE_DIR) / "bench" / "legacy_peers.py";

// The process's peak resident memory so far, in KiB.
long peak_kib() {
  return bench::status_kib("VmHWM:");
}

// The first line a command prints, or none when it fails.
std::optional<std::string> output_of(const std::string& command) {
  FILE* pipe = ::popen(command.c_str(), "r");
  if (!pipe)
    return std::nullopt;
  char buffer[256] = {};
  const bool got = std::fgets(buffer, sizeof buffer, pipe) != nullptr;
  const int status = ::pclose(pipe);
  if (!got || status != 0)
    return std::nullopt;
  std::string line(buffer);
  while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
    line.pop_back();
  return line;
}

std::string peer_figure(const std::string& peer, const fs::path& file) {
  const auto line = output_of(
      fmt::format("/usr/bin/python3 '{}' {} '{}'", k_helper.string(), peer, file.string()));
  if (!line)
    return fmt::format("{}: failed", peer);
  const auto blank = line->find(' ');
  return fmt::format("{}: {} ms ({} cells)", peer, line->substr(0, blank),
                     blank == std::string::npos ? "?" : line->substr(blank + 1));
}

std::string workbook_figure(const Result<documents::office::Workbook>& workbook) {
  if (!workbook)
    return "FAILED: " + workbook.error().display();
  std::uint64_t rows = 0, cells = 0;
  for (const auto& sheet : workbook->sheets) {
    rows += sheet.total_rows;
    cells += (sheet.rows.size() + (sheet.headers.empty() ? 0 : 1)) * sheet.headers.size();
  }
  return fmt::format("{} sheets, {} rows, {} cells kept", workbook->sheets.size(), rows, cells);
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = bench_folder(argc, argv, "bench-legacy");
  fmt::print("files in {}\n", folder.string());
  if (!fs::exists(folder / "repeated.ods") &&
      std::system(fmt::format("/usr/bin/python3 '{}' make '{}'", k_helper.string(), folder.string())
                      .c_str()) != 0) {
    std::fprintf(
        stderr,
        "could not make the files (LibreOffice, and npm ci in tests/support/office_peers)\n");
    return 1;
  }

  // The memory figure comes first, while the process is still small.
  {
    const long before = peak_kib();
    const auto start = Clock::now();
    const auto workbook =
        documents::office::read_spreadsheet(folder / "repeated.ods", std::nullopt);
    const double ms = milliseconds_since(start);
    std::string shape = workbook_figure(workbook);
    if (workbook && !workbook->sheets.empty()) {
      shape += fmt::format(", {} columns, {} warning(s)", workbook->sheets[0].headers.size(),
                           workbook->warnings.size());
    }
    fmt::print(
        "ods of one row of 16384 values repeated 1048576 times: {:.0f} ms, peak memory +{} KiB "
        "({})\n",
        ms, peak_kib() - before, shape);
  }

  struct Spreadsheet {
    const char* file;
    const char* peer;
  };
  for (const Spreadsheet& s : {Spreadsheet{"rows.xls", "xlrd"}, Spreadsheet{"rows.ods", "odf"},
                               Spreadsheet{"rows.xlsb", "sheetjs"}}) {
    const fs::path path = folder / s.file;
    // Each is read twice and the second time taken, so both read the file from the page cache.
    double ours = 0;
    std::string shape;
    for (int round = 0; round < 2; ++round) {
      const auto start = Clock::now();
      const auto workbook = documents::office::read_spreadsheet(path, std::nullopt);
      ours = milliseconds_since(start);
      shape = workbook_figure(workbook);
    }
    fmt::print("read_spreadsheet of {} (65000 x 10): {:.0f} ms ({}); {}\n", s.file, ours, shape,
               peer_figure(s.peer, path));
  }

  {
    // What a user waits for: `zept tool excel_read` of the .xls, start to end, beside the
    // interpreter's start, xlrd's import and its reading of every cell, side by side.
    const fs::path xls = folder / "rows.xls";
    const fs::path home = folder / "home";
    fs::create_directories(home);
    const std::string ours = bench::excel_read_command(ZEPT_BINARY, home, xls);
    bench::run_or_exit(ours + " >/dev/null 2>&1");
    const std::string peer =
        fmt::format("/usr/bin/python3 '{}' xlrd '{}'", k_helper.string(), xls.string());
    const auto timed = bench::whole_processes(ours, peer, 5);
    fmt::print(
        "zept tool excel_read of rows.xls (65000 x 10), whole process: {:.0f} ms; xlrd reading "
        "every cell, whole process: {:.0f} ms; ours faster by {:.2f} times (target 3; medians "
        "of 5, side by side)\n",
        timed.ours_ms, timed.peer_ms, timed.peer_ms / timed.ours_ms);
  }

  {
    const fs::path doc = folder / "long.doc";
    double ours = 0;
    std::string shape;
    for (int round = 0; round < 2; ++round) {
      const auto start = Clock::now();
      const auto text = documents::office::extract_doc_text(doc);
      ours = milliseconds_since(start);
      shape = text ? fmt::format("{} bytes, {} paragraphs, {} words", text->text.size(),
                                 text->paragraph_count, text->word_count)
                   : "FAILED: " + text.error().display();
    }
    fmt::print("extract_doc_text of a 500-page .doc ({} bytes): {:.0f} ms ({})\n",
               fs::file_size(doc), ours, shape);
  }
  if (argc <= 1)
    fs::remove_all(folder);
  return 0;
}

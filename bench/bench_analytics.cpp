// Times the analytics tools on large files:
// - read_xlsx_workbook without a row limit of a 100,000-row, 10-column workbook written by
//   openpyxl (write-only), beside openpyxl's read-only load with iter_rows(values_only=True) on
//   the same file (goal: ours at least 3 times as fast), each with its peak memory;
// - accounting_load_file of that workbook and of a 1,000,000-row CSV, in rows per second;
// - accounting_sql_query of a GROUP BY over the loaded table.
// Usage: bench_analytics [folder for the files; default: a new temporary folder]

#include <fmt/format.h>

#include <filesystem>
#include <fstream>
#include <string>

#include "base/time.hpp"
#include "documents/adapters/office/xlsx_workbook.hpp"
#include "tools/registry.hpp"
#include "workbook_peer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zept;
using namespace zept::bench;

void write_csv(const fs::path& path, int rows) {
  if (fs::exists(path))
    return;
  std::ofstream out(path, std::ios::binary);
  out << "id,customer,amount,quantity,region,note\n";
  const char* regions[] = {"North", "South", "East", "West"};
  for (int n = 1; n <= rows; ++n) {
    out << fmt::format("{},Customer {},\"{}.{:02}\",{},{},\"note, {}\"\n", n, n % 977, n % 100000,
                       n % 100, n % 50, regions[n % 4], n);
  }
}

json::Value must(Result<json::Value> result, const char* what) {
  if (!result) {
    std::fprintf(stderr, "%s: %s\n", what, result.error().display().c_str());
    std::exit(1);
  }
  return std::move(*result);
}

}  // namespace

int main(int argc, char** argv) {
  zept::time::pin_local_time_zone();  // as the program does first thing
  const fs::path folder = bench_folder(argc, argv, "bench-analytics");
  const fs::path book = folder / "rows_100000.xlsx";
  const fs::path csv = folder / "rows_1000000.csv";
  write_openpyxl_workbook(book, 100'000);
  write_csv(csv, 1'000'000);

  using Restart = std::function<void()>;
  const auto ours = measure([&](const Restart&) {
    auto archive = documents::office::open_zip_file(book, "invalid xlsx archive: ");
    if (!archive)
      return archive.error().display();
    const auto workbook = documents::office::read_xlsx_workbook(*archive, std::nullopt);
    return fmt::format("{} data rows",
                       workbook.sheets.empty() ? 0 : workbook.sheets[0].rows.size());
  });
  const auto peer = openpyxl_read(book);
  fmt::print("read_xlsx_workbook, no limit:        {:>8.0f} ms, peak +{} KiB ({})\n", ours.ms,
             ours.peak_kib, ours.detail);
  fmt::print(
      "openpyxl read_only iter_rows:        {:>8.0f} ms, peak {} KiB (the interpreter's, {} "
      "rows)\n",
      peer.ms, peer.peak_kib, peer.rows);
  fmt::print("ours faster by {:.1f} times (goal: 3)\n", peer.ms / ours.ms);
  {
    // What a user waits for: `zept tool excel_read` of the workbook, start to end, beside the
    // interpreter's start, openpyxl's import and its read-only reading, side by side.
    const fs::path home = folder / "home";
    fs::create_directories(home);
    const std::string ours_command = excel_read_command(ZEPT_BINARY, home, book);
    run_or_exit(ours_command + " >/dev/null 2>&1");
    const std::string peer_command = fmt::format(
        "/usr/bin/python3 -c \"import sys\nimport openpyxl\nbook = "
        "openpyxl.load_workbook(sys.argv[1], "
        "read_only=True)\nfor sheet in book.worksheets:\n    for row in "
        "sheet.iter_rows(values_only=True):\n        pass\" '{}'",
        book.string());
    const auto timed = whole_processes(ours_command, peer_command, 3);
    fmt::print(
        "zept tool excel_read of the workbook, whole process: {:.0f} ms; openpyxl read-only, "
        "whole process: {:.0f} ms; ours faster by {:.1f} times (target 10; medians of 3, side by "
        "side)\n",
        timed.ours_ms, timed.peer_ms, timed.peer_ms / timed.ours_ms);
  }

  const auto registry = tools::ToolRegistry::with_builtin_tools();
  const std::string db = (folder / "workings" / ".analytics.db").string();
  for (const auto& [path, table] : {std::pair{book, "book"}, std::pair{csv, "ledger"}}) {
    std::uint64_t count = 0;
    const auto measured = measure([&](const Restart&) {
      const auto loaded = must(
          registry.execute("accounting_load_file",
                           {{"file_path", path.string()}, {"table_name", table}, {"db_path", db}},
                           tools::ToolContext{}),
          "accounting_load_file");
      return json::dump(loaded["rowsLoaded"]);
    });
    count = std::stoull(measured.detail);
    fmt::print("accounting_load_file {:<18} {:>8.0f} ms, {:>9.0f} rows/s, peak +{} KiB ({} rows)\n",
               path.filename().string() + ":", measured.ms, count / (measured.ms / 1000),
               measured.peak_kib, count);
  }
  for (const char* query : {"SELECT region, count(*), sum(amount) FROM book GROUP BY region",
                            "SELECT region, count(*), sum(quantity) FROM ledger GROUP BY region"}) {
    const auto measured = measure([&](const Restart&) {
      const auto answer =
          must(registry.execute("accounting_sql_query", {{"query", query}, {"db_path", db}},
                                tools::ToolContext{}),
               "accounting_sql_query");
      return fmt::format("{} groups, executionTimeMs {}", json::dump(answer["rowCount"]),
                         json::dump(answer["executionTimeMs"]));
    });
    fmt::print("accounting_sql_query {:<66} {:>6.0f} ms ({})\n", query, measured.ms,
               measured.detail);
  }
  return 0;
}

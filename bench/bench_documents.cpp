// Times the document readers on large files, beside the programs that do the same work:
// - the text of a 300-page PDF made by LibreOffice, against pdftotext -layout (both use the
//   same PDF library; ours should stay within 1.25 times its time);
// - the context build of a 5 MB CSV with the cache cold and warm (a hit is one JSON parse);
// - parse_csv of a 100 MB CSV without a row limit, against Python's csv module on the same file;
// - pdf_read of that PDF with max_chars 1000 beside the whole text;
// - a workbook whose first sheet is 300 MiB of zeros (a few hundred KiB deflated), which fails
//   at its first bytes;
// - the time and peak memory of the fingerprint of a 1 GiB sparse file (it reads 4 KiB) and of
//   the CSV adapter on the 100 MB file (it needs 2000 rows and reads no further).
// Usage: bench_documents [folder for the files; default: a new temporary folder]

#include <fcntl.h>
#include <fmt/format.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

#include "base/files.hpp"
#include "documents/adapters/csv.hpp"
#include "documents/adapters/office/workbook_file.hpp"
#include "documents/adapters/pdf.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/engine.hpp"
#include "pdf_sets.hpp"
#include "storage/db/database.hpp"
#include "tools/pdf/read.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zept;
using Clock = std::chrono::steady_clock;

double milliseconds_since(Clock::time_point start) {
  return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The process's peak resident memory so far, in KiB.
long peak_kib() {
  std::ifstream status("/proc/self/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.starts_with("VmHWM:"))
      return std::atol(line.c_str() + 6);
  }
  return 0;
}

double run_timed(const std::string& command) {
  const auto start = Clock::now();
  if (std::system(command.c_str()) != 0) {
    std::fprintf(stderr, "failed: %s\n", command.c_str());
    std::exit(1);
  }
  return milliseconds_since(start);
}

void write_csv(const fs::path& path, std::size_t bytes) {
  std::ofstream out(path, std::ios::binary);
  std::size_t written = 0;
  out << "id,name,amount,note\n";
  for (std::size_t row = 0; written < bytes; ++row) {
    const std::string line = fmt::format("{},\"Customer {}\",{}.{:02},\"note, with comma\"\n", row,
                                         row % 977, row % 100000, row % 100);
    out << line;
    written += line.size();
  }
}

}  // namespace

int main(int argc, char** argv) {
  const fs::path folder = bench::files_folder(argc > 1 ? argv[1] : nullptr, "bench-documents");
  if (folder.empty())
    return 1;
  const fs::path big_csv = folder / "big.csv";
  const fs::path sparse = folder / "sparse.bin";
  fmt::print("files in {}\n", folder.string());

  // The memory figures come first, while the process is still small.
  {
    const int fd = ::open(sparse.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (fd < 0 || ::ftruncate(fd, 1L << 30) != 0)
      return 1;
    ::close(fd);
    const long before = peak_kib();
    const auto start = Clock::now();
    const auto fingerprint = documents::file_fingerprint(sparse);
    fmt::print("fingerprint of a 1 GiB sparse file: {:.3f} ms, peak memory +{} KiB ({})\n",
               milliseconds_since(start), peak_kib() - before, fingerprint.value_or("none"));
  }
  write_csv(big_csv, 100u << 20);
  {
    const long before = peak_kib();
    const auto start = Clock::now();
    auto items = documents::adapters::csv::CsvAdapter().extract(big_csv);
    fmt::print("CSV adapter on the 100 MB file: {:.1f} ms, peak memory +{} KiB ({} rows)\n",
               milliseconds_since(start), peak_kib() - before,
               items ? items->front().metadata["total_rows"].dump() : items.error().display());
  }

  {
    auto text = files::read_regular_file(big_csv);
    if (!text)
      return 1;
    const auto start = Clock::now();
    const auto rows = documents::adapters::parse_csv(*text, ',', std::nullopt);
    const double ours = milliseconds_since(start);
    const double python =
        run_timed(fmt::format("python3 -c \"import csv,sys; f=open(sys.argv[1], newline=''); "
                              "print(sum(1 for _ in csv.reader(f)))\" '{}' >/dev/null",
                              big_csv.string()));
    fmt::print(
        "parse_csv of 100 MB without a limit: {:.0f} ms ({} rows); Python csv module: {:.0f} ms "
        "(including its start); ratio {:.2f} (target at most 0.5)\n",
        ours, rows.size(), python, ours / python);
  }

  {
    const fs::path medium = folder / "medium.csv";
    write_csv(medium, 5u << 20);
    auto database = storage::db::open_database((folder / "bench.db").string());
    if (!database)
      return 1;
    const auto engine = documents::make_context_engine(*database);
    auto start = Clock::now();
    auto cold = engine.build_context({medium.string()});
    const double cold_ms = milliseconds_since(start);
    start = Clock::now();
    auto warm = engine.build_context({medium.string()});
    const double warm_ms = milliseconds_since(start);
    fmt::print("build_context of a 5 MB CSV: cold {:.1f} ms, warm {:.1f} ms ({})\n", cold_ms,
               warm_ms,
               cold && warm && cold->items[0].id == warm->items[0].id ? "same item" : "MISMATCH");
  }

  {
    const fs::path pdf = folder / "long.pdf";
    if (!fs::exists(pdf))
      (void)bench::make_office_pdf(folder, "long", bench::paragraphs_and_tables_body());
    // Each is run twice and the second time is taken, so both read the file from the page cache.
    double ours = 0;
    std::size_t length = 0;
    for (int round = 0; round < 2; ++round) {
      const auto start = Clock::now();
      auto text = documents::adapters::pdf::extract_pdf_text(pdf);
      ours = milliseconds_since(start);
      length = text ? text->text.size() : 0;
    }
    double reference = 0;
    for (int round = 0; round < 2; ++round) {
      reference = run_timed(
          fmt::format("pdftotext -layout '{}' '{}/long.txt'", pdf.string(), folder.string()));
    }
    fmt::print(
        "text of a 300-page PDF: {:.0f} ms ({} bytes); pdftotext -layout: {:.0f} ms; ratio "
        "{:.2f}\n",
        ours, length, reference, ours / reference);

    const auto pdf_read = [&](std::uint64_t max_chars) {
      const auto start = Clock::now();
      auto read =
          tools::pdf::read_pdf(json::Value{{"path", pdf.string()}, {"max_chars", max_chars}});
      const double ms = milliseconds_since(start);
      if (!read) {
        std::fprintf(stderr, "pdf_read: %s\n", read.error().display().c_str());
        std::exit(1);
      }
      return ms;
    };
    const double whole = pdf_read(std::uint64_t{1} << 40);
    const double limited = pdf_read(1000);
    fmt::print("pdf_read of the 300-page PDF: max_chars 1000 {:.0f} ms; the whole text {:.0f} ms\n",
               limited, whole);
  }

  {
    const fs::path bomb = folder / "zeros.xlsx";
    run_timed(
        fmt::format("python3 -c \"import sys, zipfile\n"
                    "with zipfile.ZipFile(sys.argv[1], 'w', zipfile.ZIP_DEFLATED) as z:\n"
                    "  z.writestr('xl/workbook.xml', '<workbook><sheets><sheet name=\\\"Sales\\\" "
                    "sheetId=\\\"1\\\"/>"
                    "</sheets></workbook>')\n"
                    "  with z.open('xl/worksheets/sheet1.xml', 'w') as f:\n"
                    "    for _ in range(300 * 16): f.write(b'0' * 65536)\n\" '{}'",
                    bomb.string()));
    const auto start = Clock::now();
    auto workbook = documents::office::read_workbook_file(bomb, 64, "Invalid workbook");
    const double ms = milliseconds_since(start);
    fmt::print("workbook whose sheet is 300 MiB of zeros: {:.1f} ms ({})\n", ms,
               !workbook                    ? workbook.error().display()
               : workbook->warnings.empty() ? std::string("no warning")
                                            : workbook->warnings.front());
  }
  if (argc <= 1)
    fs::remove_all(folder);
  return 0;
}

// Times the office readers on large files, with the peak memory each piece of work adds:
// - read_xlsx_workbook of a 100,000-row, 10-column workbook written by openpyxl (write-only),
//   without a row limit and with 2000 rows kept, beside openpyxl's read-only load with
//   iter_rows(values_only=True) on the same file; with 2000 rows kept ours should need about
//   the memory of those rows;
// - extract_docx_text of a 500-page document and extract_pptx_text of 200 slides, both saved by
//   LibreOffice (bench/make_office_bench_files.sh);
// - read_project_spreadsheet of a 6000-row sheet through the invoke handler;
// - the deflate and bzip2 bombs of the tests, which must stay well under 512 MiB.
// Usage: bench_office [folder for the files; default: a new temporary folder]

#include <fmt/format.h>

#include <filesystem>
#include <string>

#include "app/command_table.hpp"
#include "app/setup.hpp"
#include "app/state.hpp"
#include "base/time.hpp"
#include "commands/register.hpp"
#include "documents/adapters/office/docx_text.hpp"
#include "documents/adapters/office/pptx_text.hpp"
#include "documents/adapters/office/xlsx_workbook.hpp"
#include "storage/db/database.hpp"
#include "support/invoke.hpp"
#include "workbook_peer.hpp"

namespace {

namespace fs = std::filesystem;
using namespace zept;
using namespace zept::bench;
using context::office::ZipArchive;

ZipArchive open_or_exit(const fs::path& path) {
  auto archive = context::office::open_zip_file(path, "invalid archive: ");
  if (!archive) {
    std::fprintf(stderr, "%s: %s\n", path.c_str(), archive.error().display().c_str());
    std::exit(1);
  }
  return std::move(*archive);
}

void print(const char* what, const Measured& measured) {
  fmt::print("{:<52} {:>9.1f} ms  peak +{:>7} KiB  {}\n", what, measured.ms, measured.peak_kib, measured.detail);
}

std::size_t kept_rows(const context::office::Workbook& workbook) {
  std::size_t rows = 0;
  for (const auto& sheet : workbook.sheets) rows += sheet.rows.size();
  return rows;
}

}  // namespace

int main(int argc, char** argv) {
  zept::commands::register_all(zept::app::command_table());
  zept::time::pin_local_time_zone();  // as the program does first thing
  const fs::path folder = bench_folder(argc, argv, "bench-office");
  const fs::path source = fs::path(ZEPT_SOURCE_DIR) / "bench";
  const fs::path fixtures = fs::path(ZEPT_SOURCE_DIR) / "tests" / "fixtures";
  const fs::path book = folder / "rows_100000.xlsx";
  write_openpyxl_workbook(book, 100'000);
  run_or_exit("'" + (source / "make_office_bench_files.sh").string() + "' '" + folder.string() + "'");

  using Restart = std::function<void()>;
  for (const std::optional<std::size_t> limit : {std::optional<std::size_t>(), std::optional<std::size_t>(2000)}) {
    print(limit ? "read_xlsx_workbook, 100,000 x 10, 2000 rows kept" : "read_xlsx_workbook, 100,000 x 10, no limit",
          measure([&](const Restart&) {
            auto archive = open_or_exit(book);
            const auto workbook = context::office::read_xlsx_workbook(archive, limit);
            return fmt::format("{} rows kept of {}", kept_rows(workbook),
                               workbook.sheets.empty() ? 0 : workbook.sheets[0].total_rows);
          }));
  }
  const auto peer = openpyxl_read(book);
  print("openpyxl read_only iter_rows(values_only=True)",
        Measured{peer.ms, peer.peak_kib, fmt::format("{} rows (the peak is the whole interpreter's)", peer.rows)});

  print("extract_docx_text, 500 pages", measure([&](const Restart&) {
          auto archive = open_or_exit(folder / "pages_500.docx");
          auto content = context::office::extract_docx_text(archive);
          if (!content) return content.error().display();
          return fmt::format("{} bytes of text, {} paragraphs", content->text.size(), content->paragraph_count);
        }));
  print("extract_pptx_text, 200 slides", measure([&](const Restart&) {
          auto archive = open_or_exit(folder / "slides_200.pptx");
          return fmt::format("{} slides", context::office::extract_pptx_text(archive).slides.size());
        }));

  // A project of its own in a home of its own, as the front end previews a file; only the
  // command is measured.
  print("read_project_spreadsheet, 6000-row sheet", measure([&](const Restart& restart) {
          const fs::path home = folder / "home";
          fs::create_directories(home / "project" / "input");
          ::setenv("HOME", home.c_str(), 1);
          fs::copy_file(fixtures / "workbooks" / "rows_6000.xlsx", home / "project" / "input" / "rows.xlsx",
                        fs::copy_options::overwrite_existing);
          auto state = app::setup();
          if (!state) return state.error().display();
          const auto inserted = (*state)->db->with([&](sqlite::Connection& connection) {
            return connection.execute(
                "INSERT OR REPLACE INTO projects (id, name, directory_path, created_at, updated_at) VALUES ('p', 'P', '" +
                (home / "project").string() + "', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');"
                "INSERT OR REPLACE INTO project_files (id, project_id, zone, relative_path, created_at, updated_at) "
                "VALUES ('f', 'p', 'input', 'input/rows.xlsx', '2024-01-01T00:00:00Z', '2024-01-01T00:00:00Z');");
          });
          if (!inserted) return inserted.error().display();
          restart();
          auto answer = testing_support::invoke_command(state->get(), "read_project_spreadsheet",
                                                        json::Value{{"fileId", "f"}}, std::chrono::minutes(5));
          return fmt::format("{} bytes of JSON", testing_support::ok_of(answer).size());
        }));

  for (const char* name : {"deflate_bomb.xlsx", "bzip2_bomb.xlsx"}) {
    print(name, measure([&](const Restart&) {
            auto archive = open_or_exit(fixtures / "workbooks" / name);
            const auto workbook = context::office::read_xlsx_workbook(archive, 2000);
            return workbook.warnings.empty() ? std::string("no warning") : workbook.warnings.front().substr(0, 60);
          }));
  }
  print("deflate_bomb.docx", measure([&](const Restart&) {
          auto archive = open_or_exit(fixtures / "documents" / "deflate_bomb.docx");
          auto content = context::office::extract_docx_text(archive);
          return content ? std::string("read") : content.error().display();
        }));
  return 0;
}

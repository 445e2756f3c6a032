// What a file's extension means is decided in four tables, each for its own users: the document
// readers and the file index's MIME types here, the previews and the explorer's icons in the front
// end. tests/fixtures/file_extensions.tsv says what every table answers for every extension any of
// them names; this test holds the two back-end tables to it
// (frontend/tests/lib/extension_tables.test.ts the two front-end ones), so a change to one table is
// a change seen beside the other three.

#include <gtest/gtest.h>

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "documents/readers.hpp"
#include "projects/watcher/file_kinds.hpp"
#include "support/fixture_table.hpp"
#include "test_paths.hpp"

namespace zept::documents {
namespace {

struct Row {
  std::string extension;
  std::string reader;
  std::string mime;
};

std::vector<Row> rows_of_the_table() {
  std::vector<Row> rows;
  for (auto& cells : testing_support::fixture_table_rows(std::filesystem::path(ZEPT_TEST_FIXTURES) /
                                                         "file_extensions.tsv")) {
    cells.resize(3);
    rows.push_back({std::move(cells[0]), std::move(cells[1]), std::move(cells[2])});
  }
  return rows;
}

std::string reader_name(std::optional<DocumentReader> reader) {
  if (!reader)
    return "-";
  static const std::map<DocumentReader, std::string> names{
      {DocumentReader::Pdf, "Pdf"},
      {DocumentReader::Workbook, "Workbook"},
      {DocumentReader::GeneralSpreadsheet, "GeneralSpreadsheet"},
      {DocumentReader::WordPackage, "WordPackage"},
      {DocumentReader::WordBinary, "WordBinary"},
      {DocumentReader::PresentationPackage, "PresentationPackage"},
      {DocumentReader::PresentationBinary, "PresentationBinary"},
      {DocumentReader::Delimited, "Delimited"},
      {DocumentReader::Markdown, "Markdown"},
      {DocumentReader::Json, "Json"},
  };
  return names.at(*reader);
}

TEST(ExtensionTables, TheReadersAndTheIndexAnswerAsTheTableSays) {
  const auto rows = rows_of_the_table();
  ASSERT_GE(rows.size(), 30u) << "tests/fixtures/file_extensions.tsv was not found or not read";
  std::map<std::string, const Row*> by_extension;
  for (const auto& row : rows) {
    SCOPED_TRACE(row.extension);
    by_extension[row.extension] = &row;
    const std::filesystem::path file = "report." + row.extension;
    EXPECT_EQ(reader_name(reader_for(file)), row.reader);
    EXPECT_EQ(projects::watcher::mime_for_extension(file).value_or("-"), row.mime);
  }
  // An extension added to a table but not to the file fails here.
  for (const auto& entry : reader_table())
    EXPECT_TRUE(by_extension.contains(std::string(entry.extension))) << entry.extension;
  for (const auto& [extension, type] : projects::watcher::mime_types())
    EXPECT_TRUE(by_extension.contains(std::string(extension))) << extension;
}

}  // namespace
}  // namespace zept::documents

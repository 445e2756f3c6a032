// The table from a file's extension to its reader: each extension, in any ASCII case, and the
// names that have no extension the table knows.

#include <gtest/gtest.h>

#include <cctype>
#include <optional>
#include <ostream>
#include <set>
#include <string>

#include "base/text.hpp"
#include "documents/readers.hpp"

namespace zept::context {
namespace {

struct ReaderCase {
  std::string name;
  std::optional<DocumentReader> reader;
};

void PrintTo(const ReaderCase& c, std::ostream* out) { *out << '"' << c.name << '"'; }

// The file name with every character that is no letter or digit as "_".
std::string case_name(const testing::TestParamInfo<ReaderCase>& info) {
  std::string name = std::to_string(info.index) + "_";
  for (unsigned char c : info.param.name) name += std::isalnum(c) ? static_cast<char>(c) : '_';
  return name;
}

class ReaderTable : public testing::TestWithParam<ReaderCase> {};

TEST_P(ReaderTable, ChoosesTheReaderOfTheExtension) {
  const auto& param = GetParam();
  EXPECT_EQ(reader_for(param.name), param.reader);
  EXPECT_EQ(family_for(param.name),
            param.reader ? std::optional(family_of(*param.reader)) : std::nullopt);
}

using R = DocumentReader;
INSTANTIATE_TEST_SUITE_P(
    Extensions, ReaderTable,
    testing::Values(
        ReaderCase{"report.pdf", R::Pdf}, ReaderCase{"REPORT.PDF", R::Pdf},
        ReaderCase{"book.xlsx", R::Workbook}, ReaderCase{"book.XlSm", R::Workbook},
        ReaderCase{"book.xltx", R::Workbook}, ReaderCase{"book.XLS", R::GeneralSpreadsheet},
        ReaderCase{"book.xlsb", R::GeneralSpreadsheet}, ReaderCase{"book.ods", R::GeneralSpreadsheet},
        ReaderCase{"letter.docx", R::WordPackage}, ReaderCase{"letter.DOCM", R::WordPackage},
        ReaderCase{"letter.dotx", R::WordPackage}, ReaderCase{"letter.Doc", R::WordBinary},
        ReaderCase{"slides.pptx", R::PresentationPackage},
        ReaderCase{"slides.pptm", R::PresentationPackage},
        ReaderCase{"slides.POTX", R::PresentationPackage},
        ReaderCase{"slides.ppt", R::PresentationBinary}, ReaderCase{"data.csv", R::Delimited},
        ReaderCase{"data.TSV", R::Delimited}, ReaderCase{"data.tab", R::Delimited},
        ReaderCase{"notes.md", R::Markdown}, ReaderCase{"notes.Markdown", R::Markdown},
        ReaderCase{"data.JSON", R::Json},
        // The last extension counts, and a folder's name is no part of the file's.
        ReaderCase{"archive.pdf.zip", std::nullopt}, ReaderCase{"dir.xlsx/table.csv", R::Delimited},
        // No extension (none, a leading dot only, a trailing dot), or one the table lacks.
        ReaderCase{"pdf", std::nullopt}, ReaderCase{".pdf", std::nullopt},
        ReaderCase{"report.", std::nullopt}, ReaderCase{"notes.txt", std::nullopt},
        ReaderCase{"book.xla", std::nullopt}, ReaderCase{"book.xlsx ", std::nullopt}),
    case_name);

TEST(ReaderTable, HoldsEachExtensionOnceInLowerCase) {
  std::set<std::string_view> seen;
  for (const auto& entry : reader_table()) {
    EXPECT_EQ(text::to_lower_ascii(entry.extension), entry.extension);
    EXPECT_TRUE(seen.insert(entry.extension).second) << entry.extension;
    EXPECT_EQ(reader_for("file." + std::string(entry.extension)), entry.reader);
  }
}

}  // namespace
}  // namespace zept::context

// The CSV adapter on real files: delimiters, byte-order marks, the row limit, the empty table,
// escaped cells, and files that must not be read.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <filesystem>
#include <future>
#include <string>

#include "base/json.hpp"
#include "documents/adapters/csv.hpp"
#include "support/file_text.hpp"
#include "support/temp_dir.hpp"

namespace zept::context::adapters::csv {
namespace {

namespace fs = std::filesystem;

class CsvFiles : public ::testing::Test {
 protected:
  // Writes the content into the temporary directory of the running test and returns the full path,
  // which is also the source the items must report.
  fs::path file(const std::string& name, const std::string& content) {
    const fs::path path = m_dir.path() / name;
    testing_support::write_file_text(path, content);
    return path;
  }
  Result<ContextItems> extract(const fs::path& path) { return CsvAdapter().extract(path); }

  testing_support::TempDir m_dir;
};

// None of these files is created, so the answer can only come from the name.
TEST_F(CsvFiles, TakesItsExtensionsWithoutLookingAtTheDisk) {
  for (const char* name : {"a.csv", "b.TSV", "c.Tab", "missing.csv"}) {
    EXPECT_TRUE(CsvAdapter().can_handle(m_dir.path() / name)) << name;
  }
  // A name that is nothing but ".csv" counts as a stem without an extension, and only the last
  // extension matters, which rules out "a.csv.bak".
  for (const char* name : {"a.txt", "csv", ".csv", "a.csv.bak"}) {
    EXPECT_FALSE(CsvAdapter().can_handle(m_dir.path() / name)) << name;
  }
}

TEST_F(CsvFiles, WritesTablesWithTheirMetadata) {
  // The delimiter is not simply the most frequent candidate: the first line of the .TSV file has
  // two commas and one tab, yet the tab wins. In "tabs.csv" two tabs win over one semicolon. Both
  // byte-order marks of "semi.csv" must go, or they would stick to the first heading.
  const struct {
    std::string name;
    // The line break inside quotes does not end the row: "cells.csv" has three lines of text but
    // two rows, and the break becomes a space. A byte that is not valid UTF-8 becomes U+FFFD
    // instead of failing the file.
    std::string content;
    std::string table;
    // The heading counts in total_rows. Input with no rows, or only blank ones, has neither
    // total_rows nor a delimiter, and its confidence is 1.0.
    std::string metadata;
  } cases[] = {
      {"semi.csv", "\xEF\xBB\xBF\xEF\xBB\xBFName;Qty\r\nApples;3\r\n",
       "| Name | Qty | \n| --- | --- | \n| Apples | 3 | \n",
       R"({"adapter":"csv","confidence":0.98,"delimiter":";","format":"csv","total_rows":2})"},
      {"commas_in_tsv.TSV", "a,b,c\td\n1,2,3\t4\n", "| a,b,c | d | \n| --- | --- | \n| 1,2,3 | 4 | \n",
       R"({"adapter":"csv","confidence":0.98,"delimiter":"\t","format":"tsv","total_rows":2})"},
      {"tabs.csv", "a\tb\tc;d\n", "| a | b | c;d | \n| --- | --- | --- | \n",
       R"({"adapter":"csv","confidence":0.98,"delimiter":"\t","format":"csv","total_rows":1})"},
      {"cells.csv", "h1,h2\n\"a|b\",\"two\nlines\"\n", "| h1 | h2 | \n| --- | --- | \n| a\\|b | two lines | \n",
       R"({"adapter":"csv","confidence":0.98,"delimiter":",","format":"csv","total_rows":2})"},
      {"latin1.csv", "caf\xe9,x\n", "| caf\xef\xbf\xbd | x | \n| --- | --- | \n",
       R"({"adapter":"csv","confidence":0.98,"delimiter":",","format":"csv","total_rows":1})"},
      {"empty.csv", "", "(empty table)", R"({"adapter":"csv","confidence":1.0,"format":"csv"})"},
      {"blank.tab", "\xEF\xBB\xBF\n  \n\r\n", "(empty table)",
       R"({"adapter":"csv","confidence":1.0,"format":"tab"})"},
  };
  for (const auto& c : cases) {
    auto items = extract(file(c.name, c.content));
    ASSERT_TRUE(items) << c.name << ": " << items.error().display();
    ASSERT_EQ(items->size(), 1u);
    EXPECT_EQ(items->front().content, c.table) << c.name;
    // Comparing the dumped text also catches a key too many, which separate lookups would miss.
    EXPECT_EQ(zept::json::dump(items->front().metadata), c.metadata) << c.name;
    EXPECT_EQ(items->front().source, (m_dir.path() / c.name).string());
    // The type stays text/csv for .tsv and .tab files as well; only the format in the metadata
    // tells them apart.
    EXPECT_EQ(items->front().mime, "text/csv");
  }
}

TEST_F(CsvFiles, KeepsTwoThousandRowsOfALargeFile) {
  std::string content;
  // There is no heading line, so row 0 takes its place in the table and counts toward the limit.
  for (int i = 0; i < 2500; ++i) content += std::to_string(i) + ",v" + std::to_string(i) + "\n";
  // Long enough that the reader needs several pieces of the file.
  content += std::string(3 << 20, 'z');
  auto items = extract(file("big.csv", content));
  ASSERT_TRUE(items) << items.error().display();
  // This is the number of rows kept, not the number in the file: rows 0 to 1999 make 2000, so 1999
  // is the last one in the table.
  EXPECT_EQ(items->front().metadata["total_rows"], 2000);
  EXPECT_NE(items->front().content.find("| 1999 | v1999 | \n"), std::string::npos);
  EXPECT_EQ(items->front().content.find("| 2000 |"), std::string::npos);
}

// Opening a FIFO that has no writer blocks, and /dev/zero has no end, so the kind of file must be
// checked before any read. All names end in .csv, so the extension is not what refuses them.
TEST_F(CsvFiles, RefusesMissingFilesAndWhatIsNotARegularFile) {
  ::mkfifo((m_dir.path() / "x.csv").c_str(), 0600);
  // The check has to look at the target of the link, while the error names the link itself.
  fs::create_symlink("/dev/zero", m_dir.path() / "z.csv");
  fs::create_directories(m_dir.path() / "folder.csv");
  const struct {
    std::string name;
    std::string error;
  } cases[] = {
      {"missing.csv", "No such file or directory"},
      {"x.csv", "not a regular file: " + (m_dir.path() / "x.csv").string()},
      {"z.csv", "not a regular file: " + (m_dir.path() / "z.csv").string()},
      {"folder.csv", "not a regular file: " + (m_dir.path() / "folder.csv").string()},
  };
  for (const auto& c : cases) {
    // A read that blocked would never come back; the deadline only bounds a failing test.
    auto pending = std::async(std::launch::async, [&] { return extract(m_dir.path() / c.name); });
    ASSERT_EQ(pending.wait_for(std::chrono::seconds(60)), std::future_status::ready) << c.name;
    auto items = pending.get();
    ASSERT_FALSE(items) << c.name;
    EXPECT_EQ(items.error().display(), c.error);
  }
}

}  // namespace
}  // namespace zept::context::adapters::csv

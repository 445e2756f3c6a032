#pragma once

// A compact picture of a data or text file that a user mentions in a message: its size or row
// count, its column names and a few sample rows, in Markdown for the model.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace zept::context {

struct SheetSummary {
  std::string name;
  std::vector<std::string> headers;
  std::vector<std::vector<std::string>> rows;
  std::uint64_t total_rows = 0;
};

struct DataFileSummary {
  std::string name;          // the file name, or the display path when it is not UTF-8
  std::string display_path;  // as the caller gave it
  std::string kind;          // "csv", "spreadsheet", or the text file's extension
  std::string summary;
  std::optional<std::vector<SheetSummary>> sheets;  // workbooks only
  std::uint64_t row_count = 0;
};

// None for a kind it does not summarise and for every file that cannot be read.
std::optional<DataFileSummary> summarize_data_file(const std::filesystem::path& path,
                                                   std::string_view display_path);

}  // namespace zept::context

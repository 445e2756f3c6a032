#pragma once

// The rows of a table kept as a tab-separated fixture: lines that are empty or begin with "#" are
// notes, the first other line names the columns, and each line after it is a row of cells.

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <utility>
#include <vector>

namespace zept::testing_support {

inline std::vector<std::vector<std::string>> fixture_table_rows(const std::filesystem::path& path) {
  std::ifstream in(path);
  std::vector<std::vector<std::string>> rows;
  bool header = true;
  for (std::string line; std::getline(in, line);) {
    if (line.empty() || line.starts_with('#'))
      continue;
    if (std::exchange(header, false))
      continue;
    std::istringstream cells(line);
    std::vector<std::string> row;
    for (std::string cell; std::getline(cells, cell, '\t');)
      row.push_back(std::move(cell));
    rows.push_back(std::move(row));
  }
  return rows;
}

}  // namespace zept::testing_support

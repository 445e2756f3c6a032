#pragma once

// The real PDF readers the tests of PDF generation ask: poppler's command-line tools and qpdf.

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <sstream>
#include <string>
#include <vector>

#include "support/run_shell.hpp"

namespace zept::tools::pdf::test_support {

inline std::string quoted(const std::filesystem::path& path) {
  return "'" + path.string() + "'";
}

inline std::string pdf_info(const std::filesystem::path& pdf) {
  return testing_support::run_shell("pdfinfo " + quoted(pdf) + " 2>&1");
}

// The value of one field of pdfinfo's answer ("Pages", "Page size"), without its padding.
inline std::string pdf_info_field(const std::filesystem::path& pdf, const std::string& field) {
  std::istringstream in(pdf_info(pdf));
  std::string line;
  while (std::getline(in, line)) {
    if (line.starts_with(field + ":")) {
      const auto value = line.find_first_not_of(' ', field.size() + 1);
      return value == std::string::npos ? "" : line.substr(value);
    }
  }
  return {};
}

inline bool qpdf_clean(const std::filesystem::path& pdf) {
  return testing_support::run_shell("qpdf --check " + quoted(pdf) + " >/dev/null 2>&1; echo $?") ==
         "0\n";
}

struct ListedImage {
  int page = 0;
  int width = 0;
  int height = 0;
  std::string type, colour, encoding;
  int components = 0;
  int bits = 0;
};

// The rows of `pdfimages -list`.
inline std::vector<ListedImage> pdf_images(const std::filesystem::path& pdf) {
  std::istringstream in(testing_support::run_shell("pdfimages -list " + quoted(pdf) + " 2>&1"));
  std::vector<ListedImage> out;
  std::string line;
  int row = 0;
  while (std::getline(in, line)) {
    if (row++ < 2)
      continue;
    std::istringstream fields(line);
    ListedImage image;
    int number = 0;
    fields >> image.page >> number >> image.type >> image.width >> image.height >> image.colour >>
        image.components >> image.bits >> image.encoding;
    if (fields)
      out.push_back(image);
  }
  return out;
}

// Runs one test of this program as a child (`env` in front of it, `filter` naming the test) that
// writes `path` under a file-size limit, and checks that the write failed with the disk's reason
// and that the folder holds the old file alone, unchanged.
inline void expect_failed_write_keeps(const std::filesystem::path& path, const std::string& before,
                                      const std::string& env, const std::string& filter) {
  const auto out = testing_support::run_shell(env + " /proc/" + std::to_string(getpid()) +
                                              "/exe --gtest_filter=" + filter + " 2>&1");
  EXPECT_NE(out.find("ERROR=validation error: Failed to save PDF " + path.string() +
                     ": File too large\n"),
            std::string::npos)
      << out;
  std::ifstream in(path, std::ios::binary);
  const std::string after((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  EXPECT_TRUE(after == before);
  std::size_t files = 0;
  for ([[maybe_unused]] const auto& entry : std::filesystem::directory_iterator(path.parent_path()))
    ++files;
  EXPECT_EQ(files, 1u);
}

}  // namespace zept::tools::pdf::test_support

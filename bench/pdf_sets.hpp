#pragma once

// PDF documents made for the benchmarks of PDF reading, by LibreOffice from a flat document of
// our own (without its window), so that their text is laid out as an office program lays it out.

#include <fmt/format.h>
#include <stdlib.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>

namespace zept::bench {

// The folder for a benchmark's files: the one given (created when missing), else a new temporary
// one named after `prefix`; empty when it cannot be made.
inline std::filesystem::path files_folder(const char* given, const std::string& prefix) {
  if (given != nullptr) {
    std::filesystem::create_directories(given);
    return given;
  }
  std::string pattern = (std::filesystem::temp_directory_path() / (prefix + "-XXXXXX")).string();
  if (mkdtemp(pattern.data()) == nullptr)
    return {};
  return pattern;
}

// Writes `<name>.pdf` in `folder` from the paragraphs and tables of `body` (ODF text markup).
// Returns false when LibreOffice fails.
inline bool make_office_pdf(const std::filesystem::path& folder, const std::string& name,
                            const std::string& body) {
  std::ofstream source(folder / (name + ".fodt"), std::ios::binary);
  source << R"(<?xml version="1.0" encoding="UTF-8"?>
<office:document xmlns:office="urn:oasis:names:tc:opendocument:xmlns:office:1.0"
  xmlns:style="urn:oasis:names:tc:opendocument:xmlns:style:1.0"
  xmlns:text="urn:oasis:names:tc:opendocument:xmlns:text:1.0"
  xmlns:table="urn:oasis:names:tc:opendocument:xmlns:table:1.0"
  xmlns:fo="urn:oasis:names:tc:opendocument:xmlns:xsl-fo-compatible:1.0"
  office:version="1.3" office:mimetype="application/vnd.oasis.opendocument.text">
 <office:automatic-styles>
  <style:style style:name="Break" style:family="paragraph"><style:paragraph-properties fo:break-before="page"/></style:style>
 </office:automatic-styles>
 <office:body><office:text>
)" << body
         << " </office:text></office:body>\n</office:document>\n";
  source.close();
  const std::string command = fmt::format(
      "soffice -env:UserInstallation=file://{0}/profile --headless --convert-to pdf "
      "--outdir '{0}' '{0}/{1}.fodt' >/dev/null 2>&1",
      folder.string(), name);
  return std::system(command.c_str()) == 0 && std::filesystem::exists(folder / (name + ".pdf"));
}

// 300 pages, each a heading, eight short paragraphs and a table of 6 rows of 3 cells.
inline std::string paragraphs_and_tables_body() {
  std::string body;
  for (int page = 1; page <= 300; ++page) {
    body +=
        fmt::format("<text:h text:style-name=\"{}\" text:outline-level=\"1\">Section {}</text:h>\n",
                    page > 1 ? "Break" : "Standard", page);
    for (int p = 0; p < 8; ++p) {
      body += fmt::format(
          "<text:p>Paragraph {} of page {} describes the stock counted in the warehouse and the "
          "prices agreed.</text:p>\n",
          p, page);
    }
    body += "<table:table><table:table-column table:number-columns-repeated=\"3\"/>";
    for (int r = 0; r < 6; ++r) {
      body += "<table:table-row>";
      for (int c = 0; c < 3; ++c)
        body +=
            fmt::format("<table:table-cell><text:p>Cell {}.{}</text:p></table:table-cell>", r, c);
      body += "</table:table-row>";
    }
    body += "</table:table>\n";
  }
  return body;
}

}  // namespace zept::bench

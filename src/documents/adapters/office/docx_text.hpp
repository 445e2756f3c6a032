#pragma once

// Word documents in the Office Open XML package as Markdown-flavoured text: headers, the body
// with headings, emphasis, list items and tables, the footnotes and footers.

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "documents/adapters/office/zip_archive.hpp"

namespace zept::context::office {

struct DocxContent {
  std::string text;
  std::vector<std::string> warnings;
  std::uint64_t word_count = 0;       // words of the body paragraphs outside tables
  std::uint64_t paragraph_count = 0;  // body paragraphs outside tables
  double confidence = 0.98;
  bool has_tables = false;
};

// Only a body part that cannot be read fails; XML errors in it become the one warning.
Result<DocxContent> extract_docx_text(ZipArchive& archive);

// The text of every "t" element of a part, each followed by one blank; not trimmed.
std::string collect_xml_text(std::string_view xml);

// The text of a package part as UTF-8: none when it is missing; what was read when the read
// failed part way; none when the bytes are not UTF-8.
std::optional<std::string> read_part_text(ZipArchive& archive, std::string_view name);

}  // namespace zept::context::office

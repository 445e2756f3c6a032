/*
 * Maps a file's extension to its reader, and the reader to its broader document family. Both
 * lookups by path go through the same constant table, so a reader and its family cannot disagree
 * for one file. A path without a known extension gives no value at either level.
 */
#include "documents/readers.hpp"

#include <array>
#include <string>

#include "base/text.hpp"
#include "documents/adapters/shared.hpp"

namespace zept::context {

namespace {

// Keys must be lower case, since only the searched extension is folded. The size must match the
// entries: too many do not compile, while too few leave blank entries that map an empty extension
// to Pdf, the first enumerator.
constexpr std::array<ReaderEntry, 21> k_readers{{
    {"pdf", DocumentReader::Pdf},
    {"xlsx", DocumentReader::Workbook},
    {"xlsm", DocumentReader::Workbook},
    {"xltx", DocumentReader::Workbook},
    {"xls", DocumentReader::GeneralSpreadsheet},
    {"xlsb", DocumentReader::GeneralSpreadsheet},
    {"ods", DocumentReader::GeneralSpreadsheet},
    {"docx", DocumentReader::WordPackage},
    {"docm", DocumentReader::WordPackage},
    {"dotx", DocumentReader::WordPackage},
    {"doc", DocumentReader::WordBinary},
    {"pptx", DocumentReader::PresentationPackage},
    {"pptm", DocumentReader::PresentationPackage},
    {"potx", DocumentReader::PresentationPackage},
    {"ppt", DocumentReader::PresentationBinary},
    {"csv", DocumentReader::Delimited},
    {"tsv", DocumentReader::Delimited},
    {"tab", DocumentReader::Delimited},
    {"md", DocumentReader::Markdown},
    {"markdown", DocumentReader::Markdown},
    {"json", DocumentReader::Json},
}};

}  // namespace

// The span views static constant data, so it stays valid for the whole program.
std::span<const ReaderEntry> reader_table() { return k_readers; }

std::optional<DocumentReader> reader_for(const std::filesystem::path& path) {
  const auto extension = adapters::path_extension(path);
  // Every extension of the table is ASCII without a letter that another script lower-cases to
  // ASCII, so ASCII case-folding finds what full Unicode lower-casing would.
  if (!extension || !text::is_valid_utf8(*extension)) return std::nullopt;
  // For "Report.XLSM" the folded text is "xlsm", which finds Workbook and through family_of gives
  // Spreadsheet.
  const std::string lower = text::to_lower_ascii(*extension);
  for (const auto& entry : k_readers) {
    if (entry.extension == lower) return entry.reader;
  }
  return std::nullopt;
}

DocumentFamily family_of(DocumentReader reader) {
  switch (reader) {
    case DocumentReader::Pdf:
      return DocumentFamily::Pdf;
    case DocumentReader::Workbook:
    case DocumentReader::GeneralSpreadsheet:
      return DocumentFamily::Spreadsheet;
    case DocumentReader::WordPackage:
    case DocumentReader::WordBinary:
      return DocumentFamily::Word;
    case DocumentReader::PresentationPackage:
    case DocumentReader::PresentationBinary:
      return DocumentFamily::Presentation;
    case DocumentReader::Delimited:
      return DocumentFamily::Delimited;
    case DocumentReader::Markdown:
      return DocumentFamily::Markdown;
    // Leaves the switch for the return below, which also gives every path a value. A new reader
    // without its own case would land there and count as Json.
    case DocumentReader::Json:
      break;
  }
  return DocumentFamily::Json;
}

std::optional<DocumentFamily> family_for(const std::filesystem::path& path) {
  const auto reader = reader_for(path);
  if (!reader) return std::nullopt;
  return family_of(*reader);
}

}  // namespace zept::context

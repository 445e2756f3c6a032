#pragma once

// The one table from a file's extension to the reader of its kind of document. The context
// engine, the file reading tool, the previews, the summaries, the spreadsheet tool and the
// analytics loader all choose their reader here, so a kind of file is read alike wherever it is
// opened, and a new extension is added in one place.

#include <filesystem>
#include <optional>
#include <span>
#include <string_view>

namespace zept::context {

enum class DocumentFamily { Pdf, Spreadsheet, Word, Presentation, Delimited, Markdown, Json };

// The reader of one kind of file; a family of office files has a reader for the Office Open XML
// package and one for the other formats.
enum class DocumentReader {
  Pdf,                  // pdf
  Workbook,             // xlsx, xlsm, xltx: the Office Open XML workbook reader
  GeneralSpreadsheet,   // xls, xlsb, ods: the general spreadsheet reader
  WordPackage,          // docx, docm, dotx
  WordBinary,           // doc
  PresentationPackage,  // pptx, pptm, potx
  PresentationBinary,   // ppt
  Delimited,            // csv, tsv, tab
  Markdown,             // md, markdown
  Json,                 // json
};

struct ReaderEntry {
  std::string_view extension;  // lower case
  DocumentReader reader;
};

// Every entry of the table.
std::span<const ReaderEntry> reader_table();

// The reader of the file's extension: the text after the last "." of its name (none when the
// name has no "." but a leading one), valid UTF-8, compared without regard to ASCII case. None
// for an extension the table does not hold.
std::optional<DocumentReader> reader_for(const std::filesystem::path& path);

DocumentFamily family_of(DocumentReader reader);

// The family of the file's reader, if the table holds its extension.
std::optional<DocumentFamily> family_for(const std::filesystem::path& path);

}  // namespace zept::context

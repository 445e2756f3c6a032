#pragma once

// The text of a PDF, Word, spreadsheet or presentation file as one text, for the file reading
// tool. When a reader fails on a file that is no document by its content, the reading tool reads
// the file as plain text instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "documents/readers.hpp"

namespace zept::documents {

// The family of the file when the reading tool reads it as a document (a PDF, spreadsheet, Word
// or presentation file, by the table of readers); none for any other file.
std::optional<DocumentFamily> document_family(const std::filesystem::path& path);

// What kind of document container the file starts as, whatever its name: "a ZIP archive", "an
// OLE compound file" or "a PDF document". A reader's failure on such a file is a verdict on a real
// document, not a sign that the name is wrong, and its bytes are no text. None for anything else,
// and when the start cannot be read.
std::optional<std::string_view> container_kind(const std::filesystem::path& path);

// What the reading tool gets of a document: its text, and the reader's warnings about parts it
// could not read to their end (a damaged body, a document type declaration), in their order.
struct DocumentText {
  std::string text;
  std::vector<std::string> warnings;
};

// The document's text: for a PDF its text, for the other families the texts of its items joined
// with a blank line, with the warnings their metadata carries.
Result<DocumentText> extract_document_text(DocumentFamily family,
                                           const std::filesystem::path& path);

}  // namespace zept::documents

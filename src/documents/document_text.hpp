#pragma once

// The text of one file for the file reading tool: a PDF, Word, spreadsheet or presentation file
// through its reader, any other file as plain text, cut to a size limit; or the reason the file
// has no text to give.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "base/error.hpp"
#include "documents/readers.hpp"

namespace zept::documents {

// What the reading tool gets of a file: its text within the limit and whether more was left out;
// for a document, the family whose reader gave the text and the reader's warnings about parts it
// could not read to their end (a damaged body, a document type declaration), in their order.
struct FileText {
  std::string content;
  bool truncated = false;
  std::optional<DocumentFamily> family;
  std::vector<std::string> warnings;
};

// At most `limit` bytes of the file's text. A file that the table of readers names a PDF,
// spreadsheet, Word or presentation file gives its reader's text (for a PDF its text, for the
// others the texts of its items joined with a blank line), cut at a character boundary. A file
// that only bears such a name is read as plain text; one that starts as a document container
// (a ZIP archive, an OLE compound file, a PDF document) fails with its reader's error, or, when
// no reader takes it by its name, with "cannot read {kind} as text: {path}": its bytes are no
// text. Any other file gives its first bytes, each invalid sequence as U+FFFD and a character
// cut by the limit dropped whole when text precedes it; only limit + 1 bytes are read, and only
// from a regular file (a folder fails with the system's word for one).
Result<FileText> read_file_text(const std::filesystem::path& path, std::uint64_t limit);

}  // namespace zept::documents

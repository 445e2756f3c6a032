#pragma once

// The bridge between the file reading tool and the document readers: the text of a PDF, Word,
// spreadsheet or presentation file. When a reader fails on a file that is no document by its
// content, the reading tool reads the file as plain text instead.

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zept::tools::filesystem {

enum class DocumentFamily { Pdf, Spreadsheet, Word, Presentation };

// The family of a lower-cased extension, if it names one.
std::optional<DocumentFamily> document_family(std::string_view extension);

// The result member that marks a text extracted from a document of the family ("is_pdf", ...).
std::string_view family_flag(DocumentFamily family);

// True when the file starts as a document container does (a ZIP archive, an OLE compound file, a
// PDF), whatever its name: the reader's failure then is a verdict on a real document, not a sign
// that the name is wrong. False for anything else, and when the start cannot be read.
bool is_document_container(const std::filesystem::path& path);

// The document's text: for a PDF its text, for the other families the texts of its items joined
// with a blank line.
Result<std::string> extract_document_text(DocumentFamily family, const std::filesystem::path& path);

}  // namespace zept::tools::filesystem

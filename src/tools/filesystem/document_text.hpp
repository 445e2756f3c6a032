#pragma once

// The bridge between the file reading tool and the document readers: the text of a PDF, Word,
// spreadsheet or presentation file. When a reader fails, the reading tool reads the file as plain
// text instead.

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

// The document's text: for a PDF its text, for the other families the texts of its items joined
// with a blank line.
Result<std::string> extract_document_text(DocumentFamily family, const std::filesystem::path& path);

}  // namespace zept::tools::filesystem

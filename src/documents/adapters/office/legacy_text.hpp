#pragma once

// Text recovered from Word 97-2003 documents and PowerPoint 97-2003 presentations by scanning the
// main stream of their compound file for runs of readable characters. A heuristic: it finds the
// text of ordinary documents but keeps no structure.

#include <filesystem>
#include <string_view>

#include "base/error.hpp"
#include "documents/adapters/office/docx_text.hpp"
#include "documents/adapters/office/pptx_text.hpp"

namespace zept::context::office {

// The compound file at the path, its "WordDocument" or "PowerPoint Document" stream scanned.
Result<DocxContent> extract_doc_text(const std::filesystem::path& path);
Result<PresentationContent> extract_ppt_text(const std::filesystem::path& path);

// The scans of those streams. The Word stream is read as 16-bit units of the Latin, Greek,
// Cyrillic and other alphabetic ranges, a unit outside them as its low byte alone; lines of fewer
// than 3 bytes are dropped. The PowerPoint stream is read as 8-bit text; runs of fewer than 4
// characters are dropped.
DocxContent scan_word_stream(std::string_view bytes);
PresentationContent scan_powerpoint_stream(std::string_view bytes);

}  // namespace zept::context::office

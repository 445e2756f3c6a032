#pragma once

// Text recovered from Word 97-2003 documents and PowerPoint 97-2003 presentations by scanning the
// main stream of their compound file for runs of readable characters. A heuristic: it finds the
// text of ordinary documents but keeps no structure.

#include <filesystem>

#include "base/error.hpp"
#include "context/adapters/office/docx_text.hpp"
#include "context/adapters/office/pptx_text.hpp"

namespace zept::context::office {

Result<DocxContent> extract_doc_text(const std::filesystem::path& path);
Result<PresentationContent> extract_ppt_text(const std::filesystem::path& path);

}  // namespace zept::context::office

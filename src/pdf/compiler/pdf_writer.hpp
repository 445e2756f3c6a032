#pragma once

// Turns the finished pending pages into PDF bytes: cairo's PDF surface draws the operations,
// embeds and subsets the fonts and writes the title, bookmarks and links; one libqpdf pass then
// gives every link annotation the border, colour and highlight that cairo cannot write.

#include <string>
#include <vector>

#include "base/error.hpp"
#include "pdf/compiler/layout_state.hpp"

namespace zept::pdf::compiler {

Result<std::string> write_pdf(const PdfDocument& document, const std::vector<PendingPdfPage>& pages,
                              const std::vector<PdfOutlineEntry>& outline);

}  // namespace zept::pdf::compiler

#pragma once

// The vector PDF compiler: a title and a Markdown text become A4 pages of real, selectable text
// in embedded fonts, with links, bookmarks for headings and page-numbered footers. Every failure
// is an error value; the caller then renders the document its other way.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "pdf/compiler/layout_state.hpp"
#include "pdf/font_system.hpp"

namespace zept::pdf::compiler {

inline constexpr std::size_t k_max_markdown_chars = 400'000;
inline constexpr std::size_t k_max_pages = 200;
inline constexpr std::string_view k_truncation_note = "[Document truncated for PDF size limits]";
inline constexpr std::string_view k_default_title = "ZEPT Document";

struct CompiledPdf {
  std::uint32_t pages = 0;
  // The document ran past the page limit: the pages after it were left out.
  bool cut_at_page_limit = false;
};

// The laid-out pages of a document: its text cut to the character limit, parsed, placed block by
// block until the page limit, and footed. The caller holds the font system's lock.
Result<PdfLayoutState> lay_out_document(pdf::FontSystem& fonts, std::string_view title,
                                        std::string_view markdown,
                                        const std::optional<std::filesystem::path>& image_base_dir,
                                        const ImageCheck& image_check, bool& cut_at_page_limit);

// Compiles the document and writes it to `path` (its folder made when missing), replacing any
// file there only once the whole document is ready. Relative picture sources are found under
// `image_base_dir`; a picture is read only when `image_check` (when given) allows its canonical
// path.
Result<CompiledPdf> compile_pdf_document(std::string_view title, std::string_view markdown,
                                         const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& image_base_dir,
                                         const ImageCheck& image_check = {});

}  // namespace zept::pdf::compiler

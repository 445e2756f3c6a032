/*
 * Takes a title and Markdown text to laid-out pages, and on to a saved PDF file. prepare repairs,
 * cuts and parses the text; lay_out places the blocks one by one in a PdfLayoutState and then adds
 * the footers. lay_out_document stops there and takes no lock itself, while compile_pdf_document
 * takes the font lock between the two steps, then writes the bytes and saves them.
 */
#include "pdf/compiler/markdown_to_pdf.hpp"

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "pdf/compiler/fonts.hpp"
#include "pdf/compiler/page_layout.hpp"
#include "pdf/compiler/parser.hpp"
#include "pdf/compiler/pdf_writer.hpp"

namespace zept::pdf::compiler {

namespace {

struct Prepared {
  std::string title;
  std::vector<MarkdownBlock> blocks;
};

// The checks, the cut and the parse, all before the font system's lock is taken.
Result<Prepared> prepare(std::string_view title, std::string_view markdown) {
  if (text::is_blank(title) && text::is_blank(markdown)) {
    return fail(AppError::validation("PDF content is empty"));
  }
  // The layout engine and the PDF writer take only well-formed text.
  Prepared prepared{text::repair_utf8(title), {}};
  const std::string clean_markdown = text::repair_utf8(markdown);
  // The cut counts characters of the repaired text, not bytes. `used` is compared with that same
  // text below, so repairs alone do not bring in the truncation note.
  const auto used = text::first_chars(clean_markdown, k_max_markdown_chars);
  prepared.blocks = parser::parse_markdown(prepared.title, used);
  if (used.size() < clean_markdown.size()) {
    prepared.blocks.push_back(
        block::Paragraph{{InlineSpan{std::string(k_truncation_note), std::nullopt, true, false}}});
  }
  return prepared;
}

Result<PdfLayoutState> lay_out(pdf::FontSystem& fonts, const Prepared& prepared,
                               const std::optional<std::filesystem::path>& image_base_dir,
                               const ImageCheck& image_check, bool& cut_at_page_limit) {
  PdfLayoutState state;
  // Only the document's title gets the default; state.title stays empty, and the footer then shows
  // page numbers alone.
  state.document.title = prepared.title.empty() ? std::string(k_default_title) : prepared.title;
  state.title = prepared.title;
  state.image_base_dir = image_base_dir;
  state.image_check = image_check;

  cut_at_page_limit = false;
  for (const auto& block : prepared.blocks) {
    ZEPT_TRY(layout_pdf_pages(state, fonts, block));
    // One block can add several pages, so the count may pass the limit by more than one. The
    // surplus is dropped, the part of the block that fitted stays, and later blocks are not laid
    // out. Exactly k_max_pages pages is not a cut.
    if (state.pages.size() > k_max_pages) {
      state.pages.resize(k_max_pages);
      cut_at_page_limit = true;
      break;
    }
  }

  const auto total = static_cast<std::uint32_t>(state.pages.size());
  // Footers wait until all blocks are placed, because each one names the final page total.
  for (std::uint32_t n = 1; n <= total; ++n) {
    auto footer = draw_page_footer(state, fonts, state.title, n, total);
    if (!footer)
      return fail(footer.error());
    auto& ops = state.pages[n - 1].ops;
    for (auto& op : *footer)
      ops.push_back(std::move(op));
  }
  // A bookmark may point to a page dropped at the limit; it is moved to the last page kept.
  for (auto& entry : state.outline)
    entry.page = std::clamp<std::uint32_t>(entry.page, 1, total);
  return state;
}

}  // namespace

Result<PdfLayoutState> lay_out_document(pdf::FontSystem& fonts, std::string_view title,
                                        std::string_view markdown,
                                        const std::optional<std::filesystem::path>& image_base_dir,
                                        const ImageCheck& image_check, bool& cut_at_page_limit) {
  auto prepared = prepare(title, markdown);
  if (!prepared)
    return fail(prepared.error());
  return lay_out(fonts, *prepared, image_base_dir, image_check, cut_at_page_limit);
}

Result<CompiledPdf> compile_pdf_document(std::string_view title, std::string_view markdown,
                                         const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& image_base_dir,
                                         const ImageCheck& image_check) {
  auto prepared = prepare(title, markdown);
  if (!prepared)
    return fail(prepared.error());

  // Held until the function returns, so writing and saving the file also happen under the lock.
  auto lock = PdfFontSystemLock::acquire();
  if (!lock)
    return fail(lock.error());
  CompiledPdf result;
  auto laid_out =
      lay_out(lock->fonts(), *prepared, image_base_dir, image_check, result.cut_at_page_limit);
  if (!laid_out)
    return fail(laid_out.error());
  const auto& state = *laid_out;
  const auto total = static_cast<std::uint32_t>(state.pages.size());

  const auto bytes = write_pdf(state.document, state.pages, state.outline);
  if (!bytes)
    return fail(bytes.error());
  if (bytes->size() < 4 || !bytes->starts_with("%PDF")) {
    return fail(AppError::validation("Vector PDF compiler produced invalid output"));
  }

  // A bare file name has no parent, and there is no folder to make.
  if (path.has_parent_path())
    ZEPT_TRY(files::make_folders(path.parent_path()));
  const auto save_failure = [&](const std::string& reason) {
    return AppError::validation("Failed to save PDF " + path.string() + ": " + reason);
  };
  std::error_code error;
  // Tested first so that a folder at the target path gives its own message. A path that does not
  // exist yet simply yields false.
  if (std::filesystem::is_directory(path, error)) {
    return fail(save_failure(std::make_error_code(std::errc::is_a_directory).message()));
  }
  if (auto written = files::write_atomically(path, *bytes); !written) {
    return fail(save_failure(written.error().text()));
  }
  result.pages = total;
  return result;
}

}  // namespace zept::pdf::compiler

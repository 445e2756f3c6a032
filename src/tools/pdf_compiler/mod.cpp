/*
 * Compiles a title and Markdown into a PDF file in one pass: the text is repaired and cut to a
 * limit, parsed into blocks, laid out block by block into pages, given footers, serialised and
 * saved. `PdfLayoutState` carries the pages, the outline and the image settings through these
 * steps. The file is written last, so a failure in an earlier step leaves the target as it was.
 */
#include "tools/pdf_compiler/mod.hpp"

#include <system_error>

#include "base/files.hpp"
#include "base/text.hpp"
#include "tools/pdf_compiler/fonts.hpp"
#include "tools/pdf_compiler/page_layout.hpp"
#include "tools/pdf_compiler/parser.hpp"
#include "tools/pdf_compiler/pdf_writer.hpp"

namespace zept::tools::pdf_compiler {

Result<CompiledPdf> compile_pdf_document(std::string_view title, std::string_view markdown,
                                         const std::filesystem::path& path,
                                         const std::optional<std::filesystem::path>& image_base_dir,
                                         const ImageCheck& image_check) {
  // A title alone is enough for a document; both must be blank to be refused.
  if (text::is_blank(title) && text::is_blank(markdown)) {
    return fail(AppError::validation("PDF content is empty"));
  }
  // The layout engine and the PDF writer take only well-formed text.
  const std::string clean_title = text::repair_utf8(title);
  const std::string clean_markdown = text::repair_utf8(markdown);
  // A view into `clean_markdown`, which must outlive it. As it is a prefix, a smaller byte size
  // means that characters were cut.
  const auto used = text::first_chars(clean_markdown, k_max_markdown_chars);
  const bool truncated = used.size() < clean_markdown.size();

  auto blocks = parser::parse_markdown(clean_title, used);
  if (truncated) {
    blocks.push_back(block::Paragraph{
        {InlineSpan{std::string(k_truncation_note), std::nullopt, true, false}}});
  }

  // Held until the function returns; `fonts` is borrowed from it and must not be used after the
  // lock is gone.
  auto lock = PdfFontSystemLock::acquire();
  if (!lock) return fail(lock.error());
  auto& fonts = lock->fonts();

  PdfLayoutState state;
  state.document.title = clean_title.empty() ? std::string(k_default_title) : clean_title;
  state.title = clean_title;
  state.image_base_dir = image_base_dir;
  state.image_check = image_check;

  CompiledPdf result;
  for (const auto& block : blocks) {
    ZEPT_TRY_VOID(layout_pdf_pages(state, fonts, block));
    // Exactly `k_max_pages` pages do not count as cut. One block can add several pages, so the
    // surplus is dropped by resizing, and the remaining blocks are skipped.
    if (state.pages.size() > k_max_pages) {
      state.pages.resize(k_max_pages);
      result.cut_at_page_limit = true;
      break;
    }
  }

  const auto total = static_cast<std::uint32_t>(state.pages.size());
  // Footers wait until layout is over because each is given the final page total. Page numbers
  // start at 1, the vector at 0.
  for (std::uint32_t n = 1; n <= total; ++n) {
    auto footer = draw_page_footer(state, fonts, state.title, n, total);
    if (!footer) return fail(footer.error());
    auto& ops = state.pages[n - 1].ops;
    for (auto& op : *footer) ops.push_back(std::move(op));
  }
  // An outline entry may point to a page that was cut: with 10 pages kept, an entry for page 12 is
  // moved to page 10.
  for (auto& entry : state.outline) entry.page = std::clamp<std::uint32_t>(entry.page, 1, total);

  const auto bytes = write_pdf(state.document, state.pages, state.outline);
  if (!bytes) return fail(bytes.error());
  if (bytes->size() < 4 || !bytes->starts_with("%PDF")) {
    return fail(AppError::validation("Vector PDF compiler produced invalid output"));
  }

  if (path.has_parent_path()) {
    std::error_code error;
    std::filesystem::create_directories(path.parent_path(), error);
    if (error) return fail(AppError::from_io_error(error.message()));
  }
  const auto save_failure = [&](const std::string& reason) {
    return AppError::validation("Failed to save PDF " + path.string() + ": " + reason);
  };
  // This error is not examined: if the path cannot be queried, the test is false and the write
  // below reports the failure.
  std::error_code error;
  if (std::filesystem::is_directory(path, error)) {
    return fail(save_failure(std::make_error_code(std::errc::is_a_directory).message()));
  }
  if (auto written = files::write_atomically(path, *bytes); !written) {
    return fail(save_failure(written.error().text()));
  }
  result.pages = total;
  return result;
}

}  // namespace zept::tools::pdf_compiler

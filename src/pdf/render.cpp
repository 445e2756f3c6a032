#include "pdf/render.hpp"

#include "base/log.hpp"
#include "pdf/raster.hpp"

namespace zept::pdf {
namespace {

// A document cut at the page limit is reported in the log too: the export of project files has
// no other place for it.
void report_cut(bool cut) {
  if (cut) {
    log::warn(k_log_target, "PDF output cut at {} pages; the rest of the document was left out",
              raster::k_max_pages);
  }
}

}  // namespace

Result<RenderedPdf> render_markdown_pdf(std::string_view title, std::string_view markdown,
                                        const std::filesystem::path& path,
                                        const std::optional<std::filesystem::path>& image_base_dir,
                                        const zept::pdf::compiler::ImageCheck& image_check,
                                        const CancelToken* cancel) {
  if (cancel != nullptr && cancel->is_cancelled())
    return fail(AppError::cancelled());
  // The compiler releases its font system's lock when it returns, before the raster renderer
  // takes its own.
  auto compiled =
      zept::pdf::compiler::compile_pdf_document(title, markdown, path, image_base_dir, image_check);
  if (compiled) {
    report_cut(compiled->cut_at_page_limit);
    return *compiled;
  }
  log::warn(k_log_target, "Vector PDF compiler failed, using raster fallback: {}",
            compiled.error().display());

  auto rastered = render_raster_pdf(title, markdown, path, cancel);
  if (!rastered)
    return fail(rastered.error());
  report_cut(rastered->cut_at_page_limit);
  return RenderedPdf{rastered->pages, rastered->cut_at_page_limit};
}

}  // namespace zept::pdf

#pragma once

// The one way a document becomes a PDF file, for the agent's tool and the export of project
// files alike: the vector compiler first, and when it fails for any reason the raster rendering,
// so that a PDF is produced whenever the file can be written at all.

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string_view>

#include "base/error.hpp"
#include "base/sync.hpp"
#include "pdf/compiler/layout_state.hpp"
#include "pdf/compiler/markdown_to_pdf.hpp"

namespace zept::pdf {

// Where the log events of PDF generation go.
inline constexpr std::string_view k_log_target = "zept_lib::tools::pdf";

// What a rendering wrote: its page count, and whether the document ran past the page limit and
// its rest was left out, whichever way it was drawn.
using RenderedPdf = compiler::CompiledPdf;

// Renders the title and the Markdown text into the file at `path` (resolved; its folders made
// when missing, an existing file replaced) and answers the pages written. Relative picture
// sources are found under `image_base_dir`; a picture is read only when `image_check` allows its
// canonical path. `cancel` (when given) ends a raster rendering between pages with Cancelled,
// writing nothing. Runs on the caller's thread.
Result<RenderedPdf> render_markdown_pdf(std::string_view title, std::string_view markdown,
                                        const std::filesystem::path& path,
                                        const std::optional<std::filesystem::path>& image_base_dir,
                                        const zept::pdf::compiler::ImageCheck& image_check,
                                        const CancelToken* cancel = nullptr);

}  // namespace zept::pdf

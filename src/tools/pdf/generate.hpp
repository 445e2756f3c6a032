#pragma once

// The agent's tool "pdf_generate": Markdown or plain text, given in the call or read from the
// Markdown file beside the output path, rendered into a PDF deliverable.

#include <expected>
#include <filesystem>
#include <functional>
#include <string_view>

#include "base/error.hpp"
#include "base/json.hpp"
#include "base/sync.hpp"
#include "pdf/compiler/layout_state.hpp"

namespace zept::tools::pdf {

inline constexpr std::string_view k_pdf_generate_name = "pdf_generate";
inline constexpr std::string_view k_pdf_generate_description =
    "Generate or compile a PDF report deliverable into output/ or workings/ from markdown or "
    "text content without external dependencies.";

// The schema of the tool's arguments.
json::Value pdf_generate_parameters();

// Turns a path text of a call (the target, the Markdown source) into the absolute path the tool
// opens, or refuses it.
using PathResolver =
    std::function<std::expected<std::filesystem::path, PathError>(std::string_view)>;

// What a call needs from the run that makes it.
struct PdfGenerateCall {
  PathResolver resolve_path;
  // Whether a picture of the document may be read (its canonical path).
  zept::pdf::compiler::ImageCheck image_check;
  const CancelToken* cancel = nullptr;
};

// One call of the tool: {"path", "success": true, "totalPages"} or the failure. The tool makes the
// call within a files::CheckedPathScope, its resolver giving canonical paths.
Result<json::Value> generate_pdf(const json::Value& arguments, const PdfGenerateCall& call);

// The picture check of a call that has no policy to ask: anything but the application's own
// folder.
zept::pdf::compiler::ImageCheck outside_data_directory();

}  // namespace zept::tools::pdf

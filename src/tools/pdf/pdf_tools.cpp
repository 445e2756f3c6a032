#include "tools/pdf/pdf_tools.hpp"

#include "base/files.hpp"
#include "policy/engine.hpp"
#include "tools/checked_paths.hpp"
#include "tools/pdf/generate.hpp"
#include "tools/pdf/read.hpp"

namespace zept::tools::pdf {

std::string PdfReadTool::name() const {
  return std::string(k_pdf_read_name);
}
std::string PdfReadTool::description() const {
  return std::string(k_pdf_read_description);
}
json::Value PdfReadTool::parameters() const {
  return pdf_read_parameters();
}

Result<json::Value> PdfReadTool::execute(json::Value arguments, const ToolContext& context) const {
  return read_pdf(arguments, context);
}

std::string PdfGenerateTool::name() const {
  return std::string(k_pdf_generate_name);
}
std::string PdfGenerateTool::description() const {
  return std::string(k_pdf_generate_description);
}
json::Value PdfGenerateTool::parameters() const {
  return pdf_generate_parameters();
}

Result<json::Value> PdfGenerateTool::execute(json::Value arguments,
                                             const ToolContext& context) const {
  // A picture the document names is read only where the run's policy would let a file tool
  // read it.
  zept::pdf::compiler::ImageCheck check = outside_data_directory();
  if (const auto* engine = context.policy) {
    check = [engine](const std::filesystem::path& picture) {
      return engine->allows_path(k_pdf_generate_name, picture);
    };
  }
  // Every path the call opens (the source, the target, the pictures) is opened as it was resolved.
  const files::CheckedPathScope checked;
  const auto resolve = [&context](std::string_view text) {
    return resolve_checked_path(context, k_pdf_generate_name, text);
  };
  return generate_pdf(arguments, {resolve, check, context.cancel.get()});
}

}  // namespace zept::tools::pdf

#include "tools/filesystem/read.hpp"

#include <fmt/format.h>

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/document_text.hpp"
#include "policy/path_arguments.hpp"
#include "tools/checked_paths.hpp"
#include "tools/schema.hpp"

namespace zept::tools::filesystem {

namespace {

constexpr std::uint64_t k_default_limit = 65536;
constexpr std::uint64_t k_largest_limit = 10 * 1024 * 1024;

using documents::DocumentFamily;

// The result member that marks a text extracted from a document of the family.
std::string_view family_flag(DocumentFamily family) {
  switch (family) {
    case DocumentFamily::Pdf:
      return "is_pdf";
    case DocumentFamily::Spreadsheet:
      return "is_spreadsheet";
    case DocumentFamily::Word:
      return "is_doc";
    case DocumentFamily::Presentation:
      return "is_presentation";
    default:
      break;
  }
  return "is_pdf";
}

json::Value answer(const std::filesystem::path& path, std::string content, bool truncated) {
  json::Value out = json::Value::object();
  out["bytes_read"] = content.size();
  out["content"] = std::move(content);
  out["path"] = text::repair_utf8(path.string());
  out["truncated"] = truncated;
  return out;
}

}  // namespace

std::string FilesystemReadTool::description() const {
  return "Read a local file. Supports text, code, Markdown, PDF, Excel spreadsheets (.xlsx, "
         ".xls), and Word documents (.docx). Excel, PDF, and Word files are automatically "
         "parsed into structured text/Markdown tables.";
}

json::Value FilesystemReadTool::parameters() const {
  return schema::object({{"path", schema::property("string")},
                         {"max_bytes", schema::property_with("integer", {}, {{"default", 65536}})}},
                        {"path"});
}

Result<json::Value> FilesystemReadTool::execute(json::Value arguments,
                                                const ToolContext& context) const {
  const auto path_text = policy::path_argument_text(arguments, name(), "path");
  if (!path_text)
    return fail(AppError::validation("path is required"));
  std::uint64_t limit = k_default_limit;
  if (auto asked = schema::non_negative_integer(arguments, "max_bytes"))
    limit = *asked;
  if (m_max_bytes_cap && *m_max_bytes_cap < limit)
    limit = *m_max_bytes_cap;
  // More than a model's context can hold is never read, whatever the call asks for.
  const bool capped = limit > k_largest_limit;
  if (capped)
    limit = k_largest_limit;
  auto with_cap_note = [&](json::Value out) {
    if (capped) {
      out["note"] = fmt::format("max_bytes is capped at {} bytes; at most that much was read",
                                k_largest_limit);
    }
    return out;
  };

  const files::CheckedPathScope checked;
  auto path = resolve_checked_path(context, name(), *path_text);
  if (!path)
    return fail(path.error().to_app_error());

  auto read = ZEPT_TRY(documents::read_file_text(*path, limit));
  auto out = answer(*path, std::move(read.content), read.truncated);
  if (read.family)
    out[std::string(family_flag(*read.family))] = true;
  // A part the reader stopped in (a damaged body, a document type declaration) leaves the text
  // short of the document: the model is told so beside what was read.
  if (!read.warnings.empty())
    out["warnings"] = std::move(read.warnings);
  return with_cap_note(std::move(out));
}

}  // namespace zept::tools::filesystem

#include "tools/filesystem/read.hpp"

#include <fmt/format.h>

#include <cerrno>
#include <system_error>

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

// The first `limit` bytes of the file and whether it holds more. Only limit + 1 bytes are read,
// whatever the file's size, and only from a regular file: a FIFO or a device is refused at once.
Result<std::pair<std::string, bool>> read_start(const std::filesystem::path& path,
                                                std::uint64_t limit) {
  auto opened = files::RegularFile::open(path);
  if (!opened) {
    // A folder keeps the system's own word for it, as the plain read of one always said.
    std::error_code ignored;
    if (std::filesystem::is_directory(path, ignored))
      return fail(AppError::from_errno(EISDIR));
    return fail(opened.error());
  }
  auto& file = *opened;
  std::string bytes = ZEPT_TRY(file.read_up_to(static_cast<std::size_t>(limit)));
  char next = 0;
  const bool more = bytes.size() == limit && ZEPT_TRY(file.read_some(&next, 1)) == 1;
  return std::pair{std::move(bytes), more};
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

  if (auto family = documents::document_family(*path)) {
    auto document = documents::extract_document_text(*family, *path);
    if (document) {
      const std::string& whole = document->text;
      const bool truncated = whole.size() > limit;
      std::string content(truncated ? text::cut_at_char_boundary(whole, limit) : whole);
      auto out = answer(*path, std::move(content), truncated);
      out[std::string(family_flag(*family))] = true;
      // A part the reader stopped in (a damaged body, a document type declaration) leaves the
      // text short of the document: the model is told so beside what was read.
      if (!document->warnings.empty())
        out["warnings"] = std::move(document->warnings);
      return with_cap_note(std::move(out));
    }
    // A file that only bears a document's name is read as plain text, like any other file. One
    // that is a document by its content and that its reader refused (too large when inflated,
    // damaged) gives the reader's verdict: its bytes are no text.
    if (documents::container_kind(*path))
      return fail(document.error());
  } else if (const auto kind = documents::container_kind(*path)) {
    // No reader takes it by its name (an archive, a document named otherwise): its bytes are no
    // text either.
    return fail(AppError::plain(
        fmt::format("cannot read {} as text: {}", *kind, text::repair_utf8(path->string()))));
  }

  auto [bytes, truncated] = ZEPT_TRY(read_start(*path, limit));
  // A character cut by the limit is dropped whole when text precedes it; every other invalid
  // sequence shows as U+FFFD.
  std::string_view taken = bytes;
  if (truncated) {
    const std::string_view whole = text::without_incomplete_tail(taken);
    if (!whole.empty())
      taken = whole;
  }
  return with_cap_note(answer(*path, text::repair_utf8(taken), truncated));
}

}  // namespace zept::tools::filesystem

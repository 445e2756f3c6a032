#include "tools/pdf/read.hpp"

#include <sys/stat.h>

#include <cstdint>
#include <limits>
#include <optional>
#include <string>

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/adapters/pdf.hpp"
#include "policy/path_arguments.hpp"
#include "tools/checked_paths.hpp"
#include "tools/schema.hpp"

namespace zept::tools::pdf {

namespace {

namespace reader = documents::adapters::pdf;

constexpr std::uint64_t k_default_max_chars = 32768;

}  // namespace

json::Value pdf_read_parameters() {
  using schema::property;
  return schema::object(
      {{"path", property("string", "Absolute or relative file path to the PDF")},
       {"page", property("integer",
                         "Optional 1-indexed page number to extract. If omitted, extracts all "
                         "pages.")},
       {"max_chars",
        schema::property_with("integer", "Max characters to return", {{"default", 32768}})}},
      {"path"});
}

Result<json::Value> read_pdf(const json::Value& arguments, const ToolContext& context) {
  const auto path_text = policy::path_argument_text(arguments, "pdf_read", "path");
  if (!path_text)
    return fail(AppError::validation("path is required"));
  // Only a non-negative integer names a page; a string of digits, 2.0 or -1 read everything.
  const std::optional<std::uint64_t> page = schema::non_negative_integer(arguments, "page");
  const std::uint64_t max_chars =
      schema::non_negative_integer(arguments, "max_chars").value_or(k_default_max_chars);

  const files::CheckedPathScope checked;
  const auto resolved = resolve_checked_path(context, k_pdf_read_name, *path_text);
  if (!resolved)
    return fail(resolved.error().to_app_error());
  const std::filesystem::path& path = *resolved;

  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return fail(AppError::not_found("file " + path.string()));
  const auto load_failure = [&](const std::string& reason) {
    return AppError::validation("Failed to load PDF " + path.string() + ": " + reason);
  };
  // A FIFO would hold the call and a device could be read without end; the reading below checks
  // the opened descriptor again.
  if (!S_ISREG(status.st_mode))
    return fail(load_failure("not a regular file"));
  auto bytes = reader::read_pdf_bytes(path);
  if (!bytes)
    return fail(load_failure(bytes.error().text()));
  auto document = reader::PdfDocument::load(std::move(*bytes));
  if (!document)
    return fail(load_failure(document.error().text()));

  const std::size_t limit = max_chars > std::numeric_limits<std::size_t>::max()
                                ? std::numeric_limits<std::size_t>::max()
                                : static_cast<std::size_t>(max_chars);
  const int pages = document->page_count();
  const auto total = static_cast<std::uint64_t>(pages < 0 ? 0 : pages);
  std::string text;
  if (page) {
    // Compared whole: a number beyond 32 bits is out of range, never another page.
    if (*page == 0 || *page > total) {
      return fail(AppError::validation("Requested page " + std::to_string(*page) +
                                       " out of range (1.." + std::to_string(total) + ")"));
    }
    auto page_text = document->page_text(static_cast<int>(*page - 1));
    if (!page_text) {
      return fail(AppError::validation("Error extracting page " + std::to_string(*page) + ": " +
                                       page_text.error().text()));
    }
    text = std::move(*page_text);
  } else {
    // Pages past the limit are not read: the cut below is the same either way.
    text = reader::extract_pdf_pages(*document, limit).text;
  }

  // Cut by characters: "truncated" says that characters were dropped, nothing else.
  const std::string_view kept = text::first_chars(text, limit);
  const bool truncated = kept.size() < text.size();
  json::Value out = json::Value::object();
  out["content"] = std::string(kept);
  out["page"] = page ? json::Value(*page) : json::Value(nullptr);
  out["path"] = text::repair_utf8(path.string());
  out["totalPages"] = total;
  out["truncated"] = truncated;
  return out;
}

}  // namespace zept::tools::pdf

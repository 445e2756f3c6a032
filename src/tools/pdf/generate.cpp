#include "tools/pdf/generate.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "pdf/render.hpp"
#include "policy/path_arguments.hpp"

namespace zept::tools::pdf {
namespace {

json::Value string_property(std::string_view description) {
  return json::Value{{"type", "string"}, {"description", description}};
}

std::string string_argument(const json::Value& arguments, const char* name) {
  if (arguments.is_object()) {
    const auto it = arguments.find(name);
    if (it != arguments.end() && it->is_string())
      return it->get<std::string>();
  }
  return {};
}

// The text of the Markdown file beside the output; empty when there is none or it is no text. A
// refusal of its path (it changed after it was checked, it may not be read) is the call's failure.
Result<std::string> markdown_source(const std::filesystem::path& path) {
  auto read = files::read_regular_file(path);
  if (!read) {
    if (read.error().kind() == ErrorKind::PermissionDenied)
      return fail(read.error());
    return std::string();
  }
  if (!text::is_valid_utf8(*read))
    return std::string();
  return std::move(*read);
}

// Whether a regular file begins with the PDF signature. A file that cannot be read cannot be
// shown to be a PDF.
bool begins_as_pdf(const std::filesystem::path& path) {
  auto file = files::RegularFile::open(path);
  if (!file)
    return false;
  const auto head = file->read_up_to(4);
  return head && *head == "%PDF";
}

// A generated PDF may replace an empty file or an earlier PDF, never another document of the
// user's (the Markdown source itself, when the output path names it) nor a FIFO or device.
Result<void> check_replaceable(const std::filesystem::path& path) {
  struct stat status {};
  if (::stat(path.c_str(), &status) != 0)
    return {};
  const auto mode = status.st_mode;
  const bool special = S_ISFIFO(mode) || S_ISSOCK(mode) || S_ISCHR(mode) || S_ISBLK(mode);
  const bool other_document = S_ISREG(mode) && status.st_size > 0 && !begins_as_pdf(path);
  if (special || other_document) {
    return fail(
        AppError::validation("Refusing to replace " + path.string() + ": it is not a PDF file"));
  }
  return {};
}

}  // namespace

json::Value pdf_generate_parameters() {
  return json::Value{
      {"type", "object"},
      {"properties",
       {{"path", string_property("Target PDF path (e.g. output/report.pdf)")},
        {"content", string_property("Markdown or structured text content to format into PDF")},
        {"title", string_property("Optional title for the document header")}}},
      {"required", json::Value::array({"path"})},
  };
}

Result<json::Value> generate_pdf(const json::Value& arguments, const PdfGenerateCall& call) {
  const auto path_text = policy::path_argument_text(arguments, "pdf_generate", "path");
  if (!path_text)
    return fail(AppError::validation("path is required"));
  std::string content = string_argument(arguments, "content");
  const std::string title = string_argument(arguments, "title");

  const auto resolved = call.resolve_path(*path_text);
  if (!resolved)
    return fail(resolved.error().to_app_error());
  const std::filesystem::path& path = *resolved;

  // A call with nothing to say renders the Markdown file kept beside the output, when there is
  // one; content given in the call always wins. The source is a path the tool reads, judged and
  // opened like the target.
  if (const auto source_text = policy::markdown_source_text(arguments, k_pdf_generate_name)) {
    const auto source = call.resolve_path(*source_text);
    if (!source)
      return fail(source.error().to_app_error());
    content = ZEPT_TRY(markdown_source(*source));
  }
  if (text::trim_unicode(content).empty()) {
    return fail(AppError::validation(
        "content or an existing markdown source file is required to generate PDF"));
  }
  if (auto replaceable = check_replaceable(path); !replaceable)
    return fail(replaceable.error());

  std::optional<std::filesystem::path> image_base;
  if (path.has_parent_path())
    image_base = path.parent_path();
  const auto rendered = zept::pdf::render_markdown_pdf(title, content, path, image_base,
                                                       call.image_check, call.cancel);
  if (!rendered)
    return fail(rendered.error());

  json::Value out{
      {"path", text::repair_utf8(path.string())},
      {"success", true},
      {"totalPages", rendered->pages},
  };
  // The model must not take a shortened document for the whole one.
  if (rendered->cut_at_page_limit) {
    out["note"] = fmt::format("the document was cut at {} pages", zept::pdf::compiler::k_max_pages);
  }
  return out;
}

zept::pdf::compiler::ImageCheck outside_data_directory() {
  std::error_code error;
  auto folder = std::filesystem::weakly_canonical(paths::data_directory(), error);
  if (error)
    folder = std::filesystem::absolute(paths::data_directory(), error);
  return
      [folder](const std::filesystem::path& picture) { return !paths::is_within(picture, folder); };
}

}  // namespace zept::tools::pdf

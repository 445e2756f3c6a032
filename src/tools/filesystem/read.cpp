#include "tools/filesystem/read.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <cerrno>

#include "base/paths.hpp"
#include "base/text.hpp"
#include "policy/path_arguments.hpp"
#include "tools/filesystem/document_text.hpp"
#include "tools/schema.hpp"

namespace zept::tools::filesystem {

namespace {

constexpr std::uint64_t k_default_limit = 65536;

// The lower-cased extension of the file name: the text after its last ".", none when there is no
// "." or only a leading one, or when it is not valid UTF-8.
std::string extension_of(const std::filesystem::path& path) {
  const std::string name = path.filename().string();
  const auto dot = name.rfind('.');
  if (dot == std::string::npos || dot == 0) return {};
  const std::string extension = name.substr(dot + 1);
  return text::is_valid_utf8(extension) ? text::to_lower_ascii(extension) : std::string{};
}

// The first `limit` bytes of the file and whether it holds more. Only limit + 1 bytes are read,
// whatever the file's size.
Result<std::pair<std::string, bool>> read_start(const std::filesystem::path& path,
                                                std::uint64_t limit) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(AppError::from_errno(errno));
  std::string bytes;
  char buffer[65536];
  bool more = false;
  while (true) {
    const ssize_t n = ::read(fd, buffer, sizeof buffer);
    if (n < 0) {
      if (errno == EINTR) continue;
      const int error_number = errno;
      ::close(fd);
      return fail(AppError::from_errno(error_number));
    }
    if (n == 0) break;
    const std::uint64_t room = limit - bytes.size();
    if (static_cast<std::uint64_t>(n) > room) {
      bytes.append(buffer, static_cast<std::size_t>(room));
      more = true;
      break;
    }
    bytes.append(buffer, static_cast<std::size_t>(n));
  }
  ::close(fd);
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

Result<json::Value> FilesystemReadTool::execute(json::Value arguments, const ToolContext&) const {
  const auto path_text = policy::path_argument_text(arguments, name(), "path");
  if (!path_text) return fail(AppError::validation("path is required"));
  std::uint64_t limit = k_default_limit;
  if (auto asked = schema::non_negative_integer(arguments, "max_bytes")) limit = *asked;
  if (m_max_bytes_cap && *m_max_bytes_cap < limit) limit = *m_max_bytes_cap;

  auto path = paths::expand_user_path(*path_text);
  if (!path) return fail(path.error().to_app_error());

  if (auto family = document_family(extension_of(*path))) {
    if (auto document = extract_document_text(*family, *path)) {
      const bool truncated = document->size() > limit;
      std::string content(truncated ? text::cut_at_char_boundary(*document, limit) : *document);
      auto out = answer(*path, std::move(content), truncated);
      out[std::string(family_flag(*family))] = true;
      return out;
    }
    // A document its reader cannot open is read as plain text, like any other file.
  }

  auto [bytes, truncated] = ZEPT_TRY(read_start(*path, limit));
  // A character cut by the limit is dropped whole when text precedes it; every other invalid
  // sequence shows as U+FFFD.
  std::string_view taken = bytes;
  if (truncated) {
    const std::string_view whole = text::without_incomplete_tail(taken);
    if (!whole.empty()) taken = whole;
  }
  return answer(*path, text::repair_utf8(taken), truncated);
}

}  // namespace zept::tools::filesystem

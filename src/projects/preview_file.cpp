#include "projects/preview_file.hpp"

#include <sys/stat.h>

#include <cerrno>

#include "base/text.hpp"
#include "projects/paths.hpp"
#include "storage/db/projects.hpp"

namespace zept::projects {

Result<documents::PreviewFile> find_preview_file(storage::db::Database& database,
                                                 std::string_view file_id,
                                                 std::string_view default_name) {
  const auto found = ZEPT_TRY(find_project_file(database, file_id));
  const auto& file = found.file;
  auto path = ZEPT_TRY(resolve_project_path(found.project.directory_path, file.relative_path));

  struct stat status {};
  if (::stat(path.c_str(), &status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR) {
      return fail(AppError::not_found("File does not exist on disk: " + file.relative_path));
    }
    return fail(
        AppError::storage("Failed to read metadata: " + AppError::from_errno(errno).text()));
  }
  if (static_cast<std::uint64_t>(status.st_size) > documents::k_preview_size_limit) {
    return fail(AppError::validation(
        "File exceeds 20MB size limit for in-app preview. Please open it in your system app."));
  }
  const std::string name = path.filename().native();
  std::string filename =
      zept::text::is_valid_utf8(name) && !name.empty() ? name : std::string(default_name);
  return documents::PreviewFile{.path = std::move(path), .filename = std::move(filename)};
}

}  // namespace zept::projects

/*
 * Turns a file id from the index into a checked path and a display name for the preview. The index
 * lookup, the path check, the look at the disk and the size limit run in that order, and the first
 * one to fail ends the call with its error.
 */
#include "projects/preview_file.hpp"

#include "base/files.hpp"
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

  const auto status = files::entry_status(path);
  if (!status)
    return fail(file_error(status.error(), AppError::storage, "Failed to read metadata: "));
  if (!*status)
    return fail(AppError::not_found("File does not exist on disk: " + file.relative_path));
  // A file of exactly the limit still passes. st_size is signed, hence the cast before the
  // comparison.
  if (static_cast<std::uint64_t>((*status)->st_size) > documents::k_preview_size_limit) {
    return fail(AppError::validation(
        "File exceeds 20MB size limit for in-app preview. Please open it in your system app."));
  }
  // The name the index shows, also when a link inside the project leads to the file.
  const std::string name = std::filesystem::path(file.relative_path).filename().native();
  // An index path that ends in a slash has an empty last part, which also takes the default name.
  std::string filename =
      zept::text::is_valid_utf8(name) && !name.empty() ? name : std::string(default_name);
  return documents::PreviewFile{.path = std::move(path), .filename = std::move(filename)};
}

}  // namespace zept::projects

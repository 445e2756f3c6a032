#include "commands/projects/preview.hpp"

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/previews.hpp"
#include "projects/paths.hpp"
#include "projects/preview_file.hpp"

namespace zept::commands::projects {

Result<std::string> read_project_file_content(app::AppState& state, const std::string& file_id) {
  // The lookup, the root check, the existence check and the size limit are those of every
  // preview of a project file, and so is the read of the path as it was checked.
  const files::CheckedPathScope checked;
  const auto file = ZEPT_TRY(zept::projects::find_preview_file(*state.db, file_id, {}));
  auto content = files::read_regular_file(file.path);
  if (!content) {
    return fail(zept::projects::file_error(content.error(), AppError::storage,
                                           "Failed to read file content: "));
  }
  if (!text::is_valid_utf8(*content)) {
    return fail(
        AppError::storage("Failed to read file content: stream did not contain valid UTF-8"));
  }
  return std::move(*content);
}

Result<std::string> read_project_file_base64(app::AppState& state, const std::string& file_id) {
  const files::CheckedPathScope checked;
  const auto file = ZEPT_TRY(zept::projects::find_preview_file(*state.db, file_id, {}));
  auto content = files::read_regular_file(file.path);
  if (!content)
    return fail(
        zept::projects::file_error(content.error(), AppError::storage, "Failed to read file: "));
  return base64::encode(*content);
}

}  // namespace zept::commands::projects

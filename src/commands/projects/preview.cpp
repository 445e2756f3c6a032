#include "commands/projects/preview.hpp"

#include "base/base64.hpp"
#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/previews.hpp"

namespace zept::commands::projects {

Result<std::string> read_project_file_content(app::AppState& state, const std::string& file_id) {
  // The lookup, the root check, the existence check and the size limit are those of every
  // preview of a project file.
  const auto file = ZEPT_TRY(context::find_preview_file(*state.db, file_id, {}));
  auto content = files::read_regular_file(file.path);
  if (!content) {
    return fail(AppError::storage("Failed to read file content: " + content.error().text()));
  }
  if (!text::is_valid_utf8(*content)) {
    return fail(
        AppError::storage("Failed to read file content: stream did not contain valid UTF-8"));
  }
  return std::move(*content);
}

Result<std::string> read_project_file_base64(app::AppState& state, const std::string& file_id) {
  const auto file = ZEPT_TRY(context::find_preview_file(*state.db, file_id, {}));
  auto content = files::read_regular_file(file.path);
  if (!content)
    return fail(AppError::storage("Failed to read file: " + content.error().text()));
  return base64::encode(*content);
}

}  // namespace zept::commands::projects

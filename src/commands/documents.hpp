#pragma once

// The document commands of the front end.

#include <string>
#include <vector>

#include "app/state.hpp"
#include "base/error.hpp"
#include "models/previews.hpp"
#include "models/projects.hpp"

namespace zept::commands::documents {

// The context items the given paths would give a run, through an engine of its own for this one
// call, with the application's document cache.
Result<models::ContextPreview> build_context_preview(app::AppState& state,
                                                     const std::vector<std::string>& paths);

// The previews of a project file found by its id in the file indexes.
Result<models::DocxPreview> read_project_docx(app::AppState& state, const std::string& file_id);
Result<models::PresentationPreview> read_project_presentation(app::AppState& state,
                                                              const std::string& file_id);
Result<models::SpreadsheetPreview> read_project_spreadsheet(app::AppState& state,
                                                            const std::string& file_id);

}  // namespace zept::commands::documents

/*
 * Builds previews of documents for the front end, either a context preview from a list of paths or
 * a view of one project file found by its id. The three file readers share one sequence: open a
 * checked-path scope, look up the file with the expected type, then pass it to the matching
 * builder. A failed lookup is returned before any builder runs.
 */
#include "commands/documents.hpp"

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/files.hpp"
#include "commands/register.hpp"
#include "documents/engine.hpp"
#include "documents/previews.hpp"
#include "projects/preview_file.hpp"

namespace zept::commands::documents {

Result<models::ContextPreview> build_context_preview(app::AppState& state,
                                                     const std::vector<std::string>& paths) {
  // An engine is made for each call and dropped afterwards, so this function keeps nothing between
  // requests.
  const zept::documents::ContextEngine engine = zept::documents::make_context_engine(state.db);
  return engine.build_context(paths);
}

Result<models::DocxPreview> read_project_docx(app::AppState& state, const std::string& file_id) {
  // Declared before the lookup and alive until the function returns, so the scope covers both
  // finding the file and building its preview; the two other readers rely on the same order.
  const files::CheckedPathScope checked;
  const auto file =
      ZEPT_TRY(zept::projects::find_preview_file(*state.db, file_id, "document.docx"));
  return zept::documents::build_docx_preview(file);
}

Result<models::PresentationPreview> read_project_presentation(app::AppState& state,
                                                              const std::string& file_id) {
  const files::CheckedPathScope checked;
  const auto file =
      ZEPT_TRY(zept::projects::find_preview_file(*state.db, file_id, "presentation.pptx"));
  return zept::documents::build_presentation_preview(file);
}

Result<models::SpreadsheetPreview> read_project_spreadsheet(app::AppState& state,
                                                            const std::string& file_id) {
  const files::CheckedPathScope checked;
  // Passes the general word "spreadsheet" where the other readers pass a name with a file
  // extension.
  const auto file = ZEPT_TRY(zept::projects::find_preview_file(*state.db, file_id, "spreadsheet"));
  return zept::documents::build_spreadsheet_preview(file);
}

}  // namespace zept::commands::documents

namespace zept::commands {

void register_document_commands(app::CommandTable& table) {
  using namespace app;
  table.add("build_context_preview", RunsOn::Thread, [](Call& c) {
    c.run(documents::build_context_preview, k_state, Arg<std::vector<std::string>>{"paths"});
  });
  table.add("read_project_docx", RunsOn::Thread, [](Call& c) {
    c.run(documents::read_project_docx, k_state, Arg<std::string>{"fileId"});
  });
  table.add("read_project_presentation", RunsOn::Thread, [](Call& c) {
    c.run(documents::read_project_presentation, k_state, Arg<std::string>{"fileId"});
  });
  table.add("read_project_spreadsheet", RunsOn::Thread, [](Call& c) {
    c.run(documents::read_project_spreadsheet, k_state, Arg<std::string>{"fileId"});
  });
}

}  // namespace zept::commands

#include "commands/documents.hpp"

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "commands/register.hpp"
#include "context/engine.hpp"

namespace zept::commands::documents {

Result<models::ContextPreview> build_context_preview(app::AppState& state,
                                                     const std::vector<std::string>& paths) {
  const context::ContextEngine engine = context::make_context_engine(state.db);
  return engine.build_context(paths);
}

}  // namespace zept::commands::documents

namespace zept::commands {

void register_document_commands(app::CommandTable& table) {
  using namespace app;
  table.attach("build_context_preview", [](Call& c) {
    c.run(documents::build_context_preview, k_state, Arg<std::vector<std::string>>{"paths"});
  });
}

}  // namespace zept::commands

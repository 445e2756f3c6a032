// GCC 12 takes the optional harness scope read by the argument readers (an optional inside an
// optional) for uninitialized; it is not.
#pragma GCC diagnostic ignored "-Wmaybe-uninitialized"

#include "commands/register.hpp"

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "commands/projects/export.hpp"
#include "commands/projects/files.hpp"
#include "commands/projects/preview.hpp"
#include "commands/projects/projects.hpp"
#include "commands/projects/watchers.hpp"

namespace zept::commands {

void register_project_commands(app::CommandTable& table) {
  using namespace app;
  namespace p = projects;
  using OptText = Opt<std::string>;
  using OptFlag = Opt<bool>;

  table.attach("create_project", [](Call& c) {
    c.run(
        [](AppState& s, std::string name, std::optional<std::string> description,
           std::optional<std::string> agent_id, std::optional<std::string> model_profile_id,
           std::optional<std::string> template_id, std::string directory_path,
           std::optional<models::HarnessScope> scope, std::optional<bool> internet,
           std::optional<bool> os_filesystem, std::optional<bool> shell, std::optional<bool> mcp) {
          return p::create_project(s, p::NewProject{.name = std::move(name),
                                                    .description = std::move(description),
                                                    .agent_id = std::move(agent_id),
                                                    .model_profile_id = std::move(model_profile_id),
                                                    .template_id = std::move(template_id),
                                                    .directory_path = std::move(directory_path),
                                                    .harness_scope = scope,
                                                    .allow_internet = internet,
                                                    .allow_os_filesystem = os_filesystem,
                                                    .allow_shell = shell,
                                                    .allow_mcp = mcp});
        },
        k_state, Arg<std::string>{"name"}, OptText{"description"}, OptText{"agentId"},
        OptText{"modelProfileId"}, OptText{"templateId"}, Arg<std::string>{"directoryPath"},
        Opt<models::HarnessScope>{"harnessScope"}, OptFlag{"allowInternet"},
        OptFlag{"allowOsFilesystem"}, OptFlag{"allowShell"}, OptFlag{"allowMcp"});
  });
  table.attach("update_project", [](Call& c) {
    c.run(
        [](AppState& s, std::string project_id, std::string name,
           std::optional<std::string> description, std::optional<std::string> agent_id,
           std::optional<std::string> model_profile_id, std::optional<models::HarnessScope> scope,
           std::optional<bool> internet, std::optional<bool> os_filesystem,
           std::optional<bool> shell, std::optional<bool> mcp) {
          return p::update_project(s,
                                   p::ProjectChange{.project_id = std::move(project_id),
                                                    .name = std::move(name),
                                                    .description = std::move(description),
                                                    .agent_id = std::move(agent_id),
                                                    .model_profile_id = std::move(model_profile_id),
                                                    .harness_scope = scope,
                                                    .allow_internet = internet,
                                                    .allow_os_filesystem = os_filesystem,
                                                    .allow_shell = shell,
                                                    .allow_mcp = mcp});
        },
        k_state, Arg<std::string>{"projectId"}, Arg<std::string>{"name"}, OptText{"description"},
        OptText{"agentId"}, OptText{"modelProfileId"}, Opt<models::HarnessScope>{"harnessScope"},
        OptFlag{"allowInternet"}, OptFlag{"allowOsFilesystem"}, OptFlag{"allowShell"},
        OptFlag{"allowMcp"});
  });
  table.attach("delete_project", [](Call& c) {
    c.run(p::delete_project, k_state, Arg<std::string>{"projectId"}, OptFlag{"deleteFiles"});
  });
  table.attach("get_project_detail", [](Call& c) {
    c.run(p::get_project_detail, k_state, Arg<std::string>{"projectId"});
  });
  table.attach("sync_project_files", [](Call& c) {
    c.run(p::sync_project_files, k_state, Arg<std::string>{"projectId"});
  });
  table.attach("get_default_workspace_dir",
               [](Call& c) { c.run(p::get_default_workspace_dir, k_state); });
  table.attach("set_default_workspace_dir", [](Call& c) {
    c.run(p::set_default_workspace_dir, k_state, Arg<std::string>{"path"});
  });
  table.attach("scaffold_project_directory", [](Call& c) {
    c.run(p::scaffold_project_directory, Arg<std::string>{"directoryPath"});
  });
  table.attach("create_project_conversation", [](Call& c) {
    c.run(p::create_project_conversation, k_state, Arg<std::string>{"projectId"}, OptText{"title"});
  });

  table.attach("open_project_file",
               [](Call& c) { c.run(p::open_project_file, k_state, Arg<std::string>{"fileId"}); });
  table.attach("create_project_file", [](Call& c) {
    c.run(p::create_project_file, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"}, OptText{"content"});
  });
  table.attach("create_project_folder", [](Call& c) {
    c.run(p::create_project_folder, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"});
  });
  table.attach("delete_project_path", [](Call& c) {
    c.run(p::delete_project_path, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"});
  });
  table.attach("move_project_path", [](Call& c) {
    c.run(p::move_path_within_project, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"sourceRelativePath"}, Arg<std::string>{"targetRelativePath"});
  });
  table.attach("rename_project_path", [](Call& c) {
    c.run(p::move_path_within_project, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"oldRelativePath"}, Arg<std::string>{"newRelativePath"});
  });
  table.attach("import_project_files", [](Call& c) {
    c.run(p::import_project_files, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"targetZone"}, OptText{"targetDirectory"},
          Arg<std::vector<std::string>>{"sourcePaths"});
  });
  table.attach("open_project_directory", [](Call& c) {
    c.run(p::open_project_directory, k_state, Arg<std::string>{"projectId"});
  });

  table.attach("read_project_file_content", [](Call& c) {
    c.run(p::read_project_file_content, k_state, Arg<std::string>{"fileId"});
  });
  table.attach("read_project_file_base64", [](Call& c) {
    c.run(p::read_project_file_base64, k_state, Arg<std::string>{"fileId"});
  });

  table.attach("start_project_watcher", [](Call& c) {
    c.run(p::start_project_watcher, k_state, Arg<std::string>{"projectId"});
  });

  table.attach("export_project_file_to_pdf", [](Call& c) {
    c.run(p::exports::export_project_file_to_pdf, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"});
  });
  table.attach("export_rendered_document_pdf", [](Call& c) {
    c.run(p::exports::export_rendered_document_pdf, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"}, Arg<std::vector<std::string>>{"pagesBase64"});
  });
}

}  // namespace zept::commands

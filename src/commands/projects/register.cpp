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

// Binds each command name to the function that carries it out. Every wrapper hands c.run the
// function first and then one reader per parameter, in parameter order: k_state for the AppState,
// Arg for a plain value, Opt for a std::optional. The quoted names are the keys the caller sends,
// so renaming one breaks its callers even though the code still compiles.
void register_project_commands(app::CommandTable& table) {
  using namespace app;
  namespace p = projects;
  using OptText = Opt<std::string>;
  using OptFlag = Opt<bool>;

  // The lambda gathers the separate arguments into one NewProject, as create_project takes a
  // struct. The readers below are matched by position alone: agentId and modelProfileId are both
  // optional text, so swapping them would compile and store each in the other's field.
  table.add("create_project", RunsOn::Thread, [](Call& c) {
    c.run(
        [](AppState& s, std::string name, std::optional<std::string> description,
           std::optional<std::string> agent_id, std::optional<std::string> model_profile_id,
           std::optional<std::string> template_id, std::string directory_path,
           std::optional<models::HarnessScope> scope, std::optional<bool> internet,
           std::optional<bool> os_filesystem, std::optional<bool> shell, std::optional<bool> mcp) {
          // Naming the fields keeps neighbours of the same type, such as the four flags, from
          // being mixed up at this step.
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
  // directoryPath is optional here and comes last, while create_project requires it. Leaving it
  // out keeps the stored folder. An omitted description, agentId or modelProfileId is different:
  // it reaches update_project as an empty optional and clears the stored value.
  table.add("update_project", RunsOn::Thread, [](Call& c) {
    c.run(
        [](AppState& s, std::string project_id, std::string name,
           std::optional<std::string> description, std::optional<std::string> agent_id,
           std::optional<std::string> model_profile_id, std::optional<models::HarnessScope> scope,
           std::optional<bool> internet, std::optional<bool> os_filesystem,
           std::optional<bool> shell, std::optional<bool> mcp,
           std::optional<std::string> directory_path) {
          // The scope and flags are passed on as optionals, not filled with defaults, because
          // update_project needs to tell "not sent" from "false".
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
                                                    .allow_mcp = mcp,
                                                    .directory_path = std::move(directory_path)});
        },
        k_state, Arg<std::string>{"projectId"}, Arg<std::string>{"name"}, OptText{"description"},
        OptText{"agentId"}, OptText{"modelProfileId"}, Opt<models::HarnessScope>{"harnessScope"},
        OptFlag{"allowInternet"}, OptFlag{"allowOsFilesystem"}, OptFlag{"allowShell"},
        OptFlag{"allowMcp"}, OptText{"directoryPath"});
  });
  // delete_project already takes its arguments one by one, so it is passed directly. Without
  // deleteFiles the project's folder is kept.
  table.add("delete_project", RunsOn::Thread, [](Call& c) {
    c.run(p::delete_project, k_state, Arg<std::string>{"projectId"}, OptFlag{"deleteFiles"});
  });
  // An unknown projectId gives an empty answer, whereas sync_project_files below fails with
  // NotFound.
  table.add("get_project_detail", RunsOn::Thread,
            [](Call& c) { c.run(p::get_project_detail, k_state, Arg<std::string>{"projectId"}); });
  table.add("sync_project_files", RunsOn::Thread,
            [](Call& c) { c.run(p::sync_project_files, k_state, Arg<std::string>{"projectId"}); });
  table.add("get_default_workspace_dir", RunsOn::Thread,
            [](Call& c) { c.run(p::get_default_workspace_dir, k_state); });
  // The answer is the expanded path as it was stored, which can differ from the text that was
  // sent.
  table.add("set_default_workspace_dir", RunsOn::Thread, [](Call& c) {
    c.run(p::set_default_workspace_dir, k_state, Arg<std::string>{"path"});
  });
  table.add("get_project_mode", RunsOn::Thread,
            [](Call& c) { c.run(p::get_project_mode, k_state, Arg<std::string>{"projectId"}); });
  // The mode is read as an AgentMode before the body runs, so set_project_mode only deals with
  // values of the enum.
  table.add("set_project_mode", RunsOn::Thread, [](Call& c) {
    c.run(p::set_project_mode, k_state, Arg<std::string>{"projectId"},
          Arg<models::AgentMode>{"mode"});
  });
  // No k_state here: the function works on a path alone and needs no project row, so a reader for
  // the state would not match its parameters.
  table.add("scaffold_project_directory", RunsOn::Thread, [](Call& c) {
    c.run(p::scaffold_project_directory, Arg<std::string>{"directoryPath"});
  });
  // Without a title the conversation is called "New Session".
  table.add("create_project_conversation", RunsOn::Thread, [](Call& c) {
    c.run(p::create_project_conversation, k_state, Arg<std::string>{"projectId"}, OptText{"title"});
  });

  // Takes a file id alone, while the commands after it that change files name a project and a path
  // relative to it.
  table.add("open_project_file", RunsOn::Thread,
            [](Call& c) { c.run(p::open_project_file, k_state, Arg<std::string>{"fileId"}); });
  // Absent content is passed on as an empty optional, which create_project_file can tell apart
  // from empty text.
  table.add("create_project_file", RunsOn::Thread, [](Call& c) {
    c.run(p::create_project_file, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"}, OptText{"content"});
  });
  table.add("create_project_folder", RunsOn::Thread, [](Call& c) {
    c.run(p::create_project_folder, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"});
  });
  table.add("delete_project_path", RunsOn::Thread, [](Call& c) {
    c.run(p::delete_project_path, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"});
  });
  // Moving and renaming run the same function and differ only in their argument names, so a change
  // to move_path_within_project affects both commands. The source path has to be read before the
  // target; both are text, and a swap would compile.
  table.add("move_project_path", RunsOn::Thread, [](Call& c) {
    c.run(p::move_path_within_project, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"sourceRelativePath"}, Arg<std::string>{"targetRelativePath"});
  });
  table.add("rename_project_path", RunsOn::Thread, [](Call& c) {
    c.run(p::move_path_within_project, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"oldRelativePath"}, Arg<std::string>{"newRelativePath"});
  });
  // The optional targetDirectory stands between two required arguments because the readers follow
  // the function's parameter order.
  table.add("import_project_files", RunsOn::Thread, [](Call& c) {
    c.run(p::import_project_files, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"targetZone"}, OptText{"targetDirectory"},
          Arg<std::vector<std::string>>{"sourcePaths"});
  });
  table.add("open_project_directory", RunsOn::Thread, [](Call& c) {
    c.run(p::open_project_directory, k_state, Arg<std::string>{"projectId"});
  });

  // Answers text and fails when the file is not valid UTF-8. The Base64 command below reads the
  // same kind of file id but accepts other bytes too.
  table.add("read_project_file_content", RunsOn::Thread, [](Call& c) {
    c.run(p::read_project_file_content, k_state, Arg<std::string>{"fileId"});
  });
  table.add("read_project_file_base64", RunsOn::Thread, [](Call& c) {
    c.run(p::read_project_file_base64, k_state, Arg<std::string>{"fileId"});
  });

  // The one command here that runs as a Task; the others run on a Thread. Its counterpart,
  // stop_project_watcher, is registered with the run control commands.
  table.add("start_project_watcher", RunsOn::Task, [](Call& c) {
    c.run(p::start_project_watcher, k_state, Arg<std::string>{"projectId"});
  });

  table.add("export_project_file_to_pdf", RunsOn::Thread, [](Call& c) {
    c.run(p::exports::export_project_file_to_pdf, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"});
  });
  // The pages travel inside the call as a list of strings, unlike the export above, which is given
  // only the project and the path.
  table.add("export_rendered_document_pdf", RunsOn::Thread, [](Call& c) {
    c.run(p::exports::export_rendered_document_pdf, k_state, Arg<std::string>{"projectId"},
          Arg<std::string>{"relativePath"}, Arg<std::vector<std::string>>{"pagesBase64"});
  });
}

}  // namespace zept::commands

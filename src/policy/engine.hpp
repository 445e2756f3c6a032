#pragma once

// The permission policy: for every tool call of a run, whether it runs, waits for the user's
// confirmation or is refused. An engine is built once when a run starts, from the stored
// permissions and, for a run of a project, from the project's capability flags and root folder.
// It never fails, never asks anybody and never touches the database; it only logs the project
// rules that refuse a call.

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"
#include "models/agents.hpp"
#include "models/projects.hpp"

namespace zept::policy {

enum class PermissionDecision { Allow, Confirm, Deny };

// "allow", "confirm" or "deny".
std::string_view to_text(PermissionDecision decision);

// The tools that a project allows whatever is stored and whatever their arguments (the built-in
// tools whose row says so: the question, time, system, arithmetic and knowledge tools), each
// also with "." in place of its first "_".
bool is_always_allowed(std::string_view tool_name);

class PolicyEngine {
 public:
  // An engine for a run without a project. A later permission of the same tool name replaces an
  // earlier one.
  static PolicyEngine from_permissions(const std::vector<models::PermissionRecord>& permissions);
  // The same, with the project's flags and its root folder, made canonical here once.
  static PolicyEngine for_project(const models::ProjectRecord& project,
                                  const std::vector<models::PermissionRecord>& permissions);

  // The decision for one call, by the tool name as the model wrote it.
  PermissionDecision evaluate(std::string_view tool_name, const json::Value& arguments) const;
  // The decision for the tool without looking at arguments.
  PermissionDecision decision_for_tool(std::string_view tool_name) const;

  bool has_project() const { return m_project.has_value(); }

  // Whether the path check lets the file tool open `path` (the path it resolved for one of its
  // arguments, or a picture a generated PDF embeds): in a project under its root, or anywhere
  // with the OS-wide access flag; never the application folder. Stored tool decisions do not
  // enter: the call was allowed, this judges what it opens.
  bool allows_path(std::string_view tool_name, const std::filesystem::path& path) const;

 private:
  struct Project {
    std::filesystem::path root;
    bool allow_internet = false;
    bool allow_os_filesystem = false;
    bool allow_shell = false;
    bool allow_mcp = false;
  };

  explicit PolicyEngine(const std::vector<models::PermissionRecord>& permissions);
  // Allow when every confined path of the call passes `project_path_decision`.
  PermissionDecision project_path_check(std::string_view tool_name,
                                        const json::Value& arguments) const;
  PermissionDecision project_path_decision(std::string_view tool_name,
                                           const std::string& text) const;
  bool reaches_application_folder(std::string_view tool_name, const json::Value& arguments) const;
  // Whether the resolved path lies in the application folder (logged when it does).
  bool in_application_folder(std::string_view tool_name,
                             const std::filesystem::path& candidate) const;

  std::optional<Project> m_project;
  std::map<std::string, PermissionDecision, std::less<>> m_decisions;
  // The folder of the database and, with the file store, the credentials: no file tool reaches it.
  std::filesystem::path m_application_folder;
};

// What the run loop does to a call of a project before it asks the policy: every path argument
// of the tool (the table of path_arguments.hpp) that is relative is anchored at the project's
// root, so that the policy judges and the tool opens the same place; a text that begins with "~"
// counts as relative here, and one that is empty, "." or "./" becomes the root itself. An argument
// the call leaves out, or gives as something other than text, takes the tool's fallback anchored
// the same way: a filesystem_glob call without a "directory" searches the root, a shell_execute
// call without a "cwd" runs in the root, and the analytics tools keep their database in the
// project's workings/ folder.
void anchor_path_arguments(std::string_view tool_name, json::Value& arguments,
                           const std::filesystem::path& root);

}  // namespace zept::policy

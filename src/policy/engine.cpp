#include "policy/engine.hpp"

#include <array>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"

namespace zept::policy {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_target = "zept_lib::policy::engine";

// The argument keys that name the path of a file tool call, in the order they are looked up.
constexpr std::array<std::string_view, 4> k_path_keys = {"path", "directory", "file_path", "target"};

constexpr std::array<std::string_view, 8> k_always_allowed = {
    "ask_user",       "ask_question",    "excel_read",      "system_time",
    "system_info",    "math_calculate",  "knowledge_store", "knowledge_search"};

constexpr std::array<std::string_view, 11> k_allowed_by_default = {
    "pdf_read",        "ask_user",        "excel_read",     "system_time",
    "system_info",     "ask_question",    "math_calculate", "filesystem_read",
    "filesystem_glob", "knowledge_store", "knowledge_search"};

std::string normalised(std::string_view name) { return text::replace_all(name, ".", "_"); }

bool is_file_tool(std::string_view name) {
  return name.starts_with("filesystem_") || name.starts_with("pdf_") || name == "excel_read";
}

// The path text of the call: the first of the path keys that is present, whatever its type.
const json::Value* path_argument(const json::Value& arguments) {
  if (!arguments.is_object()) return nullptr;
  for (auto key : k_path_keys) {
    if (auto it = arguments.find(key); it != arguments.end()) return &*it;
  }
  return nullptr;
}

PermissionDecision from_flag(bool allowed) {
  return allowed ? PermissionDecision::Allow : PermissionDecision::Deny;
}

PermissionDecision stored_decision(std::string_view text) {
  if (text == "allow") return PermissionDecision::Allow;
  if (text == "deny") return PermissionDecision::Deny;
  return PermissionDecision::Confirm;
}

// The canonical form of a folder, or its text as given when the resolver refuses it.
fs::path canonical_folder(const fs::path& folder) {
  auto resolved = paths::expand_user_path(folder.string());
  return resolved ? *resolved : folder;
}

}  // namespace

std::string_view to_text(PermissionDecision decision) {
  switch (decision) {
    case PermissionDecision::Allow:
      return "allow";
    case PermissionDecision::Confirm:
      return "confirm";
    case PermissionDecision::Deny:
      return "deny";
  }
  return "deny";
}

bool is_always_allowed(std::string_view tool_name) {
  for (auto name : k_always_allowed) {
    if (tool_name == name) return true;
    std::string dotted(name);
    dotted[dotted.find('_')] = '.';
    if (tool_name == dotted) return true;
  }
  return false;
}

PolicyEngine::PolicyEngine(const std::vector<models::PermissionRecord>& permissions)
    : m_application_folder(canonical_folder(paths::data_directory())) {
  for (const auto& permission : permissions) {
    m_decisions.insert_or_assign(permission.tool_name, stored_decision(permission.decision));
  }
}

PolicyEngine PolicyEngine::from_permissions(
    const std::vector<models::PermissionRecord>& permissions) {
  return PolicyEngine(permissions);
}

PolicyEngine PolicyEngine::for_project(const models::ProjectRecord& project,
                                       const std::vector<models::PermissionRecord>& permissions) {
  PolicyEngine engine(permissions);
  // The root is compared in canonical form, as every candidate path is: a root stored through a
  // link (a linked home folder) still holds the files below it.
  engine.m_project = Project{
      .root = canonical_folder(project.directory_path),
      .allow_internet = project.allow_internet,
      .allow_os_filesystem = project.allow_os_filesystem,
      .allow_shell = project.allow_shell,
      .allow_mcp = project.allow_mcp,
  };
  return engine;
}

PermissionDecision PolicyEngine::evaluate(std::string_view tool_name,
                                          const json::Value& arguments) const {
  const std::string name = normalised(tool_name);
  if (!m_project) {
    if (is_file_tool(name) && reaches_application_folder(tool_name, arguments)) {
      return PermissionDecision::Deny;
    }
    return decision_for_tool(tool_name);
  }

  if (name.starts_with("web_")) {
    if (m_project->allow_internet) return PermissionDecision::Allow;
    log::warn(k_target, "Denying web tool: project internet is disabled tool={}", tool_name);
    return PermissionDecision::Deny;
  }
  if (name.starts_with("mcp_")) {
    if (m_project->allow_mcp) return PermissionDecision::Allow;
    log::warn(k_target, "Denying MCP tool: project MCP is disabled tool={}", tool_name);
    return PermissionDecision::Deny;
  }
  if (name == "shell_execute") {
    if (m_project->allow_shell) return PermissionDecision::Allow;
    log::warn(k_target, "Denying shell tool: project shell execution is disabled tool={}",
              tool_name);
    return PermissionDecision::Deny;
  }
  if (is_file_tool(name)) return project_path_check(tool_name, arguments);
  if (is_always_allowed(name)) return PermissionDecision::Allow;
  return decision_for_tool(tool_name);
}

PermissionDecision PolicyEngine::project_path_check(std::string_view tool_name,
                                                    const json::Value& arguments) const {
  const json::Value* argument = path_argument(arguments);
  // Arguments without a path text are the tool's to refuse; there is nothing to confine.
  if (argument == nullptr || !argument->is_string()) return PermissionDecision::Allow;
  const auto& text = argument->get_ref<const std::string&>();

  // A relative text is judged where the tool will open it, below the root; both kinds are
  // resolved, so that links and ".." cannot lead the call out of the root unseen.
  fs::path candidate_text;
  if (text.starts_with("/")) {
    candidate_text = text;
  } else if (text.empty() || text == "." || text == "./") {
    candidate_text = m_project->root;
  } else {
    candidate_text = m_project->root / text;
  }
  auto candidate = paths::expand_user_path(candidate_text.string());
  if (!candidate) {
    // Quoted: a refused text may hold control characters, a NUL byte among them.
    log::warn(k_target, "Denying tool call: path cannot be resolved tool={} path={} reason={}",
              tool_name, json::quote(text::repair_utf8(candidate_text.string())),
              candidate.error().to_string());
    return PermissionDecision::Deny;
  }
  if (paths::is_within(*candidate, m_application_folder)) {
    log::warn(k_target, "Denying tool call: path is inside the application folder tool={} path={}",
              tool_name, text::repair_utf8(candidate->string()));
    return PermissionDecision::Deny;
  }
  if (paths::is_within(*candidate, m_project->root) || m_project->allow_os_filesystem) {
    return PermissionDecision::Allow;
  }
  log::warn(k_target,
            "Denying tool call: path is outside project harness root directory tool={} path={} "
            "root={}",
            tool_name, text::repair_utf8(candidate->string()),
            text::repair_utf8(m_project->root.string()));
  return PermissionDecision::Deny;
}

bool PolicyEngine::allows_file_read(const fs::path& path) const {
  const json::Value arguments{{"path", path.string()}};
  if (m_project) return project_path_check("filesystem_read", arguments) == PermissionDecision::Allow;
  return !reaches_application_folder("filesystem_read", arguments);
}

bool PolicyEngine::reaches_application_folder(std::string_view tool_name,
                                              const json::Value& arguments) const {
  const json::Value* argument = path_argument(arguments);
  if (argument == nullptr || !argument->is_string()) return false;
  // Resolved as the tool resolves it; a text the resolver refuses is refused by the tool too.
  auto candidate = paths::expand_user_path(argument->get_ref<const std::string&>());
  if (!candidate || !paths::is_within(*candidate, m_application_folder)) return false;
  log::warn(k_target, "Denying tool call: path is inside the application folder tool={} path={}",
            tool_name, text::repair_utf8(candidate->string()));
  return true;
}

PermissionDecision PolicyEngine::decision_for_tool(std::string_view tool_name) const {
  const std::string name = normalised(tool_name);
  if (m_project) {
    if (name.starts_with("web_")) return from_flag(m_project->allow_internet);
    if (name.starts_with("mcp_")) return from_flag(m_project->allow_mcp);
    if (name == "shell_execute") return from_flag(m_project->allow_shell);
    if (name.starts_with("filesystem_") || name.starts_with("pdf_")) {
      return PermissionDecision::Allow;
    }
    if (is_always_allowed(name)) return PermissionDecision::Allow;
  }
  if (auto it = m_decisions.find(name); it != m_decisions.end()) return it->second;
  if (auto it = m_decisions.find(tool_name); it != m_decisions.end()) return it->second;
  for (auto allowed : k_allowed_by_default) {
    if (name == allowed) return PermissionDecision::Allow;
  }
  if (name == "shell_execute") return PermissionDecision::Deny;
  return PermissionDecision::Confirm;
}

void anchor_path_arguments(std::string_view tool_name, json::Value& arguments,
                           const fs::path& root) {
  const std::string name = normalised(tool_name);
  const bool anchored = name == "excel_read" || name == "shell_execute" ||
                        name.starts_with("filesystem_") || name.starts_with("pdf_");
  if (!anchored || !arguments.is_object()) return;

  auto relative = [](const json::Value& value) {
    return value.is_string() && !value.get_ref<const std::string&>().starts_with("/");
  };
  if (auto it = arguments.find("path"); it != arguments.end() && relative(*it)) {
    *it = (root / it->get<std::string>()).string();
  }
  if (auto it = arguments.find("directory"); it != arguments.end()) {
    if (relative(*it)) {
      const auto& text = it->get_ref<const std::string&>();
      *it = (text.empty() || text == "." || text == "./") ? root.string() : (root / text).string();
    }
  } else if (name == "filesystem_glob") {
    arguments["directory"] = root.string();
  }
  // A command the model gives no folder runs in the project, not wherever the program started.
  if (name == "shell_execute" && !arguments.contains("cwd")) arguments["cwd"] = root.string();
}

}  // namespace zept::policy

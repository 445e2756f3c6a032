#include "policy/engine.hpp"

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "models/builtin_tools.hpp"
#include "policy/path_arguments.hpp"

namespace zept::policy {

namespace {

namespace fs = std::filesystem;

constexpr std::string_view k_target = "zept_lib::policy::engine";

std::string normalised(std::string_view name) {
  return text::replace_all(name, ".", "_");
}

using models::builtin_tools::BuiltinTool;
using models::builtin_tools::InProject;
using models::builtin_tools::ProjectSwitch;

// Whether a project allows the tool, once its paths pass, whatever is stored.
bool allowed_in_project(const BuiltinTool* tool) {
  return tool && (tool->in_project == InProject::Files || tool->in_project == InProject::Always);
}

PermissionDecision by_default(const BuiltinTool* tool) {
  if (!tool)
    return PermissionDecision::Confirm;
  switch (tool->by_default) {
    case models::builtin_tools::ByDefault::Allow:
      return PermissionDecision::Allow;
    case models::builtin_tools::ByDefault::Deny:
      return PermissionDecision::Deny;
    case models::builtin_tools::ByDefault::Confirm:
    case models::builtin_tools::ByDefault::Unset:
      break;
  }
  return PermissionDecision::Confirm;
}

// The path texts the tool will use, one per confined path argument of the table and the Markdown
// source a PDF is made from; a required argument the call lacks has none (the tool refuses the
// call).
std::vector<std::string> confined_path_texts(std::string_view tool_name,
                                             const json::Value& arguments) {
  std::vector<std::string> texts;
  for (const auto& entry : path_arguments_of(tool_name)) {
    if (!entry.confined)
      continue;
    if (auto text = path_argument_text(arguments, tool_name, entry.key)) {
      texts.push_back(std::move(*text));
    }
  }
  if (auto source = markdown_source_text(arguments, tool_name))
    texts.push_back(std::move(*source));
  return texts;
}

// The text made absolute at the root: an absolute text stays, "", "." and "./" name the root
// itself, and any other text (one beginning with "~" too) is joined to it.
std::string anchored_at(const fs::path& root, const std::string& text) {
  if (text.starts_with("/"))
    return text;
  if (text.empty() || text == "." || text == "./")
    return root.string();
  return (root / text).string();
}

PermissionDecision from_flag(bool allowed) {
  return allowed ? PermissionDecision::Allow : PermissionDecision::Deny;
}

PermissionDecision stored_decision(std::string_view text) {
  if (text == "allow")
    return PermissionDecision::Allow;
  if (text == "deny")
    return PermissionDecision::Deny;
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
  for (const auto& tool : models::builtin_tools::all()) {
    if (tool.in_project != InProject::Always)
      continue;
    if (tool_name == tool.name)
      return true;
    std::string dotted(tool.name);
    dotted[dotted.find('_')] = '.';
    if (tool_name == dotted)
      return true;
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
  if (!m_project) {
    if (reaches_application_folder(tool_name, arguments))
      return PermissionDecision::Deny;
    return decision_for_tool(tool_name);
  }

  const BuiltinTool* tool = models::builtin_tools::find(tool_name);
  switch (tool ? tool->project_switch : ProjectSwitch::None) {
    case ProjectSwitch::Internet:
      if (m_project->allow_internet)
        return PermissionDecision::Allow;
      log::warn(k_target, "Denying web tool: project internet is disabled tool={}", tool_name);
      return PermissionDecision::Deny;
    case ProjectSwitch::Mcp:
      if (m_project->allow_mcp)
        return PermissionDecision::Allow;
      log::warn(k_target, "Denying MCP tool: project MCP is disabled tool={}", tool_name);
      return PermissionDecision::Deny;
    case ProjectSwitch::Shell:
      if (m_project->allow_shell)
        return PermissionDecision::Allow;
      log::warn(k_target, "Denying shell tool: project shell execution is disabled tool={}",
                tool_name);
      return PermissionDecision::Deny;
    case ProjectSwitch::None:
    case ProjectSwitch::Unset:
      break;
  }
  // Every path the tool will use must lie where the project lets it reach; the file tools and
  // the utility tools are then allowed, the others (the analytics tools) go on to their own
  // decision, so the strictest of the two holds.
  if (project_path_check(tool_name, arguments) == PermissionDecision::Deny) {
    return PermissionDecision::Deny;
  }
  if (allowed_in_project(tool))
    return PermissionDecision::Allow;
  return decision_for_tool(tool_name);
}

PermissionDecision PolicyEngine::project_path_check(std::string_view tool_name,
                                                    const json::Value& arguments) const {
  // A required path the call lacks is the tool's to refuse; there is nothing to confine.
  for (const auto& text : confined_path_texts(tool_name, arguments)) {
    if (project_path_decision(tool_name, text) == PermissionDecision::Deny) {
      return PermissionDecision::Deny;
    }
  }
  return PermissionDecision::Allow;
}

PermissionDecision PolicyEngine::project_path_decision(std::string_view tool_name,
                                                       const std::string& text) const {
  // A relative text is judged where the tool will open it, below the root; both kinds are
  // resolved, so that links and ".." cannot lead the call out of the root unseen.
  const std::string candidate_text = anchored_at(m_project->root, text);
  auto candidate = paths::expand_user_path(candidate_text);
  if (!candidate) {
    // Quoted: a refused text may hold control characters, a NUL byte among them.
    log::warn(k_target, "Denying tool call: path cannot be resolved tool={} path={} reason={}",
              tool_name, json::quote(text::repair_utf8(candidate_text)),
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

bool PolicyEngine::allows_path(std::string_view tool_name, const fs::path& path) const {
  if (m_project)
    return project_path_decision(tool_name, path.string()) == PermissionDecision::Allow;
  // Without a project only the application folder is out of reach; a text the resolver refuses
  // cannot be opened either.
  auto candidate = paths::expand_user_path(path.string());
  return candidate && !in_application_folder(tool_name, *candidate);
}

bool PolicyEngine::in_application_folder(std::string_view tool_name,
                                         const fs::path& candidate) const {
  if (!paths::is_within(candidate, m_application_folder))
    return false;
  log::warn(k_target, "Denying tool call: path is inside the application folder tool={} path={}",
            tool_name, text::repair_utf8(candidate.string()));
  return true;
}

bool PolicyEngine::reaches_application_folder(std::string_view tool_name,
                                              const json::Value& arguments) const {
  for (const auto& text : confined_path_texts(tool_name, arguments)) {
    // Resolved as the tool resolves it; a text the resolver refuses is refused by the tool too.
    auto candidate = paths::expand_user_path(text);
    if (candidate && in_application_folder(tool_name, *candidate))
      return true;
  }
  return false;
}

PermissionDecision PolicyEngine::decision_for_tool(std::string_view tool_name) const {
  const std::string name = normalised(tool_name);
  const BuiltinTool* tool = models::builtin_tools::find(name);
  if (m_project && tool) {
    switch (tool->project_switch) {
      case ProjectSwitch::Internet:
        return from_flag(m_project->allow_internet);
      case ProjectSwitch::Mcp:
        return from_flag(m_project->allow_mcp);
      case ProjectSwitch::Shell:
        return from_flag(m_project->allow_shell);
      case ProjectSwitch::None:
      case ProjectSwitch::Unset:
        break;
    }
    if (allowed_in_project(tool))
      return PermissionDecision::Allow;
  }
  if (auto it = m_decisions.find(name); it != m_decisions.end())
    return it->second;
  if (auto it = m_decisions.find(tool_name); it != m_decisions.end())
    return it->second;
  return by_default(tool);
}

void anchor_path_arguments(std::string_view tool_name, json::Value& arguments,
                           const fs::path& root) {
  if (!arguments.is_object())
    return;
  for (const auto& entry : path_arguments_of(tool_name)) {
    // A value the tool would not read as text gives way to the fallback the tool would use, made
    // absolute here, so that the call cannot reach beyond the root by leaving a folder out.
    if (auto text = path_argument_text(arguments, tool_name, entry.key)) {
      arguments[std::string(entry.key)] = anchored_at(root, *text);
    }
  }
}

}  // namespace zept::policy

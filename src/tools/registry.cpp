/*
 * Keeps the map from tool names to shared tool objects and serves lookups, listings and calls from
 * it. Tools of an MCP server are recognised by the prefix of their name, and because the map is
 * sorted bytewise they lie next to each other and can be walked as one range. Execution goes
 * through the same lookup as `get`, so both accept the same spellings. Nothing here locks, so a
 * registry used by several threads needs a lock around it.
 */
#include "tools/registry.hpp"

#include <initializer_list>
#include <iterator>

#include "base/log.hpp"
#include "base/text.hpp"
#include "tools/accounting/tools.hpp"
#include "tools/filesystem/glob.hpp"
#include "tools/filesystem/read.hpp"
#include "tools/filesystem/shell_execute.hpp"
#include "tools/filesystem/write.hpp"
#include "tools/pdf/pdf_tools.hpp"
#include "tools/question.hpp"
#include "tools/utility/excel_read.hpp"
#include "tools/utility/math_calculate.hpp"
#include "tools/utility/system_facts.hpp"
#include "tools/web/web_fetch.hpp"
#include "tools/web/web_search.hpp"

namespace zept::tools {

namespace {
constexpr std::string_view k_target = "zept_lib::tools::registry";

// The closing dot keeps server "git" from matching the tools of "github".
std::string mcp_prefix(std::string_view server) {
  return "mcp." + std::string(server) + ".";
}

// The name alone cannot tell servers apart whose names contain a dot: "mcp.a.b.read" of the
// server "a.b" also begins with the prefix of a server "a". A tool that names its server is
// therefore that server's only.
bool offered_by(const Tool& tool, std::string_view server) {
  // A tool that names no server is judged by its name prefix alone, so it counts for any server
  // whose prefix it carries.
  const auto origin = tool.source();
  return !origin.mcp_server || *origin.mcp_server == server;
}
}  // namespace

// The order of this list does not show later, since the map sorts by name. It would matter only
// for two tools of the same name, where the later one stays.
ToolRegistry ToolRegistry::with_builtin_tools() {
  ToolRegistry registry;
  for (const ToolPtr& tool : std::initializer_list<ToolPtr>{
           std::make_shared<const filesystem::FilesystemReadTool>(),
           std::make_shared<const question::AskUserTool>(),
           std::make_shared<const utility::ExcelReadTool>(),
           std::make_shared<const pdf::PdfReadTool>(),
           std::make_shared<const pdf::PdfGenerateTool>(),
           std::make_shared<const filesystem::FilesystemWriteTool>(),
           std::make_shared<const filesystem::ShellExecuteTool>(),
           std::make_shared<const utility::SystemTimeTool>(),
           std::make_shared<const utility::MathCalculateTool>(),
           std::make_shared<const filesystem::FilesystemGlobTool>(),
           std::make_shared<const utility::SystemInfoTool>(),
           std::make_shared<const accounting::AccountingLoadFileTool>(),
           std::make_shared<const accounting::AccountingSqlQueryTool>(),
           std::make_shared<const accounting::AccountingReconcileSheetsTool>(),
       }) {
    registry.register_tool(tool);
  }
  return registry;
}

void ToolRegistry::register_tool(ToolPtr tool) {
  // The name is read before the call below because `tool` is moved there, and the order in which
  // arguments are evaluated is not fixed.
  auto name = tool->name();
  m_tools.insert_or_assign(std::move(name), std::move(tool));
}

void ToolRegistry::unregister(std::string_view name) {
  // The transparent comparator lets `find` take a string_view without building a string. Erasing
  // drops only this registry's reference: copies of the registry and calls that hold the pointer
  // keep the tool alive.
  if (auto it = m_tools.find(name); it != m_tools.end())
    m_tools.erase(it);
  log::info(k_target, "Tool unregistered tool={}", name);
}

void ToolRegistry::unregister_mcp_server(std::string_view server) {
  const std::string prefix = mcp_prefix(server);
  // Starts at the first key not below the prefix and ends at the first key without it, so the rest
  // of the map is not visited.
  for (auto it = m_tools.lower_bound(prefix);
       it != m_tools.end() && it->first.starts_with(prefix);) {
    // A foreign tool is stepped over and does not end the walk: for server "a", "mcp.a.b.read"
    // from server "a.b" may lie between two tools of "a". `erase` returns the next iterator, as
    // the erased one may no longer be advanced.
    it = offered_by(*it->second, server) ? m_tools.erase(it) : std::next(it);
  }
  log::info(k_target, "MCP server unregistered server={}", server);
}

std::size_t ToolRegistry::mcp_server_tool_count(std::string_view server) const {
  const std::string prefix = mcp_prefix(server);
  std::size_t count = 0;
  for (auto it = m_tools.lower_bound(prefix); it != m_tools.end() && it->first.starts_with(prefix);
       ++it) {
    if (offered_by(*it->second, server))
      ++count;
  }
  return count;
}

ToolPtr ToolRegistry::get(std::string_view name) const {
  if (auto it = m_tools.find(name); it != m_tools.end())
    return it->second;
  // Reached only when the exact name is unknown, so a registered dotted name wins. The fallback
  // works one way: "web.search" finds "web_search", but "mcp_a_read" does not find "mcp.a.read".
  if (auto it = m_tools.find(text::replace_all(name, ".", "_")); it != m_tools.end()) {
    return it->second;
  }
  return nullptr;
}

std::vector<models::ToolInfo> ToolRegistry::list() const {
  std::vector<models::ToolInfo> out;
  out.reserve(m_tools.size());
  for (const auto& [name, tool] : m_tools) {
    out.push_back(models::ToolInfo{
        .name = tool->name(),
        .description = tool->description(),
        .input_schema = tool->parameters(),
        .source =
            tool->source().is_builtin() ? models::ToolSource::Native : models::ToolSource::LocalMcp,
        .enabled = true,
    });
  }
  return out;
}

Result<json::Value> ToolRegistry::execute(std::string_view name, json::Value arguments,
                                          const ToolContext& context) const {
  // This local pointer shares ownership, so the tool outlives the call even if its entry is
  // removed or replaced meanwhile.
  auto tool = get(name);
  if (!tool)
    return fail(AppError::not_found("tool " + std::string(name)));
  return tool->execute(std::move(arguments), context);
}

// A blank key returns before anything is touched, so web tools registered earlier stay in place
// with their old key. The trimming serves only this test.
void register_web_tools(ToolRegistry& registry, std::string_view provider_id, std::string api_key) {
  if (text::trim_unicode(api_key).empty())
    return;
  // The configuration is const and shared. A new key therefore means a new tool object in the map,
  // and registry copies made earlier go on with the old one.
  auto config = std::make_shared<const web::WebSearchConfig>(web::WebSearchConfig{
      .provider = provider_id == "brave" ? web::SearchProvider::Brave : web::SearchProvider::Tavily,
      .api_key = std::move(api_key),
  });
  registry.register_tool(std::make_shared<const web::WebSearchTool>(std::move(config)));
  registry.register_tool(std::make_shared<const web::WebFetchTool>());
  log::info(k_target, "Web search tools registered provider={}", provider_id);
}

}  // namespace zept::tools

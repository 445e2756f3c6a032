/*
 * Checks the map from tool names to shared tool objects: lookup, execution, replacement, removal
 * and listing. Small labelled tools stand in for real ones in the first tests, so that the
 * registry's own rules show without side effects. Later tests register the web tools and the
 * built-in ones and look at what they declare. The last test ties the tools' schemas to the
 * policy's table of path arguments, in both directions.
 */
#include "tools/registry.hpp"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "base/json.hpp"
#include "policy/path_arguments.hpp"
#include "tools/web/web_search.hpp"

namespace zept::tools {
namespace {

// A tool that answers with its own label, so that a test can tell two tools of one name apart.
class LabelTool : public Tool {
 public:
  LabelTool(std::string name, std::string label, ToolOrigin origin = {})
      : m_name(std::move(name)), m_label(std::move(label)), m_origin(std::move(origin)) {}
  std::string name() const override { return m_name; }
  std::string description() const override { return "labelled " + m_label; }
  json::Value parameters() const override { return json::Value::object(); }
  ToolOrigin source() const override { return m_origin; }
  // The arguments are echoed next to the label, so a test can see both which tool ran and that its
  // input arrived unchanged.
  Result<json::Value> execute(json::Value arguments, const ToolContext&) const override {
    return json::Value{{"label", m_label}, {"arguments", arguments}};
  }

 private:
  std::string m_name;
  std::string m_label;
  ToolOrigin m_origin;
};

// The label may stay empty where a test looks at names only.
ToolPtr tool(std::string name, std::string label = "", ToolOrigin origin = {}) {
  return std::make_shared<LabelTool>(std::move(name), std::move(label), std::move(origin));
}

// The names are joined in the order of the listing, so comparing the result checks the order along
// with the members.
std::string names(const ToolRegistry& registry) {
  std::string out;
  for (const auto& info : registry.list())
    out += info.name + " ";
  return out;
}

TEST(ToolRegistry, LooksNamesUpExactlyThenWithUnderscoresForDots) {
  ToolRegistry registry;
  for (const char* name : {"web_search", "system_info", "mcp.files.read"}) {
    registry.register_tool(tool(name, name));
  }
  // The exact name is tried first, which is how "mcp.files.read" is found with its dots. Only then
  // are dots turned into underscores, so "web.search" reaches web_search. The reverse is not
  // tried: "mcp_files_read" finds nothing. Case and trailing spaces count as part of the name.
  const struct {
    const char* asked;
    const char* found;
  } cases[] = {
      {"web.search", "web_search"}, {"system.info", "system_info"},
      {"Web_search", nullptr},      {"mcp.files.read", "mcp.files.read"},
      {"mcp_files_read", nullptr},  {"web_search ", nullptr},
  };
  for (const auto& c : cases) {
    auto found = registry.get(c.asked);
    EXPECT_EQ(found ? found->name() : "(none)", c.found ? c.found : "(none)") << c.asked;
  }
}

TEST(ToolRegistry, ExecutesThroughTheLookupAndReportsUnknownNames) {
  ToolRegistry registry;
  registry.register_tool(tool("ask_user", "first"));
  const ToolContext context;
  // Execution resolves "ask.user" to ask_user just as get does.
  auto answer = registry.execute("ask.user", json::Value{{"q", 1}}, context);
  ASSERT_TRUE(answer);
  EXPECT_EQ(json::dump(*answer), R"({"arguments":{"q":1},"label":"first"})");
  auto missing = registry.execute("no_such_tool", json::Value::object(), context);
  ASSERT_FALSE(missing);
  EXPECT_EQ(missing.error().display(), "not found: tool no_such_tool");
}

TEST(ToolRegistry, ReplacesRemovesAndCopies) {
  ToolRegistry registry;
  registry.register_tool(tool("web_search", "first"));
  // Registering a name again replaces the earlier tool, so the size stays at one and the second
  // label answers.
  registry.register_tool(tool("web_search", "second"));
  EXPECT_EQ(registry.size(), 1u);
  EXPECT_EQ(registry.get("web_search")->description(), "labelled second");

  // A copy shares the tool objects but not the map.
  ToolRegistry copy = registry;
  EXPECT_EQ(copy.get("web_search").get(), registry.get("web_search").get());
  // Removal does not turn dots into underscores as lookup does: "web.search" would find this tool
  // but does not remove it.
  registry.unregister("web.search");
  EXPECT_EQ(registry.size(), 1u) << "removal matches names exactly";
  registry.unregister("web_search");
  EXPECT_EQ(registry.size(), 0u);
  EXPECT_EQ(copy.size(), 1u);
}

TEST(ToolRegistry, DropsTheToolsOfOneMcpServer) {
  ToolRegistry registry;
  registry.register_tool(tool("mcp.a.x", "", {"a"}));
  registry.register_tool(tool("mcp.a.y", "", {"a"}));
  registry.register_tool(tool("mcp.ab.x", "", {"ab"}));
  registry.register_tool(tool("mcp.a", "", {"a"}));
  registry.register_tool(tool("mcp.a.b.z", "", {"a.b"}));
  // Only mcp.a.x and mcp.a.y count. mcp.ab.x fails for want of the dot after "a", mcp.a has the
  // right origin but no tool part after the server, and mcp.a.b.z begins with "mcp.a." but comes
  // from the server "a.b". Neither the name nor the origin decides alone.
  EXPECT_EQ(registry.mcp_server_tool_count("a"), 2u);
  registry.unregister_mcp_server("a");
  EXPECT_EQ(names(registry), "mcp.a mcp.a.b.z mcp.ab.x ");
  // The listing reports every MCP tool as a local server's.
  for (const auto& info : registry.list()) {
    EXPECT_EQ(json::to_text(info.source), "local_mcp");
  }
}

TEST(RegisterWebTools, ChoosesTheServiceAndKeepsTheKeyAsGiven) {
  ToolRegistry registry;
  register_web_tools(registry, "brave", " ");
  register_web_tools(registry, "tavily", "");
  EXPECT_EQ(registry.size(), 0u) << "a blank key registers nothing";

  // The lambda looks the tool up anew at every call, so it sees the latest registration. A missing
  // tool or one of another type gives a default configuration instead of a null dereference.
  auto config_of = [&] {
    auto search = std::dynamic_pointer_cast<const web::WebSearchTool>(registry.get("web_search"));
    return search ? search->config() : web::WebSearchConfig{};
  };
  // The service name is matched with its case: "Brave" is not "brave" and ends up as Tavily. The
  // spaces around the key decide nothing as long as it is not blank, and they are kept.
  register_web_tools(registry, "Brave", " key-1 ");
  EXPECT_EQ(names(registry), "web_fetch web_search ");
  EXPECT_EQ(config_of().provider, web::SearchProvider::Tavily);
  EXPECT_EQ(config_of().api_key, " key-1 ");
  // Holding this pointer keeps the first tool alive after it is replaced. Otherwise the new object
  // could be given the same address, and the comparison at the end would prove nothing.
  const auto first_fetch = registry.get("web_fetch");

  register_web_tools(registry, "brave", "key-2");
  EXPECT_EQ(registry.size(), 2u);
  EXPECT_EQ(config_of().provider, web::SearchProvider::Brave);
  EXPECT_EQ(config_of().api_key, "key-2");
  EXPECT_NE(registry.get("web_fetch").get(), first_fetch.get());
}

TEST(BuiltinTools, ListsTheFourteenInByteOrder) {
  const auto listed = ToolRegistry::with_builtin_tools().list();
  std::string out;
  for (const auto& info : listed) {
    EXPECT_EQ(json::to_text(info.source), "native") << info.name;
    EXPECT_TRUE(info.enabled) << info.name;
    EXPECT_EQ(info.input_schema["type"], "object") << info.name;
    EXPECT_FALSE(info.description.empty()) << info.name;
    out += info.name + " ";
  }
  // The web tools are absent because they join only through register_web_tools with a key. A new
  // built-in tool has to be added to this list.
  EXPECT_EQ(
      out,
      "accounting_load_file accounting_reconcile_sheets accounting_sql_query ask_user "
      "excel_read filesystem_glob filesystem_read filesystem_write math_calculate pdf_generate "
      "pdf_read shell_execute system_info system_time ");
}

// Every path a built-in tool takes is in the policy's table of path arguments, and every entry of
// the table is an argument its tool offers: a new path argument left out of the table would be
// neither anchored nor checked, and the tool, reading through the table, would not see it.
TEST(BuiltinTools, OfferEveryPathArgumentThroughThePolicyTable) {
  auto registry = ToolRegistry::with_builtin_tools();
  register_web_tools(registry, "brave", "key");
  // Paths are recognised by the spelling of the key alone. An argument that names a path in some
  // new way has to be added here, or the first loop passes over it.
  auto looks_like_a_path = [](const std::string& key) {
    return key.ends_with("path") || key == "directory" || key == "cwd" || key == "folder" ||
           key == "file" || key == "target" || key.ends_with("_dir");
  };
  std::string found;
  for (const auto& info : registry.list()) {
    for (const auto& [key, property] : info.input_schema["properties"].items()) {
      if (!looks_like_a_path(key))
        continue;
      found += info.name + ":" + key + " ";
      bool listed = false;
      for (const auto& entry : policy::path_arguments_of(info.name))
        listed |= entry.key == key;
      EXPECT_TRUE(listed) << info.name << " " << key;
    }
  }
  std::string table;
  for (const auto& entry : policy::path_arguments()) {
    table += std::string(entry.tool) + ":" + std::string(entry.key) + " ";
    const auto tool = registry.get(entry.tool);
    // This must stop the test, because the next check dereferences the tool.
    ASSERT_NE(tool, nullptr) << entry.tool;
    EXPECT_TRUE(tool->parameters()["properties"].contains(entry.key))
        << entry.tool << " " << entry.key;
  }
  EXPECT_EQ(
      found,
      "accounting_load_file:db_path accounting_load_file:file_path "
      "accounting_reconcile_sheets:db_path accounting_sql_query:db_path excel_read:path "
      "filesystem_glob:directory filesystem_read:path filesystem_write:path pdf_generate:path "
      "pdf_read:path shell_execute:cwd ");
  // The order may differ, so only the lengths are compared. Every pair found is already known to
  // be in the table, so an equal length leaves no room for a further entry there.
  EXPECT_EQ(table.size(), found.size());
}

}  // namespace
}  // namespace zept::tools

#include "storage/db/tool_catalog.hpp"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>

namespace zept::storage::db {

namespace {

struct Property {
  Property(std::string_view name, std::string_view type,
           std::optional<std::string_view> description = std::nullopt,
           std::optional<std::int64_t> default_value = std::nullopt, bool required = false)
      : name(name),
        type(type),
        description(description),
        default_value(default_value),
        required(required) {}

  std::string_view name;
  std::string_view type;  // "array" means an array of strings
  std::optional<std::string_view> description;
  std::optional<std::int64_t> default_value;
  bool required;
};

json::Value schema(std::initializer_list<Property> properties) {
  json::Value object_properties = json::Value::object();
  json::Value required = json::Value::array();
  for (const auto& property : properties) {
    json::Value entry = {{"type", property.type}};
    if (property.description)
      entry["description"] = *property.description;
    if (property.default_value)
      entry["default"] = *property.default_value;
    if (property.type == "array")
      entry["items"] = {{"type", "string"}};
    object_properties[std::string(property.name)] = std::move(entry);
    if (property.required)
      required.push_back(property.name);
  }
  return {{"type", "object"},
          {"properties", std::move(object_properties)},
          {"required", std::move(required)}};
}

models::ToolInfo tool(std::string_view name, std::string_view description, json::Value input) {
  return models::ToolInfo{std::string(name), std::string(description), std::move(input),
                          models::ToolSource::Native, true};
}

constexpr bool k_required = true;
constexpr std::nullopt_t k_none = std::nullopt;

}  // namespace

const std::vector<models::ToolInfo>& builtin_tool_catalog() {
  static const std::vector<models::ToolInfo> catalog{
      tool("filesystem_read", "Read a local file (bounded size)",
           schema({{"path", "string", "Absolute or relative file path", k_none, k_required},
                   {"max_bytes", "integer", "Max bytes to read", 65536}})),
      tool("pdf_read", "Extract structured readable text from a PDF document or invoice.",
           schema(
               {{"path", "string", "Absolute or relative file path to the PDF", k_none, k_required},
                {"page", "integer",
                 "Optional 1-indexed page number to extract. If omitted, extracts all pages."},
                {"max_chars", "integer", "Max characters to return", 32768}})),
      tool("filesystem_glob",
           "Find file paths matching glob patterns (e.g. '*.png, *.jpg, *.svg', '*.md, *.json', "
           "'*keyword*') under a directory.",
           schema({{"directory", "string",
                    "Base directory to search in. Defaults to current directory."},
                   {"pattern", "string",
                    "Glob pattern(s) to match files (e.g. '*.png, *.jpg', '*.md, *.json', "
                    "'*kOrbit*')",
                    k_none, k_required},
                   {"max_results", "integer", "Maximum number of results (default 50, max 100)"}})),
      tool("filesystem_write", "Write content to a local file (permission-gated)",
           schema({{"path", "string", k_none, k_none, k_required},
                   {"content", "string", k_none, k_none, k_required}})),
      tool("shell_execute", "Execute a shell command (disabled by default)",
           schema({{"command", "string", k_none, k_none, k_required}, {"cwd", "string"}})),
      tool("web_search",
           "Search the internet for current information, live prices, news, and facts (returns "
           "relevant web pages with titles, URLs, and snippets)",
           schema({{"query", "string", "Search query", k_none, k_required},
                   {"max_results", "integer", "Max results (1-10)", 5}})),
      tool("web_fetch", "Fetch and read the text content of a web page URL",
           schema({{"url", "string", "Webpage URL to fetch", k_none, k_required},
                   {"max_chars", "integer", "Max characters to return", 8192}})),
      tool("knowledge_store",
           "Store a key fact, note, entity information, or contextual knowledge into long-term "
           "semantic memory for future retrieval.",
           schema({{"key", "string", "Unique key or topic identifier for this knowledge item",
                    k_none, k_required},
                   {"value", "string",
                    "The detailed factual information, note, or instructions to remember", k_none,
                    k_required},
                   {"tags", "array", "Optional list of tags or keywords for organization"}})),
      tool("knowledge_search",
           "Search long-term semantic memory for relevant past facts, notes, guidelines, or "
           "conversation contexts using semantic similarity.",
           schema({{"query", "string",
                    "Natural language query describing what information to search for in memory",
                    k_none, k_required},
                   {"limit", "integer",
                    "Maximum number of memory entries to return (default: 5, max: 20)"},
                   {"minScore", "number",
                    "Minimum similarity score threshold between 0.0 and 1.0 (default: 0.25)"}})),
      tool("ask_user",
           "Ask the user an interactive question with selectable options when facing multiple "
           "choices, ambiguous intent, or requiring user confirmation.",
           schema(
               {{"question", "string", "Clear question to ask the user", k_none, k_required},
                {"context", "string", "Optional background or explanation context"},
                {"options", "array", "2 to 4 selectable options for the user", k_none, k_required},
                {"is_multi_select", "boolean",
                 "Allow selecting multiple choices (default false)"}})),
      tool("excel_read",
           "Read structured tabular data from an Excel workbook (.xlsx, .xlsm, .xlsb) sheet.",
           schema({{"path", "string", "File path to the spreadsheet", k_none, k_required},
                   {"sheet", "string", "Optional sheet name to extract"},
                   {"max_rows", "integer", "Max rows to read", 200}})),
      tool("pdf_generate", "Compile and export markdown content into a PDF deliverable document.",
           schema({{"path", "string", "Target PDF path under output/", k_none, k_required},
                   {"content", "string", "Structured markdown content to format and render as PDF",
                    k_none, k_required},
                   {"title", "string", "Optional PDF document title"}})),
      tool("math_calculate",
           "Evaluate exact mathematical expressions, arithmetic, sums, percentages, and "
           "descriptive statistics.",
           schema({{"expression", "string", "Math expression or calculation formula", k_none,
                    k_required}})),
      tool("system_time",
           "Get the current real-time UTC and local desktop timestamp, day of week, and timezone.",
           schema({})),
      tool("system_info", "Get basic host system capabilities and OS platform info.", schema({})),
  };
  return catalog;
}

}  // namespace zept::storage::db

/*
 * Builds a table of tool rows in memory on first use and answers lookups by name from it. Each
 * seeded tool's input schema is written as a short property list, which one helper turns into a
 * JSON schema object and another pairs with the tool's description. The listing, the lookup and
 * the test hook all reach the table through one accessor, so a row added by the hook is seen by
 * the other two. A name with the MCP prefix that matches no row falls back to a shared row kept
 * outside the table. Spans and pointers handed out refer to the table's own storage.
 */
#include "models/builtin_tools.hpp"

#include <initializer_list>
#include <optional>
#include <string_view>
#include <utility>
#include <vector>

#include "base/text.hpp"

namespace zept::models::builtin_tools {

namespace {

// One input property of a tool, in the form the table below writes it. The constructor lets a row
// stop after the last fact it needs: {"cwd", "string"} has no description, no default and is not
// required.
struct Property {
  // The arguments are positional, so a required property without a default has to fill the fourth
  // place with k_none. A bool put there by mistake still compiles: it converts to the integer
  // default 1 and leaves the property optional.
  Property(std::string_view name, std::string_view type,
           std::optional<std::string_view> description = std::nullopt,
           std::optional<std::int64_t> default_value = std::nullopt, bool required = false)
      : name(name),
        type(type),
        description(description),
        default_value(default_value),
        required(required) {}

  // The views own no text. The table passes string literals, which live as long as the program;
  // text built at run time would have to outlive the call to schema().
  std::string_view name;
  std::string_view type;  // "array" means an array of strings
  // Absent means the schema entry gets no "description" key at all, as for the "path" and
  // "content" of filesystem_write.
  std::optional<std::string_view> description;
  // Holds whole numbers only. A fractional default, such as the 0.25 of "minScore", is therefore
  // told to the model in the description text and yields no "default" key.
  std::optional<std::int64_t> default_value;
  bool required;
};

// Turns the property list into one JSON schema of type "object". For example, {"max_results",
// "integer", "Max results (1-10)", 5} becomes the entry "max_results" with type "integer", that
// description and default 5, and its name stays out of "required".
json::Value schema(std::initializer_list<Property> properties) {
  // Starting from an explicit empty object and an explicit empty array keeps both keys well formed
  // for a tool without inputs: schema({}) gives "properties" as {} and "required" as [], not null.
  json::Value object_properties = json::Value::object();
  json::Value required = json::Value::array();
  for (const auto& property : properties) {
    json::Value entry = {{"type", property.type}};
    if (property.description)
      entry["description"] = *property.description;
    // Tests whether a default was given, not its value, so a default of 0 would still be written.
    if (property.default_value)
      entry["default"] = *property.default_value;
    // The element type is fixed here to string, which is why a Property has no field for it. An
    // array of anything else needs a change at this place.
    if (property.type == "array")
      entry["items"] = {{"type", "string"}};
    // Names must be unique within one list: a second property of the same name replaces the first
    // entry, while "required" could then hold the name twice.
    object_properties[std::string(property.name)] = std::move(entry);
    if (property.required)
      required.push_back(property.name);
  }
  return {{"type", "object"},
          {"properties", std::move(object_properties)},
          {"required", std::move(required)}};
}

// Takes the schema by value so that the temporary made by schema() can be moved into the row
// instead of being copied.
CatalogRow row(std::string_view description, json::Value input_schema) {
  return CatalogRow{std::string(description), std::move(input_schema)};
}

// Names the last argument of a Property, where a bare true would not tell the reader what it
// switches on.
constexpr bool k_required = true;
// Fills a skipped description or default, so that a later argument can still be given in its
// place.
constexpr std::nullopt_t k_none = std::nullopt;

// Returns a mutable reference because ExtraToolForTest adds and removes rows through it; the
// functions outside this namespace hand the table out as const only. Being a local static, the
// table is built on the first call, and the language makes that first construction safe when
// several threads arrive together. It does not guard later changes.
std::vector<BuiltinTool>& rows() {
  // Row order matters twice: all() hands the rows out in this order, and find() returns the first
  // row whose name matches, so a repeated name would hide the later row. Names must be written
  // with "_", because find() rewrites only the name it is asked for; a row named with "." could
  // never match. The designated initializers have to follow the member order of BuiltinTool.
  static std::vector<BuiltinTool> table{
      {
          .name = "filesystem_read",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Files,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::ReadFile,
          .card = "fileRead",
          .seeded =
              row("Read a local file (bounded size)",
                  schema({{"path", "string", "Absolute or relative file path", k_none, k_required},
                          {"max_bytes", "integer", "Max bytes to read", 65536}})),
      },
      {
          .name = "pdf_read",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Files,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::ExtractPdf,
          .card = "pdfRead",
          .seeded = row(
              "Extract structured readable text from a PDF document or invoice.",
              schema(
                  {{"path", "string", "Absolute or relative file path to the PDF", k_none,
                    k_required},
                   {"page", "integer",
                    "Optional 1-indexed page number to extract. If omitted, extracts all pages."},
                   {"max_chars", "integer", "Max characters to return", 32768}})),
      },
      {
          .name = "filesystem_glob",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Files,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::FindFiles,
          .card = "fileRead",
          .seeded = row(
              "Find file paths matching glob patterns (e.g. '*.png, *.jpg, *.svg', '*.md, *.json', "
              "'*keyword*') under a directory.",
              schema(
                  {{"directory", "string",
                    "Base directory to search in. Defaults to current directory."},
                   {"pattern", "string",
                    "Glob pattern(s) to match files (e.g. '*.png, *.jpg', '*.md, *.json', "
                    "'*kOrbit*')",
                    k_none, k_required},
                   {"max_results", "integer", "Maximum number of results (default 50, max 100)"}})),
      },
      {
          .name = "filesystem_write",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Files,
          .by_default = ByDefault::Confirm,
          .step_title = StepTitle::WriteFile,
          .card = "fileWrite",
          .seeded = row("Write content to a local file (permission-gated)",
                        schema({{"path", "string", k_none, k_none, k_required},
                                {"content", "string", k_none, k_none, k_required}})),
      },
      {
          .name = "shell_execute",
          .offer = Offer::WhenListedOrShellAllowed,
          .project_switch = ProjectSwitch::Shell,
          .in_project = InProject::Stored,
          .by_default = ByDefault::Deny,
          .step_title = StepTitle::Shell,
          .card = "generic",
          .seeded =
              row("Execute a shell command (disabled by default)",
                  schema({{"command", "string", k_none, k_none, k_required}, {"cwd", "string"}})),
      },
      {
          .name = "web_search",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::Internet,
          .in_project = InProject::Stored,
          .by_default = ByDefault::Confirm,
          .step_title = StepTitle::WebSearch,
          .card = "webSearch",
          .seeded = row(
              "Search the internet for current information, live prices, news, and facts (returns "
              "relevant web pages with titles, URLs, and snippets)",
              schema({{"query", "string", "Search query", k_none, k_required},
                      {"max_results", "integer", "Max results (1-10)", 5}})),
      },
      {
          .name = "web_fetch",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::Internet,
          .in_project = InProject::Stored,
          .by_default = ByDefault::Confirm,
          .step_title = StepTitle::WebFetch,
          .card = "webFetch",
          .seeded = row("Fetch and read the text content of a web page URL",
                        schema({{"url", "string", "Webpage URL to fetch", k_none, k_required},
                                {"max_chars", "integer", "Max characters to return", 8192}})),
      },
      {
          .name = "knowledge_store",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Always,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::Generic,
          .card = "generic",
          .seeded = row(
              "Store a key fact, note, entity information, or contextual knowledge into long-term "
              "semantic memory for future retrieval.",
              schema({{"key", "string", "Unique key or topic identifier for this knowledge item",
                       k_none, k_required},
                      {"value", "string",
                       "The detailed factual information, note, or instructions to remember",
                       k_none, k_required},
                      {"tags", "array", "Optional list of tags or keywords for organization"}})),
      },
      {
          .name = "knowledge_search",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Always,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::Generic,
          .card = "webSearch",
          .seeded = row(
              "Search long-term semantic memory for relevant past facts, notes, guidelines, or "
              "conversation contexts using semantic similarity.",
              schema({{"query", "string",
                       "Natural language query describing what information to search for in memory",
                       k_none, k_required},
                      {"limit", "integer",
                       "Maximum number of memory entries to return (default: 5, max: 20)"},
                      {"minScore", "number",
                       "Minimum similarity score threshold between 0.0 and 1.0 (default: 0.25)"}})),
      },
      {
          .name = "ask_user",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Always,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::Question,
          .card = "question",
          .seeded = row(
              "Ask the user an interactive question with selectable options when facing multiple "
              "choices, ambiguous intent, or requiring user confirmation.",
              schema({{"question", "string", "Clear question to ask the user", k_none, k_required},
                      {"context", "string", "Optional background or explanation context"},
                      {"options", "array", "2 to 4 selectable options for the user", k_none,
                       k_required},
                      {"is_multi_select", "boolean",
                       "Allow selecting multiple choices (default false)"}})),
      },
      {
          .name = "excel_read",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Files,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::ReadSpreadsheet,
          .card = "sheet",
          .seeded = row(
              "Read structured tabular data from an Excel workbook (.xlsx, .xlsm, .xlsb) sheet.",
              schema({{"path", "string", "File path to the spreadsheet", k_none, k_required},
                      {"sheet", "string", "Optional sheet name to extract"},
                      {"max_rows", "integer", "Max rows to read", 200}})),
      },
      {
          .name = "pdf_generate",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Files,
          .by_default = ByDefault::Confirm,
          .step_title = StepTitle::CompilePdf,
          .card = "pdfGenerate",
          .seeded =
              row("Compile and export markdown content into a PDF deliverable document.",
                  schema({{"path", "string", "Target PDF path under output/", k_none, k_required},
                          {"content", "string",
                           "Structured markdown content to format and render as PDF", k_none,
                           k_required},
                          {"title", "string", "Optional PDF document title"}})),
      },
      {
          .name = "math_calculate",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Always,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::Calculate,
          .card = "math",
          .seeded =
              row("Evaluate exact mathematical expressions, arithmetic, sums, percentages, and "
                  "descriptive statistics.",
                  schema({{"expression", "string", "Math expression or calculation formula", k_none,
                           k_required}})),
      },
      {
          .name = "system_time",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Always,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::Generic,
          .card = "generic",
          .seeded = row("Get the current real-time UTC and local desktop timestamp, day of week, "
                        "and timezone.",
                        schema({})),
      },
      {
          .name = "system_info",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Always,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::Generic,
          .card = "generic",
          .seeded = row("Get basic host system capabilities and OS platform info.", schema({})),
      },
      {
          .name = "accounting_load_file",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Stored,
          .by_default = ByDefault::Confirm,
          .step_title = StepTitle::Generic,
          .card = "accountingLoad",
          .seeded = std::nullopt,
      },
      {
          .name = "accounting_sql_query",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Stored,
          .by_default = ByDefault::Confirm,
          .step_title = StepTitle::Generic,
          .card = "accountingQuery",
          .seeded = std::nullopt,
      },
      {
          .name = "accounting_reconcile_sheets",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Stored,
          .by_default = ByDefault::Confirm,
          .step_title = StepTitle::Generic,
          .card = "accountingReconcile",
          .seeded = std::nullopt,
      },
      // The question a run puts to the user when the front end can ask it; the run answers it
      // itself, so the registry holds no tool of this name.
      {
          .name = "ask_question",
          .offer = Offer::Always,
          .project_switch = ProjectSwitch::None,
          .in_project = InProject::Always,
          .by_default = ByDefault::Allow,
          .step_title = StepTitle::Question,
          .card = "question",
          .seeded = std::nullopt,
      },
  };
  return table;
}

}  // namespace

// The span covers the rows present at the time of the call. It must be taken again after an
// ExtraToolForTest is made or destroyed, since the vector may have moved its storage or changed
// its length.
std::span<const BuiltinTool> all() {
  return rows();
}

// The name in this row is a prefix, not the name of a callable tool, and the row is not part of
// rows(). Code that walks all() does not meet it; it is reached here or through find().
const BuiltinTool& mcp_tools() {
  static const BuiltinTool row{
      .name = "mcp_",
      .offer = Offer::Always,
      .project_switch = ProjectSwitch::Mcp,
      .in_project = InProject::Stored,
      .by_default = ByDefault::Confirm,
      .step_title = StepTitle::Generic,
      // The front end draws an MCP tool's card by the words of its name.
      .card = "byName",
      .seeded = std::nullopt,
  };
  return row;
}

// Matching is exact and case-sensitive once the dots are replaced. "filesystem.read" finds the
// filesystem_read row, "mcp.files.list" becomes "mcp_files_list" and gets the MCP row, and an
// empty name gives null. The caller does not own the result, and a pointer to a table row holds
// only until the table changes.
const BuiltinTool* find(std::string_view tool_name) {
  // Every dot is replaced, not just the first, so names with several parts compare in the same
  // form as the rows.
  const std::string name = text::replace_all(tool_name, ".", "_");
  for (const auto& tool : rows()) {
    if (tool.name == name)
      return &tool;
  }
  // Checked after the table, so a row whose own name began with "mcp_" would win over the shared
  // one. The underscore is part of the test: plain "mcp" does not match.
  if (name.starts_with("mcp_"))
    return &mcp_tools();
  return nullptr;
}

// Does not look for an existing row of the same name. Such a row would be listed by all(), but
// find() would go on returning the earlier one.
ExtraToolForTest::ExtraToolForTest(BuiltinTool row) {
  // Growing the vector may reallocate it, which leaves earlier spans from all() and row pointers
  // from find() dangling.
  rows().push_back(std::move(row));
}

// Removes whichever row is last, not the one this object added. Several of these objects must
// therefore end in the reverse order of their creation, as locals in a scope do.
ExtraToolForTest::~ExtraToolForTest() {
  rows().pop_back();
}

}  // namespace zept::models::builtin_tools

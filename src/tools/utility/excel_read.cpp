/*
 * Reads the sheets of a workbook as Markdown and answers with the joined text as well as one entry
 * per sheet. The path is resolved against the call's context before the adapter opens the
 * workbook, and a failure at any stage ends the call with that error. The sheet texts are large,
 * so they are moved on the way out, which fixes the order of the steps in the final loop.
 */
#include "tools/utility/excel_read.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/adapters/xlsx.hpp"
#include "policy/path_arguments.hpp"
#include "tools/checked_paths.hpp"
#include "tools/schema.hpp"

namespace zept::tools::utility {

std::string ExcelReadTool::description() const {
  return "Read and inspect Excel spreadsheets (.xlsx, .xlsm, .xltx). Converts worksheet tables "
         "into "
         "clean Markdown tables with exact cell values, column headers, and sheet names. Supports "
         "reading all sheets or a specific sheet by name (e.g. '2024') or index.";
}

json::Value ExcelReadTool::parameters() const {
  using schema::property;
  return schema::object(
      {{"path", property("string", "Path to the Excel spreadsheet (.xlsx, .xlsm)")},
       {"sheet", property("string",
                          "Optional specific sheet name (e.g. '2024', 'Sheet1') or 1-based index")},
       {"max_rows",
        property("integer", "Optional maximum number of data rows to return per sheet")}},
      {"path"});
}

Result<json::Value> ExcelReadTool::execute(json::Value arguments,
                                           const ToolContext& context) const {
  const auto path_text = policy::path_argument_text(arguments, name(), "path");
  if (!path_text)
    return fail(AppError::validation("path is required"));
  std::optional<std::string> sheet;
  // A "sheet" that is not a string is treated as absent, so an index counts only in the form "2",
  // not as the number 2.
  if (arguments.contains("sheet") && arguments["sheet"].is_string())
    sheet = arguments["sheet"].get<std::string>();
  // An unusable limit such as -1 or "10" means no limit and is not an error.
  const auto max_rows = schema::non_negative_integer(arguments, "max_rows");
  // Declared before the path is resolved and alive until the function returns, so the scope spans
  // the reading of the workbook too.
  const files::CheckedPathScope checked;
  auto path = resolve_checked_path(context, name(), *path_text);
  if (!path)
    return fail(path.error().to_app_error());

  auto sections = ZEPT_TRY(documents::adapters::xlsx::read_workbook_sheets(
      *path, sheet, max_rows ? std::optional(static_cast<std::size_t>(*max_rows)) : std::nullopt));
  // A sheet's text can run to megabytes: "markdown" is written once into room made for it, and
  // each section's text is moved into its entry, not copied.
  constexpr std::string_view k_between = "\n\n---\n\n";
  // Counts one separator per section although one fewer is written: three sections reserve 21
  // bytes for separators and use 14, so the text never outgrows its room.
  std::size_t size = 0;
  for (const auto& section : sections)
    size += section.content.size() + k_between.size();
  std::string markdown;
  markdown.reserve(size);
  json::Value listed = json::Value::array();
  for (auto& section : sections) {
    if (&section != &sections.front())
      markdown += k_between;
    // The append must come before the move below, which leaves `content` without its text.
    markdown += section.content;
    json::Value entry = json::Value::object();
    entry["content"] = std::move(section.content);
    entry["sheet"] = std::move(section.sheet);
    listed.push_back(std::move(entry));
  }
  json::Value answer = json::Value::object();
  answer["markdown"] = std::move(markdown);
  // A file name may hold bytes that are not UTF-8, which a JSON string cannot carry.
  answer["path"] = text::repair_utf8(path->string());
  // Still the right count: the loop moved members out of the sections, not the sections
  // themselves.
  answer["sheet_count"] = sections.size();
  answer["sheets"] = std::move(listed);
  return answer;
}

}  // namespace zept::tools::utility

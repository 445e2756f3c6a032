/*
 * Answers which paths a tool call names from one constant table. A tool name is folded to its "_"
 * spelling, its rows are copied out, and the row with the wanted key yields the call's own text or
 * the row's fallback. The Markdown source is derived from that same lookup, by text alone and
 * without touching the disk.
 */
#include "policy/path_arguments.hpp"

#include <array>
#include <filesystem>

#include "base/text.hpp"

namespace zept::policy {

namespace {

// The size must move with the rows: one too many does not compile, one too few leaves an entry
// with an empty tool name.
constexpr std::array<PathArgument, 11> k_path_arguments = {{
    {.tool = "filesystem_read", .key = "path"},
    {.tool = "filesystem_write", .key = "path"},
    {.tool = "filesystem_glob", .key = "directory", .fallback = "."},
    {.tool = "pdf_read", .key = "path"},
    {.tool = "pdf_generate", .key = "path"},
    {.tool = "excel_read", .key = "path"},
    {.tool = "accounting_load_file", .key = "file_path"},
    {.tool = "accounting_load_file", .key = "db_path", .fallback = k_default_analytics_db_path},
    {.tool = "accounting_sql_query", .key = "db_path", .fallback = k_default_analytics_db_path},
    {.tool = "accounting_reconcile_sheets",
     .key = "db_path",
     .fallback = k_default_analytics_db_path},
    // Without a folder the command runs where the program runs; a run of a project puts the root
    // in its place.
    {.tool = "shell_execute", .key = "cwd", .fallback = ".", .confined = false},
}};

}  // namespace

std::span<const PathArgument> path_arguments() {
  return k_path_arguments;
}

// A tool without rows gives an empty vector, so loops over it do nothing.
std::vector<PathArgument> path_arguments_of(std::string_view tool_name) {
  const std::string name = text::replace_all(tool_name, ".", "_");
  std::vector<PathArgument> out;
  for (const auto& entry : k_path_arguments) {
    if (entry.tool == name)
      out.push_back(entry);
  }
  return out;
}

std::optional<std::string> path_argument_text(const json::Value& arguments,
                                              std::string_view tool_name, std::string_view key) {
  for (const auto& entry : path_arguments_of(tool_name)) {
    if (entry.key != key)
      continue;
    if (const json::Value* value = json::find_string_member(arguments, key)) {
      return value->get<std::string>();
    }
    // shell_execute without "cwd" gives ".", while filesystem_read without "path" stops here.
    if (entry.fallback.empty())
      return std::nullopt;
    return std::string(entry.fallback);
  }
  return std::nullopt;
}

std::optional<std::string> markdown_source_text(const json::Value& arguments,
                                                std::string_view tool_name) {
  if (text::replace_all(tool_name, ".", "_") != "pdf_generate")
    return std::nullopt;
  // Content that is not text counts as missing.
  if (const json::Value* content = json::find_string_member(arguments, "content")) {
    if (!text::trim_unicode(content->get_ref<const std::string&>()).empty())
      return std::nullopt;
  }
  const auto target = path_argument_text(arguments, tool_name, "path");
  if (!target)
    return std::nullopt;
  // Only the last extension changes: "out/q1.v2.pdf" gives "out/q1.v2.md", and "out/q1" gives
  // "out/q1.md".
  return std::filesystem::path(*target).replace_extension("md").string();
}

}  // namespace zept::policy

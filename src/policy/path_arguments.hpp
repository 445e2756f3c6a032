#pragma once

// Which arguments of which tools name paths, kept in one table. The policy judges every one of
// them, the run anchors every relative one at the project's root, and the tools read theirs
// through this table, so that a tool never opens a path nobody checked: a call cannot offer the
// policy one argument and the tool another.

#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "base/json.hpp"

namespace zept::policy {

// Where the analytics tools keep their database when the call names none.
inline constexpr std::string_view k_default_analytics_db_path = "workings/.analytics.db";

struct PathArgument {
  // The tool's own name, with "_" (calls written with "." are looked up in that form).
  std::string_view tool = {};
  std::string_view key = {};
  // The text the tool uses when the argument is missing or is not text; empty when the tool
  // requires the argument and refuses the call without it.
  std::string_view fallback = {};
  // Whether the policy confines the path to the project (and keeps it out of the application's
  // folder). The shell's working folder is not confined: the command itself can name any path,
  // so the project's shell flag decides that tool.
  bool confined = true;
};

// Every entry, grouped by tool.
std::span<const PathArgument> path_arguments();

// The entries of one tool, by the name as a call writes it ("." counts as "_").
std::vector<PathArgument> path_arguments_of(std::string_view tool_name);

// The text a tool uses for one of its path arguments: the argument when it is text, else the
// entry's fallback. None when the tool requires the argument and the call lacks it, and none for
// a (tool, key) pair that the table does not hold: a path read past the table is never read.
std::optional<std::string> path_argument_text(const json::Value& arguments,
                                              std::string_view tool_name, std::string_view key);

// The Markdown file that pdf_generate reads and renders when its call gives no content (none, or
// only white space): the text of its "path" with the extension "md". None for a call that gives
// content or no path, and for every other tool. It is a path the tool reads, so the policy judges
// it with the tool's other paths and the tool reads this same text.
std::optional<std::string> markdown_source_text(const json::Value& arguments,
                                                std::string_view tool_name);

}  // namespace zept::policy

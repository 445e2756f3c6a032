#pragma once

// `filesystem_glob`: file paths whose names match simple patterns, found by a bounded walk of one
// folder: ten levels deep, at most 100 results, never into dot-folders, dependency or build
// trees, never through a link.

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "tools/registry.hpp"

namespace zept::tools::filesystem {

// The pattern text cut at ",", "|" and ";", each piece trimmed, empty pieces dropped, a leading
// "**/" removed (file names are matched, and "**/*.md" means the same as "*.md").
std::vector<std::string> split_patterns(std::string_view text);

// Whether the file name matches the pattern, ignoring letter case: "*" every name, "*.x" and ".x"
// names ending so, anything else names containing it once its outer "*" are removed.
bool name_matches(std::string_view name, std::string_view pattern);

// Appends to `matches`, up to `limit`, the files under `folder` whose names match a pattern,
// depth first in listing order; folders deeper than `max_depth` are not opened.
void walk_directory_matching(const std::filesystem::path& folder,
                             const std::vector<std::string>& patterns,
                             std::vector<std::string>& matches, std::size_t limit, int depth,
                             int max_depth);

class FilesystemGlobTool : public Tool {
 public:
  std::string name() const override { return "filesystem_glob"; }
  std::string description() const override;
  json::Value parameters() const override;
  Result<json::Value> execute(json::Value arguments, const ToolContext& context) const override;
};

}  // namespace zept::tools::filesystem

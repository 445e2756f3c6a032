/*
 * Finds regular files by name with a depth-first walk of one folder. The tool cuts the pattern
 * text into pieces, resolves the folder and passes both to the walk, which opens the top folder by
 * its path and each subfolder through its parent's descriptor. All levels of the recursion append
 * to one vector of matches, and its size ends the walk once the limit is reached. Entries that
 * cannot be examined or opened are passed over, so a partly readable tree still gives an answer.
 */
#include "tools/filesystem/glob.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <array>
#include <memory>

#include "base/files.hpp"
#include "base/text.hpp"
#include "policy/path_arguments.hpp"
#include "tools/checked_paths.hpp"
#include "tools/schema.hpp"

namespace zept::tools::filesystem {

namespace {

constexpr std::size_t k_default_limit = 50;
constexpr std::size_t k_largest_limit = 100;
constexpr int k_max_depth = 10;

constexpr std::array<std::string_view, 8> k_skipped_names = {
    "node_modules", "target", "dist", "build", "Library", "System", "Caches", ".Trash"};

// Applies to files and folders alike and compares whole names with their case: a file called
// "build" is left out, "builds" is not. The folder the walk starts from is not tested, so a search
// may begin inside a folder named "dist".
bool skipped(std::string_view name) {
  if (name.starts_with("."))
    return true;
  for (auto skip : k_skipped_names) {
    if (name == skip)
      return true;
  }
  return false;
}

}  // namespace

std::vector<std::string> split_patterns(std::string_view text) {
  std::vector<std::string> patterns;
  std::size_t start = 0;
  // The bound includes the text's end: after "a," the start is 2, equal to the size, and the last
  // pass yields an empty piece that is dropped.
  while (start <= text.size()) {
    const std::size_t end = text.find_first_of(",|;", start);
    std::string_view piece = text::trim_unicode(
        text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start));
    while (piece.starts_with("**/"))
      piece.remove_prefix(3);
    if (!piece.empty())
      patterns.emplace_back(piece);
    if (end == std::string_view::npos)
      break;
    start = end + 1;
  }
  return patterns;
}

bool name_matches(std::string_view name, std::string_view pattern) {
  const std::string file = text::to_lower_unicode(name);
  const std::string p = text::to_lower_unicode(pattern);
  if (p == "*" || p == "**/*")
    return true;
  // The dot is put back before comparing, so "*.md" matches "README.md" but not "cmd".
  if (p.starts_with("*."))
    return file.ends_with("." + p.substr(2));
  if (p.starts_with("."))
    return file.ends_with(p);
  std::string_view core = p;
  // "*report*" is reduced to "report" and found in "Q3_Report.pdf" after lower-casing. A pattern
  // of stars alone, such as "**", leaves an empty core, which is found in every name.
  while (core.starts_with("*"))
    core.remove_prefix(1);
  while (core.ends_with("*"))
    core.remove_suffix(1);
  return file.find(core) != std::string::npos;
}

namespace {

// The walk below a folder that is open already (`listing` owns its descriptor): each subfolder is
// opened below its parent's descriptor and never through a link, so a link swapped in while the
// walk goes on cannot lead it out of the folder it was given.
void walk_listing(DIR* opened, const std::filesystem::path& folder,
                  const std::vector<std::string>& patterns, std::vector<std::string>& matches,
                  std::size_t limit, int depth, int max_depth) {
  struct CloseListing {
    void operator()(DIR* listing) const { ::closedir(listing); }
  };
  std::unique_ptr<DIR, CloseListing> listing(opened);
  if (!listing)
    return;
  // Borrowed from the listing, which closes it on every way out of this function; it must not be
  // closed separately.
  const int folder_fd = ::dirfd(listing.get());
  while (const dirent* entry = ::readdir(listing.get())) {
    // Each level makes this check before its next entry, so a limit reached deep down also ends
    // the loops of the folders above.
    if (matches.size() >= limit)
      return;
    const std::string_view raw_name = entry->d_name;
    if (raw_name == "." || raw_name == "..")
      continue;
    struct stat status {};
    // Links are neither followed nor listed: the walk stays inside the folder it was given.
    if (::fstatat(folder_fd, entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0)
      continue;
    if (S_ISLNK(status.st_mode))
      continue;
    // The repaired name is for matching only. The path and the system calls use the raw bytes,
    // because a repaired name may no longer name the file on disk.
    const std::string name = text::repair_utf8(raw_name);
    if (skipped(name))
      continue;
    const std::filesystem::path path = folder / raw_name;
    if (S_ISDIR(status.st_mode)) {
      // The first folder has depth 0; with a maximum of 10, a folder at depth 10 is still listed
      // but its subfolders are not opened.
      if (depth + 1 > max_depth || matches.size() >= limit)
        continue;
      // The entry may have been replaced since fstatat looked at it; O_NOFOLLOW and O_DIRECTORY
      // then make the open fail and the entry is skipped.
      const int below =
          ::openat(folder_fd, entry->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (below < 0)
        continue;
      // On success the listing takes over the descriptor; on failure it stays with this code,
      // which has to close it.
      DIR* sub = ::fdopendir(below);
      if (sub == nullptr) {
        ::close(below);
        continue;
      }
      walk_listing(sub, path, patterns, matches, limit, depth + 1, max_depth);
    } else if (S_ISREG(status.st_mode)) {
      for (const auto& pattern : patterns) {
        if (name_matches(name, pattern)) {
          matches.push_back(text::repair_utf8(path.string()));
          // One match is enough: with "*.md, *readme*" the file README.md is listed once.
          break;
        }
      }
    }
  }
}

}  // namespace

void walk_directory_matching(const std::filesystem::path& folder,
                             const std::vector<std::string>& patterns,
                             std::vector<std::string>& matches, std::size_t limit, int depth,
                             int max_depth) {
  if (depth > max_depth || matches.size() >= limit)
    return;
  auto fd = files::open_folder(folder);
  if (!fd)
    return;
  DIR* listing = ::fdopendir(*fd);
  if (listing == nullptr) {
    ::close(*fd);
    return;
  }
  walk_listing(listing, folder, patterns, matches, limit, depth, max_depth);
}

std::string FilesystemGlobTool::description() const {
  return "Find file paths matching glob patterns (e.g. '*.png, *.jpg, *.svg', '*.md', '**/*.rs', "
         "'*keyword*') under a directory (max 100 results).";
}

json::Value FilesystemGlobTool::parameters() const {
  return schema::object(
      {{"pattern", schema::property("string",
                                    "Glob pattern(s) to match files. Can be comma or pipe "
                                    "separated (e.g. '*.png, *.jpg, *.jpeg, *.svg', '*.md, "
                                    "*.json', '*Quimbo*').")},
       {"directory",
        schema::property("string", "Base directory to search in. Defaults to current directory.")},
       {"max_results",
        schema::property("integer", "Maximum number of results to return (default 50, max 100)")}},
      {"pattern"});
}

Result<json::Value> FilesystemGlobTool::execute(json::Value arguments,
                                                const ToolContext& context) const {
  if (!arguments.is_object() || !arguments.contains("pattern") ||
      !arguments["pattern"].is_string()) {
    return fail(AppError::validation("pattern is required"));
  }
  const std::string pattern = arguments["pattern"].get<std::string>();
  const std::string directory =
      policy::path_argument_text(arguments, name(), "directory").value_or(".");
  std::size_t limit = k_default_limit;
  if (auto asked = schema::non_negative_integer(arguments, "max_results")) {
    // The minimum is taken before the cast, so a huge request becomes 100 and is not cut by a
    // narrower size type.
    limit = static_cast<std::size_t>(std::min<std::uint64_t>(*asked, k_largest_limit));
  }

  // The folder is resolved like every path argument ("~" expanded, ".." refused), so the walk
  // covers the folder the policy judged, and it is opened as it was judged.
  const files::CheckedPathScope checked;
  auto folder = resolve_checked_path(context, name(), directory);
  if (!folder)
    return fail(folder.error().to_app_error());
  struct stat status {};
  // The walk returns silently when it cannot open its folder, so without this test a missing
  // directory would look like a search with no matches.
  if (::stat(folder->c_str(), &status) != 0) {
    return fail(AppError::not_found("Directory '" + directory + "' not found"));
  }

  std::vector<std::string> matches;
  walk_directory_matching(*folder, split_patterns(pattern), matches, limit, 0, k_max_depth);
  json::Value out = json::Value::object();
  out["directory"] = directory;
  out["matchCount"] = matches.size();
  out["matches"] = matches;
  out["pattern"] = pattern;
  return out;
}

}  // namespace zept::tools::filesystem

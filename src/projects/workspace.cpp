/*
 * Picks the folder where new projects are proposed and tells which folders a project must not
 * take. The default comes from a database setting or a fixed place under the home folder, and
 * asking for it also creates it on disk. The check writes nothing: it compares canonical paths,
 * and the order of its tests settles folders that match more than one.
 */
#include "projects/workspace.hpp"

#include <array>
#include <system_error>

#include "base/paths.hpp"
#include "storage/db/policy.hpp"

namespace zept::projects {

namespace fs = std::filesystem;

namespace {

// The canonical form of a folder that exists, else the path as given.
fs::path canonical_or_same(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::weakly_canonical(path, error);
  return error ? path : canonical;
}

// The root is tried as spelled and resolved: where "/bin" links to "/usr/bin", a resolved folder
// matches the second form only.
bool within_either(const fs::path& folder, const fs::path& root) {
  return paths::is_within(folder, root) || paths::is_within(folder, canonical_or_same(root));
}

}  // namespace

fs::path default_workspace_dir(storage::db::Database& database) {
  fs::path folder = paths::home_directory() / "ZEPT" / "Projects";
  if (auto stored = storage::db::policy::get_setting(database, k_workspace_setting);
      stored && *stored && (*stored)->is_string()) {
    const fs::path path((*stored)->get<std::string>());
    if (path.is_absolute())
      folder = path;
  }
  std::error_code ignored;
  fs::create_directories(folder, ignored);
  return folder;
}

bool is_protected_folder(const fs::path& folder) {
  const fs::path home = canonical_or_same(paths::home_directory());
  const fs::path inside = canonical_or_same(folder);
  if (paths::is_within(home, inside))
    return true;  // the home folder, "/" and what lies between
  // Tested before the home exception, since the data folder may itself lie in the home folder.
  if (paths::is_within(inside, canonical_or_same(paths::data_directory())))
    return true;
  // Has to precede the system list: "/run/media/disk" would otherwise match "/run".
  if (paths::is_within(inside, home) || within_either(inside, "/run/media"))
    return false;
  static constexpr std::array<std::string_view, 15> k_system{
      "/bin",  "/boot", "/dev", "/etc",  "/lib", "/lib32", "/lib64", "/libx32",
      "/proc", "/root", "/run", "/sbin", "/sys", "/usr",   "/var"};
  for (std::string_view system : k_system) {
    if (within_either(inside, fs::path(system)))
      return true;
  }
  return false;
}

}  // namespace zept::projects

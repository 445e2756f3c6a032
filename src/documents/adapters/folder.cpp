#include "documents/adapters/folder.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstring>
#include <memory>

#include "base/json.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "documents/adapters/shared.hpp"

namespace zept::context::adapters::folder {

namespace {

struct CloseDirectory {
  void operator()(DIR* directory) const { ::closedir(directory); }
};

}  // namespace

bool FolderAdapter::can_handle(const std::filesystem::path& path) const {
  return is_existing_directory(path);
}

Result<ContextItems> FolderAdapter::extract(const std::filesystem::path& path) const {
  auto resolved = paths::expand_user_path(display_text(path));
  if (!resolved) return fail(resolved.error().to_app_error());

  std::unique_ptr<DIR, CloseDirectory> directory(::opendir(resolved->c_str()));
  if (!directory) return fail(AppError::from_errno(errno));

  zept::json::Value entries = zept::json::Value::array();
  while (entries.size() < k_entry_limit) {
    errno = 0;
    const dirent* entry = ::readdir(directory.get());
    // The end of the listing, or a listing that cannot be read further: what was taken stays.
    if (entry == nullptr) break;
    const std::string_view name = entry->d_name;
    if (name == "." || name == "..") continue;
    // Linux listings carry no sizes, so each entry is looked at once, without following links:
    // a link is never reported as the folder or file it points to.
    struct stat status {};
    if (::fstatat(::dirfd(directory.get()), entry->d_name, &status, AT_SYMLINK_NOFOLLOW) != 0) {
      continue;
    }
    const bool is_dir = S_ISDIR(status.st_mode);
    const bool sized = !is_dir && !S_ISLNK(status.st_mode);
    entries.push_back(zept::json::Value{
        {"name", zept::text::repair_utf8(name)},
        {"is_dir", is_dir},
        {"len", sized ? static_cast<std::uint64_t>(status.st_size) : std::uint64_t{0}},
    });
  }

  const std::size_t count = entries.size();
  ContextItems items;
  items.push_back(make_context_item(display_text(*resolved), "inode/directory",
                                    zept::json::dump_pretty(entries), "folder",
                                    zept::json::Value{{"entry_count", count}}));
  return items;
}

}  // namespace zept::context::adapters::folder

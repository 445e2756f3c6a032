#include "projects/watcher/resync.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <cerrno>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <unordered_map>
#include <unordered_set>
#include <utility>

#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "events/emit.hpp"
#include "projects/watcher/file_kinds.hpp"
#include "storage/db/projects.hpp"

namespace zept::projects::watcher {

namespace fs = std::filesystem;

namespace {

// One lock per project, so that two passes over the same project (the watcher, a command, the
// end of a run) never interleave their reads of the old index and their writes of the new one.
std::shared_ptr<std::mutex> pass_lock(std::string_view project_id) {
  static std::mutex locks_mutex;
  static std::map<std::string, std::shared_ptr<std::mutex>, std::less<>> locks;
  std::lock_guard guard(locks_mutex);
  auto it = locks.find(project_id);
  if (it == locks.end()) {
    it = locks.emplace(std::string(project_id), std::make_shared<std::mutex>()).first;
  }
  return it->second;
}

bool is_hidden(std::string_view name) {
  return name.starts_with('.') || name.starts_with('~');
}

// Closes a folder listing when it goes out of scope.
struct Listing {
  DIR* dir = nullptr;
  explicit Listing(const fs::path& folder) : dir(::opendir(folder.c_str())) {}
  ~Listing() {
    if (dir != nullptr)
      ::closedir(dir);
  }
  Listing(const Listing&) = delete;
  Listing& operator=(const Listing&) = delete;
};

// What an entry is once links are followed.
enum class Kind { File, Folder, Other };

class Walk {
 public:
  explicit Walk(fs::path root) : m_root(std::move(root)) {
    std::error_code error;
    m_canonical_root = fs::canonical(m_root, error);
    if (error)
      m_canonical_root = m_root;
  }

  // Marks the folder entered; false when the pass has entered it already.
  bool enter(const struct stat& status) {
    return m_entered.emplace(status.st_dev, status.st_ino).second;
  }

  // The kind of an entry, following a link only to a target inside the project. `folder` is the
  // open listing the entry was read from: the entry is looked at through it, by its name.
  Kind kind_of(DIR* folder, const char* name, const fs::path& path, struct stat& status) const {
    if (::fstatat(::dirfd(folder), name, &status, AT_SYMLINK_NOFOLLOW) != 0)
      return Kind::Other;
    if (S_ISLNK(status.st_mode)) {
      std::error_code error;
      const auto target = fs::canonical(path, error);
      if (error || !paths::is_within(target, m_canonical_root))
        return Kind::Other;
      if (::stat(path.c_str(), &status) != 0)
        return Kind::Other;
    }
    if (S_ISDIR(status.st_mode))
      return Kind::Folder;
    if (S_ISREG(status.st_mode))
      return Kind::File;
    return Kind::Other;
  }

  // Appends every file below `folder` (the top-level folder at depth 0) with its path relative
  // to the root, depth first, in the order the file system lists the entries.
  void scan_zone_files(const fs::path& folder, const std::string& relative, unsigned depth,
                       std::vector<ScannedFile>& out) {
    if (depth > k_max_zone_depth)
      return;
    Listing listing(folder);
    if (listing.dir == nullptr)
      return;
    while (const dirent* entry = ::readdir(listing.dir)) {
      const std::string_view name = entry->d_name;
      if (name == "." || name == ".." || is_hidden(name))
        continue;
      const fs::path path = folder / entry->d_name;
      std::string child = relative + "/" + std::string(name);
      struct stat status {};
      switch (kind_of(listing.dir, entry->d_name, path, status)) {
        case Kind::File:
          out.push_back(ScannedFile{.relative_path = text::is_valid_utf8(child)
                                                         ? std::move(child)
                                                         : text::repair_utf8(child),
                                    .size_bytes = static_cast<std::uint64_t>(status.st_size),
                                    .mime_type = mime_for_extension(path)});
          break;
        case Kind::Folder:
          if (enter(status))
            scan_zone_files(path, child, depth + 1, out);
          break;
        case Kind::Other:
          break;
      }
    }
  }

  const fs::path& root() const { return m_root; }

 private:
  fs::path m_root;
  fs::path m_canonical_root;
  std::set<std::pair<dev_t, ino_t>> m_entered;
};

struct Found {
  ScannedFile file;
  models::ProjectFileZone zone;
  bool in_root;
};

// Every file of the project, or the system's error when the root exists but cannot be listed.
Result<std::vector<Found>> scan_project(Walk& walk) {
  std::vector<Found> found;
  struct stat root_status {};
  if (::stat(walk.root().c_str(), &root_status) != 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return found;
    return fail(AppError::from_errno(errno));
  }
  Listing listing(walk.root());
  if (listing.dir == nullptr)
    return fail(AppError::from_errno(errno));
  walk.enter(root_status);
  while (const dirent* entry = ::readdir(listing.dir)) {
    const std::string raw = entry->d_name;
    if (raw == "." || raw == "..")
      continue;
    // A name that is not valid UTF-8 counts as empty for the zone and the hidden test.
    const std::string name = text::is_valid_utf8(raw) ? raw : std::string();
    if (is_hidden(name))
      continue;
    const fs::path path = walk.root() / raw;
    struct stat status {};
    switch (walk.kind_of(listing.dir, entry->d_name, path, status)) {
      case Kind::Folder: {
        if (!walk.enter(status))
          break;
        const auto zone = zone_for_folder(name);
        std::vector<ScannedFile> files;
        walk.scan_zone_files(path, text::repair_utf8(raw), 0, files);
        for (auto& file : files)
          found.push_back(Found{std::move(file), zone, false});
        break;
      }
      case Kind::File:
        found.push_back(Found{ScannedFile{.relative_path = text::repair_utf8(raw),
                                          .size_bytes = static_cast<std::uint64_t>(status.st_size),
                                          .mime_type = mime_for_extension(path)},
                              models::ProjectFileZone::Workings, true});
        break;
      case Kind::Other:
        break;
    }
  }
  return found;
}

// Whether the files found are the rows of the previous index as they stand (zone, size, type,
// no checksum), each path once (only the first file of a path counts: two names that are not
// UTF-8 can repair to one), and no row is left over: the index would be written again unchanged
// but for its times.
bool is_unchanged(const std::vector<Found>& found,
                  const std::vector<models::ProjectFileRecord>& previous) {
  std::unordered_map<std::string_view, const models::ProjectFileRecord*> previous_rows;
  previous_rows.reserve(previous.size());
  for (const auto& row : previous)
    previous_rows.emplace(row.relative_path, &row);
  std::unordered_set<std::string_view> seen;
  seen.reserve(found.size());
  for (const auto& entry : found) {
    if (!seen.insert(entry.file.relative_path).second)
      continue;
    const auto old = previous_rows.find(entry.file.relative_path);
    if (old == previous_rows.end())
      return false;
    const models::ProjectFileRecord& kept = *old->second;
    if (kept.zone != entry.zone ||
        kept.size_bytes != static_cast<std::int64_t>(entry.file.size_bytes) ||
        kept.mime_type != entry.file.mime_type || kept.checksum)
      return false;
  }
  return seen.size() == previous.size();
}

void log_resynced(std::string_view project_id, const fs::path& directory, std::size_t count) {
  log::info(
      k_log_target,
      "Project workspace files resynced successfully project_id={} directory={} files_count={}",
      project_id, directory.string(), count);
}

}  // namespace

Result<std::vector<models::ProjectFileRecord>> resync_project_files(storage::db::Database& database,
                                                                    std::string_view project_id,
                                                                    std::string_view root) {
  namespace db = storage::db::projects;
  auto resolved = paths::expand_user_path(root);
  if (!resolved) {
    return fail(AppError::plain(
        fmt::format("Invalid project directory {}: {}", root, resolved.error().to_string())));
  }
  const Timestamp pass_time = time::now();

  const auto lock = pass_lock(project_id);
  std::lock_guard guard(*lock);

  // The previous index is read while the tree is walked.
  auto listing = std::async(std::launch::async | std::launch::deferred,
                            [&] { return db::list_project_files(database, project_id); });
  Walk walk(*resolved);
  auto found = scan_project(walk);
  auto previous = listing.get();
  if (!found) {
    return fail(AppError::plain(
        fmt::format("Failed to read project directory {}: {}", root, found.error().text())));
  }
  if (!previous)
    return fail(std::move(previous).error());
  if (is_unchanged(*found, *previous)) {
    // Nothing to write: the stored rows are the answer, with the times of the pass that wrote
    // them.
    log_resynced(project_id, *resolved, previous->size());
    return std::move(*previous);
  }

  std::map<std::string, std::string, std::less<>> previous_ids;
  for (auto& row : *previous)
    previous_ids.emplace(row.relative_path, std::move(row.id));

  std::set<std::string, std::less<>> written;
  std::vector<models::ProjectFileRecord> rows;
  std::vector<bool> in_root;
  rows.reserve(found->size());
  for (auto& entry : *found) {
    if (!written.insert(entry.file.relative_path).second)
      continue;
    auto id = previous_ids.find(entry.file.relative_path);
    rows.push_back(models::ProjectFileRecord{
        .id = id != previous_ids.end() ? id->second : uuid::v4(),
        .project_id = std::string(project_id),
        .zone = entry.zone,
        .relative_path = std::move(entry.file.relative_path),
        .size_bytes = static_cast<std::int64_t>(entry.file.size_bytes),
        .mime_type = std::move(entry.file.mime_type),
        .checksum = std::nullopt,
        .created_at = pass_time,
        .updated_at = pass_time,
    });
    in_root.push_back(entry.in_root);
  }

  auto replaced = db::replace_project_files(
      database, project_id, rows,
      [&](const models::ProjectFileRecord& file, const AppError& error) {
        const bool root_file = in_root[static_cast<std::size_t>(&file - rows.data())];
        if (root_file) {
          log::error(k_log_target,
                     "Failed to upsert root project file into database path={} error={}",
                     file.relative_path, error.display());
        } else {
          log::error(k_log_target,
                     "Failed to upsert project file into database path={} zone={} error={}",
                     file.relative_path, json::to_text(file.zone), error.display());
        }
      });
  if (!replaced)
    return fail(std::move(replaced).error());

  auto stored = ZEPT_TRY(db::list_project_files(database, project_id));
  log_resynced(project_id, *resolved, stored.size());
  return stored;
}

bool resync_and_announce(storage::db::Database& database, events::EventSink& events,
                         std::string_view project_id, std::string_view root) {
  auto files = resync_project_files(database, project_id, root);
  if (!files)
    return false;
  events::emit_project_files_updated(events, project_id, *files);
  return true;
}

}  // namespace zept::projects::watcher

#include "commands/backup.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <optional>
#include <system_error>
#include <thread>
#include <utility>
#include <vector>

#include "app/call.hpp"
#include "app/command_table.hpp"
#include "base/files.hpp"
#include "base/log.hpp"
#include "base/paths.hpp"
#include "base/time.hpp"
#include "base/uuid.hpp"
#include "commands/register.hpp"
#include "storage/db/database.hpp"
#include "storage/lent_database.hpp"

namespace zept::commands::backup {

namespace {

constexpr std::string_view k_log_target = "zept_lib::commands::backup";

// As the application opens its own file, but with no pragma: the journal mode is whatever the
// file records. Without SQLITE_OPEN_URI, so that a path cannot choose SQLite options.
constexpr int k_read_write = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;
constexpr int k_read_only = SQLITE_OPEN_READONLY | SQLITE_OPEN_NOMUTEX;
constexpr int k_busy_timeout_ms = 5000;

Result<sqlite::Connection> open_connection(const std::string& path, int flags) {
  // The system's SQLite reads "file:" names as URIs whatever the open flags say; "./" in front
  // names the same file and keeps its query text part of the name.
  const std::string name = path.starts_with("file:") ? "./" + path : path;
  auto connection = sqlite::Connection::open(name, flags);
  if (!connection) {
    return fail(AppError::storage(fmt::format("{}: {}", connection.error().text(), path)));
  }
  sqlite3_busy_timeout(connection->handle(), k_busy_timeout_ms);
  return std::move(*connection);
}

// The folder of a copy's target, opened once, as the path names it, when the copy starts: the
// look at what is there, the new file and the rename that puts it in place all happen below this
// one descriptor, so that a folder swapped for another (or for a link) meanwhile changes nothing
// of where the copy goes.
class TargetFolder {
 public:
  // Errors name the target as the caller received it.
  static Result<TargetFolder> open(const std::string& target) {
    const std::filesystem::path path(target);
    const std::string folder = path.has_parent_path() ? path.parent_path().string() : ".";
    const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0) {
      return fail(AppError::storage(fmt::format("unable to open database file: {}", target)));
    }
    return TargetFolder(fd, path.filename().string(), target);
  }
  TargetFolder(TargetFolder&& other) noexcept
      : m_fd(std::exchange(other.m_fd, -1)),
        m_name(std::move(other.m_name)),
        m_target(std::move(other.m_target)) {}
  TargetFolder(const TargetFolder&) = delete;
  TargetFolder& operator=(const TargetFolder&) = delete;
  TargetFolder& operator=(TargetFolder&&) = delete;
  ~TargetFolder() {
    if (m_fd >= 0)
      ::close(m_fd);
  }

  int fd() const { return m_fd; }
  const std::string& name() const { return m_name; }
  const std::string& target() const { return m_target; }

  // Whether the target is the live database or one of its side files: the same file, or, when
  // there is none yet, the same folder and name.
  bool names_live_database(const std::string& live) const {
    const std::filesystem::path live_path(live);
    struct stat here {};
    struct stat live_folder {};
    const bool same_folder =
        ::fstat(m_fd, &here) == 0 &&
        ::stat((live_path.has_parent_path() ? live_path.parent_path() : ".").c_str(),
               &live_folder) == 0 &&
        here.st_dev == live_folder.st_dev && here.st_ino == live_folder.st_ino;
    struct stat target {};
    const bool exists = ::fstatat(m_fd, m_name.c_str(), &target, 0) == 0;
    for (const char* suffix : {"", "-wal", "-shm"}) {
      if (same_folder && m_name == live_path.filename().string() + suffix)
        return true;
      struct stat side {};
      if (exists && ::stat((live + suffix).c_str(), &side) == 0 && side.st_dev == target.st_dev &&
          side.st_ino == target.st_ino) {
        return true;
      }
    }
    return false;
  }

 private:
  TargetFolder(int fd, std::string name, std::string target)
      : m_fd(fd), m_name(std::move(name)), m_target(std::move(target)) {}

  int m_fd;
  std::string m_name;
  std::string m_target;
};

// A whole copy or none: the copy goes into a new file of mode 0600 beside the target, which is
// synced and renamed over the target at the end; on failure it is removed and the target stays
// as it was. Errors name the target as the caller received it.
Result<void> copy_to_file(const DatabaseCopier& copier, sqlite::Connection& source,
                          const TargetFolder& folder) {
  const std::string& target = folder.target();
  const std::string temporary = "." + folder.name() + ".partial-" + uuid::v4();
  struct RemoveUnlessKept {
    const TargetFolder& folder;
    std::string name;
    int fd = -1;
    bool keep = false;
    ~RemoveUnlessKept() {
      if (fd >= 0)
        ::close(fd);
      if (!keep) {
        for (const char* suffix : {"", "-journal", "-wal", "-shm"})
          ::unlinkat(folder.fd(), (name + suffix).c_str(), 0);
      }
    }
  } made{folder, temporary};
  made.fd = ::openat(folder.fd(), temporary.c_str(),
                     O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (made.fd < 0) {
    return fail(AppError::storage(fmt::format("unable to open database file: {}", target)));
  }
  {
    // SQLite is handed the file that was just made, in the folder opened for it; no other
    // connection has that new file open, so the descriptor kept here may be closed at any time.
    auto lent =
        sqlite::LentDatabase::open(folder.fd(), temporary, ::fcntl(made.fd, F_DUPFD_CLOEXEC, 3),
                                   SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX);
    if (!lent)
      return fail(AppError::storage(fmt::format("{}: {}", lent.error().text(), target)));
    sqlite::Connection& destination = lent->connection();
    sqlite3_busy_timeout(destination.handle(), k_busy_timeout_ms);
    // Its journal is kept in memory: the file is new and is removed whole when the copy fails.
    if (auto in_memory = destination.execute("PRAGMA journal_mode = MEMORY"); !in_memory) {
      return fail(AppError::storage(fmt::format("{} ({})", in_memory.error().text(), target)));
    }
    if (auto copied = copier.online_copy(source, destination); !copied) {
      return fail(AppError::storage(fmt::format("{} ({})", copied.error().text(), target)));
    }
  }
  // The copy carries the live file's write-ahead-log mark; in rollback mode it is one file that
  // stands alone, and opening it later (a restore reads it without writing) leaves no log and
  // index files beside it. A restore into the live file keeps the live file's mode. The copy is
  // whole in the file, so the mark (the format's write and read versions, 2 for the log) is set
  // back to 1 in place, as SQLite sets it when it leaves that mode.
  constexpr char k_rollback_versions[] = {1, 1};
  if (::pwrite(made.fd, k_rollback_versions, sizeof k_rollback_versions, 18) !=
      static_cast<ssize_t>(sizeof k_rollback_versions)) {
    return fail(
        AppError::storage(fmt::format("{}: {}", AppError::from_errno(errno).text(), target)));
  }
  // What is renamed is the file made above, holding the copy.
  struct stat written {};
  struct stat here {};
  if (::fstat(made.fd, &written) != 0 || written.st_size == 0 ||
      ::fstatat(folder.fd(), temporary.c_str(), &here, AT_SYMLINK_NOFOLLOW) != 0 ||
      here.st_dev != written.st_dev || here.st_ino != written.st_ino) {
    return fail(AppError::storage(
        fmt::format("the copy was not written to the file made for it: {}", target)));
  }
  if (::fsync(made.fd) != 0) {
    return fail(
        AppError::storage(fmt::format("{}: {}", AppError::from_errno(errno).text(), target)));
  }
  if (::renameat(folder.fd(), temporary.c_str(), folder.fd(), folder.name().c_str()) != 0) {
    return fail(
        AppError::storage(fmt::format("{}: {}", AppError::from_errno(errno).text(), target)));
  }
  made.keep = true;
  // The copy is complete and in place: a folder that cannot be synced only delays when the
  // rename is on disk.
  ::fsync(folder.fd());
  return {};
}

// "~/.zept/backups/pre-restore-<UTC time>.sqlite", with "-1", "-2", ... when the name is taken.
Result<std::filesystem::path> pre_restore_path() {
  const auto folder = paths::data_directory() / "backups";
  std::error_code error;
  std::filesystem::create_directories(folder, error);
  if (error)
    return fail(AppError::from_io_error(error.message()));
  std::filesystem::permissions(folder, std::filesystem::perms::owner_all,
                               std::filesystem::perm_options::replace, error);
  // "YYYYMMDDTHHMMSSZ": the RFC 3339 text of the whole second without its separators.
  std::string stamp = time::format_rfc3339(std::chrono::floor<std::chrono::seconds>(time::now()));
  std::erase_if(stamp, [](char c) { return c == '-' || c == ':'; });
  const std::string stem = "pre-restore-" + stamp;
  auto candidate = folder / (stem + ".sqlite");
  for (int n = 1; std::filesystem::exists(candidate, error); ++n) {
    candidate = folder / fmt::format("{}-{}.sqlite", stem, n);
  }
  return candidate;
}

Result<std::int64_t> schema_entry_count(sqlite::Connection& source) {
  auto statement = ZEPT_TRY(source.prepare("SELECT count(*) FROM sqlite_master"));
  ZEPT_TRY(statement.step());
  return statement.row().integer(0);
}

// The first problem `PRAGMA quick_check` reports, or none when it answers "ok".
Result<void> check_integrity(sqlite::Connection& source) {
  auto failed = [](std::string problem) {
    return AppError::validation("Backup file failed the integrity check: " + problem);
  };
  auto statement = source.prepare("PRAGMA quick_check");
  if (!statement)
    return fail(failed(statement.error().text()));
  auto has_row = statement->step();
  if (!has_row)
    return fail(failed(has_row.error().text()));
  if (!*has_row)
    return fail(failed("no answer"));
  auto first = statement->row().text(0);
  if (!first)
    return fail(failed(first.error().text()));
  if (*first != "ok")
    return fail(failed(*first));
  return {};
}

}  // namespace

Result<void> DatabaseCopier::online_copy(sqlite::Connection& source,
                                         sqlite::Connection& destination) const {
  sqlite3_backup* backup =
      sqlite3_backup_init(destination.handle(), "main", source.handle(), "main");
  if (backup == nullptr)
    return fail(AppError::storage(destination.error_message()));
  std::optional<std::chrono::steady_clock::time_point> busy_since;
  bool gave_up = false;
  for (;;) {
    const int code = sqlite3_backup_step(backup, k_pages_per_step) & 0xff;
    if (code == SQLITE_DONE)
      break;
    if (code == SQLITE_OK) {
      busy_since.reset();
    } else if (code == SQLITE_BUSY || code == SQLITE_LOCKED) {
      const auto now = std::chrono::steady_clock::now();
      if (!busy_since)
        busy_since = now;
      if (now - *busy_since >= m_busy_limit) {
        gave_up = true;
        break;
      }
    } else {
      break;
    }
    std::this_thread::sleep_for(k_step_pause);
  }
  // Finishing releases the locks and, for an incomplete copy, rolls the destination back.
  const int finished = sqlite3_backup_finish(backup);
  if (gave_up) {
    return fail(AppError::storage(
        fmt::format("database is busy (gave up after {} s)", m_busy_limit.count())));
  }
  if (finished != SQLITE_OK)
    return fail(AppError::storage(destination.error_message()));
  return {};
}

Result<std::string> DatabaseCopier::backup(const std::string& live_path,
                                           const std::string& target_path) const {
  const auto folder = ZEPT_TRY(TargetFolder::open(target_path));
  // Copying onto the live file would hold its write lock for the whole paced copy and leave it
  // a copy of itself at best.
  if (folder.names_live_database(live_path)) {
    return fail(AppError::validation("backup target is the live database"));
  }
  // A FIFO or a device in the target's place is never replaced by the copy.
  ZEPT_TRY(files::refuse_special_file(target_path));
  auto live = ZEPT_TRY(open_connection(live_path, k_read_write));
  ZEPT_TRY(copy_to_file(*this, live, folder));
  log::info(k_log_target, "Database backed up to {}", target_path);
  return target_path;
}

Result<bool> DatabaseCopier::restore(app::AppState& state, const std::string& source_path) const {
  struct stat info {};
  if (::stat(source_path.c_str(), &info) != 0) {
    return fail(AppError::not_found("backup file " + source_path));
  }
  // SQLite opens the path itself: a FIFO would hold this command, and every one after it, until
  // a writer came.
  ZEPT_TRY(files::refuse_special_file(source_path));
  // Reading a file in write-ahead-log mode (a copy made elsewhere, or by an older version) makes
  // SQLite create its -wal and -shm files, and a connection that only reads leaves them; those
  // this restore made are removed once the source is closed (declared first, so dropped last).
  struct RemoveMadeSideFiles {
    std::vector<std::string> paths;
    ~RemoveMadeSideFiles() {
      std::error_code ignored;
      for (const auto& path : paths)
        std::filesystem::remove(path, ignored);
    }
  } side_files;
  for (const char* suffix : {"-wal", "-shm"}) {
    struct stat side {};
    if (::lstat((source_path + suffix).c_str(), &side) != 0 && errno == ENOENT) {
      side_files.paths.push_back(source_path + suffix);
    }
  }
  auto source = ZEPT_TRY(open_connection(source_path, k_read_only));
  if (ZEPT_TRY(schema_entry_count(source)) == 0) {
    return fail(AppError::validation("Backup file contains no SQLite tables"));
  }
  ZEPT_TRY(check_integrity(source));
  if (const auto active = state.active_run_count(); active > 0) {
    return fail(AppError::validation(
        fmt::format("cannot restore while {} agent run(s) are active", active)));
  }
  const std::string live_path = state.db->path();
  const auto saved_path = ZEPT_TRY(pre_restore_path());

  // Under the database lock no statement of this process runs until the restored file stands
  // migrated and seeded, and the shared connection is closed meanwhile, so that it never reads a
  // file half replaced.
  // Whatever copy of the memories this process keeps is read again from the new file.
  return state.db->replacing_connection([&](sqlite::Connection& shared) -> Result<bool> {
    shared = sqlite::Connection();
    auto reopen = [&]() -> Result<void> {
      auto connection = storage::db::Database::open_connection(live_path);
      if (!connection) {
        log::error(k_log_target, "The database could not be opened again after a restore: {}",
                   connection.error().display());
        return fail(connection.error());
      }
      shared = std::move(*connection);
      return {};
    };
    auto copy_into_live = [&](sqlite::Connection& from) -> Result<void> {
      auto live = ZEPT_TRY(open_connection(live_path, k_read_write));
      return online_copy(from, live);
    };
    {
      auto saved = [&]() -> Result<void> {
        auto live = ZEPT_TRY(open_connection(live_path, k_read_write));
        const auto folder = ZEPT_TRY(TargetFolder::open(saved_path.string()));
        return copy_to_file(*this, live, folder);
      }();
      // The copy's failure is the one answered; a reopen that fails too has said so in the log.
      if (!saved) {
        (void)reopen();
        return fail(saved.error());
      }
    }
    // Likewise: the failed copy is answered, the reopen's own failure is logged.
    if (auto copied = copy_into_live(source); !copied) {
      (void)reopen();
      return fail(copied.error());
    }
    // Migrations and seeding run on a connection of their own, which this lock does not hold.
    if (auto opened = storage::db::open_database(live_path); !opened) {
      log::warn(k_log_target, "Restored database could not be brought up to date: {}",
                opened.error().display());
      auto saved = open_connection(saved_path.string(), k_read_only);
      if (saved) {
        if (auto back = copy_into_live(*saved); !back) {
          log::error(k_log_target, "Putting back the data from {} failed: {}", saved_path.string(),
                     back.error().display());
        }
      }
      // The failed migration is answered; the reopen's own failure is logged.
      (void)reopen();
      return fail(opened.error());
    }
    ZEPT_TRY(reopen());
    log::info(k_log_target, "Database restored from {}; the data it replaced is in {}", source_path,
              saved_path.string());
    return true;
  });
}

}  // namespace zept::commands::backup

namespace zept::commands {

void register_backup_commands(app::CommandTable& table) {
  using namespace app;
  table.add("backup_database", RunsOn::Task, [](Call& c) {
    c.run(
        [](AppState& state, const std::string& target) {
          return backup::DatabaseCopier().backup(state.db->path(), target);
        },
        k_state, Arg<std::string>{"targetPath"});
  });
  table.add("restore_database", RunsOn::Thread, [](Call& c) {
    c.run([](AppState& state,
             const std::string& source) { return backup::DatabaseCopier().restore(state, source); },
          k_state, Arg<std::string>{"sourcePath"});
  });
}

}  // namespace zept::commands

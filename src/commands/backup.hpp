#pragma once

// Backup and restore of the application database with SQLite's online backup. Both open
// connections of their own; the backup never touches the shared connection, and the restore
// replaces it while it holds the database lock.

#include <chrono>
#include <filesystem>
#include <string>

#include "app/state.hpp"
#include "base/error.hpp"
#include "storage/sqlite.hpp"

namespace zept::commands::backup {

// The copy advances 5 pages per step and pauses 50 ms after every step that leaves pages to copy
// or finds the file busy, so that it never holds a lock for long.
inline constexpr int k_pages_per_step = 5;
inline constexpr std::chrono::milliseconds k_step_pause{50};

class DatabaseCopier {
 public:
  // `busy_limit`: how long the steps may report a busy or locked file in a row before the copy
  // gives up.
  explicit DatabaseCopier(std::chrono::seconds busy_limit = std::chrono::seconds(30))
      : m_busy_limit(busy_limit) {}

  // Writes a backup of the database file to `target_path` (used exactly as received) through a
  // private temporary file beside it, renamed over the target only when the copy is complete.
  // The result is the path as received.
  Result<std::string> backup(const std::string& live_path, const std::string& target_path) const;

  // Replaces the live data with a checked backup: refused while runs are active; the data it
  // replaces is kept in "~/.zept/backups/pre-restore-<time>.sqlite"; the restored file is brought
  // to the current schema and seeded, and put back as it was when that fails.
  Result<bool> restore(app::AppState& state, const std::string& source_path) const;

  // The paced copy from the "main" database of `source` into that of `destination`.
  Result<void> online_copy(sqlite::Connection& source, sqlite::Connection& destination) const;

 private:
  std::chrono::seconds m_busy_limit;
};

}  // namespace zept::commands::backup

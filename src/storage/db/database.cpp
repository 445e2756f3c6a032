#include "storage/db/database.hpp"

#include <fmt/format.h>

#include <filesystem>
#include <system_error>

#include "storage/db/migrations.hpp"
#include "storage/db/seed.hpp"

namespace zept::storage::db {

namespace {

// Read-write, create when missing, no per-connection mutex (the handle's own mutex serialises
// every use). Deliberately without SQLITE_OPEN_URI: a path that begins with "file:" must name a
// file, not pass options such as another VFS or immutable mode.
constexpr int k_open_flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_CREATE | SQLITE_OPEN_NOMUTEX;

constexpr std::string_view k_pragmas =
    "PRAGMA journal_mode = WAL;"
    "PRAGMA synchronous = NORMAL;"
    "PRAGMA foreign_keys = ON;"
    "PRAGMA busy_timeout = 5000;";

}  // namespace

Result<sqlite::Connection> Database::open_connection(const std::string& path) {
  auto connection = ZEPT_TRY(sqlite::Connection::open(path, k_open_flags));
  ZEPT_TRY(connection.execute(k_pragmas));
  return connection;
}

Result<std::shared_ptr<Database>> Database::connect(std::string path) {
  auto connection = ZEPT_TRY(open_connection(path));
  return std::shared_ptr<Database>(new Database(std::move(path), std::move(connection)));
}

Result<DatabasePtr> open_database(const std::string& path) {
  const auto parent = std::filesystem::path(path).parent_path();
  if (!parent.empty()) {
    std::error_code error;
    std::filesystem::create_directories(parent, error);
    if (error) {
      return fail(AppError::from_io_error(
          fmt::format("cannot create folder {}: {}", parent.string(), error.message())));
    }
  }
  auto database = ZEPT_TRY(Database::connect(path));
  ZEPT_TRY(migrations::run_migrations(*database));
  ZEPT_TRY(seed_defaults(*database));
  return database;
}

Timestamp parse_timestamp(std::string_view text) {
  if (auto parsed = time::parse_rfc3339(text)) {
    return *parsed;
  }
  return time::now();
}

std::optional<json::Value> parse_json_column(std::string_view text) {
  auto parsed = json::parse_text(text);
  if (!parsed) {
    return std::nullopt;
  }
  return std::move(*parsed);
}

}  // namespace zept::storage::db

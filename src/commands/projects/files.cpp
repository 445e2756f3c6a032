#include "commands/projects/files.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <system_error>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "commands/projects/projects.hpp"
#include "projects/paths.hpp"
#include "shell/opener.hpp"

namespace zept::commands::projects {

namespace fs = std::filesystem;
using ::zept::projects::resolve_project_path;

namespace {

constexpr std::string_view k_protected_names[] = {"input", "workings", "output", "temp"};

bool exists_as_entry(const fs::path& path) {
  struct stat status {};
  return ::lstat(path.c_str(), &status) == 0;
}

// Launchers and programs are shown in the file manager instead of being handed to the default
// handler, which on some desktops runs them.
bool could_run(const fs::path& path) {
  if (text::ends_with(text::to_lower_ascii(path.filename().native()), ".desktop"))
    return true;
  struct stat status {};
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

fs::path canonical_or_lexical(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::weakly_canonical(path, error);
  return error ? path.lexically_normal() : canonical;
}

// The project root itself or one of its zone folders (the old "temp" included), compared in
// canonical form so that "." or "input/" cannot name them past the text check.
bool is_root_or_zone(const fs::path& resolved, const fs::path& root) {
  const fs::path canonical = canonical_or_lexical(resolved);
  const fs::path canonical_root = ::zept::projects::canonical_root(root);
  if (canonical == canonical_root)
    return true;
  for (std::string_view zone : k_protected_names) {
    if (canonical == canonical_root / zone)
      return true;
  }
  return false;
}

std::string_view strip_slashes(std::string_view text) {
  while (text.starts_with('/'))
    text.remove_prefix(1);
  while (text.ends_with('/'))
    text.remove_suffix(1);
  return text;
}

// One rename that never replaces what is at the target. Where the file system does not know
// the flag, the target is checked first.
int rename_without_replacing(const fs::path& source, const fs::path& target) {
  if (::renameat2(AT_FDCWD, source.c_str(), AT_FDCWD, target.c_str(), RENAME_NOREPLACE) == 0)
    return 0;
  if (errno != EINVAL && errno != ENOSYS)
    return errno;
  if (exists_as_entry(target))
    return EEXIST;
  return ::rename(source.c_str(), target.c_str()) == 0 ? 0 : errno;
}

std::string last_component(std::string_view source) {
  while (source.size() > 1 && source.ends_with('/'))
    source.remove_suffix(1);
  const fs::path path(source);
  const std::string name = path.filename().native();
  if (name.empty() || name == "/" || name == ".")
    return "imported_file";
  return text::repair_utf8(name);
}

Result<void> copy_entry_as_link(const fs::path& source, const fs::path& target) {
  std::error_code error;
  const auto link_target = fs::read_symlink(source, error);
  if (!error && exists_as_entry(target) && !fs::is_directory(fs::symlink_status(target))) {
    fs::remove(target, error);
  }
  if (!error)
    fs::create_symlink(link_target, target, error);
  if (error)
    return fail(AppError::plain(error.message()));
  return {};
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  std::error_code error;
  fs::create_directories(target, error);
  if (error)
    return fail(AppError::plain(error.message()));
  fs::directory_iterator entries(source, error);
  if (error)
    return fail(AppError::plain(error.message()));
  for (const auto& entry : entries) {
    const fs::path destination = target / entry.path().filename();
    const auto kind = entry.symlink_status(error);
    if (error)
      return fail(AppError::plain(error.message()));
    if (fs::is_symlink(kind)) {
      ZEPT_TRY(copy_entry_as_link(entry.path(), destination));
    } else if (fs::is_directory(kind)) {
      ZEPT_TRY(copy_dir_recursive(entry.path(), destination));
    } else {
      fs::copy_file(entry.path(), destination, fs::copy_options::overwrite_existing, error);
      if (error)
        return fail(AppError::plain(error.message()));
    }
  }
  return {};
}

Result<void> open_project_file(app::AppState& state, const std::string& file_id) {
  const auto found = ZEPT_TRY(::zept::projects::find_project_file(*state.db, file_id));
  const fs::path path = fs::path(found.project.directory_path) / found.file.relative_path;
  std::error_code error;
  if (!fs::exists(path, error)) {
    return fail(AppError::storage("Failed to open file: " + std::string(std::strerror(ENOENT))));
  }
  auto opened =
      could_run(path) ? shell::reveal_item_in_dir(path.string()) : shell::open_path(path.string());
  if (!opened)
    return fail(AppError::storage("Failed to open file: " + opened.error().text()));
  return {};
}

Result<FileList> create_project_file(app::AppState& state, const std::string& project_id,
                                     const std::string& relative_path,
                                     const std::optional<std::string>& content) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const fs::path path = ZEPT_TRY(resolve_project_path(project.directory_path, relative_path));
  std::error_code error;
  fs::create_directories(path.parent_path(), error);
  if (error)
    return fail(AppError::storage("Failed to create parent directories: " + error.message()));
  // A link inside the project (the check above saw its target) is written through: the file it
  // names gets the content, the link stays.
  fs::path target = path;
  if (fs::is_symlink(fs::symlink_status(path, error))) {
    if (auto canonical = fs::canonical(path, error); !error)
      target = canonical;
  }
  if (auto written = files::write_atomically(target, content.value_or("")); !written) {
    return fail(AppError::storage("Failed to write file: " + written.error().text()));
  }
  return resync(*state.db, project);
}

Result<void> create_project_folder(app::AppState& state, const std::string& project_id,
                                   const std::string& relative_path) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const fs::path path = ZEPT_TRY(resolve_project_path(project.directory_path, relative_path));
  std::error_code error;
  fs::create_directories(path, error);
  if (error)
    return fail(AppError::storage("Failed to create folder: " + error.message()));
  return {};
}

Result<FileList> delete_project_path(app::AppState& state, const std::string& project_id,
                                     const std::string& relative_path) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const auto refused = [] {
    return fail(AppError::validation("Cannot delete the project root or top-level harness zone"));
  };
  const std::string_view stripped = strip_slashes(relative_path);
  if (stripped.empty())
    return refused();
  for (std::string_view zone : k_protected_names) {
    if (stripped == zone)
      return refused();
  }
  const fs::path path = ZEPT_TRY(resolve_project_path(project.directory_path, relative_path));
  if (is_root_or_zone(path, project.directory_path))
    return refused();
  if (!exists_as_entry(path))
    return fail(AppError::not_found("Path not found: " + relative_path));

  std::error_code error;
  // A link is removed as a link, whatever it points to.
  if (fs::is_directory(fs::symlink_status(path, error))) {
    fs::remove_all(path, error);
    if (error)
      return fail(AppError::storage("Failed to delete folder: " + error.message()));
  } else {
    fs::remove(path, error);
    if (error)
      return fail(AppError::storage("Failed to delete file: " + error.message()));
  }
  return resync(*state.db, project);
}

Result<FileList> move_path_within_project(app::AppState& state, const std::string& project_id,
                                          const std::string& source, const std::string& target) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const fs::path from = ZEPT_TRY(resolve_project_path(project.directory_path, source));
  const fs::path to = ZEPT_TRY(resolve_project_path(project.directory_path, target));
  struct stat source_status {};
  if (::lstat(from.c_str(), &source_status) != 0) {
    return fail(AppError::not_found("Source path does not exist: " + source));
  }
  struct stat target_status {};
  const bool target_exists = ::lstat(to.c_str(), &target_status) == 0;
  // The same entry under another spelling (a change of letter case on a file system that ignores
  // case) is a rename of the source itself, not a replacement.
  const bool same_entry = target_exists && target_status.st_dev == source_status.st_dev &&
                          target_status.st_ino == source_status.st_ino;
  if (target_exists && !same_entry) {
    return fail(AppError::validation("Target already exists: " + target));
  }
  std::error_code error;
  fs::create_directories(to.parent_path(), error);
  if (error) {
    return fail(AppError::storage("Failed to create destination folder: " + error.message()));
  }
  const int failure = same_entry ? (::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno)
                                 : rename_without_replacing(from, to);
  if (failure == EEXIST)
    return fail(AppError::validation("Target already exists: " + target));
  if (failure != 0) {
    return fail(AppError::storage("Failed to rename path: " + std::string(std::strerror(failure))));
  }
  return resync(*state.db, project);
}

Result<FileList> import_project_files(app::AppState& state, const std::string& project_id,
                                      const std::string& target_zone,
                                      const std::optional<std::string>& target_directory,
                                      const std::vector<std::string>& source_paths) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const auto unsafe = [](std::string_view text) {
    return text.find('\0') != std::string_view::npos || text.find("..") != std::string_view::npos;
  };
  if (unsafe(target_zone) || (target_directory && unsafe(*target_directory))) {
    return fail(AppError::validation("Path traversal rejected"));
  }
  fs::path destination = fs::path(project.directory_path) / target_zone;
  if (target_directory) {
    const std::string_view rest = ::zept::projects::strip_leading_separators(*target_directory);
    if (!rest.empty())
      destination /= fs::path(rest);
  }
  ZEPT_TRY(::zept::projects::check_inside_root(destination, project.directory_path));

  // A folder copied into itself would grow while it is copied.
  const fs::path canonical_destination = canonical_or_lexical(destination);
  std::error_code error;
  for (const auto& source : source_paths) {
    if (!fs::is_directory(source, error))
      continue;
    const fs::path canonical_source = canonical_or_lexical(source);
    if (paths::is_within(canonical_destination, canonical_source)) {
      return fail(AppError::validation("Cannot import a folder into itself: " + source));
    }
  }

  fs::create_directories(destination, error);
  if (error) {
    return fail(AppError::storage("Failed to create destination folder: " + error.message()));
  }
  for (const auto& source : source_paths) {
    if (!fs::exists(source, error))
      continue;
    const std::string name = last_component(source);
    const fs::path target = destination / name;
    if (fs::is_directory(source, error)) {
      if (auto copied = copy_dir_recursive(source, target); !copied) {
        return fail(AppError::storage(
            fmt::format("Failed to copy folder {}: {}", name, copied.error().text())));
      }
      continue;
    }
    // The copy writes through whatever is at the target, so a link there must stay inside.
    if (auto inside = ::zept::projects::check_inside_root(target, project.directory_path);
        !inside) {
      return fail(AppError::storage(
          fmt::format("Failed to copy file {}: {}", name, inside.error().text())));
    }
    fs::copy_file(source, target, fs::copy_options::overwrite_existing, error);
    if (error) {
      return fail(
          AppError::storage(fmt::format("Failed to copy file {}: {}", name, error.message())));
    }
  }
  return resync(*state.db, project);
}

Result<void> open_project_directory(app::AppState& state, const std::string& project_id) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  std::error_code error;
  if (!fs::is_directory(project.directory_path, error)) {
    return fail(
        AppError::storage("Failed to open directory: " + std::string(std::strerror(ENOENT))));
  }
  if (auto opened = shell::open_path(project.directory_path); !opened) {
    return fail(AppError::storage("Failed to open directory: " + opened.error().text()));
  }
  return {};
}

}  // namespace zept::commands::projects

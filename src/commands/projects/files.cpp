/*
 * Carries out file operations on a project folder and keeps the project's file list in step. Each
 * command that takes a project id loads the project first; paths given relative to the project are
 * resolved against its root before the disk is changed. Changes are made inside a
 * CheckedPathScope, so the order is resolve, check, then act. Creating a file, deleting, moving
 * and importing end with a resync whose file list is the answer. Opening goes to the desktop shell
 * instead and changes nothing in the project.
 */
#include "commands/projects/files.hpp"

#include <sys/stat.h>

#include <cerrno>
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
using ::zept::projects::check_inside_root;
using ::zept::projects::file_error;
using ::zept::projects::resolve_project_entry;
using ::zept::projects::resolve_project_path;

namespace {

// Both checks of a deletion, the one on the text and the one on the resolved path, read this list.
constexpr std::string_view k_protected_names[] = {"input", "workings", "output", "temp"};

// Launchers and programs are shown in the file manager instead of being handed to the default
// handler, which on some desktops runs them.
bool could_run(const fs::path& path) {
  if (text::ends_with(text::to_lower_ascii(path.filename().native()), ".desktop"))
    return true;
  struct stat status {};
  // stat follows links, so a link to a program counts as one. Folders carry execute bits too,
  // meaning they may be entered, which is why only regular files qualify. One execute bit of the
  // three is enough, and a failed stat counts as not runnable.
  return ::stat(path.c_str(), &status) == 0 && S_ISREG(status.st_mode) &&
         (status.st_mode & (S_IXUSR | S_IXGRP | S_IXOTH)) != 0;
}

fs::path canonical_or_lexical(const fs::path& path) {
  std::error_code error;
  auto canonical = fs::weakly_canonical(path, error);
  // The fallback works on the text alone, so the caller gets a path to compare even when the disk
  // cannot be read.
  return error ? path.lexically_normal() : canonical;
}

// The project root itself or one of its zone folders (the old "temp" included), as the entry or
// as where it leads, so that "." or "input/" cannot name them past the text check.
bool is_root_or_zone(const fs::path& entry, const fs::path& root) {
  // The zones are compared as whole paths under the canonical root, so "input/a.txt" or a folder
  // "drafts/input" is not protected.
  const fs::path canonical_root = ::zept::projects::canonical_root(root);
  const auto is_protected = [&](const fs::path& path) {
    if (path == canonical_root)
      return true;
    for (std::string_view zone : k_protected_names) {
      if (path == canonical_root / zone)
        return true;
    }
    return false;
  };
  const auto leads_to = paths::canonical_path(entry);
  // If the entry cannot be resolved, only its own path decides.
  return is_protected(entry) || (leads_to && is_protected(*leads_to));
}

// "/input//" becomes "input", and a text of slashes alone becomes empty, which the deletion treats
// as the root.
std::string_view strip_slashes(std::string_view text) {
  while (text.starts_with('/'))
    text.remove_prefix(1);
  while (text.ends_with('/'))
    text.remove_suffix(1);
  return text;
}

// Trailing slashes go first because fs::path gives an empty filename for "/home/docs/"; without
// them it is "docs". The size test leaves a lone "/" in place, and that gets the fallback name.
std::string last_component(std::string_view source) {
  while (source.size() > 1 && source.ends_with('/'))
    source.remove_suffix(1);
  const fs::path path(source);
  const std::string name = path.filename().native();
  if (name.empty() || name == "/" || name == ".")
    return "imported_file";
  return text::repair_utf8(name);
}

}  // namespace

Result<void> copy_dir_recursive(const fs::path& source, const fs::path& target) {
  return files::copy_tree(source, target);
}

Result<void> open_project_file(app::AppState& state, const std::string& file_id) {
  const auto found = ZEPT_TRY(::zept::projects::find_project_file(*state.db, file_id));
  const fs::path path = fs::path(found.project.directory_path) / found.file.relative_path;
  std::error_code error;
  // The error code overload keeps exists from throwing; whatever the reason, a file that cannot be
  // found is reported with the ENOENT text.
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
  // A link inside the project that leads to a file inside it is written through: the checked path
  // is the file it names, which gets the content, and the link stays.
  const fs::path path = ZEPT_TRY(resolve_project_path(project.directory_path, relative_path));
  // The root itself is a folder; its parent, where a write would put its temporary file, lies
  // outside.
  if (path == ::zept::projects::canonical_root(project.directory_path))
    return fail(AppError::storage("Failed to write file: " + AppError::from_errno(EISDIR).text()));
  {
    const files::CheckedPathScope checked;
    if (auto made = files::make_folders(path.parent_path()); !made) {
      return fail(
          file_error(made.error(), AppError::storage, "Failed to create parent directories: "));
    }
    // Without content the file is written empty.
    if (auto written = files::write_atomically(path, content.value_or("")); !written)
      return fail(file_error(written.error(), AppError::storage, "Failed to write file: "));
  }
  // Reached only after the write has succeeded, so the list answered includes its effect.
  return resync(*state.db, project);
}

// Unlike the other commands that change the folder, this one runs no resync and answers no list.
Result<void> create_project_folder(app::AppState& state, const std::string& project_id,
                                   const std::string& relative_path) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const fs::path path = ZEPT_TRY(resolve_project_path(project.directory_path, relative_path));
  const files::CheckedPathScope checked;
  if (auto made = files::make_folders(path); !made)
    return fail(file_error(made.error(), AppError::storage, "Failed to create folder: "));
  return {};
}

Result<FileList> delete_project_path(app::AppState& state, const std::string& project_id,
                                     const std::string& relative_path) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  const auto refused = [] {
    return fail(AppError::validation("Cannot delete the project root or top-level harness zone"));
  };
  // A first check on the text alone, before any path is resolved. It catches "input" and
  // "/input/"; a spelling such as "./input" passes it and is left to is_root_or_zone.
  const std::string_view stripped = strip_slashes(relative_path);
  if (stripped.empty())
    return refused();
  for (std::string_view zone : k_protected_names) {
    if (stripped == zone)
      return refused();
  }
  // Resolves to the entry itself, not to what a link there names, since the entry is what gets
  // removed.
  const fs::path path = ZEPT_TRY(resolve_project_entry(project.directory_path, relative_path));
  if (is_root_or_zone(path, project.directory_path))
    return refused();
  {
    const files::CheckedPathScope checked;
    const auto status = files::entry_status(path);
    // The status has two levels: the outer result says whether the look-up worked, the inner value
    // whether an entry exists.
    if (!status)
      return fail(file_error(status.error(), AppError::storage, "Failed to delete file: "));
    if (!*status)
      return fail(AppError::not_found("Path not found: " + relative_path));
    // A link is removed as a link, whatever it points to; a folder is entered through no link.
    const bool folder = S_ISDIR((*status)->st_mode);
    if (auto removed = files::remove_entry(path); !removed) {
      return fail(file_error(removed.error(), AppError::storage,
                             folder ? "Failed to delete folder: " : "Failed to delete file: "));
    }
  }
  return resync(*state.db, project);
}

Result<FileList> move_path_within_project(app::AppState& state, const std::string& project_id,
                                          const std::string& source, const std::string& target) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  // Both ends are resolved as entries, as in a deletion, so a link is moved itself and a link at
  // the target counts as an existing target.
  const fs::path from = ZEPT_TRY(resolve_project_entry(project.directory_path, source));
  const fs::path to = ZEPT_TRY(resolve_project_entry(project.directory_path, target));
  {
    const files::CheckedPathScope checked;
    const auto rename_failed = [](const AppError& error) {
      return fail(file_error(error, AppError::storage, "Failed to rename path: "));
    };
    const auto source_status = files::entry_status(from);
    if (!source_status)
      return rename_failed(source_status.error());
    if (!*source_status)
      return fail(AppError::not_found("Source path does not exist: " + source));
    const auto target_status = files::entry_status(to);
    if (!target_status)
      return rename_failed(target_status.error());
    // The same entry under another spelling (a change of letter case on a file system that
    // ignores case) is a rename of the source itself, not a replacement.
    const bool same_entry = *target_status &&
                            (*target_status)->st_dev == (*source_status)->st_dev &&
                            (*target_status)->st_ino == (*source_status)->st_ino;
    if (*target_status && !same_entry)
      return fail(AppError::validation("Target already exists: " + target));
    // Moving to "a/b/c.txt" creates "a/b" when needed. This comes after the checks on source and
    // target, so a move refused by them leaves no new folders.
    if (auto made = files::make_folders(to.parent_path()); !made) {
      return fail(
          file_error(made.error(), AppError::storage, "Failed to create destination folder: "));
    }
    // The answer has two levels here as well: an error of the call itself, or an errno value where
    // 0 means the rename was done. same_entry tells it that the existing target is the source.
    const auto failure = files::rename_entry(from, to, same_entry);
    if (!failure)
      return rename_failed(failure.error());
    // A target that appeared after the check above gets the same answer as one found by it.
    if (*failure == EEXIST)
      return fail(AppError::validation("Target already exists: " + target));
    if (*failure != 0) {
      return fail(
          AppError::storage("Failed to rename path: " + AppError::from_errno(*failure).text()));
    }
  }
  return resync(*state.db, project);
}

Result<FileList> import_project_files(app::AppState& state, const std::string& project_id,
                                      const std::string& target_zone,
                                      const std::optional<std::string>& target_directory,
                                      const std::vector<std::string>& source_paths) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  // A null character would cut the path short in system calls. The test for ".." looks at the
  // plain text, so a harmless name such as "a..b" is refused too.
  const auto unsafe = [](std::string_view text) {
    return text.find('\0') != std::string_view::npos || text.find("..") != std::string_view::npos;
  };
  if (unsafe(target_zone) || (target_directory && unsafe(*target_directory))) {
    return fail(AppError::validation("Path traversal rejected"));
  }
  fs::path joined = fs::path(project.directory_path) / target_zone;
  if (target_directory) {
    // Appending an absolute path to an fs::path replaces what was there, so "/drafts" must become
    // "drafts" to land in the zone. Separators alone add nothing.
    const std::string_view rest = ::zept::projects::strip_leading_separators(*target_directory);
    if (!rest.empty())
      joined /= fs::path(rest);
  }
  // Settles where the join really leads, also when the zone text is itself absolute. Everything
  // below builds on this resolved path.
  const fs::path destination = ZEPT_TRY(check_inside_root(joined, project.directory_path));

  // A folder copied into itself would grow while it is copied.
  std::error_code error;
  // All sources are checked before the first folder is made, so this refusal leaves the project
  // untouched. Importing "/work" into "/work/project/input" is refused here; files and missing
  // sources are passed over.
  for (const auto& source : source_paths) {
    if (!fs::is_directory(source, error))
      continue;
    // The destination is already resolved, so the source must be too, or a link on the way to it
    // would hide that one contains the other.
    const fs::path canonical_source = canonical_or_lexical(source);
    if (paths::is_within(destination, canonical_source)) {
      return fail(AppError::validation("Cannot import a folder into itself: " + source));
    }
  }

  {
    const files::CheckedPathScope checked;
    if (auto made = files::make_folders(destination); !made) {
      return fail(
          file_error(made.error(), AppError::storage, "Failed to create destination folder: "));
    }
  }
  for (const auto& source : source_paths) {
    // A source that no longer exists is skipped, and the others are still imported.
    if (!fs::exists(source, error))
      continue;
    // Only the last name is kept, so of two source files with the same name the later one replaces
    // the earlier.
    const std::string name = last_component(source);
    const bool folder = fs::is_directory(source, error);
    const std::string failed =
        std::string(folder ? "Failed to copy folder " : "Failed to copy file ") + name + ": ";
    // The copy replaces or merges into what is at the target, so a link there must stay inside:
    // the checked path is where it leads.
    auto target = check_inside_root(destination / name, project.directory_path);
    if (!target)
      return fail(AppError::storage(failed + target.error().text()));
    // Only the target is a checked path: the sources are the user's own choice, opened as given.
    const files::CheckedPathScope checked;
    auto copied = folder ? copy_dir_recursive(source, *target) : files::copy_file(source, *target);
    // The first failure ends the import before the resync; sources copied earlier stay in place.
    if (!copied)
      return fail(file_error(copied.error(), AppError::storage, failed));
  }
  return resync(*state.db, project);
}

Result<void> open_project_directory(app::AppState& state, const std::string& project_id) {
  const auto project = ZEPT_TRY(load_project(*state.db, project_id));
  std::error_code error;
  // Tested beforehand so that a missing folder gives a plain error instead of being handed to the
  // desktop.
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

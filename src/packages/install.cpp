/*
 * Installs a package folder in a fixed order: read the manifest once, parse it, validate it, copy
 * the files, then write the database row. The manifest text that was validated is moved into the
 * copy step, so the file is not read a second time. The folder name and the row id both come from
 * the validated `name`, which is why no path may be built from it before validation. A failure at
 * one step ends the installation there, so a row is written only after its files are in place.
 */
#include "packages/install.hpp"

#include <fcntl.h>
#include <fmt/format.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <system_error>
#include <vector>

#include "base/files.hpp"
#include "base/paths.hpp"
#include "base/text.hpp"
#include "base/time.hpp"
#include "models/agents.hpp"
#include "packages/manifest.hpp"
#include "storage/db/agents.hpp"
#include "storage/db/database.hpp"

namespace zept::packages {

namespace {

constexpr std::uintmax_t k_max_file_bytes = 16ull * 1024 * 1024;
constexpr std::uintmax_t k_max_total_bytes = 64ull * 1024 * 1024;
constexpr std::size_t k_max_files = 1000;

// Entries must be lower case and include the dot, as `is_copied_name` compares them with a
// lower-cased name: `README.MD` matches `.md`.
constexpr std::string_view k_copied_extensions[] = {".yaml", ".yml", ".md", ".txt", ".json"};

// Whether anything bears the name, a link that leads nowhere included: such a manifest is refused,
// not taken for a missing one.
bool exists_at(const std::filesystem::path& path) {
  struct stat info {};
  return ::lstat(path.c_str(), &info) == 0;
}

bool is_copied_name(std::string_view name) {
  const std::string lower = text::to_lower_ascii(name);
  for (std::string_view extension : k_copied_extensions) {
    if (text::ends_with(lower, extension))
      return true;
  }
  return false;
}

AppError io_error(const std::error_code& error) {
  return AppError::from_io_error(error.message());
}

// The whole of a regular file, opened without following a link and without waiting on a special
// file that took its place since it was listed.
Result<std::string> read_regular_file(const std::filesystem::path& path, std::uintmax_t limit,
                                      std::string_view name) {
  auto file = ZEPT_TRY(files::RegularFile::open(path, files::RegularFile::Links::Refuse));
  // One byte more than the limit is asked for, so that growth since the listing shows: a file of
  // exactly 16 MiB yields 16,777,216 bytes and passes, a longer one yields 16,777,217 and is
  // refused.
  auto content = ZEPT_TRY(file.read_up_to(static_cast<std::size_t>(limit) + 1));
  if (content.size() > limit)
    return fail(AppError::validation(fmt::format("package too large: {}", name)));
  return content;
}

// A file that passed the checks of the listing, kept until all have been measured so that a
// refusal comes before the first write.
struct Candidate {
  std::filesystem::path path;
  std::string name;
};

// `name` must have passed `validate_package_name`: joining an absolute path would replace the home
// folder, and `..` would climb out of the kind's folder.
std::filesystem::path install_folder_for(std::string_view kind_folder, std::string_view name) {
  return paths::home_directory() / ".zept" / kind_folder / name;
}

// The stored text of an install folder; bytes that are not UTF-8 become U+FFFD.
std::string path_text(const std::filesystem::path& path) {
  return text::repair_utf8(path.native());
}

}  // namespace

Result<void> copy_package_files(const std::filesystem::path& package_folder,
                                const std::filesystem::path& install_folder,
                                const ManifestFile& manifest) {
  std::vector<Candidate> candidates;
  std::uintmax_t total = manifest.text.size();
  std::error_code error;
  std::filesystem::directory_iterator entries(package_folder, error);
  if (error)
    return fail(io_error(error));
  for (; entries != std::filesystem::directory_iterator(); entries.increment(error)) {
    const auto& entry = *entries;
    // The status of the entry itself, so a link to a regular file is still a link here and is
    // skipped.
    const auto status = entry.symlink_status(error);
    if (error)
      return fail(io_error(error));
    if (!std::filesystem::is_regular_file(status))
      continue;
    std::string name = entry.path().filename().native();
    // The manifest is left out because it is written from its validated text; taken as a
    // candidate, it would be read again from disk and overwrite that text.
    if (!text::is_valid_utf8(name) || !is_copied_name(name) || name == manifest.file_name)
      continue;
    // On failure `file_size` gives the largest value of its type, so the error is checked before
    // the size is added.
    const auto size = entry.file_size(error);
    if (error)
      return fail(io_error(error));
    total += size;
    // The 2 stands for this file and the manifest: with 998 candidates held the sum is 1,000 and
    // this file is taken, with 999 it is 1,001 and the package is refused.
    if (size > k_max_file_bytes || total > k_max_total_bytes ||
        candidates.size() + 2 > k_max_files) {
      return fail(AppError::validation(fmt::format("package too large: {}", name)));
    }
    candidates.push_back({entry.path(), std::move(name)});
  }
  // A failed `increment` turns the iterator into the end iterator, so the loop stops as if the
  // listing were complete; only this check tells the two apart.
  if (error)
    return fail(io_error(error));

  // The installed copy lies in the application folder, whose folders and files are the user's
  // alone.
  ZEPT_TRY(files::make_private_folder(install_folder.parent_path()));
  ZEPT_TRY(files::make_private_folder(install_folder));
  ZEPT_TRY(files::write_atomically(install_folder / manifest.file_name, manifest.text, 0600));
  for (const auto& candidate : candidates) {
    const auto content =
        ZEPT_TRY(read_regular_file(candidate.path, k_max_file_bytes, candidate.name));
    ZEPT_TRY(files::write_atomically(install_folder / candidate.name, content, 0600));
  }
  // A replaced file keeps its mode, and an earlier installation may have left files readable by
  // others, also ones this package no longer has.
  std::filesystem::directory_iterator installed(install_folder, error);
  for (; !error && installed != std::filesystem::directory_iterator(); installed.increment(error)) {
    ZEPT_TRY(files::make_private_file(installed->path()));
  }
  if (error)
    return fail(io_error(error));
  return {};
}

Result<std::string> install_agent(storage::db::Database& database,
                                  const std::filesystem::path& package_folder,
                                  const std::filesystem::path& manifest_path) {
  std::string source = ZEPT_TRY(manifest::read_manifest_text(manifest_path));
  const auto parsed = ZEPT_TRY(manifest::parse_agent_manifest(source));
  ZEPT_TRY(manifest::validate_agent_manifest(parsed));
  const auto install_folder = install_folder_for("packages", parsed.name);
  // `parsed` owns its strings, so `source` can be moved away here while the record below still
  // reads them.
  ZEPT_TRY(copy_package_files(package_folder, install_folder,
                              {manifest_path.filename().native(), std::move(source)}));
  const Timestamp now = time::now();
  const models::AgentRecord record{
      .id = parsed.name,
      .name = parsed.metadata.name,
      .description = parsed.metadata.description,
      .version = parsed.version,
      .icon = parsed.metadata.icon,
      .role = parsed.agent.role,
      .system_instructions = parsed.agent.system_prompt,
      .skills = parsed.agent.skills,
      .tools = parsed.tools,
      .knowledge_sources = {},
      .model_preferences = parsed.models ? parsed.models->preferred : std::vector<std::string>{},
      .permissions = parsed.permissions,
      .output_formats = {},
      .package_path = path_text(install_folder),
      .created_at = now,
      .updated_at = now,
  };
  ZEPT_TRY(storage::db::agents::upsert_agent(database, record));
  return record.id;
}

Result<std::string> install_skill(storage::db::Database& database,
                                  const std::filesystem::path& package_folder,
                                  const std::filesystem::path& manifest_path) {
  std::string source = ZEPT_TRY(manifest::read_manifest_text(manifest_path));
  const auto parsed = ZEPT_TRY(manifest::parse_skill_manifest(source));
  ZEPT_TRY(manifest::validate_skill_manifest(parsed));
  // Skills have a folder of their own, so a skill and an agent of the same name do not overwrite
  // each other's files.
  const auto install_folder = install_folder_for("skills", parsed.name);
  ZEPT_TRY(copy_package_files(package_folder, install_folder,
                              {manifest_path.filename().native(), std::move(source)}));
  const Timestamp now = time::now();
  // The skill's icon is read but has no column.
  const models::SkillRecord record{
      .id = parsed.name,
      .name = parsed.metadata.name,
      .description = parsed.metadata.description,
      .version = parsed.version,
      .instructions = parsed.skill.instructions,
      .package_path = path_text(install_folder),
      .created_at = now,
      .updated_at = now,
  };
  ZEPT_TRY(storage::db::agents::upsert_skill(database, record));
  return record.id;
}

Result<std::string> install_agent_package(storage::db::Database& database, std::string_view path) {
  const std::filesystem::path folder{std::string(path)};
  // `agent.yaml` is looked for first: a folder with both manifests installs the agent, and a
  // regular `skill.yaml` is then copied like any other `.yaml` file.
  if (const auto agent_manifest = folder / "agent.yaml"; exists_at(agent_manifest)) {
    return install_agent(database, folder, agent_manifest);
  }
  if (const auto skill_manifest = folder / "skill.yaml"; exists_at(skill_manifest)) {
    return install_skill(database, folder, skill_manifest);
  }
  return fail(AppError::validation("package must contain agent.yaml or skill.yaml"));
}

}  // namespace zept::packages

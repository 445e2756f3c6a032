#pragma once

// Installing an agent or a skill package from a folder: the manifest is read and validated, the
// package's text files are copied into "~/.zept/packages/<name>" or "~/.zept/skills/<name>", and
// the agent or skill row is written.

#include <filesystem>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zept::storage::db {
class Database;
}

namespace zept::packages {

// An agent when the folder holds "agent.yaml", else a skill when it holds "skill.yaml"; the path
// is used exactly as received. The result is the manifest's `name`, the new row's id.
Result<std::string> install_agent_package(storage::db::Database& database, std::string_view path);

Result<std::string> install_agent(storage::db::Database& database,
                                  const std::filesystem::path& package_folder,
                                  const std::filesystem::path& manifest_path);
Result<std::string> install_skill(storage::db::Database& database,
                                  const std::filesystem::path& package_folder,
                                  const std::filesystem::path& manifest_path);

// The manifest as it was read and validated: its file name in the package and its text.
struct ManifestFile {
  std::string file_name;
  std::string text;
};

// Copies the regular files that lie directly in the package folder and whose names end in
// ".yaml", ".yml", ".md", ".txt" or ".json" (ASCII case ignored), and writes the manifest from its
// text. Links, folders and special files are never followed. The candidates are measured before
// the install folder is made: a file above 16 MiB, or more than 64 MiB or 1,000 files in all, is
// "package too large: <name>" and nothing is made. Each file replaces its name in the install
// folder through a temporary file; nothing is ever deleted there.
Result<void> copy_package_files(const std::filesystem::path& package_folder,
                                const std::filesystem::path& install_folder,
                                const ManifestFile& manifest);

}  // namespace zept::packages

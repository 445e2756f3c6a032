#pragma once

// The package of a program made of several files: a tar archive holding exactly those files by
// name. Each member is copied into a private file beside the file it replaces and checked before
// any of them is renamed into place; the executable is renamed last, so a program that has not
// been replaced whole still starts its old executable.

#include <filesystem>
#include <vector>

#include "base/error.hpp"

namespace zept::updater {

struct ProgramFiles {
  std::filesystem::path executable;
  // Further files the executable loads (its window layer), replaced before it.
  std::vector<std::filesystem::path> companions;
};

// Installs the verified archive at `archive` over the program's files.
Result<void> install_program_archive(const std::filesystem::path& archive,
                                     const ProgramFiles& files);

}  // namespace zept::updater

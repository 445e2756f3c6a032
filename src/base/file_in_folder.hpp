#pragma once

// A regular file and the folder that holds it, both open, for a library that must be handed the
// two: SQLite keeps a database's journal beside it (see sqlite::LentDatabase).

#include <filesystem>
#include <string>
#include <utility>

#include "base/error.hpp"

namespace zept::files {

// The file is open for reading and writing (for reading only where it may not be written). With
// `create` a missing file is made empty, and its missing folders as a write makes them. Opened
// as any path is (see CheckedPathScope in base/files.hpp); refuses what RegularFile refuses.
class FileInFolder {
 public:
  static Result<FileInFolder> open(const std::filesystem::path& path, bool create);

  FileInFolder(FileInFolder&& other) noexcept;
  FileInFolder& operator=(FileInFolder&&) = delete;
  FileInFolder(const FileInFolder&) = delete;
  FileInFolder& operator=(const FileInFolder&) = delete;
  ~FileInFolder();

  int folder() const { return m_folder; }
  // The file's name in the folder.
  const std::string& name() const { return m_name; }
  // Gives the file's descriptor away: the caller closes it from now on.
  int release_file() { return std::exchange(m_file, -1); }

 private:
  FileInFolder(int folder, int file, std::string name)
      : m_folder(folder), m_file(file), m_name(std::move(name)) {}

  int m_folder = -1;
  int m_file = -1;
  std::string m_name;
};

}  // namespace zept::files

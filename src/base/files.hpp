#pragma once

// Whole-file reads and writes that keep the user's data safe: a read tells "not there" apart
// from every other failure, and a write replaces a file only once the new content is on disk.

#include <sys/stat.h>

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

#include "base/error.hpp"

namespace zept::files {

// The whole content of a file; no value when the file does not exist. Any other failure (no
// access, a folder in its place, a read error) is a Plain error with the system's message.
Result<std::optional<std::string>> read_if_exists(const std::filesystem::path& path);

// Reads an open file descriptor to its end, at most `limit` bytes: no value when it holds more.
// A read error is a Plain error with the system's message.
Result<std::optional<std::string>> read_descriptor(int fd, std::size_t limit);

// Writes `content` to a new temporary file beside `path` (named `<path>.tmp-<uuid>`), flushes it
// to disk and renames it over `path`, so that a reader sees the old content or the new one, never
// a mixture, and a failure leaves the old file as it was. Missing parent folders are created. An
// existing file keeps its permission bits; a new one gets `new_file_mode` less the umask. The
// path itself is replaced: a symbolic link there is not written through. A FIFO, a socket or a
// device at the path is never replaced (see refuse_special_file).
Result<void> write_atomically(const std::filesystem::path& path, std::string_view content,
                              unsigned new_file_mode = 0666);

// True for a file name that `write_atomically` gives its temporary files.
bool is_atomic_write_temporary(std::string_view file_name);

// Removes the temporary files of `write_atomically` in `folder` (not below it) that were last
// written before `written_before`: what a writer killed mid-write left behind. A file written
// since may belong to a writer still at work and stays. Returns how many were removed.
std::size_t remove_stale_temporaries(const std::filesystem::path& folder,
                                     std::filesystem::file_time_type written_before);

// Private storage of one user: a folder that only its owner may enter (0700), files that only
// the owner may read (0600). `make_private_folder` creates the folder (and missing parents, with
// the usual mode) or takes away the group's and others' rights of an existing one; the path must
// be a folder. `make_private_file` takes those rights away from an existing file and does nothing
// when there is none; `create_private_file` also creates a missing file, empty, with mode 0600,
// and refuses a FIFO, a socket or a device at the path at once (see refuse_special_file).
Result<void> make_private_folder(const std::filesystem::path& path);
Result<void> make_private_file(const std::filesystem::path& path);
Result<void> create_private_file(const std::filesystem::path& path);

// Writes `content` at the end of the file, creating it and missing parent folders when missing;
// the file is written in place. Only a regular file is written to (see RegularFile for what is
// refused).
Result<void> append(const std::filesystem::path& path, std::string_view content);

// Opens of paths that a tool resolved and had checked. While one lives, every open of a path by
// the routines of this file on the same thread (RegularFile, the reads, `append`,
// `write_atomically`, `open_folder`) reaches the path through no symbolic link in any component
// (the kernel's openat2 with RESOLVE_NO_SYMLINKS). A checked path was made canonical when it was
// resolved, so a link on the way means that it changed after the check (another process swapped
// a link in): the open fails with the resolver's refusal, PermissionDenied "invalid path: {path}
// changed after it was checked", instead of reaching wherever the link points. Missing folders
// that a write creates are made one at a time, each below a folder so opened. Scopes nest.
class CheckedPathScope {
 public:
  CheckedPathScope();
  ~CheckedPathScope();
  CheckedPathScope(const CheckedPathScope&) = delete;
  CheckedPathScope& operator=(const CheckedPathScope&) = delete;
};

// Creates the folder and its missing parents (an existing folder is fine), as the writes above do;
// a failure is Plain with the system's message (and see CheckedPathScope).
Result<void> make_folders(const std::filesystem::path& path);

// A descriptor of the folder for reading its entries (close on exec), which the caller owns and
// closes; a failure is the system's error (and see CheckedPathScope).
Result<int> open_folder(const std::filesystem::path& path);
// The status of the entry at the path itself: a link at its end is not followed, the folders on
// the way are opened as any path is (see CheckedPathScope). No value when nothing is there.
Result<std::optional<struct stat>> entry_status(const std::filesystem::path& path);

// Removes the entry at the path: a folder with everything in it, anything else (a link among them)
// as one entry. The folders are entered one below the other through their descriptors, never
// through a link, so only what lies below the path is removed, whatever another process swaps in
// meanwhile. A failure is the system's error, and may leave part of a folder's content removed.
Result<void> remove_entry(const std::filesystem::path& path);

// Renames the entry at `from` to `to` in one rename between their two folders' descriptors; a
// link is moved as the link. Without `replace` an entry at `to` stays where it is and the rename
// fails with EEXIST. Answers the rename's error number, 0 once done; failing to open either
// folder is the error (see CheckedPathScope).
Result<int> rename_entry(const std::filesystem::path& from, const std::filesystem::path& to,
                         bool replace);

// Copies the regular file at `source` to `target` as write_atomically writes (a new file keeps
// the source's permission bits). `source` is the user's own choice and is opened as given, links
// followed, outside any CheckedPathScope; `target` as any path (see RegularFile for what is
// refused at the source).
Result<void> copy_file(const std::filesystem::path& source, const std::filesystem::path& target);

// Copies the folder at `source` into `target`, which is created with its missing parents and
// merged into when it exists. `source` is opened as copy_file opens it; below it every entry is
// reached through its folder's descriptor: folders are copied into folders, links are made again
// as links to the same text (never followed), regular files are copied as copy_file copies them,
// replacing a file of that name, and any other kind of file fails the copy. The first failure
// ends it; what was copied stays.
Result<void> copy_tree(const std::filesystem::path& source, const std::filesystem::path& target);

// A file opened for reading that is known to be a regular file. Every read of a path that a
// user or a model names goes through it: it is opened without blocking and its kind is taken from
// the opened descriptor, so a FIFO, a socket or a device (also behind a link) is refused at once
// instead of holding the caller or reading without end. Once the kind is known the descriptor
// blocks again as usual.
class RegularFile {
 public:
  enum class Links { Follow, Refuse };

  // Refuses every other kind with Plain "not a regular file: {path}"; an open failure is Plain
  // with the system's message. With `Links::Refuse` a symbolic link at the path itself fails the
  // open (the system's "Too many levels of symbolic links").
  static Result<RegularFile> open(const std::filesystem::path& path, Links links = Links::Follow);

  RegularFile(RegularFile&& other) noexcept;
  RegularFile& operator=(RegularFile&& other) noexcept;
  RegularFile(const RegularFile&) = delete;
  RegularFile& operator=(const RegularFile&) = delete;
  ~RegularFile();

  // The status of the opened file.
  const struct stat& status() const { return m_status; }
  // Reads up to `size` bytes into `buffer`; 0 at the end of the file.
  Result<std::size_t> read_some(char* buffer, std::size_t size);
  // Reads at most `max_bytes` more bytes (fewer at the end of the file).
  Result<std::string> read_up_to(std::size_t max_bytes);
  // Reads everything that is left.
  Result<std::string> read_rest();
  // Reads up to `size` bytes from `offset` (fewer at the end of the file), leaving the position
  // of the reads above where it stands.
  Result<std::string> read_at(std::uint64_t offset, std::size_t size);

 private:
  RegularFile(int fd, const struct stat& status) : m_fd(fd), m_status(status) {}

  int m_fd = -1;
  struct stat m_status {};
};

// The whole content of a regular file (see RegularFile for what is refused).
Result<std::string> read_regular_file(const std::filesystem::path& path);

// Nothing when the path names a regular file or nothing at all (links followed); Plain "not a
// regular file: {path}" for a FIFO, a socket or a device, which a library that opens the path
// itself (SQLite) would wait on or read without end. Looks without opening the path.
Result<void> refuse_special_file(const std::filesystem::path& path);

}  // namespace zept::files

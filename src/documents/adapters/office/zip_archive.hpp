#pragma once

// The ZIP reader of office packages: the entry names of the central directory in index order,
// lookup by exact name, and an entry read to its end. This is the only header in front of the
// archive library. Sizes stated in the headers are never trusted: inflated bytes are counted as
// they come, and an entry stops at 256 MiB, an archive at 1 GiB over all the entries read from it.

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

#include "base/error.hpp"

struct archive;

namespace zept::documents::office {

inline constexpr std::uint64_t k_entry_byte_limit = 268'435'456;
inline constexpr std::uint64_t k_archive_byte_limit = 1'073'741'824;

struct EntryRead {
  std::string bytes;                 // what was read, also when the read failed part way
  std::optional<std::string> error;  // a read error, a checksum mismatch or a limit
};

// Frees a reader of the archive library.
struct FreeArchiveReader {
  void operator()(archive* handle) const;
};

class ZipArchive {
 public:
  // Reads the central directory once. A file that is no ZIP archive fails as Validation with the
  // library's description.
  static Result<ZipArchive> open(std::string bytes);

  std::size_t size() const { return m_names.size(); }
  const std::vector<std::string>& names() const { return m_names; }
  // The index of the entry with exactly this name.
  std::optional<std::size_t> index_of(std::string_view name) const;
  // Reads the entry at `index` to its end.
  EntryRead read(std::size_t index);
  // Hands the entry's bytes to `sink` piece by piece as they are inflated, until its end, a read
  // error (returned) or the sink's false.
  std::optional<std::string> read_into(std::size_t index,
                                       const std::function<bool(std::string_view)>& sink);
  // Reads the entry of that name; none when there is no such entry.
  std::optional<EntryRead> read(std::string_view name);

 private:
  explicit ZipArchive(std::string bytes)
      : m_bytes(std::make_unique<const std::string>(std::move(bytes))) {}
  // Moves the reader to the header of the entry at `index`: forward from where it stands, or
  // from the start in a new reader when the entry lies behind it.
  std::optional<std::string> seek_header(std::size_t index);

  // On the heap, so that the reader's pointer into the bytes survives a move of the archive.
  std::unique_ptr<const std::string> m_bytes;
  std::vector<std::string> m_names;
  std::unordered_map<std::string_view, std::size_t> m_first_index_of_name;
  std::uint64_t m_bytes_inflated = 0;
  // The library reads a ZIP archive only forward; the reader is kept between reads, so that
  // entries read in the archive's order cost one pass.
  std::unique_ptr<archive, FreeArchiveReader> m_reader;
  std::size_t m_next_header = 0;  // the entry whose header the reader gives next
};

// Reads a regular file (see files::RegularFile) and opens it as a ZIP archive. A file that cannot
// be read is Plain with the system's message; one that is no ZIP archive is Validation with
// `invalid_prefix` followed by the reader's description ("invalid docx archive: ").
Result<ZipArchive> open_zip_file(const std::filesystem::path& path,
                                 std::string_view invalid_prefix);

}  // namespace zept::documents::office

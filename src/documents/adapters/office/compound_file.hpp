#pragma once

// The OLE compound file that the older binary office formats are stored in: a small file system of
// sectors, allocation tables and a directory of named streams. Only the streams of the root storage
// are looked up, which is where the Word, PowerPoint and Excel formats keep the streams read here.
// Files come from outside, so every size field is checked against the file's length and every
// sector chain is followed at most as many steps as the file has sectors.

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"

namespace zept::documents::office {

class CompoundFile {
 public:
  // Reads the header, the DIFAT, the FAT, the mini FAT and the directory. A damaged or foreign file
  // fails with a Plain error whose text describes the damage.
  static Result<CompoundFile> open(std::string bytes);

  // Names of streams in the root storage, compared as the format does (case-insensitively); a
  // leading "/" is allowed.
  bool exists(std::string_view name) const;
  // The stream's bytes. Fails with a Plain error (the description alone) when it is missing or its
  // sector chain is damaged.
  Result<std::string> read_stream(std::string_view name) const;
  // The same bytes, gathered within the file's own bytes when the stream's sectors come in
  // ascending order (as writers lay out a large stream, around the allocation sectors placed
  // among them), so that reading it costs no second copy of the file. The file is used up.
  Result<std::string> take_stream(std::string_view name) &&;

 private:
  CompoundFile() = default;
  struct Entry {
    std::string folded_name;  // lower-cased UTF-8, for the look-up
    std::uint32_t start_sector = 0;
    std::uint64_t size = 0;
  };
  const Entry* find(std::string_view name) const;

  std::string m_bytes;
  std::uint32_t m_sector_size = 512;
  std::uint64_t m_sector_count = 0;  // sectors after the header, the last one possibly cut short
  std::uint32_t m_mini_stream_cutoff = 4096;
  std::vector<std::uint32_t> m_fat;
  std::vector<std::uint32_t> m_mini_fat;
  std::string m_mini_stream;
  // Why the mini stream could not be read; only the small streams kept in it are lost then.
  std::optional<std::string> m_mini_stream_damage;
  std::vector<Entry> m_root_streams;
};

}  // namespace zept::documents::office

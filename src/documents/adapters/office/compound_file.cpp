#include "documents/adapters/office/compound_file.hpp"

#include <fmt/format.h>

#include <cstring>

#include "base/text.hpp"
#include "documents/adapters/office/little_endian.hpp"

namespace zept::documents::office {

namespace {

constexpr std::string_view k_signature = "\xD0\xCF\x11\xE0\xA1\xB1\x1A\xE1";
constexpr std::size_t k_header_size = 512;
constexpr std::size_t k_header_difat_entries = 109;
constexpr std::size_t k_entry_size = 128;
constexpr std::uint32_t k_mini_sector_size = 64;

// Marks in place of a sector number.
constexpr std::uint32_t k_last_regular_sector = 0xFFFFFFFA;
constexpr std::uint32_t k_end_of_chain = 0xFFFFFFFE;
constexpr std::uint32_t k_free_sector = 0xFFFFFFFF;
constexpr std::uint32_t k_no_entry = 0xFFFFFFFF;

constexpr std::uint8_t k_stream_entry = 2;
constexpr std::uint8_t k_root_entry = 5;

// The sectors of a chain in order, up to its end mark. Every step must name a sector that the
// data holds and the table has an entry for, and no sector may come twice: a loop is found at its
// first repeat, so no chain takes more steps than there are sectors.
Result<std::vector<std::uint32_t>> follow_chain(std::uint32_t start,
                                                const std::vector<std::uint32_t>& table,
                                                std::uint64_t sector_count, std::string_view what) {
  std::vector<std::uint32_t> chain;
  std::vector<bool> seen(
      static_cast<std::size_t>(std::min<std::uint64_t>(sector_count, table.size())));
  for (std::uint32_t sector = start; sector != k_end_of_chain; sector = table[sector]) {
    if (sector > k_last_regular_sector) {
      return fail(AppError::plain(
          fmt::format("the {} chain holds the mark {:#x} in place of a sector", what, sector)));
    }
    if (sector >= seen.size()) {
      return fail(
          AppError::plain(fmt::format("the {} chain leaves the file at sector {}", what, sector)));
    }
    if (seen[sector]) {
      return fail(
          AppError::plain(fmt::format("the {} chain loops back to sector {}", what, sector)));
    }
    seen[sector] = true;
    chain.push_back(sector);
  }
  return chain;
}

// Writes the `size` bytes of the chain's sectors in order to `out`; sector n starts at first + n ×
// sector_size of `data`. `out` may be `data` itself when the chain ascends: every sector then lies
// after its place in the result, so no copy overwrites bytes still to be read. A chain too short
// for the size, or a sector cut off by the end of the data, is damage.
Result<void> copy_sectors(std::string_view data, std::size_t first, std::size_t sector_size,
                          const std::vector<std::uint32_t>& chain, std::uint64_t size,
                          std::string_view what, char* out) {
  if (chain.size() * static_cast<std::uint64_t>(sector_size) < size) {
    return fail(
        AppError::plain(fmt::format("the {} is {} bytes long but its sector chain holds only {}",
                                    what, size, chain.size() * sector_size)));
  }
  std::size_t written = 0;
  for (const std::uint32_t sector : chain) {
    if (written >= size)
      break;
    const std::size_t at = first + static_cast<std::size_t>(sector) * sector_size;
    const std::size_t take =
        std::min<std::size_t>(sector_size, static_cast<std::size_t>(size) - written);
    if (at > data.size() || data.size() - at < take) {
      return fail(
          AppError::plain(fmt::format("the file ends inside sector {} of the {}", sector, what)));
    }
    std::memmove(out + written, data.data() + at, take);
    written += take;
  }
  return {};
}

// `size` bytes gathered from the chain's sectors into a text of their own.
Result<std::string> gather_sectors(std::string_view data, std::size_t first,
                                   std::size_t sector_size, const std::vector<std::uint32_t>& chain,
                                   std::uint64_t size, std::string_view what) {
  std::string out(static_cast<std::size_t>(size), '\0');
  ZEPT_TRY(copy_sectors(data, first, sector_size, chain, size, what, out.data()));
  return out;
}

std::vector<std::uint32_t> read_table(std::string_view bytes) {
  std::vector<std::uint32_t> table(bytes.size() / 4);
  for (std::size_t i = 0; i < table.size(); ++i)
    table[i] = read_le32(bytes, i * 4);
  return table;
}

// A directory entry's name: UTF-16 code units, their byte count (terminator included) beside them.
std::string entry_name(std::string_view entry) {
  const std::size_t units = std::min<std::size_t>(read_le16(entry, 0x40), 64) / 2;
  // The last unit is the terminator.
  std::u16string code_units(units > 0 ? units - 1 : 0, u'\0');
  for (std::size_t i = 0; i < code_units.size(); ++i)
    code_units[i] = char16_t(read_le16(entry, i * 2));
  std::string name;
  zept::text::append_utf16(name, code_units);
  return name;
}

std::string_view without_leading_slash(std::string_view name) {
  return name.starts_with('/') ? name.substr(1) : name;
}

}  // namespace

Result<CompoundFile> CompoundFile::open(std::string bytes) {
  CompoundFile file;
  file.m_bytes = std::move(bytes);
  const std::string_view data = file.m_bytes;

  if (!data.starts_with(k_signature))
    return fail(AppError::plain("not a compound file: the signature is missing"));
  if (data.size() < k_header_size) {
    return fail(
        AppError::plain(fmt::format("the file ends inside its header ({} bytes)", data.size())));
  }
  if (read_le16(data, 0x1C) != 0xFFFE)
    return fail(AppError::plain("the header's byte order mark is not 0xFFFE"));
  const std::uint16_t sector_shift = read_le16(data, 0x1E);
  if (sector_shift != 9 && sector_shift != 12) {
    return fail(AppError::plain(fmt::format("unsupported sector size 2^{}", sector_shift)));
  }
  const std::uint16_t mini_sector_shift = read_le16(data, 0x20);
  if (mini_sector_shift != 6) {
    return fail(
        AppError::plain(fmt::format("unsupported mini sector size 2^{}", mini_sector_shift)));
  }
  const std::size_t sector_size = std::size_t{1} << sector_shift;
  file.m_sector_size = static_cast<std::uint32_t>(sector_size);
  if (data.size() < sector_size) {
    return fail(
        AppError::plain(fmt::format("the file ends inside its header ({} bytes)", data.size())));
  }
  // The header fills the first sector; a last sector cut short still counts, and reading past
  // the end of the file inside it is damage of whatever reads it.
  file.m_sector_count =
      std::min<std::uint64_t>((data.size() - 1) / sector_size, k_last_regular_sector);
  file.m_mini_stream_cutoff = read_le32(data, 0x38);
  const std::uint32_t fat_sectors = read_le32(data, 0x2C);
  const std::uint32_t directory_start = read_le32(data, 0x30);
  const std::uint32_t mini_fat_start = read_le32(data, 0x3C);
  const std::uint32_t difat_start = read_le32(data, 0x44);

  if (fat_sectors > file.m_sector_count) {
    return fail(
        AppError::plain(fmt::format("the header names {} FAT sectors, more than the file's {}",
                                    fat_sectors, file.m_sector_count)));
  }

  // Where the FAT is: the first 109 sector numbers in the header, the rest in the DIFAT chain,
  // whose sectors end with the number of the next one.
  std::vector<std::uint32_t> fat_locations;
  for (std::size_t i = 0; i < k_header_difat_entries && fat_locations.size() < fat_sectors; ++i) {
    fat_locations.push_back(read_le32(data, 0x4C + i * 4));
  }
  {
    std::vector<bool> seen(static_cast<std::size_t>(file.m_sector_count));
    const std::size_t per_sector = sector_size / 4 - 1;
    std::uint32_t sector = difat_start;
    while (fat_locations.size() < fat_sectors) {
      if (sector == k_end_of_chain || sector == k_free_sector) {
        return fail(AppError::plain(fmt::format("the DIFAT ends after {} of the {} FAT sectors",
                                                fat_locations.size(), fat_sectors)));
      }
      if (sector >= seen.size()) {
        return fail(
            AppError::plain(fmt::format("the DIFAT chain leaves the file at sector {}", sector)));
      }
      if (seen[sector])
        return fail(
            AppError::plain(fmt::format("the DIFAT chain loops back to sector {}", sector)));
      seen[sector] = true;
      const std::size_t at = (static_cast<std::size_t>(sector) + 1) * sector_size;
      if (data.size() - at < sector_size) {
        return fail(AppError::plain(fmt::format("the file ends inside DIFAT sector {}", sector)));
      }
      for (std::size_t i = 0; i < per_sector && fat_locations.size() < fat_sectors; ++i) {
        fat_locations.push_back(read_le32(data, at + i * 4));
      }
      sector = read_le32(data, at + per_sector * 4);
    }
  }

  for (const std::uint32_t sector : fat_locations) {
    if (sector >= file.m_sector_count) {
      return fail(
          AppError::plain(fmt::format("a FAT sector lies beyond the file (sector {})", sector)));
    }
    const std::size_t at = (static_cast<std::size_t>(sector) + 1) * sector_size;
    if (data.size() - at < sector_size) {
      return fail(AppError::plain(fmt::format("the file ends inside FAT sector {}", sector)));
    }
    const std::vector<std::uint32_t> part = read_table(data.substr(at, sector_size));
    file.m_fat.insert(file.m_fat.end(), part.begin(), part.end());
  }

  const auto directory_chain =
      ZEPT_TRY(follow_chain(directory_start, file.m_fat, file.m_sector_count, "directory"));
  const std::string directory =
      ZEPT_TRY(gather_sectors(data, sector_size, sector_size, directory_chain,
                              directory_chain.size() * sector_size, "directory"));
  const std::size_t entry_count = directory.size() / k_entry_size;
  const auto entry = [&](std::size_t index) {
    return std::string_view(directory).substr(index * k_entry_size, k_entry_size);
  };
  if (entry_count == 0 || static_cast<std::uint8_t>(entry(0)[0x42]) != k_root_entry) {
    return fail(AppError::plain("the directory has no root entry"));
  }
  // Files with 512-byte sectors keep only the low half of a size; writers have left anything in
  // the high half.
  const auto entry_size = [&](std::string_view item) {
    const std::uint64_t size = read_le64(item, 0x78);
    return sector_size == 512 ? size & 0xFFFFFFFFu : size;
  };

  if (mini_fat_start != k_end_of_chain && mini_fat_start != k_free_sector) {
    const auto chain =
        ZEPT_TRY(follow_chain(mini_fat_start, file.m_fat, file.m_sector_count, "mini FAT"));
    file.m_mini_fat = read_table(ZEPT_TRY(gather_sectors(data, sector_size, sector_size, chain,
                                                         chain.size() * sector_size, "mini FAT")));
  }

  // The mini stream is the root entry's own stream.
  {
    const std::string_view root = entry(0);
    const std::uint64_t size = entry_size(root);
    auto mini_stream = [&]() -> Result<std::string> {
      if (size > data.size()) {
        return fail(AppError::plain(
            fmt::format("the mini stream's size of {} bytes is beyond the file's length of {}",
                        size, data.size())));
      }
      const auto chain = ZEPT_TRY(
          follow_chain(read_le32(root, 0x74), file.m_fat, file.m_sector_count, "mini stream"));
      return gather_sectors(data, sector_size, sector_size, chain, size, "mini stream");
    }();
    if (mini_stream) {
      file.m_mini_stream = std::move(*mini_stream);
    } else {
      file.m_mini_stream_damage = mini_stream.error().text();
    }
  }

  // The streams of the root storage: the tree of siblings below the root entry's child.
  std::vector<bool> visited(entry_count);
  std::vector<std::uint32_t> pending{read_le32(entry(0), 0x4C)};
  while (!pending.empty()) {
    const std::uint32_t index = pending.back();
    pending.pop_back();
    if (index == k_no_entry)
      continue;
    if (index >= entry_count) {
      return fail(AppError::plain(
          fmt::format("the directory names entry {} of only {}", index, entry_count)));
    }
    if (visited[index])
      return fail(AppError::plain(fmt::format("the directory tree loops back to entry {}", index)));
    visited[index] = true;
    const std::string_view item = entry(index);
    pending.push_back(read_le32(item, 0x44));
    pending.push_back(read_le32(item, 0x48));
    if (static_cast<std::uint8_t>(item[0x42]) != k_stream_entry)
      continue;
    file.m_root_streams.push_back(Entry{
        .folded_name = zept::text::to_lower_unicode(entry_name(item)),
        .start_sector = read_le32(item, 0x74),
        .size = entry_size(item),
    });
  }
  return file;
}

const CompoundFile::Entry* CompoundFile::find(std::string_view name) const {
  const std::string folded = zept::text::to_lower_unicode(without_leading_slash(name));
  for (const Entry& entry : m_root_streams) {
    if (entry.folded_name == folded)
      return &entry;
  }
  return nullptr;
}

bool CompoundFile::exists(std::string_view name) const {
  return find(name) != nullptr;
}

Result<std::string> CompoundFile::take_stream(std::string_view name) && {
  const Entry* entry = find(name);
  if (!entry || entry->size < m_mini_stream_cutoff || entry->size > m_bytes.size())
    return read_stream(name);
  const auto chain =
      ZEPT_TRY(follow_chain(entry->start_sector, m_fat, m_sector_count, "stream's sector"));
  for (std::size_t i = 1; i < chain.size(); ++i) {
    if (chain[i] <= chain[i - 1])
      return read_stream(name);
  }
  const auto size = static_cast<std::size_t>(entry->size);
  ZEPT_TRY(
      copy_sectors(m_bytes, m_sector_size, m_sector_size, chain, size, "stream", m_bytes.data()));
  m_bytes.resize(size);
  return std::move(m_bytes);
}

Result<std::string> CompoundFile::read_stream(std::string_view name) const {
  const Entry* entry = find(name);
  if (!entry)
    return fail(
        AppError::plain(fmt::format("no stream named \"{}\"", without_leading_slash(name))));
  if (entry->size > m_bytes.size()) {
    return fail(AppError::plain(
        fmt::format("the stream's size of {} bytes is beyond the file's length of {}", entry->size,
                    m_bytes.size())));
  }
  if (entry->size == 0)
    return std::string();
  if (entry->size < m_mini_stream_cutoff) {
    if (m_mini_stream_damage)
      return fail(AppError::plain(*m_mini_stream_damage));
    const std::uint64_t mini_sectors =
        (m_mini_stream.size() + k_mini_sector_size - 1) / k_mini_sector_size;
    const auto chain = ZEPT_TRY(
        follow_chain(entry->start_sector, m_mini_fat, mini_sectors, "stream's mini sector"));
    return gather_sectors(m_mini_stream, 0, k_mini_sector_size, chain, entry->size, "stream");
  }
  const auto chain =
      ZEPT_TRY(follow_chain(entry->start_sector, m_fat, m_sector_count, "stream's sector"));
  return gather_sectors(m_bytes, m_sector_size, m_sector_size, chain, entry->size, "stream");
}

}  // namespace zept::documents::office

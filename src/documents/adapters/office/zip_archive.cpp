/*
 * Lists a ZIP held in memory, then inflates entries on demand through a libarchive reader that
 * only moves forward. Opening walks the headers once with a temporary reader to build the name
 * list and lookup; a second reader is created at the first entry read and kept for later ones.
 * Reads by name or index end in the same piecewise loop, which charges what it inflates to a
 * per-entry count and to a total that lasts as long as the archive object.
 */
#include "documents/adapters/office/zip_archive.hpp"

#include <archive.h>
#include <archive_entry.h>

#include <algorithm>
#include <memory>

#include "base/files.hpp"

namespace zept::documents::office {

namespace {

using ArchiveHandle = std::unique_ptr<archive, FreeArchiveReader>;

std::string error_text(archive* handle, std::string_view fallback) {
  const char* text = archive_error_string(handle);
  return text != nullptr && text[0] != '\0' ? std::string(text) : std::string(fallback);
}

// A reader over the whole archive in memory; the seekable ZIP format reads the central
// directory, so entries are what the directory lists.
Result<ArchiveHandle> open_reader(const std::string& bytes) {
  // The handle reads straight from `bytes` without copying them, so the string must outlive the
  // handle and stay unchanged.
  ArchiveHandle handle(archive_read_new());
  if (!handle)
    return fail(AppError::plain("cannot create an archive reader"));
  archive_read_support_format_zip_seekable(handle.get());
  archive_read_support_filter_none(handle.get());
  if (archive_read_open_memory(handle.get(), bytes.data(), bytes.size()) != ARCHIVE_OK)
    return fail(AppError::validation(error_text(handle.get(), "not a ZIP archive")));
  return handle;
}

}  // namespace

void FreeArchiveReader::operator()(archive* handle) const {
  archive_read_free(handle);
}

Result<ZipArchive> ZipArchive::open(std::string bytes) {
  ZipArchive zip(std::move(bytes));
  const ArchiveHandle handle = ZEPT_TRY(open_reader(*zip.m_bytes));
  for (;;) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(handle.get(), &entry);
    if (status == ARCHIVE_EOF)
      break;
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN)
      return fail(AppError::validation(error_text(handle.get(), "unreadable ZIP directory")));
    // A nameless entry still takes a slot, because an index here must equal the number of headers
    // that precede the entry in the reader.
    const char* name = archive_entry_pathname(entry);
    zip.m_names.emplace_back(name != nullptr ? name : "");
  }
  // A name written twice finds its first entry.
  zip.m_first_index_of_name.reserve(zip.m_names.size());
  // The keys are views into the strings of `m_names`, so the map is filled only once that vector
  // has stopped growing; a later reallocation would leave them dangling.
  for (std::size_t i = 0; i < zip.m_names.size(); ++i)
    zip.m_first_index_of_name.emplace(zip.m_names[i], i);
  return zip;
}

std::optional<std::size_t> ZipArchive::index_of(std::string_view name) const {
  const auto found = m_first_index_of_name.find(name);
  if (found == m_first_index_of_name.end())
    return std::nullopt;
  return found->second;
}

std::optional<std::string> ZipArchive::seek_header(std::size_t index) {
  // `m_next_header` is one past the last header read. After entry 3 it is 4: asking for 5 reads
  // two more headers, while asking for 3 again needs a new reader, since its data may already be
  // consumed.
  if (!m_reader || index < m_next_header) {
    auto handle = open_reader(*m_bytes);
    if (!handle)
      return handle.error().text();
    m_reader = std::move(*handle);
    m_next_header = 0;
  }
  while (m_next_header <= index) {
    archive_entry* entry = nullptr;
    const int status = archive_read_next_header(m_reader.get(), &entry);
    if (status != ARCHIVE_OK && status != ARCHIVE_WARN) {
      // The message is copied before the reset, which frees the handle that owns it.
      std::string error = error_text(m_reader.get(), "unreadable ZIP entry");
      m_reader.reset();
      return error;
    }
    ++m_next_header;
  }
  return std::nullopt;
}

std::optional<std::string> ZipArchive::read_into(
    std::size_t index, const std::function<bool(std::string_view)>& sink) {
  if (index >= m_names.size())
    return "no ZIP entry at index " + std::to_string(index);
  if (auto error = seek_header(index))
    return error;
  archive* reader = m_reader.get();
  const std::string& name = m_names[index];
  std::uint64_t entry_bytes = 0;
  char buffer[65536];
  // After a read error the reader's place is unknown: the next read starts a new one.
  const auto fail_read = [&](std::string error) {
    m_reader.reset();
    return std::optional<std::string>(std::move(error));
  };
  for (;;) {
    const la_ssize_t got = archive_read_data(reader, buffer, sizeof buffer);
    if (got == 0)
      return std::nullopt;
    // Warnings are negative too, so one raised while reading data fails the entry, though one on a
    // header is tolerated.
    if (got < 0)
      return fail_read(error_text(reader, "unreadable ZIP entry " + name));
    const auto count = static_cast<std::uint64_t>(got);
    // The bounds count what was inflated, whatever the headers say the entry holds.
    const std::uint64_t room_in_entry = k_entry_byte_limit - entry_bytes;
    const std::uint64_t room_in_archive = k_archive_byte_limit - m_bytes_inflated;
    // An entry of exactly 268435456 bytes passes; one byte more finds no room. The sink then gets
    // just the part that fits, possibly an empty piece, and its answer is ignored because the read
    // ends anyway.
    if (count > room_in_entry || count > room_in_archive) {
      const std::uint64_t taken = std::min(room_in_entry, room_in_archive);
      m_bytes_inflated += taken;
      sink(std::string_view(buffer, static_cast<std::size_t>(taken)));
      return fail_read(room_in_entry <= room_in_archive
                           ? "ZIP entry " + name + " expands beyond 268435456 bytes"
                           : std::string("ZIP archive expands beyond 1073741824 bytes"));
    }
    entry_bytes += count;
    m_bytes_inflated += count;
    // A sink that stops early is no error, and the reader stays usable: the next header call skips
    // the unread rest.
    if (!sink(std::string_view(buffer, static_cast<std::size_t>(count))))
      return std::nullopt;
  }
}

EntryRead ZipArchive::read(std::size_t index) {
  EntryRead result;
  result.error = read_into(index, [&](std::string_view piece) {
    result.bytes.append(piece);
    return true;
  });
  return result;
}

std::optional<EntryRead> ZipArchive::read(std::string_view name) {
  const auto index = index_of(name);
  if (!index)
    return std::nullopt;
  return read(*index);
}

Result<ZipArchive> open_zip_file(const std::filesystem::path& path,
                                 std::string_view invalid_prefix) {
  std::string bytes = ZEPT_TRY(files::read_regular_file(path));
  auto archive = ZipArchive::open(std::move(bytes));
  // Only a failure to open the archive gets the prefix; a failure to read the file has already
  // returned with its own error.
  if (!archive)
    return fail(AppError::validation(std::string(invalid_prefix) + archive.error().text()));
  return std::move(*archive);
}

}  // namespace zept::documents::office

// The workbook walk over parts the fuzzer writes as text: the input is split at lines "@@@@"
// into the workbook, its relationships, the shared strings, the styles and two worksheets,
// which are packed as stored entries of a ZIP archive with their right checksums, so that every
// mutation reaches the XML reader and the cell rules rather than failing the archive.

#include <array>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "documents/adapters/office/xlsx_workbook.hpp"

namespace {

constexpr std::array<std::string_view, 6> k_part_names = {
    "xl/workbook.xml",           "xl/_rels/workbook.xml.rels", "xl/sharedStrings.xml",
    "xl/styles.xml",             "xl/worksheets/sheet1.xml",   "xl/worksheets/sheet2.xml",
};

std::uint32_t crc32(std::string_view bytes) {
  std::uint32_t crc = 0xFFFFFFFFu;
  for (const unsigned char byte : bytes) {
    crc ^= byte;
    for (int bit = 0; bit < 8; ++bit) crc = (crc >> 1) ^ (0xEDB88320u & (0u - (crc & 1u)));
  }
  return ~crc;
}

void put16(std::string& out, std::uint32_t value) {
  out.push_back(static_cast<char>(value & 0xFF));
  out.push_back(static_cast<char>((value >> 8) & 0xFF));
}

void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// A ZIP archive of stored entries: local headers with their data, the central directory and its end.
std::string stored_zip(const std::vector<std::pair<std::string_view, std::string_view>>& entries) {
  std::string out;
  std::string directory;
  for (const auto& [name, data] : entries) {
    const auto offset = static_cast<std::uint32_t>(out.size());
    const std::uint32_t crc = crc32(data);
    const auto size = static_cast<std::uint32_t>(data.size());
    put32(out, 0x04034b50);
    put16(out, 20), put16(out, 0), put16(out, 0), put16(out, 0), put16(out, 0x21);
    put32(out, crc), put32(out, size), put32(out, size);
    put16(out, static_cast<std::uint32_t>(name.size())), put16(out, 0);
    out.append(name);
    out.append(data);
    put32(directory, 0x02014b50);
    put16(directory, 20), put16(directory, 20), put16(directory, 0), put16(directory, 0);
    put16(directory, 0), put16(directory, 0x21);
    put32(directory, crc), put32(directory, size), put32(directory, size);
    put16(directory, static_cast<std::uint32_t>(name.size()));
    put16(directory, 0), put16(directory, 0), put16(directory, 0), put16(directory, 0);
    put32(directory, 0), put32(directory, offset);
    directory.append(name);
  }
  const auto directory_offset = static_cast<std::uint32_t>(out.size());
  out.append(directory);
  put32(out, 0x06054b50);
  put16(out, 0), put16(out, 0);
  put16(out, static_cast<std::uint32_t>(entries.size())), put16(out, static_cast<std::uint32_t>(entries.size()));
  put32(out, static_cast<std::uint32_t>(directory.size())), put32(out, directory_offset);
  put16(out, 0);
  return out;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  std::vector<std::pair<std::string_view, std::string_view>> entries;
  constexpr std::string_view separator = "\n@@@@\n";
  for (const auto name : k_part_names) {
    const auto end = rest.find(separator);
    const std::string_view part = rest.substr(0, end);
    // An empty part stands for a missing one, so the fallbacks for absent parts are tried too.
    if (!part.empty()) entries.emplace_back(name, part);
    if (end == std::string_view::npos) break;
    rest.remove_prefix(end + separator.size());
  }
  auto archive = zept::context::office::ZipArchive::open(stored_zip(entries));
  if (!archive) return 0;
  (void)zept::context::office::read_xlsx_workbook(*archive, 20);
  return 0;
}

// Any ods package, or any content.xml packed as the one entry of one: the reader never fails
// other than with an error, never takes long on repeats, and gives sheets whose rows are all as
// wide as their headers, at most `max_rows` of them, inside the sheet's row count.

#include <zlib.h>

#include <cstdint>
#include <cstdlib>
#include <string>

#include "documents/adapters/office/ods_workbook.hpp"

namespace {

void put16(std::string& out, std::uint32_t value) {
  out += char(value & 0xFF);
  out += char((value >> 8) & 0xFF);
}
void put32(std::string& out, std::uint32_t value) {
  put16(out, value & 0xFFFF);
  put16(out, value >> 16);
}

// A ZIP archive of one stored entry.
std::string stored_zip(std::string_view name, std::string_view data) {
  const auto crc = std::uint32_t(crc32(0, reinterpret_cast<const Bytef*>(data.data()), uInt(data.size())));
  const auto size = std::uint32_t(data.size());
  std::string zip;
  const auto header = [&](bool central) {
    put16(zip, 20);  // version needed
    put16(zip, 0);   // flags
    put16(zip, 0);   // stored
    put32(zip, 0);   // time and date
    put32(zip, crc);
    put32(zip, size);
    put32(zip, size);
    put16(zip, std::uint32_t(name.size()));
    put16(zip, 0);  // extra field
    if (central) {
      put16(zip, 0);  // comment
      put16(zip, 0);  // disk
      put16(zip, 0);  // internal attributes
      put32(zip, 0);  // external attributes
      put32(zip, 0);  // offset of the local header
    }
    zip += name;
  };
  put32(zip, 0x04034b50);
  header(false);
  zip += data;
  const auto directory = std::uint32_t(zip.size());
  put32(zip, 0x02014b50);
  put16(zip, 20);  // made by
  header(true);
  const auto directory_size = std::uint32_t(zip.size()) - directory;
  put32(zip, 0x06054b50);
  put32(zip, 0);
  put16(zip, 1);
  put16(zip, 1);
  put32(zip, directory_size);
  put32(zip, directory);
  put16(zip, 0);
  return zip;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using namespace zept::context::office;
  const std::string_view input(reinterpret_cast<const char*>(data), size);
  auto archive = ZipArchive::open(input.starts_with("PK") ? std::string(input) : stored_zip("content.xml", input));
  if (!archive) return 0;
  constexpr std::size_t k_max_rows = 50;
  const auto workbook = read_ods_workbook(*archive, k_max_rows);
  if (!workbook) return 0;
  for (const Sheet& sheet : workbook->sheets) {
    if (sheet.rows.size() > k_max_rows) std::abort();
    if (sheet.total_rows < sheet.rows.size() + (sheet.headers.empty() ? 0 : 1)) std::abort();
    if (sheet.headers.empty() && !sheet.rows.empty()) std::abort();
    for (const SheetRow& row : sheet.rows) {
      if (row.size() != sheet.headers.size()) std::abort();
    }
  }
  return 0;
}

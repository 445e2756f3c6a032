#pragma once

// The record streams inside the parts of a binary workbook, read without the package around them:
// the workbook part (sheet list, date system), the shared strings, the cell styles and a
// worksheet's cells. Every length is checked against the bytes left; a part whose records do not
// fit is damaged, and the reader says where (a Validation error).

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/error.hpp"
#include "documents/adapters/office/typed_sheet.hpp"

namespace zept::documents::office::xlsb {

struct Record {
  std::uint32_t type = 0;
  std::string_view body;
};

// The records of a part one after another. A record starts with its type, one or two bytes, and
// its size, one to four bytes, seven bits a byte with the high bit saying another byte follows.
class RecordReader {
 public:
  explicit RecordReader(std::string_view bytes) : m_bytes(bytes) {}

  // The next record, none at the end of the part; a description of the damage when the header
  // runs on or the record is longer than the bytes left.
  Result<std::optional<Record>> next();
  // Where the record that `next` gave last starts.
  std::size_t record_offset() const { return m_record_offset; }

 private:
  std::string_view m_bytes;
  std::size_t m_at = 0;
  std::size_t m_record_offset = 0;
};

struct SheetEntry {
  std::string name;
  std::string relationship_id;  // empty when the workbook names none
};

struct WorkbookPart {
  std::vector<SheetEntry> sheets;  // in workbook order, hidden ones included
  bool date1904 = false;
};

struct CellStyles {
  std::vector<std::uint32_t> cell_formats;              // the number format id of each cell style
  std::map<std::uint32_t, std::string> custom_formats;  // format id to its code

  // True when a number under this cell style is a date-time.
  bool shows_date_time(std::uint32_t style) const;
};

Result<WorkbookPart> read_workbook_part(std::string_view bytes);
Result<std::vector<std::string>> read_shared_strings_part(std::string_view bytes);
Result<CellStyles> read_styles_part(std::string_view bytes);

// Enters the cells of a worksheet part into `sheet`, typed by the styles; fails on damage (the
// cells entered before it stay in `sheet`).
Result<void> read_sheet_part(std::string_view bytes, const std::vector<std::string>& shared_strings,
                             const CellStyles& styles, TypedSheetBuilder& sheet);

}  // namespace zept::documents::office::xlsb

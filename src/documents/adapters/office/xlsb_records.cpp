#include "documents/adapters/office/xlsb_records.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstring>

#include "base/text.hpp"
#include "documents/adapters/office/little_endian.hpp"

namespace zept::documents::office::xlsb {

namespace {

// Record types of the parts read here.
constexpr std::uint32_t k_row_header = 0x00;
constexpr std::uint32_t k_first_cell = 0x01;        // cells with a column: 0x01 to 0x0B
constexpr std::uint32_t k_first_short_cell = 0x0C;  // cells without one: 0x0C to 0x12
constexpr std::uint32_t k_last_short_cell = 0x12;
constexpr std::uint32_t k_shared_string = 0x13;
constexpr std::uint32_t k_number_format = 0x2C;
constexpr std::uint32_t k_cell_style = 0x2F;
constexpr std::uint32_t k_workbook_properties = 0x99;
constexpr std::uint32_t k_sheet = 0x9C;
constexpr std::uint32_t k_begin_cell_styles = 0x269;
constexpr std::uint32_t k_end_cell_styles = 0x26A;

// What a record's body is made of: little-endian numbers and strings of UTF-16 code units
// preceded by their count. Each read checks the bytes left and fails the whole record when they
// are too few.
class Fields {
 public:
  explicit Fields(std::string_view body) : m_body(body) {}

  bool u8(std::uint8_t& out) { return little_endian(out); }
  bool u16(std::uint16_t& out) { return little_endian(out); }
  bool u32(std::uint32_t& out) { return little_endian(out); }
  bool f64(double& out) {
    std::uint64_t bits = 0;
    if (!little_endian(bits))
      return false;
    out = std::bit_cast<double>(bits);
    return true;
  }
  // A count of code units, then the units; a count of 0xFFFFFFFF is the absent string when
  // `nullable`.
  bool wide_string(std::string& out, bool nullable = false) {
    std::uint32_t count = 0;
    if (!u32(count))
      return false;
    out.clear();
    if (nullable && count == 0xFFFFFFFF)
      return true;
    if (count > (m_body.size() - m_at) / 2)
      return false;
    decode_utf16(m_body.substr(m_at, std::size_t(count) * 2), out);
    m_at += std::size_t(count) * 2;
    return true;
  }

 private:
  template <class Unsigned>
  bool little_endian(Unsigned& out) {
    if (m_body.size() - m_at < sizeof(Unsigned))
      return false;
    Unsigned value = 0;
    for (std::size_t i = 0; i < sizeof(Unsigned); ++i) {
      value |= Unsigned(Unsigned(static_cast<unsigned char>(m_body[m_at + i])) << (8 * i));
    }
    m_at += sizeof(Unsigned);
    out = value;
    return true;
  }

  // UTF-16LE code units, as bytes, into UTF-8.
  static void decode_utf16(std::string_view bytes, std::string& out) {
    std::u16string units(bytes.size() / 2, u'\0');
    for (std::size_t i = 0; i < units.size(); ++i)
      units[i] = char16_t(read_le16(bytes, 2 * i));
    text::append_utf16(out, units);
  }

  std::string_view m_body;
  std::size_t m_at = 0;
};

AppError short_record(const RecordReader& reader, const Record& record) {
  return AppError::validation(fmt::format("record 0x{:X} at byte {} is shorter than its fields",
                                          record.type, reader.record_offset()));
}

// Calls `visit` with each record until the end of the part; `visit` gives false for a record too
// short for its fields.
template <class Visit>
Result<void> each_record(std::string_view bytes, Visit&& visit) {
  RecordReader reader(bytes);
  while (true) {
    const auto record = ZEPT_TRY(reader.next());
    if (!record)
      return {};
    if (!visit(*record))
      return fail(short_record(reader, *record));
  }
}

// An RK number: 30 bits of a whole number or of the high half of a double, and a flag that says
// the value was multiplied by 100.
double rk_value(std::uint32_t rk) {
  double value = 0;
  if (rk & 0x2) {
    value = double(std::bit_cast<std::int32_t>(rk) >> 2);
  } else {
    value = std::bit_cast<double>(std::uint64_t(rk & 0xFFFFFFFC) << 32);
  }
  if (rk & 0x1)
    value /= 100;
  return value;
}

}  // namespace

Result<std::optional<Record>> RecordReader::next() {
  if (m_at >= m_bytes.size())
    return std::nullopt;
  m_record_offset = m_at;
  // Seven bits a byte, low bits first, the high bit saying another byte follows.
  const auto varint = [&](int max_bytes, std::string_view what) -> Result<std::uint32_t> {
    std::uint32_t value = 0;
    for (int i = 0;; ++i) {
      if (m_at >= m_bytes.size()) {
        return fail(AppError::validation(
            fmt::format("record header at byte {} is cut off", m_record_offset)));
      }
      if (i == max_bytes) {
        return fail(AppError::validation(fmt::format("record {} at byte {} runs past {}", what,
                                                     m_record_offset,
                                                     max_bytes == 2 ? "two bytes" : "four bytes")));
      }
      const auto byte = static_cast<unsigned char>(m_bytes[m_at++]);
      value |= std::uint32_t(byte & 0x7F) << (7 * i);
      if (!(byte & 0x80))
        return value;
    }
  };
  const std::uint32_t type = ZEPT_TRY(varint(2, "type"));
  const std::uint32_t size = ZEPT_TRY(varint(4, "size"));
  if (size > m_bytes.size() - m_at) {
    return fail(AppError::validation(
        fmt::format("record 0x{:X} at byte {} holds {} bytes but only {} are left", type,
                    m_record_offset, size, m_bytes.size() - m_at)));
  }
  Record record{type, m_bytes.substr(m_at, size)};
  m_at += size;
  return record;
}

bool CellStyles::shows_date_time(std::uint32_t style) const {
  const std::uint32_t id = style < cell_formats.size() ? cell_formats[style] : 0;
  const auto custom = custom_formats.find(id);
  return is_date_time_format(id, custom == custom_formats.end()
                                     ? std::nullopt
                                     : std::optional<std::string_view>(custom->second));
}

Result<WorkbookPart> read_workbook_part(std::string_view bytes) {
  WorkbookPart part;
  auto read = each_record(bytes, [&](const Record& record) {
    Fields fields(record.body);
    if (record.type == k_workbook_properties) {
      std::uint32_t flags = 0;
      if (!fields.u32(flags))
        return false;
      part.date1904 = (flags & 0x1) != 0;
    } else if (record.type == k_sheet) {
      std::uint32_t state = 0, tab_id = 0;
      SheetEntry sheet;
      if (!fields.u32(state) || !fields.u32(tab_id) ||
          !fields.wide_string(sheet.relationship_id, true) || !fields.wide_string(sheet.name)) {
        return false;
      }
      part.sheets.push_back(std::move(sheet));
    }
    return true;
  });
  if (!read)
    return fail(std::move(read).error());
  return part;
}

Result<std::vector<std::string>> read_shared_strings_part(std::string_view bytes) {
  std::vector<std::string> strings;
  auto read = each_record(bytes, [&](const Record& record) {
    if (record.type != k_shared_string)
      return true;
    // A flags byte, the text, then the runs of a rich text, which only format it.
    Fields fields(record.body);
    std::uint8_t flags = 0;
    std::string text;
    if (!fields.u8(flags) || !fields.wide_string(text))
      return false;
    strings.push_back(std::move(text));
    return true;
  });
  if (!read)
    return fail(std::move(read).error());
  return strings;
}

Result<CellStyles> read_styles_part(std::string_view bytes) {
  CellStyles styles;
  bool in_cell_styles = false;  // the styles of cells, not those of named styles, which come first
  auto read = each_record(bytes, [&](const Record& record) {
    Fields fields(record.body);
    if (record.type == k_begin_cell_styles) {
      in_cell_styles = true;
    } else if (record.type == k_end_cell_styles) {
      in_cell_styles = false;
    } else if (record.type == k_cell_style && in_cell_styles) {
      std::uint16_t parent = 0, format = 0;
      if (!fields.u16(parent) || !fields.u16(format))
        return false;
      styles.cell_formats.push_back(format);
    } else if (record.type == k_number_format) {
      std::uint16_t id = 0;
      std::string code;
      if (!fields.u16(id) || !fields.wide_string(code))
        return false;
      styles.custom_formats[id] = std::move(code);
    }
    return true;
  });
  if (!read)
    return fail(std::move(read).error());
  return styles;
}

Result<void> read_sheet_part(std::string_view bytes, const std::vector<std::string>& shared_strings,
                             const CellStyles& styles, TypedSheetBuilder& sheet) {
  std::uint64_t row = 0;     // 1-based; 0 before the first row header, where no cell is entered
  std::uint64_t column = 0;  // of the previous cell in the row, 0 before its first
  return each_record(bytes, [&](const Record& record) {
    Fields fields(record.body);
    if (record.type == k_row_header) {
      std::uint32_t index = 0;
      if (!fields.u32(index))
        return false;
      row = std::uint64_t(index) + 1;
      column = 0;
      return true;
    }
    if (record.type < k_first_cell || record.type > k_last_short_cell)
      return true;

    // The long forms name their column; a short form is the cell after the previous one.
    if (record.type < k_first_short_cell) {
      std::uint32_t index = 0;
      if (!fields.u32(index))
        return false;
      column = std::uint64_t(index) + 1;
    } else {
      ++column;
    }
    std::uint32_t style = 0;
    if (!fields.u32(style))
      return false;
    style &= 0xFFFFFF;  // the high byte holds display flags
    const auto number = [&](double value) -> TypedCell {
      if (styles.shows_date_time(style))
        return DateTimeSerial{value};
      return value;
    };

    TypedCell cell;
    switch (record.type) {
      case 0x01:
      case 0x0C:  // blank
        break;
      case 0x02:
      case 0x0D: {  // RK number
        std::uint32_t rk = 0;
        if (!fields.u32(rk))
          return false;
        cell = number(rk_value(rk));
        break;
      }
      case 0x03:
      case 0x0E:
      case 0x0B: {  // error, and a formula's error result
        std::uint8_t code = 0;
        if (!fields.u8(code))
          return false;
        // A code that names no error kind is left blank.
        if (const auto error = cell_error_from_code(code))
          cell = *error;
        break;
      }
      case 0x04:
      case 0x0F:
      case 0x0A: {  // boolean, and a formula's boolean result
        std::uint8_t value = 0;
        if (!fields.u8(value))
          return false;
        cell = value != 0;
        break;
      }
      case 0x05:
      case 0x10:
      case 0x09: {  // floating number, and a formula's number result
        double value = 0;
        if (!fields.f64(value))
          return false;
        cell = number(value);
        break;
      }
      case 0x06:
      case 0x11:
      case 0x08: {  // text, and a formula's text result
        std::string text;
        if (!fields.wide_string(text))
          return false;
        cell = std::move(text);
        break;
      }
      default: {  // 0x07, 0x12: an index into the shared strings
        std::uint32_t index = 0;
        if (!fields.u32(index))
          return false;
        // An index beyond the table shows itself, as in the XML workbooks.
        cell = index < shared_strings.size() ? shared_strings[index] : std::to_string(index);
        break;
      }
    }
    sheet.enter(row, column, cell);
    return true;
  });
}

}  // namespace zept::documents::office::xlsb

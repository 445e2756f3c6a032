#include "documents/adapters/office/xls_workbook.hpp"

#include <fmt/format.h>

#include <bit>
#include <cstdint>
#include <cstring>
#include <map>
#include <set>
#include <vector>

#include "base/text.hpp"
#include "documents/adapters/office/compound_file.hpp"
#include "documents/adapters/office/typed_sheet.hpp"

namespace zept::documents::office {

namespace {

// Record types of the workbook stream that this reader looks at; every other record is passed over.
constexpr std::uint16_t k_formula = 0x0006;
constexpr std::uint16_t k_eof = 0x000A;
constexpr std::uint16_t k_datemode = 0x0022;
constexpr std::uint16_t k_filepass = 0x002F;
constexpr std::uint16_t k_continue = 0x003C;
constexpr std::uint16_t k_boundsheet = 0x0085;
constexpr std::uint16_t k_mulrk = 0x00BD;
constexpr std::uint16_t k_mulblank = 0x00BE;
constexpr std::uint16_t k_xf = 0x00E0;
constexpr std::uint16_t k_sst = 0x00FC;
constexpr std::uint16_t k_labelsst = 0x00FD;
constexpr std::uint16_t k_dimensions = 0x0200;
constexpr std::uint16_t k_blank = 0x0201;
constexpr std::uint16_t k_number = 0x0203;
constexpr std::uint16_t k_label = 0x0204;
constexpr std::uint16_t k_boolerr = 0x0205;
constexpr std::uint16_t k_string = 0x0207;
constexpr std::uint16_t k_rk = 0x027E;
constexpr std::uint16_t k_format = 0x041E;
constexpr std::uint16_t k_bof = 0x0809;

constexpr std::uint16_t k_biff8_version = 0x0600;
constexpr std::uint16_t k_globals_substream = 0x0005;
constexpr std::uint16_t k_worksheet_substream = 0x0010;
constexpr std::uint8_t k_worksheet_sheet_type = 0;

std::uint16_t u16_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint16_t>(static_cast<unsigned char>(bytes[at]) |
                                    static_cast<unsigned char>(bytes[at + 1]) << 8);
}

std::uint32_t u32_at(std::string_view bytes, std::size_t at) {
  return static_cast<std::uint32_t>(u16_at(bytes, at)) |
         static_cast<std::uint32_t>(u16_at(bytes, at + 2)) << 16;
}

double f64_at(std::string_view bytes, std::size_t at) {
  const std::uint64_t bits = static_cast<std::uint64_t>(u32_at(bytes, at)) |
                             static_cast<std::uint64_t>(u32_at(bytes, at + 4)) << 32;
  return std::bit_cast<double>(bits);
}

// The number of an RK value: a 30-bit integer or the upper 30 bits of a double, either of them
// possibly a hundred times too large.
double rk_number(std::uint32_t rk) {
  double value = (rk & 0x02) != 0
                     ? static_cast<double>(static_cast<std::int32_t>(rk) >> 2)
                     : std::bit_cast<double>(static_cast<std::uint64_t>(rk & 0xFFFFFFFCu) << 32);
  if ((rk & 0x01) != 0)
    value /= 100;
  return value;
}

struct Record {
  std::uint16_t type = 0;
  std::string_view body;
};

// The records of a stream from a position on. A record whose header or body would run past the end
// of the stream ends the walk, so nothing beyond the stream is ever read.
class RecordReader {
 public:
  RecordReader(std::string_view stream, std::size_t position)
      : m_stream(stream), m_position(std::min(position, stream.size())) {}

  std::optional<Record> next() {
    if (m_stream.size() - m_position < 4)
      return std::nullopt;
    const std::uint16_t type = u16_at(m_stream, m_position);
    const std::uint16_t size = u16_at(m_stream, m_position + 2);
    if (m_stream.size() - m_position - 4 < size) {
      m_position = m_stream.size();
      return std::nullopt;
    }
    Record record{type, m_stream.substr(m_position + 4, size)};
    m_position += 4 + std::size_t(size);
    return record;
  }

  // The bodies of the CONTINUE records that follow, taken out of the walk.
  std::vector<std::string_view> continuations() {
    std::vector<std::string_view> bodies;
    while (m_stream.size() - m_position >= 4 && u16_at(m_stream, m_position) == k_continue) {
      const auto record = next();
      if (!record)
        break;
      bodies.push_back(record->body);
    }
    return bodies;
  }

  std::size_t position() const { return m_position; }
  // The bytes of the stream not walked yet.
  std::size_t left() const { return m_stream.size() - m_position; }

 private:
  std::string_view m_stream;
  std::size_t m_position;
};

// A record's body and its CONTINUE records read as one run of bytes, with one exception: where the
// characters of a string cross into the next record, that record begins with a flag byte of its
// own that says whether the rest of the characters take one byte or two.
class ContinuedBytes {
 public:
  explicit ContinuedBytes(std::vector<std::string_view> parts) : m_parts(std::move(parts)) {
    for (const auto part : m_parts)
      m_left += part.size();
  }

  std::uint64_t left() const { return m_left; }

  bool skip(std::uint64_t count) {
    if (count > m_left)
      return false;
    while (count > 0) {
      settle();
      const std::size_t take = std::min<std::uint64_t>(count, part_left());
      consume(take);
      count -= take;
    }
    return true;
  }

  std::optional<std::uint32_t> number(std::size_t width) {
    if (width > m_left)
      return std::nullopt;
    std::uint32_t value = 0;
    for (std::size_t i = 0; i < width; ++i) {
      settle();
      value |= static_cast<std::uint32_t>(static_cast<unsigned char>(m_parts[m_part][m_offset]))
               << (8 * i);
      consume(1);
    }
    return value;
  }

  // Appends `count` characters, the first of them two bytes wide when `wide` is set.
  bool characters(std::size_t count, bool wide, std::u16string& units) {
    while (count > 0) {
      const std::size_t available = part_left() / (wide ? 2 : 1);
      if (available == 0) {
        // A byte left over at the end of a record cannot be half a character: it is passed over.
        consume(part_left());
        if (m_part + 1 >= m_parts.size())
          return false;
        ++m_part;
        m_offset = 0;
        if (part_left() > 0) {
          wide = (static_cast<unsigned char>(m_parts[m_part][0]) & 0x01) != 0;
          consume(1);
        }
        continue;
      }
      const std::size_t take = std::min(count, available);
      const std::string_view bytes = m_parts[m_part].substr(m_offset, take * (wide ? 2 : 1));
      for (std::size_t i = 0; i < take; ++i) {
        units.push_back(wide ? static_cast<char16_t>(u16_at(bytes, 2 * i))
                             : static_cast<char16_t>(static_cast<unsigned char>(bytes[i])));
      }
      consume(bytes.size());
      count -= take;
    }
    return true;
  }

 private:
  std::size_t part_left() const {
    return m_part < m_parts.size() ? m_parts[m_part].size() - m_offset : 0;
  }
  // Moves past the parts that are read to the end; only called while bytes are left.
  void settle() {
    while (part_left() == 0) {
      ++m_part;
      m_offset = 0;
    }
  }
  void consume(std::size_t count) {
    m_offset += count;
    m_left -= count;
  }

  std::vector<std::string_view> m_parts;
  std::size_t m_part = 0;
  std::size_t m_offset = 0;
  std::uint64_t m_left = 0;
};

enum class LengthWidth { Byte = 1, Word = 2 };

// A string as the workbook stores it: its length in characters, a flag byte, and for shared strings
// the counts of the formatting runs and of the phonetic data that follow the characters, which are
// read past. `units` is room for the characters, lent by a caller that reads many strings.
std::optional<std::string> read_string(ContinuedBytes& in, LengthWidth length_width,
                                       bool with_extras, std::u16string& units) {
  const auto length = in.number(static_cast<std::size_t>(length_width));
  const auto flags = in.number(1);
  if (!length || !flags)
    return std::nullopt;
  std::uint64_t runs = 0, extra = 0;
  if (with_extras && (*flags & 0x08) != 0) {
    const auto count = in.number(2);
    if (!count)
      return std::nullopt;
    runs = *count;
  }
  if (with_extras && (*flags & 0x04) != 0) {
    const auto size = in.number(4);
    if (!size)
      return std::nullopt;
    extra = *size;
  }
  if (*length > in.left())
    return std::nullopt;
  units.clear();
  units.reserve(*length);
  if (!in.characters(*length, (*flags & 0x01) != 0, units))
    return std::nullopt;
  if (!in.skip(4 * runs) || !in.skip(extra))
    return std::nullopt;
  std::string text;
  text::append_utf16(text, units);
  return text;
}

std::optional<std::string> read_record_string(std::vector<std::string_view> parts,
                                              LengthWidth length_width) {
  ContinuedBytes in(std::move(parts));
  std::u16string units;
  return read_string(in, length_width, false, units);
}

struct SheetEntry {
  std::string name;
  std::size_t position = 0;
};

// What the workbook's first part says about the whole workbook.
struct Globals {
  std::vector<std::string> shared_strings;
  std::vector<std::uint16_t> xf_format_ids;  // the number format of each XF, in XF order
  std::map<std::uint16_t, std::string> format_codes;
  bool date1904 = false;
  std::vector<SheetEntry> worksheets;
};

std::vector<std::string> read_shared_strings(std::string_view body,
                                             std::vector<std::string_view> continuations) {
  std::vector<std::string_view> parts{body};
  parts.insert(parts.end(), continuations.begin(), continuations.end());
  ContinuedBytes in(std::move(parts));
  std::vector<std::string> strings;
  if (!in.skip(4))
    return strings;  // the count of string uses
  const auto unique = in.number(4);
  if (!unique)
    return strings;
  // The count is only a bound on the loop: the strings themselves say how many bytes they take,
  // at least three each, which bounds the room made for them.
  strings.reserve(std::min<std::uint64_t>(*unique, in.left() / 3));
  std::u16string units;
  for (std::uint32_t i = 0; i < *unique && in.left() > 0; ++i) {
    auto text = read_string(in, LengthWidth::Word, true, units);
    if (!text)
      break;
    strings.push_back(std::move(*text));
  }
  return strings;
}

Result<Globals> read_globals(std::string_view stream) {
  RecordReader records(stream, 0);
  const auto bof = records.next();
  if (!bof || bof->type != k_bof || bof->body.size() < 4) {
    return fail(AppError::plain("the Workbook stream does not begin with a BIFF record"));
  }
  if (const std::uint16_t version = u16_at(bof->body, 0); version != k_biff8_version) {
    return fail(AppError::plain(
        fmt::format("the workbook is stored in BIFF version {:#06x}, not BIFF8", version)));
  }
  if (u16_at(bof->body, 2) != k_globals_substream) {
    return fail(AppError::plain("the Workbook stream does not begin with the workbook's globals"));
  }

  Globals globals;
  while (const auto record = records.next()) {
    const std::string_view body = record->body;
    switch (record->type) {
      case k_eof:
        return globals;
      case k_filepass:
        return fail(AppError::plain("the workbook is encrypted"));
      case k_boundsheet:
        if (body.size() >= 8 && static_cast<std::uint8_t>(body[5]) == k_worksheet_sheet_type) {
          if (auto name = read_record_string({body.substr(6)}, LengthWidth::Byte)) {
            globals.worksheets.push_back({std::move(*name), u32_at(body, 0)});
          }
        }
        break;
      case k_sst:
        globals.shared_strings = read_shared_strings(body, records.continuations());
        break;
      case k_format:
        if (body.size() >= 2) {
          if (auto code = read_record_string({body.substr(2)}, LengthWidth::Word)) {
            globals.format_codes[u16_at(body, 0)] = std::move(*code);
          }
        }
        break;
      case k_xf:
        if (body.size() >= 4)
          globals.xf_format_ids.push_back(u16_at(body, 2));
        break;
      case k_datemode:
        if (body.size() >= 2)
          globals.date1904 = u16_at(body, 0) == 1;
        break;
      default:
        break;
    }
  }
  // A stream that ends before the globals' end record keeps what was read.
  return globals;
}

// The cells of one worksheet's records, from its BOF record to its EOF record.
class WorksheetReader {
 public:
  WorksheetReader(const Globals& globals, const std::vector<bool>& date_xfs,
                  TypedSheetBuilder& sheet)
      : m_globals(globals), m_date_xfs(date_xfs), m_sheet(sheet) {}

  // Reads the records after the sheet's BOF record up to its EOF record or the stream's end.
  void read(RecordReader& records) {
    int depth = 0;  // charts embedded in the sheet bring their own BOF and EOF records
    while (const auto record = records.next()) {
      if (record->type == k_bof) {
        ++depth;
      } else if (record->type == k_eof) {
        if (depth == 0)
          return;
        --depth;
      } else if (depth == 0 && record->type == k_dimensions) {
        make_room(record->body, records.left());
      } else if (depth == 0) {
        cell_record(*record, records);
      }
    }
  }

 private:
  TypedCell number(double value, std::uint16_t xf) const {
    if (xf < m_date_xfs.size() && m_date_xfs[xf])
      return DateTimeSerial{value};
    return value;
  }

  // The sheet's used range comes before its cells: room for them is made once. No cell takes less
  // than the six bytes a MULRK record gives each, so a range larger than the rest of the stream
  // could hold makes no more room than that.
  void make_room(std::string_view body, std::size_t left) {
    if (body.size() < 12)
      return;
    const std::uint64_t rows = u32_at(body, 4) - std::min(u32_at(body, 0), u32_at(body, 4));
    const std::uint64_t columns = u16_at(body, 10) - std::min(u16_at(body, 8), u16_at(body, 10));
    if (columns > 0)
      m_sheet.reserve(std::min<std::uint64_t>(rows, left / 6 / columns), columns);
  }

  // A cell record's row and column, 1-based, from its first four bytes.
  static std::uint64_t row_of(std::string_view body) { return std::uint64_t(u16_at(body, 0)) + 1; }
  static std::uint64_t column_of(std::string_view body) {
    return std::uint64_t(u16_at(body, 2)) + 1;
  }

  void enter(std::string_view body, const TypedCell& cell) {
    m_sheet.enter(row_of(body), column_of(body), cell);
  }

  void cell_record(const Record& record, RecordReader& records) {
    const std::string_view body = record.body;
    if (record.type == k_string) {
      // The text result of the formula just before it.
      if (m_pending_string) {
        std::vector<std::string_view> parts{body};
        for (const auto part : records.continuations())
          parts.push_back(part);
        if (auto text = read_record_string(std::move(parts), LengthWidth::Word)) {
          m_sheet.enter(m_pending_string->first, m_pending_string->second, std::move(*text));
        }
        m_pending_string.reset();
      }
      return;
    }
    switch (record.type) {
      case k_number:
      case k_rk:
      case k_label:
      case k_labelsst:
      case k_boolerr:
      case k_formula:
      case k_blank:
      case k_mulrk:
      case k_mulblank:
        m_pending_string.reset();
        break;
      default:
        return;
    }
    if (body.size() < 6)
      return;
    const std::uint16_t xf = u16_at(body, 4);
    switch (record.type) {
      case k_number:
        if (body.size() >= 14)
          enter(body, number(f64_at(body, 6), xf));
        break;
      case k_rk:
        if (body.size() >= 10)
          enter(body, number(rk_number(u32_at(body, 6)), xf));
        break;
      case k_mulrk: {
        const std::uint64_t row = row_of(body);
        const std::uint64_t first_column = column_of(body);
        // Six bytes per cell between the first column and the last column's two bytes.
        const std::size_t count = (body.size() - 6) / 6;
        for (std::size_t i = 0; i < count; ++i) {
          const std::size_t at = 4 + 6 * i;
          m_sheet.enter(row, first_column + i,
                        number(rk_number(u32_at(body, at + 2)), u16_at(body, at)));
        }
        break;
      }
      case k_labelsst:
        if (body.size() >= 10) {
          const std::uint32_t index = u32_at(body, 6);
          // An index beyond the shared strings is damage; the cell stays blank. The strings
          // outlive the sheet's assembly, so the cell refers to its string, uncopied.
          if (index < m_globals.shared_strings.size()) {
            m_sheet.enter_kept_text(row_of(body), column_of(body), m_globals.shared_strings[index]);
          } else {
            enter(body, std::monostate{});
          }
        }
        break;
      case k_label: {
        std::vector<std::string_view> parts{body.substr(6)};
        for (const auto part : records.continuations())
          parts.push_back(part);
        if (auto text = read_record_string(std::move(parts), LengthWidth::Word))
          enter(body, std::move(*text));
        break;
      }
      case k_boolerr:
        if (body.size() >= 8) {
          const auto value = static_cast<std::uint8_t>(body[6]);
          if (body[7] == 0) {
            enter(body, value != 0);
          } else if (const auto error = cell_error_from_code(value)) {
            enter(body, *error);
          } else {
            enter(body, std::monostate{});
          }
        }
        break;
      case k_formula:
        if (body.size() >= 14)
          formula(body, xf);
        break;
      default:  // BLANK and MULBLANK: each record is one cell written, and no value
        enter(body, std::monostate{});
        break;
    }
  }

  // The result the formula had when the file was saved. Two bytes 0xFFFF at the end of the value
  // mark a result that is no number; its first byte says which kind it is.
  void formula(std::string_view body, std::uint16_t xf) {
    const std::string_view value = body.substr(6, 8);
    if (u16_at(value, 6) != 0xFFFF) {
      enter(body, number(f64_at(value, 0), xf));
      return;
    }
    switch (static_cast<std::uint8_t>(value[0])) {
      case 0:  // a text, in the STRING record that follows
        m_pending_string = {row_of(body), column_of(body)};
        break;
      case 1:
        enter(body, value[2] != 0);
        break;
      case 2:
        if (const auto error = cell_error_from_code(static_cast<std::uint8_t>(value[2]))) {
          enter(body, *error);
        } else {
          enter(body, std::monostate{});
        }
        break;
      case 3:
        enter(body, std::string());
        break;
      default:
        enter(body, std::monostate{});
        break;
    }
  }

  const Globals& m_globals;
  const std::vector<bool>& m_date_xfs;
  TypedSheetBuilder& m_sheet;
  std::optional<std::pair<std::uint64_t, std::uint64_t>> m_pending_string;
};

}  // namespace

Result<Workbook> read_xls_workbook_stream(std::string_view stream,
                                          std::optional<std::size_t> max_rows) {
  const Globals globals = ZEPT_TRY(read_globals(stream));

  std::vector<bool> date_xfs;
  date_xfs.reserve(globals.xf_format_ids.size());
  for (const std::uint16_t format_id : globals.xf_format_ids) {
    const auto code = globals.format_codes.find(format_id);
    date_xfs.push_back(
        is_date_time_format(format_id, code == globals.format_codes.end()
                                           ? std::nullopt
                                           : std::optional<std::string_view>(code->second)));
  }

  Workbook workbook;
  // Each sheet's records are its own part of the stream. Sheet entries that point into one another
  // could make the walks add up to far more than the stream; they stop once they have walked the
  // stream twice over, which a sound file never comes near.
  const std::uint64_t walk_budget = 2 * std::uint64_t(stream.size());
  std::uint64_t walked = 0;
  std::set<std::size_t> read_positions;
  for (const SheetEntry& entry : globals.worksheets) {
    if (walked > walk_budget || !read_positions.insert(entry.position).second)
      continue;
    RecordReader records(stream, entry.position);
    const auto bof = records.next();
    if (!bof || bof->type != k_bof || bof->body.size() < 4 ||
        u16_at(bof->body, 2) != k_worksheet_substream) {
      continue;  // no worksheet where the entry points: the sheet is left out
    }
    TypedSheetBuilder sheet(entry.name, max_rows, globals.date1904);
    WorksheetReader(globals, date_xfs, sheet).read(records);
    walked += records.position() - std::min(entry.position, stream.size());
    workbook.sheets.push_back(sheet.assemble(workbook.warnings));
  }
  return workbook;
}

Result<Workbook> read_xls_workbook(std::string bytes, std::optional<std::size_t> max_rows) {
  CompoundFile file = ZEPT_TRY(CompoundFile::open(std::move(bytes)));
  if (!file.exists("Workbook")) {
    // Workbooks before BIFF8 keep their records in a stream of this other name.
    if (file.exists("Book")) {
      return fail(AppError::plain(
          "the workbook is in the BIFF5 format or older (a \"Book\" stream); only BIFF8 "
          "workbooks are read"));
    }
    return fail(AppError::plain("the compound file holds no Workbook stream"));
  }
  auto stream = std::move(file).take_stream("Workbook");
  if (!stream)
    return fail(AppError::plain("the Workbook stream is damaged: " + stream.error().text()));
  return read_xls_workbook_stream(*stream, max_rows);
}

}  // namespace zept::documents::office

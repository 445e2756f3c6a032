#include "documents/adapters/office/ods_workbook.hpp"

#include <algorithm>
#include <charconv>
#include <chrono>

#include "base/text.hpp"
#include "documents/adapters/office/typed_sheet.hpp"
#include "documents/adapters/office/xml_reader.hpp"

namespace zept::context::office {

namespace {

// The blanks that text:s elements stand for, over the whole part. Beyond this each element stands
// for one blank, so that a few bytes of "text:c" cannot ask for gigabytes of spaces.
constexpr std::uint64_t k_blank_budget = 16 * 1024 * 1024;

std::optional<std::string_view> attribute_named(const XmlAttributes& attributes, std::string_view name) {
  for (const auto& [key, value] : attributes) {
    if (key == name) return value;
  }
  return std::nullopt;
}

// A repeat or blank count as written; an absent, malformed or zero count is one, a huge one is
// held at `cap`.
std::uint64_t count_attribute(const XmlAttributes& attributes, std::string_view local_name, std::uint64_t cap) {
  const auto text = xml_attribute(attributes, local_name);
  if (!text || text->empty()) return 1;
  std::uint64_t value = 0;
  for (const char c : *text) {
    if (c < '0' || c > '9') return 1;
    value = std::min<std::uint64_t>(cap, value * 10 + std::uint64_t(c - '0'));
  }
  return value == 0 ? 1 : value;
}

// Adds without passing `bound`.
std::uint64_t advance(std::uint64_t position, std::uint64_t count, std::uint64_t bound) {
  return position >= bound || count >= bound - position ? bound : position + count;
}

std::optional<double> read_number(std::string_view text) {
  text = zept::text::trim(text);
  if (text.starts_with('+')) text.remove_prefix(1);
  if (text.empty()) return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size()) return std::nullopt;
  return value;
}

// Digits of exactly `count` characters at `pos`.
std::optional<int> read_digits(std::string_view text, std::size_t pos, std::size_t count) {
  if (pos + count > text.size()) return std::nullopt;
  int value = 0;
  for (std::size_t i = pos; i < pos + count; ++i) {
    if (text[i] < '0' || text[i] > '9') return std::nullopt;
    value = value * 10 + (text[i] - '0');
  }
  return value;
}

// The serial day number of an ISO date "YYYY-MM-DD", optionally followed by "Thh:mm:ss" and a
// fraction of the second; none for any other text and for dates the serial count cannot reach.
std::optional<double> iso_date_serial(std::string_view text) {
  const auto y = read_digits(text, 0, 4), m = read_digits(text, 5, 2), d = read_digits(text, 8, 2);
  if (!y || !m || !d || text[4] != '-' || text[7] != '-') return std::nullopt;
  using namespace std::chrono;
  const year_month_day date{year{*y}, month{unsigned(*m)}, day{unsigned(*d)}};
  if (!date.ok()) return std::nullopt;

  double fraction = 0;
  if (text.size() > 10) {
    const auto h = read_digits(text, 11, 2), mi = read_digits(text, 14, 2), s = read_digits(text, 17, 2);
    if (text[10] != 'T' || !h || !mi || !s || text[13] != ':' || text[16] != ':' || *h > 23 || *mi > 59 || *s > 59) {
      return std::nullopt;
    }
    double seconds = *s;
    if (text.size() > 19) {
      if (text[19] != '.' || text.size() == 20) return std::nullopt;
      const std::string_view digits = text.substr(20);
      if (!std::all_of(digits.begin(), digits.end(), [](char c) { return c >= '0' && c <= '9'; })) return std::nullopt;
      const std::string fraction_text = "0." + std::string(digits);
      double part = 0;
      std::from_chars(fraction_text.data(), fraction_text.data() + fraction_text.size(), part);
      seconds += part;
    }
    fraction = (*h * 3600.0 + *mi * 60.0 + seconds) / 86400.0;
  }

  // Serial 1 is 1 January 1900, and the count holds a 29 February 1900 that never was, so from
  // 1 March 1900 on the serial is the day count from 30 December 1899.
  const auto days = (sys_days{date} - sys_days{year{1899} / December / 31}).count();
  const auto serial = date < year{1900} / March / 1 ? days : days + 1;
  if (serial < 1 || serial > 2'958'465) return std::nullopt;
  return double(serial) + fraction;
}

// The attributes of a cell that decide its kind, kept until its text is read.
struct CellStart {
  std::optional<std::string> value_type;
  bool error = false;
  std::optional<std::string> value;  // the value attribute of the kind
  std::uint64_t columns = 1;
  bool covered = false;
};

TypedCell typed_cell(const CellStart& cell, std::string text) {
  const auto as_text = [&]() -> TypedCell {
    if (text.empty()) return std::monostate{};
    return std::move(text);
  };
  if (cell.covered) return std::monostate{};
  if (cell.error) {
    if (const auto error = cell_error_from_text(zept::text::trim(text))) return *error;
    return as_text();
  }
  if (!cell.value_type) return as_text();
  const std::string& type = *cell.value_type;
  if (type == "float" || type == "percentage" || type == "currency") {
    if (cell.value) {
      if (const auto number = read_number(*cell.value)) return *number;
    }
  } else if (type == "date") {
    if (cell.value) {
      if (const auto serial = iso_date_serial(*cell.value)) return DateTimeSerial{*serial};
      return IsoDateTime{*cell.value};
    }
  } else if (type == "time") {
    if (cell.value) return IsoDuration{*cell.value};
  } else if (type == "boolean") {
    if (cell.value == "true" || cell.value == "1") return true;
    if (cell.value == "false" || cell.value == "0") return false;
  } else if (type == "string") {
    if (cell.value) {
      text = *cell.value;
    }
  }
  return as_text();
}

// content.xml read as it streams by: every table of the spreadsheet becomes a sheet. Rows and
// cells are counted with their repeats, which go to the sheet builder as counts; text is gathered
// only inside a cell's own paragraphs, so annotations and drawings in a cell add nothing.
class Content final : public XmlHandler {
 public:
  explicit Content(std::optional<std::size_t> max_rows) : m_max_rows(max_rows) {}

  void start(const XmlTag& tag) override {
    open(tag);
    ++m_level;
  }
  void end(const XmlTag& tag) override {
    --m_level;
    close(tag);
  }
  void empty(const XmlTag& tag) override {
    open(tag);
    close(tag);
  }
  void text(std::string_view text) override { m_text += text; }
  bool wants_text() const override { return m_paragraph_level != 0; }

  bool saw_spreadsheet() const { return m_spreadsheet_level != 0; }
  Workbook take() { return std::move(m_workbook); }

 private:
  void open(const XmlTag& tag) {
    const std::string_view name = tag.local_name;
    if (m_paragraph_level != 0) {
      paragraph_element(tag);
    } else if (m_cell) {
      if (m_level == m_cell_level + 1 && (name == "p" || name == "h")) {
        if (m_paragraphs++ > 0) m_text += '\n';
        m_paragraph_level = m_level;
      }
    } else if (m_sheet) {
      if (name == "table-row" && !m_in_row) {
        m_in_row = true;
        m_row_repeat = count_attribute(tag.attributes, "number-rows-repeated", k_max_rows);
        m_column = 1;
      } else if (m_in_row && (name == "table-cell" || name == "covered-table-cell")) {
        start_cell(tag);
      }
    } else if (m_spreadsheet_level == 0) {
      if (name == "spreadsheet") m_spreadsheet_level = m_level + 1;
    } else if (name == "table" && m_level == m_spreadsheet_level) {
      const auto sheet_name = xml_attribute(tag.attributes, "name");
      m_sheet.emplace(sheet_name ? std::string(*sheet_name) : "Sheet" + std::to_string(m_workbook.sheets.size() + 1),
                      m_max_rows, false);
      m_sheet_level = m_level;
      m_row = 1;
    }
  }

  void close(const XmlTag& tag) {
    const std::string_view name = tag.local_name;
    if (m_paragraph_level != 0) {
      if (m_level == m_paragraph_level) m_paragraph_level = 0;
    } else if (m_cell) {
      if (m_level == m_cell_level) finish_cell();
    } else if (m_sheet) {
      if (m_level == m_sheet_level) {
        m_workbook.sheets.push_back(m_sheet->assemble(m_workbook.warnings));
        m_sheet.reset();
      } else if (name == "table-row" && m_in_row) {
        m_in_row = false;
        m_row = advance(m_row, m_row_repeat, k_max_rows + 1);
      }
    }
  }

  void paragraph_element(const XmlTag& tag) {
    const std::string_view name = tag.local_name;
    if (name == "s") {
      const std::uint64_t wanted = count_attribute(tag.attributes, "c", k_blank_budget);
      const std::uint64_t blanks = std::max<std::uint64_t>(1, std::min(wanted, m_blanks_left));
      m_blanks_left -= std::min(blanks, m_blanks_left);
      m_text.append(blanks, ' ');
    } else if (name == "tab") {
      m_text += '\t';
    } else if (name == "line-break") {
      m_text += '\n';
    }
  }

  void start_cell(const XmlTag& tag) {
    CellStart cell;
    cell.covered = tag.local_name == "covered-table-cell";
    cell.columns = count_attribute(tag.attributes, "number-columns-repeated", k_max_columns);
    // The calc extension marks error results, which the standard types as strings.
    for (const auto& [key, value] : tag.attributes) {
      if (key.ends_with(":value-type") && value == "error") cell.error = true;
    }
    if (const auto type = attribute_named(tag.attributes, "office:value-type")) {
      cell.value_type = std::string(*type);
      std::string_view value_attribute = "office:value";
      if (type == "date") value_attribute = "office:date-value";
      if (type == "time") value_attribute = "office:time-value";
      if (type == "boolean") value_attribute = "office:boolean-value";
      if (type == "string") value_attribute = "office:string-value";
      if (const auto value = attribute_named(tag.attributes, value_attribute)) cell.value = std::string(*value);
    }
    m_cell = std::move(cell);
    m_cell_level = m_level;
    m_paragraphs = 0;
    m_text.clear();
  }

  void finish_cell() {
    const TypedCell cell = typed_cell(*m_cell, std::move(m_text));
    m_text.clear();
    // Each cell element counts once as a cell the file writes, however often it repeats.
    m_sheet->enter(m_row, m_column, cell, m_row_repeat, m_cell->columns);
    m_column = advance(m_column, m_cell->columns, k_max_columns + 1);
    m_cell.reset();
  }

  std::optional<std::size_t> m_max_rows;
  Workbook m_workbook;
  int m_level = 0;              // elements open around the current one
  int m_spreadsheet_level = 0;  // the level of the spreadsheet's children; 0 before it
  std::optional<TypedSheetBuilder> m_sheet;
  int m_sheet_level = 0;
  std::uint64_t m_row = 1, m_row_repeat = 1, m_column = 1;
  bool m_in_row = false;
  std::optional<CellStart> m_cell;
  int m_cell_level = 0;
  int m_paragraph_level = 0;  // the level of the open paragraph; 0 outside one
  std::size_t m_paragraphs = 0;
  std::string m_text;
  std::uint64_t m_blanks_left = k_blank_budget;
};

}  // namespace

Result<Workbook> read_ods_workbook(ZipArchive& archive, std::optional<std::size_t> max_rows) {
  const auto index = archive.index_of("content.xml");
  if (!index) return fail(AppError::plain("no content.xml in the package"));
  Content content(max_rows);
  XmlStream stream(content);
  auto error = archive.read_into(*index, [&](std::string_view piece) { return stream.feed(piece); });
  // A cut entry also ends the XML early; its read error says why.
  auto xml_error = stream.finish();
  if (!error) error = std::move(xml_error);
  // The sheets finished before a damaged or cut place stand; the one it interrupts is left out.
  if (!content.saw_spreadsheet()) {
    return fail(AppError::plain(error ? "content.xml: " + *error : "content.xml holds no spreadsheet"));
  }
  return content.take();
}

}  // namespace zept::context::office

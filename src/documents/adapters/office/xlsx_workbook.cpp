/*
 * Reads the XML parts of an xlsx package into a workbook, either as the text a cell shows under
 * its number format or as typed values. The shared strings, styles, relationships and sheet list
 * are gathered first into one set of tables, since a cell refers to them by index. The sheet parts
 * are then streamed one at a time through a single handler, which tracks the current position and
 * writes to a grid or to a typed sheet builder. Relationships have to be known before the sheet
 * list, because they turn a sheet's id into the path of its part. Parts that are missing leave
 * their table empty, and a sheet whose part cannot be opened is skipped.
 */
#include "documents/adapters/office/xlsx_workbook.hpp"

#include <charconv>
#include <limits>
#include <map>

#include "base/text.hpp"
#include "documents/adapters/office/typed_sheet.hpp"
#include "documents/adapters/office/xml_reader.hpp"

namespace zept::documents::office {

namespace {

// The whole text has to be a number that fits the type: "+12" gives 12, while "", "-1", "12a" and,
// for 32 bits, "4294967296" give none. Callers choose their own fallback, such as format 0 or the
// next row.
template <class Unsigned>
std::optional<Unsigned> read_unsigned(std::string_view text) {
  if (text.starts_with('+'))
    text.remove_prefix(1);
  if (text.empty() || text.front() < '0' || text.front() > '9')
    return std::nullopt;
  Unsigned value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (error != std::errc() || end != text.data() + text.size())
    return std::nullopt;
  return value;
}

// Decimal or exponent notation with an optional sign, and the words inf, infinity and nan.
std::optional<double> read_double(std::string_view text) {
  // from_chars accepts no leading plus, so it is taken off here. A second sign is refused, since
  // "+-5" would otherwise read as -5.
  if (text.starts_with('+')) {
    text.remove_prefix(1);
    if (text.starts_with('-') || text.starts_with('+'))
      return std::nullopt;
  }
  if (text.empty())
    return std::nullopt;
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  // This comes before the range check because from_chars reports the end of the number even when
  // it is out of range. So "1e999" goes on to the next step, while "1e999x" is refused.
  if (end != text.data() + text.size())
    return std::nullopt;
  // Out-of-range values read as the infinity or zero that a strtod would give.
  if (error == std::errc::result_out_of_range) {
    return std::strtod(std::string(text).c_str(), nullptr);
  }
  if (error != std::errc())
    return std::nullopt;
  return value;
}

// Stays at the maximum instead of wrapping to 0, which the worksheet handler takes as no position.
std::uint64_t plus_one(std::uint64_t value) {
  return value == std::numeric_limits<std::uint64_t>::max() ? value : value + 1;
}

bool is_true_flag(std::string_view value) {
  const std::string lower = zept::text::to_lower_ascii(value);
  return lower == "1" || lower == "true";
}

// Streams a part through the XML reader as it is inflated; none when the package lacks it or it
// cannot be opened, else the XML error, if any. A read or checksum error keeps what was read:
// the reader makes of it what it can.
std::optional<std::optional<std::string>> parse_part(ZipArchive& archive, std::string_view name,
                                                     XmlHandler& handler) {
  const auto index = archive.index_of(name);
  if (!index)
    return std::nullopt;
  XmlStream stream(handler);
  bool opened = false;
  const auto read_error = archive.read_into(*index, [&](std::string_view piece) {
    opened = true;
    return stream.feed(piece);
  });
  // An error before the first piece means nothing was read, so the part counts as absent. After a
  // first piece the error is dropped and finish() judges the text fed so far.
  if (read_error && !opened)
    return std::nullopt;
  return stream.finish();
}

// Filled by read_tables before a worksheet is parsed, then only read by the worksheet handler.
struct Tables {
  std::vector<std::string> shared_strings;
  // Indexed by a cell's style number; the value is a format id, which is the key into
  // custom_formats when the workbook defines its own code for it.
  std::vector<std::uint32_t> cell_formats;
  std::map<std::uint32_t, std::string> custom_formats;
  std::map<std::string, std::string> relationships;
  // Sheet name and the path of its part inside the package, in the order the sheets are returned.
  std::vector<std::pair<std::string, std::string>> sheet_entries;
  bool date1904 = false;
};

// Builds the string table in document order, as cells name a string by its position. The t
// elements of a rich text are joined, so runs "ab" and "cd" in one si give the single entry
// "abcd". An si that holds an empty t still adds an empty string, which keeps later positions
// right.
class SharedStrings final : public XmlHandler {
 public:
  explicit SharedStrings(std::vector<std::string>& out) : m_out(out) {}
  void start(const XmlTag& tag) override {
    if (tag.local_name == "si") {
      m_current.clear();
      m_in_si = true;
    } else if (tag.local_name == "t" && m_in_si) {
      m_in_t = true;
    }
  }
  void end(const XmlTag& tag) override {
    if (tag.local_name == "t") {
      m_in_t = false;
    } else if (tag.local_name == "si") {
      m_out.push_back(std::move(m_current));
      m_current.clear();
      m_in_si = false;
    }
  }
  void empty(const XmlTag&) override {}
  void text(std::string_view text) override { m_current += text; }
  // text() appends without a check of its own, so this condition is what keeps whitespace between
  // the runs of an si out of the string.
  bool wants_text() const override { return m_in_si && m_in_t; }

 private:
  std::vector<std::string>& m_out;
  std::string m_current;
  bool m_in_si = false;
  bool m_in_t = false;
};

// Collects the number format of each cell style and the custom format codes. The xf elements also
// occur in the list of named styles, so they count only inside cellXfs; otherwise the style
// numbers of cells would point at the wrong entries. An xf with children arrives through start and
// one without through empty, and both are handled alike.
class Styles final : public XmlHandler {
 public:
  explicit Styles(Tables& tables) : m_tables(tables) {}
  void start(const XmlTag& tag) override {
    if (tag.local_name == "cellXfs")
      m_in_cell_xfs = true;
    element(tag);
  }
  void empty(const XmlTag& tag) override { element(tag); }
  void end(const XmlTag& tag) override {
    if (tag.local_name == "cellXfs")
      m_in_cell_xfs = false;
  }
  void text(std::string_view) override {}
  bool wants_text() const override { return false; }

 private:
  void element(const XmlTag& tag) {
    if (tag.local_name == "xf" && m_in_cell_xfs) {
      const auto id = xml_attribute(tag.attributes, "numFmtId");
      // An xf with a missing or unreadable id still adds an entry, format 0, so that the styles
      // after it keep their numbers.
      m_tables.cell_formats.push_back(id ? read_unsigned<std::uint32_t>(*id).value_or(0) : 0);
    } else if (tag.local_name == "numFmt") {
      const auto id = xml_attribute(tag.attributes, "numFmtId");
      const auto code = xml_attribute(tag.attributes, "formatCode");
      if (!id || !code)
        return;
      if (const auto number = read_unsigned<std::uint32_t>(*id))
        m_tables.custom_formats[*number] = std::string(*code);
    }
  }

  Tables& m_tables;
  bool m_in_cell_xfs = false;
};

// Needs tables.relationships to be filled already; without them the paths below are guessed from
// the sheet numbers.
void read_sheet_list(ZipArchive& archive, Tables& tables) {
  TagVisitor visitor([&](const XmlTag& tag) {
    if (tag.local_name == "workbookPr") {
      if (const auto flag = xml_attribute(tag.attributes, "date1904"))
        tables.date1904 = is_true_flag(*flag);
      return;
    }
    if (tag.local_name != "sheet")
      return;
    const auto name = xml_attribute(tag.attributes, "name");
    if (!name)
      return;
    const auto id = xml_attribute(tag.attributes, "id");
    std::string path;
    // The path comes from the relationship if there is one, then from sheetId, then from the
    // position in the list. With two entries already stored and neither attribute usable, the
    // third becomes xl/worksheets/sheet3.xml. Sheets without a name were skipped above and do not
    // count towards that position.
    if (const auto found =
            id ? tables.relationships.find(std::string(*id)) : tables.relationships.end();
        found != tables.relationships.end()) {
      path = found->second;
    } else if (const auto sheet_id = xml_attribute(tag.attributes, "sheetId")) {
      path = "xl/worksheets/sheet" + std::string(*sheet_id) + ".xml";
    } else {
      path = "xl/worksheets/sheet" + std::to_string(tables.sheet_entries.size() + 1) + ".xml";
    }
    tables.sheet_entries.emplace_back(std::string(*name), std::move(path));
  });
  parse_part(archive, "xl/workbook.xml", visitor);
}

// Enters each cell either as its text under the number formats into a grid, or as its typed value
// into a typed sheet (then merged ranges play no part).
class Worksheet final : public XmlHandler {
 public:
  // Exactly one of m_grid and m_typed is set, and that choice decides how a finished cell is
  // converted and whether merged ranges are collected. The tables and the target are held by
  // reference or pointer and have to outlive the handler.
  Worksheet(const Tables& tables, CellGrid& grid) : m_tables(tables), m_grid(&grid) {}
  Worksheet(const Tables& tables, TypedSheetBuilder& typed) : m_tables(tables), m_typed(&typed) {}

  void start(const XmlTag& tag) override {
    const auto name = tag.local_name;
    if (name == "row") {
      m_column = 0;
      const auto r = xml_attribute(tag.attributes, "r");
      const auto number = r ? read_unsigned<std::uint64_t>(*r) : std::nullopt;
      // A row without a readable number follows the previous one: after row 5 comes 6, and the
      // first such row is 1 because m_row starts at 0.
      m_row = number ? *number : plus_one(m_row);
    } else if (name == "c") {
      const auto r = xml_attribute(tag.attributes, "r");
      const auto position = r ? parse_cell_reference(*r) : std::nullopt;
      // A reference overrides both the column and the row taken from the row element. Without one
      // the cell goes one column to the right of the last position, in the same row.
      if (position) {
        m_column = position->column;
        m_row = position->row;
      } else {
        m_column = plus_one(m_column);
      }
      m_type.assign(xml_attribute(tag.attributes, "t").value_or(""));
      const auto style = xml_attribute(tag.attributes, "s");
      m_style = style ? read_unsigned<std::uint32_t>(*style).value_or(0) : 0;
      m_value.clear();
      // Cleared at the cell and not at each t, since a rich inline string has several t elements
      // whose texts are joined.
      m_inline.clear();
    } else if (name == "v") {
      m_value.clear();
      m_in_value = true;
    } else if (name == "is" || name == "t") {
      m_collecting_inline = true;
    } else if (name == "f") {
      m_has_formulas = true;
    }
    merge_cell(tag);
  }

  void end(const XmlTag& tag) override {
    const auto name = tag.local_name;
    if (name == "v") {
      m_in_value = false;
    } else if (name == "t" || name == "is") {
      m_collecting_inline = false;
    } else if (name == "c") {
      // Positions count from 1, so a cell left in row or column 0, for example under a row
      // numbered 0 and without a reference, is dropped.
      if (m_row < 1 || m_column < 1)
        return;
      if (m_typed) {
        // The conversion may move the collected text out, so it runs once per cell; the next c
        // element clears both buffers before they are used again.
        m_typed->enter(m_row, m_column, typed_cell());
      } else {
        m_grid->enter(m_row, m_column, cell_text());
      }
    }
  }

  void empty(const XmlTag& tag) override { merge_cell(tag); }

  void text(std::string_view text) override {
    if (m_in_value) {
      m_value += text;
    } else if (m_collecting_inline) {
      m_inline += text;
    }
  }
  bool wants_text() const override { return m_in_value || m_collecting_inline; }

  bool has_formulas() const { return m_has_formulas; }

 private:
  void merge_cell(const XmlTag& tag) {
    // Typed sheets have no grid to take the range. A mergeCell may come through start or empty,
    // which is why both call this.
    if (!m_grid || tag.local_name != "mergeCell")
      return;
    const auto ref = xml_attribute(tag.attributes, "ref");
    if (!ref)
      return;
    if (const auto range = parse_cell_range(*ref))
      m_grid->add_merged_range(*range);
  }

  // The cell as a value of its kind: a number under a date format is a date-time, any other
  // number a floating number; a cell without a value is blank.
  TypedCell typed_cell() {
    if (m_type == "s") {
      const auto index = read_unsigned<std::uint64_t>(m_value);
      if (index && *index < m_tables.shared_strings.size())
        return m_tables.shared_strings[*index];
      // An index that is unreadable or beyond the table is kept as its own text: "7" with five
      // shared strings gives the text "7".
      return blank_or_text(std::move(m_value));
    }
    if (m_type == "inlineStr")
      return blank_or_text(std::move(m_inline));
    // Inline text wins over the value even when the cell's type is not inlineStr. The test has to
    // precede the other types, which look at m_value alone.
    if (!m_inline.empty())
      return std::move(m_inline);
    if (m_type == "b")
      return m_value.empty() ? TypedCell() : TypedCell(m_value == "1");
    if (m_type == "str")
      return blank_or_text(std::move(m_value));
    if (m_type == "e") {
      if (const auto error = cell_error_from_text(m_value))
        return *error;
      return blank_or_text(std::move(m_value));
    }
    if (m_type == "d")
      return m_value.empty() ? TypedCell() : TypedCell(IsoDateTime{std::move(m_value)});
    // Reached by numbers and by types not handled above. An empty value is no number either and
    // ends up blank through blank_or_text.
    const auto number = read_double(m_value);
    if (!number)
      return blank_or_text(std::move(m_value));
    // Two lookups lead from style to code: with cell_formats {0, 14, 164}, style 2 gives id 164,
    // whose code is then sought in custom_formats. A style beyond the table falls back to format
    // 0.
    const std::uint32_t id =
        m_style < m_tables.cell_formats.size() ? m_tables.cell_formats[m_style] : 0;
    const auto code = m_tables.custom_formats.find(id);
    if (is_date_time_format(id, code != m_tables.custom_formats.end()
                                    ? std::optional<std::string_view>(code->second)
                                    : std::nullopt)) {
      return DateTimeSerial{*number};
    }
    return *number;
  }

  static TypedCell blank_or_text(std::string text) {
    if (text.empty())
      return {};
    return text;
  }

  // Follows the same order of cases as typed_cell but gives display text, so an empty result
  // stands for a blank cell.
  std::string cell_text() {
    if (m_type == "s") {
      const auto index = read_unsigned<std::uint64_t>(m_value);
      if (index && *index < m_tables.shared_strings.size())
        return m_tables.shared_strings[*index];
      return std::move(m_value);
    }
    if (m_type == "inlineStr")
      return std::move(m_inline);
    if (!m_inline.empty())
      return std::move(m_inline);
    if (m_type == "b")
      return m_value == "1" ? "TRUE" : "FALSE";
    if (m_type == "str")
      return std::move(m_value);
    // Errors and ISO dates have no case of their own here: "#N/A" or "2024-01-31" does not read
    // whole as a number and is returned as it stands.
    const auto number = read_double(m_value);
    if (!number)
      return std::move(m_value);
    const std::uint32_t id =
        m_style < m_tables.cell_formats.size() ? m_tables.cell_formats[m_style] : 0;
    const auto code = m_tables.custom_formats.find(id);
    return format_cell_number(*number, id,
                              code != m_tables.custom_formats.end()
                                  ? std::optional<std::string_view>(code->second)
                                  : std::nullopt,
                              m_tables.date1904);
  }

  const Tables& m_tables;
  CellGrid* m_grid = nullptr;
  TypedSheetBuilder* m_typed = nullptr;
  std::uint64_t m_row = 0;
  std::uint64_t m_column = 0;
  std::string m_type;
  std::uint32_t m_style = 0;
  std::string m_value;
  std::string m_inline;
  bool m_in_value = false;
  bool m_collecting_inline = false;
  bool m_has_formulas = false;
};

// The workbook-wide tables and the list of sheets, with the warning of the shared strings.
Tables read_tables(ZipArchive& archive, std::vector<std::string>& warnings) {
  Tables tables;
  {
    SharedStrings handler(tables.shared_strings);
    // The outer optional is none when the part is absent, which is normal for a workbook without
    // shared strings and gives no warning; the inner one holds an XML error.
    if (const auto error = parse_part(archive, "xl/sharedStrings.xml", handler); error && *error) {
      warnings.push_back("XML warning in sharedStrings: " + **error);
    }
  }
  {
    Styles handler(tables);
    parse_part(archive, "xl/styles.xml", handler);
  }
  // Has to run before read_sheet_list, which looks up each sheet's path in this map.
  tables.relationships = read_workbook_relationships(archive, "xl/_rels/workbook.xml.rels");
  read_sheet_list(archive, tables);
  // When the workbook part yields no sheets, the worksheet parts are found by their names and
  // labelled by position in the archive's listing, so a lone sheet7.xml becomes "Sheet 1".
  if (tables.sheet_entries.empty()) {
    for (const auto& name : archive.names()) {
      if (name.starts_with("xl/worksheets/sheet") && name.ends_with(".xml")) {
        tables.sheet_entries.emplace_back(
            "Sheet " + std::to_string(tables.sheet_entries.size() + 1), name);
      }
    }
  }
  return tables;
}

}  // namespace

// Maps relationship ids to paths inside the package, for both the XML and the binary workbook
// reader. A missing part gives an empty map, and entries read before an XML error are kept.
std::map<std::string, std::string> read_workbook_relationships(ZipArchive& archive,
                                                               std::string_view part) {
  std::map<std::string, std::string> relationships;
  TagVisitor visitor([&](const XmlTag& tag) {
    if (tag.local_name != "Relationship")
      return;
    const auto id = xml_attribute(tag.attributes, "Id");
    const auto target = xml_attribute(tag.attributes, "Target");
    if (!id || !target)
      return;
    std::string path;
    // A target with a leading slash starts at the package root, so "/xl/worksheets/sheet1.xml"
    // just loses the slash. Others are relative to the workbook's folder: "worksheets/sheet1.xml"
    // gets "xl/" in front.
    if (target->starts_with('/')) {
      path = std::string(target->substr(target->find_first_not_of('/') == std::string_view::npos
                                            ? target->size()
                                            : target->find_first_not_of('/')));
    } else {
      path = "xl/" + std::string(*target);
    }
    relationships[std::string(*id)] = std::move(path);
  });
  parse_part(archive, part, visitor);
  return relationships;
}

Workbook read_xlsx_workbook(ZipArchive& archive, std::optional<std::size_t> max_rows) {
  Workbook workbook;
  workbook.format = "xlsx";
  Tables tables = read_tables(archive, workbook.warnings);

  for (auto& [name, path] : tables.sheet_entries) {
    CellGrid grid(max_rows);
    Worksheet handler(tables, grid);
    const auto error = parse_part(archive, path, handler);
    if (!error)
      continue;
    // An XML error is reported, but the sheet is still assembled from the cells read before it.
    if (*error)
      workbook.warnings.push_back("XML error in sheet " + name + ": " + **error);
    if (grid.needs_anchor_pass()) {
      // Merged ranges follow the cells; an anchor in a row beyond the limit was not kept, so the
      // sheet is read once more for the anchors alone. The pass stops at the same error.
      CellGrid anchors(0);
      // The ranges have to be in place before the second pass starts, since in the part they come
      // after the cells whose anchors they pick out.
      anchors.set_merged_ranges(grid.merged_ranges());
      Worksheet anchor_handler(tables, anchors);
      // The result is ignored because the first pass has already recorded any XML error of this
      // sheet.
      parse_part(archive, path, anchor_handler);
      grid.adopt_anchors(anchors);
    }
    workbook.sheets.push_back(grid.assemble(name, handler.has_formulas(), workbook.warnings));
  }
  // Computed last, as reading the tables, parsing the sheets and assembling them can all add
  // warnings.
  workbook.confidence = workbook.warnings.empty() ? 0.98 : 0.85;
  return workbook;
}

// Same tables and sheet order as read_xlsx_workbook, but cells keep their types and one pass is
// enough, since merged ranges are not collected. XML errors in a sheet are not reported, and
// format and confidence keep their defaults.
Workbook read_xlsx_typed_workbook(ZipArchive& archive, std::optional<std::size_t> max_rows) {
  Workbook workbook;
  std::vector<std::string> xml_warnings;  // not this reading's to report
  Tables tables = read_tables(archive, xml_warnings);

  for (auto& [name, path] : tables.sheet_entries) {
    TypedSheetBuilder builder(name, max_rows, tables.date1904);
    Worksheet handler(tables, builder);
    // A worksheet cut off keeps the cells read before the cut, as the formatted reading does.
    if (!parse_part(archive, path, handler))
      continue;
    workbook.sheets.push_back(builder.assemble(workbook.warnings));
  }
  return workbook;
}

}  // namespace zept::documents::office

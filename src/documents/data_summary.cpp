/*
 * Chooses a summary by extension first and by the table of readers last. The entry function fills
 * in the names and the kind, then moves the record into one helper, which adds the text, the row
 * count and, for a workbook, the sheets. Helpers give nothing when the file cannot be read, and
 * those for delimited and plain text also when its bytes are not UTF-8. Counts cover all the lines
 * or rows found, while the samples show just the first few.
 */
#include "documents/data_summary.hpp"

#include "base/files.hpp"
#include "base/text.hpp"
#include "documents/adapters/office/workbook_file.hpp"
#include "documents/adapters/shared.hpp"
#include "documents/readers.hpp"

namespace zept::context {

namespace {

// Data rows in a sample table; the header row comes on top of these.
constexpr std::size_t k_sample_rows = 2;
constexpr std::size_t k_preview_lines = 8;
// One more than the sample shows: the third row stays out of the Markdown but is kept in the
// sheet's own row list.
constexpr std::size_t k_workbook_rows = 3;

// Lines end at line feeds, a carriage return before one is dropped, and a final line feed does
// not start an empty line.
std::vector<std::string_view> split_lines(std::string_view text) {
  // The lines are views into the text, so the caller must keep the text alive while it uses them.
  std::vector<std::string_view> lines;
  std::size_t start = 0;
  // For "a\r\nb\n" the loop gives "a" and "b", then stops because the start has reached the size,
  // 5. Empty text gives no lines.
  while (start < text.size()) {
    auto end = text.find('\n', start);
    const bool last = end == std::string_view::npos;
    if (last) end = text.size();
    std::string_view line = text.substr(start, end - start);
    // A carriage return at the end of an unterminated last line is kept, as no line feed follows
    // it.
    if (!last && line.ends_with('\r')) line.remove_suffix(1);
    lines.push_back(line);
    start = end + 1;
  }
  return lines;
}

// Quotation marks do not protect the delimiter here: the summary is a quick look, not a parse.
std::vector<std::string> split_fields(std::string_view line, char delimiter) {
  std::vector<std::string> fields;
  for (std::string_view piece : zept::text::split(line, delimiter)) {
    // Outer spaces go first, or they would hide the quotation marks from the loops below. The line
    // ` "a,b" ` split at the comma gives the fields a and b, while spaces inside the marks remain.
    piece = zept::text::trim_unicode(piece);
    while (piece.starts_with('"')) piece.remove_prefix(1);
    while (piece.ends_with('"')) piece.remove_suffix(1);
    fields.emplace_back(piece);
  }
  return fields;
}

std::string indented_table(const std::vector<std::vector<std::string>>& rows) {
  std::string table = adapters::render_markdown_table(rows);
  // The table's closing line feed goes before the split, so that the result ends with a table row
  // and the callers add their own line ends.
  if (table.ends_with('\n')) table.pop_back();
  std::vector<std::string> lines;
  for (std::string_view line : zept::text::split(table, '\n')) lines.push_back("  " + std::string(line));
  return zept::text::join(lines, "\n");
}

std::optional<std::string> read_text(const std::filesystem::path& path) {
  auto content = files::read_regular_file(path);
  // A failed read and invalid UTF-8 look the same to the caller: no text.
  if (!content || !zept::text::is_valid_utf8(*content)) return std::nullopt;
  return std::move(*content);
}

std::optional<DataFileSummary> summarize_delimited(const std::filesystem::path& path,
                                                   DataFileSummary summary, char delimiter) {
  const auto content = read_text(path);
  if (!content) return std::nullopt;
  const auto lines = split_lines(*content);
  // The first line is taken as the header, so five lines make four data rows. The test for no
  // lines keeps the unsigned subtraction from wrapping round on an empty file.
  const std::uint64_t data_rows = lines.empty() ? 0 : lines.size() - 1;
  const auto headers = split_fields(lines.empty() ? std::string_view() : lines[0], delimiter);
  std::vector<std::vector<std::string>> table{headers};
  // Starts at 1 because the header is already in the table, and stops at the sample size or the
  // last line, whichever comes first.
  for (std::size_t i = 1; i < lines.size() && i <= k_sample_rows; ++i) {
    table.push_back(split_fields(lines[i], delimiter));
  }
  std::string text = "### \xF0\x9F\x93\x84 CSV Dataset: `" + summary.name + "` (`" + summary.display_path +
                     "`)\n- **Total Rows:** " + std::to_string(data_rows) + " | **Columns (" +
                     std::to_string(headers.size()) + "):** `" + zept::text::join(headers, "`, `") + "`\n";
  // The header is in the table from the start, so a size above one means there is at least one
  // data row to show.
  if (table.size() > 1) text += "  *Sample Data (first rows):*\n" + indented_table(table) + "\n";
  summary.summary = std::string(zept::text::trim_unicode(text));
  summary.row_count = data_rows;
  return summary;
}

std::optional<DataFileSummary> summarize_text(const std::filesystem::path& path,
                                              DataFileSummary summary) {
  auto file = files::RegularFile::open(path);
  if (!file) return std::nullopt;
  // The size comes from the status of the opened file, while the line count comes from the content
  // read afterwards.
  const auto size = static_cast<std::uint64_t>(file->status().st_size);
  auto content = file->read_rest();
  if (!content || !zept::text::is_valid_utf8(*content)) return std::nullopt;
  const auto lines = split_lines(*content);
  std::vector<std::string> preview;
  // Cuts the preview only; the line count and the row count below use the full list.
  for (std::size_t i = 0; i < lines.size() && i < k_preview_lines; ++i) preview.emplace_back(lines[i]);
  std::vector<std::string> parts{
      "### \xF0\x9F\x93\x9D Text Document: `" + summary.name + "` (`" + summary.display_path + "`)",
      "- **Lines:** " + std::to_string(lines.size()) + " | **Size:** " + std::to_string(size) + " bytes",
      "```",
  };
  parts.push_back(zept::text::join(preview, "\n"));
  parts.insert(parts.end(), {"... [truncated]", "```"});
  summary.summary = zept::text::join(parts, "\n");
  summary.row_count = lines.size();
  return summary;
}

std::optional<DataFileSummary> summarize_workbook(const std::filesystem::path& path, DataFileSummary summary) {
  // The row limit bounds the cells kept for each sheet. The totals below come from the sheet's own
  // count, not from the length of its row list.
  auto workbook = office::read_workbook_file(path, k_workbook_rows, "invalid xlsx archive: ");
  if (!workbook) return std::nullopt;
  std::string text = "### \xF0\x9F\x93\x8A Excel Workbook: `" + summary.name + "` (`" + summary.display_path + "`)\n";
  std::vector<SheetSummary> sheets;
  for (auto& sheet : workbook->sheets) {
    text += "- **Sheet `" + sheet.name + "`**: " + std::to_string(sheet.total_rows) + " rows total | **Columns (" +
            std::to_string(sheet.headers.size()) + "):** `" + zept::text::join(sheet.headers, "`, `") + "`\n";
    if (!sheet.rows.empty()) {
      std::vector<std::vector<std::string>> table;
      if (!sheet.headers.empty()) table.push_back(sheet.headers);
      // Rows are copied, not moved, because the sheet summary takes the originals further down.
      // Without headers the first data row leads the table.
      for (std::size_t i = 0; i < sheet.rows.size() && i < k_sample_rows; ++i) table.push_back(sheet.rows[i]);
      text += "  *Sample Data (first rows):*\n" + indented_table(table) + "\n\n";
    }
    // Adds up over the sheets: totals of 10 and 5 give a row count of 15.
    summary.row_count += sheet.total_rows;
    // The moves empty the sheet, so they come after the text and the sample table have read it.
    sheets.push_back(SheetSummary{.name = std::move(sheet.name),
                                  .headers = std::move(sheet.headers),
                                  .rows = std::move(sheet.rows),
                                  .total_rows = sheet.total_rows});
  }
  summary.summary = std::string(zept::text::trim_unicode(text));
  summary.sheets = std::move(sheets);
  return summary;
}

}  // namespace

std::optional<DataFileSummary> summarize_data_file(const std::filesystem::path& path,
                                                   std::string_view display_path) {
  const std::string extension = adapters::lower_text_extension(path).value_or("");
  DataFileSummary summary;
  const std::string file_name = path.filename().native();
  // A file name that is not UTF-8 must not enter the Markdown text.
  summary.name = zept::text::is_valid_utf8(file_name) ? file_name : std::string(display_path);
  summary.display_path = std::string(display_path);
  if (extension == "csv" || extension == "tsv") {
    summary.kind = "csv";
    // Both extensions share the kind "csv"; only the delimiter tells them apart.
    return summarize_delimited(path, std::move(summary), extension == "tsv" ? '\t' : ',');
  }
  if (extension == "txt" || extension == "md" || extension == "json") {
    summary.kind = extension;
    return summarize_text(path, std::move(summary));
  }
  // Asked after the extensions above have returned, so a csv or tsv file is never opened as a
  // workbook, whatever family it has.
  if (family_for(path) == DocumentFamily::Spreadsheet) {
    summary.kind = "spreadsheet";
    return summarize_workbook(path, std::move(summary));
  }
  return std::nullopt;
}

}  // namespace zept::context
